/*
 * Reads and writes JPEG pictures through libjpeg for callers who fill in one JpegProperties.
 * JpegInit must come first, because reads and writes refuse to run without the state it allocates,
 * and JpegFree ends the cycle. JpegRead and JpegWrite sort out the operation, the file and the
 * buffer ownership, then hand over to Decode or Encode, which make the libjpeg calls and turn a
 * fatal libjpeg error into a return code. A caller usually reads the parameters first, sizes the
 * pixel buffer from the scaled dimensions, and then reads the whole image with the same scale.
 */
#include "core/pictures/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace tavisk {

// Holds what must outlive a single call: JpegProperties may point into these members after a
// parameter read or a buffer write.
struct JpegCodecState {
  // Output of a buffer write made by libjpeg's memory destination (malloc'd).
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  // Metadata found by ReadParams.
  std::vector<uint8_t> exif;
  std::vector<uint8_t> icc;
};

namespace {

// libjpeg's default error handler ends the process. Ours jumps back to the
// call that started the work. Nothing with a destructor may be alive between
// the setjmp and a jump, so the libjpeg calls live in plain functions below.
struct ErrorManager {
  // Must stay the first member: libjpeg only knows the address of pub, and JumpOnError casts that
  // address back to the whole ErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void JumpOnError(j_common_ptr cinfo) {
  ErrorManager* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}

// Warnings are counted by libjpeg; we read the count and print nothing.
void IgnoreMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& manager) {
  // Fills in every handler and zeroes the warning count, so the two replacements have to come
  // after it.
  jpeg_std_error(&manager.pub);
  manager.pub.error_exit = JumpOnError;
  manager.pub.output_message = IgnoreMessage;
}

int CodecColor(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return kJpegGray;
    case JCS_YCbCr:
      return kJpegYCbCr;
    case JCS_RGB:
      return kJpegRgb;
    // CMYK and YCCK pictures end up here.
    default:
      return kJpegColorOther;
  }
}

// The libjpeg pixel layout for the caller's pixels; false when unsupported.
bool PixelLayout(int channels, int color, J_COLOR_SPACE& space) {
  // One channel is grey whatever the colour order says, so color is not checked.
  if (channels == 1) {
    space = JCS_GRAYSCALE;
    return true;
  }
  if (color != kJpegRgb && color != kJpegBgr) return false;
  const bool rgb = color == kJpegRgb;
  if (channels == 3) {
    space = rgb ? JCS_EXT_RGB : JCS_EXT_BGR;
    return true;
  }
  if (channels == 4) {
    space = rgb ? JCS_EXT_RGBX : JCS_EXT_BGRX;
    return true;
  }
  return false;
}

// Start of picture row y (0 = top) in the caller's pixels.
unsigned char* DibLine(const JpegProperties& props, unsigned height, unsigned y) {
  // Bytes from one stored line to the next: 5 pixels of 3 channels with 1 pad byte give 16.
  const ptrdiff_t lineBytes =
      ptrdiff_t(props.dibWidth) * props.dibChannels + ptrdiff_t(props.dibPadBytes);
  const unsigned line = props.dibHeight >= 0 ? y : height - 1 - y;
  return props.dibBytes + ptrdiff_t(line) * lineBytes;
}

// Copies the EXIF block and the ICC profile out of the saved markers.
void ReadMetadata(jpeg_decompress_struct& cinfo, JpegCodecState& state) {
  state.exif.clear();
  state.icc.clear();
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
    // The length test keeps the comparison inside short markers. The first match wins, and the
    // copy keeps its six-byte Exif prefix.
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
        std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
      state.exif.assign(marker->data, marker->data + marker->data_length);
      break;
    }
  }
  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  // A profile may be split over several APP2 markers; libjpeg joins them into one malloc'd block,
  // which is ours to free.
  if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength) && icc) {
    state.icc.assign(icc, icc + iccLength);
    std::free(icc);
  }
}

// 805306368 bytes, which still fits a 32-bit long.
constexpr long kJpegDecodeMemory = 768L << 20;

int Decode(JpegProperties& props, bool wholeImage, std::FILE* file) {
  jpeg_decompress_struct cinfo;
  // The error path may destroy cinfo before creation has finished, so its pointers must start out
  // null.
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager errors;
  InstallErrorManager(errors);
  cinfo.err = &errors.pub;
  // Returns 0 when set and 1 when JumpOnError comes back, so each fatal libjpeg error in the calls
  // below ends as kJpegBadData.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegBadData;
  }
  jpeg_create_decompress(&cinfo);
  // A progressive picture keeps every coefficient until its last scan; one
  // that would need more than this fails rather than take gigabytes for a
  // header's claim.
  cinfo.mem->max_memory_to_use = kJpegDecodeMemory;
  if (file)
    jpeg_stdio_src(&cinfo, file);
  else
    jpeg_mem_src(&cinfo, props.jpgBytes, (unsigned long)props.jpgSizeBytes);
  if (!wholeImage) {
    // Must precede jpeg_read_header, since libjpeg drops markers it was not told to save and
    // ReadMetadata would find none.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&cinfo, TRUE);
  // Values outside 1 to 8 mean full size. libjpeg rounds scaled sizes up: a width of 1001 at 4
  // eighths becomes 501.
  const int eighths = props.scaleEighths >= 1 && props.scaleEighths <= 8 ? props.scaleEighths : 8;
  cinfo.scale_num = unsigned(eighths);
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);

  if (!wholeImage) {
    props.jpgWidth = int32_t(cinfo.image_width);
    props.jpgHeight = int32_t(cinfo.image_height);
    props.jpgChannels = cinfo.num_components;
    props.jpgColor = CodecColor(cinfo.jpeg_color_space);
    props.scaledWidth = int32_t(cinfo.output_width);
    props.scaledHeight = int32_t(cinfo.output_height);
    ReadMetadata(cinfo, *props.state);
    // These pointers borrow from the state and hold only until the next parameter read or
    // JpegFree.
    props.exifBytes = props.state->exif.empty() ? nullptr : props.state->exif.data();
    props.exifSize = props.state->exif.size();
    props.iccBytes = props.state->icc.empty() ? nullptr : props.state->icc.data();
    props.iccSize = props.state->icc.size();
    jpeg_destroy_decompress(&cinfo);
    return kJpegOk;
  }

  J_COLOR_SPACE space;
  // Widened before negating, as the most negative 32-bit height has no positive 32-bit
  // counterpart.
  const unsigned height =
      unsigned(props.dibHeight < 0 ? -int64_t(props.dibHeight) : props.dibHeight);
  // The caller's pixel size must equal the scaled output exactly, because rows are decoded
  // straight into that buffer.
  if (!props.dibBytes || props.dibPadBytes < 0 ||
      !PixelLayout(props.dibChannels, props.dibColor, space) ||
      unsigned(props.dibWidth) != cinfo.output_width || height != cinfo.output_height) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegBadArgument;
  }
  cinfo.out_color_space = space;
  jpeg_start_decompress(&cinfo);
  // Starting fixes the final output size and component count, so they are checked again before the
  // first row is written.
  if (cinfo.output_width != unsigned(props.dibWidth) || cinfo.output_height != height ||
      cinfo.output_components != props.dibChannels) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegBadArgument;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = DibLine(props, height, cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // A stream that ends early is only a warning to libjpeg (it pads the
  // picture with grey); to us it is a picture that could not be read.
  const long warnings = errors.pub.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  // By now the rows have been written, so the caller's pixels are changed even when this reports
  // bad data.
  return warnings > 0 ? kJpegBadData : kJpegOk;
}

bool EncodeArgumentsValid(const JpegProperties& props) {
  J_COLOR_SPACE space;
  const int64_t height = props.dibHeight < 0 ? -int64_t(props.dibHeight) : props.dibHeight;
  // 65500 is libjpeg's own limit on either side of a picture.
  return props.dibBytes && props.dibWidth >= 1 && height >= 1 && props.dibWidth <= 65500 &&
         height <= 65500 && props.dibPadBytes >= 0 && props.dibSubsampling == kJpegSubsampleNone &&
         PixelLayout(props.dibChannels, props.dibColor, space);
}

// Call only with EncodeArgumentsValid (props).
int Encode(JpegProperties& props, std::FILE* file, JpegCodecState& state) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager errors;
  InstallErrorManager(errors);
  cinfo.err = &errors.pub;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return kJpegBadData;
  }
  jpeg_create_compress(&cinfo);
  J_COLOR_SPACE space = JCS_UNKNOWN;
  PixelLayout(props.dibChannels, props.dibColor, space);
  const unsigned height =
      unsigned(props.dibHeight < 0 ? -int64_t(props.dibHeight) : props.dibHeight);
  if (file) {
    jpeg_stdio_dest(&cinfo, file);
  } else {
    // libjpeg allocates and grows the block; it is freed by JpegFree (or
    // below when this call fails), whatever size the picture needs.
    jpeg_mem_dest(&cinfo, &state.output, &state.outputSize);
  }
  cinfo.image_width = JDIMENSION(props.dibWidth);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = props.dibChannels;
  cinfo.in_color_space = space;
  // Needs in_color_space to be set already, and resets the colour space, quality and sampling
  // chosen below.
  jpeg_set_defaults(&cinfo);
  const bool grey = props.jpgColor == kJpegGray || props.jpgChannels == 1;
  jpeg_set_colorspace(&cinfo, grey ? JCS_GRAYSCALE : JCS_YCbCr);
  int quality = props.jquality;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Chroma stays at 1 x 1, so the luma factors set the ratio: 2 x 2 gives one chroma sample per
  // four pixels, 2 x 1 one per two. Other values keep full chroma. This follows
  // jpeg_set_colorspace, which sets its own factors.
  if (!grey) {
    int h = 1, v = 1;
    if (props.jpgSubsampling == kJpegSubsample411) h = v = 2;
    if (props.jpgSubsampling == kJpegSubsample422) h = 2;
    cinfo.comp_info[0].h_samp_factor = h;
    cinfo.comp_info[0].v_samp_factor = v;
    for (int c = 1; c < cinfo.num_components; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW line = DibLine(props, height, cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return kJpegOk;
}

void ReleaseOutput(JpegCodecState& state) {
  std::free(state.output);
  state.output = nullptr;
  state.outputSize = 0;
}

}  // namespace

int JpegInit(JpegProperties& props) {
  // Overwrites the pointer, so a state already held must go through JpegFree first.
  props.state = new (std::nothrow) JpegCodecState;
  return props.state ? kJpegOk : kJpegNoMemory;
}

int JpegRead(JpegProperties& props, JpegOperation operation) {
  if (!props.state) return kJpegNotReady;
  bool wholeImage;
  switch (operation) {
    case JpegOperation::kFileReadParams:
    case JpegOperation::kBufferReadParams:
      wholeImage = false;
      break;
    case JpegOperation::kFileReadWholeImage:
    case JpegOperation::kBufferReadWholeImage:
      wholeImage = true;
      break;
    default:
      return kJpegBadArgument;
  }
  const bool fromFile = operation == JpegOperation::kFileReadParams ||
                        operation == JpegOperation::kFileReadWholeImage;
  if (!fromFile) {
    // A null buffer of size zero passes on to Decode, where libjpeg rejects the empty input and
    // the result is kJpegBadData.
    if (!props.jpgBytes && props.jpgSizeBytes != 0) return kJpegBadArgument;
    return Decode(props, wholeImage, nullptr);
  }
  if (!props.jpgFile) return kJpegBadArgument;
  std::FILE* file = std::fopen(props.jpgFile, "rb");
  if (!file) return kJpegFileError;
  const int result = Decode(props, wholeImage, file);
  std::fclose(file);
  return result;
}

int JpegWrite(JpegProperties& props, JpegOperation operation) {
  if (!props.state) return kJpegNotReady;
  JpegCodecState& state = *props.state;
  if (operation == JpegOperation::kFileWriteWholeImage) {
    if (!props.jpgFile) return kJpegBadArgument;
    // Checked before opening, since "wb" would empty an existing file even for a call that cannot
    // succeed.
    if (!EncodeArgumentsValid(props)) return kJpegBadArgument;
    std::FILE* file = std::fopen(props.jpgFile, "wb");
    if (!file) return kJpegFileError;
    int result = Encode(props, file, state);
    // Closing flushes the last buffered bytes, so a full disk may show only here; an earlier error
    // is kept.
    if (std::fclose(file) != 0 && result == kJpegOk) result = kJpegFileError;
    return result;
  }
  if (operation != JpegOperation::kBufferWriteWholeImage || !EncodeArgumentsValid(props))
    return kJpegBadArgument;

  // Must run before ReleaseOutput, or jpgBytes would point to freed memory and be taken for a
  // caller's buffer below.
  if (props.jpgBytes == state.output) {  // the output of an earlier write
    props.jpgBytes = nullptr;
    props.jpgSizeBytes = 0;
  }
  ReleaseOutput(state);
  const int result = Encode(props, nullptr, state);
  if (result != kJpegOk) {
    ReleaseOutput(state);
    return result;
  }
  // With no buffer from the caller, the block is lent out; the state still owns it, and the next
  // buffer write or JpegFree releases it.
  if (!props.jpgBytes) {
    props.jpgBytes = state.output;
    props.jpgSizeBytes = state.outputSize;
    return kJpegOk;
  }
  // On entry jpgSizeBytes is the capacity of the caller's buffer. A 52000-byte picture for a
  // 40000-byte buffer fails here with buffer and size unchanged.
  if (state.outputSize > props.jpgSizeBytes) {
    ReleaseOutput(state);
    return kJpegBufferTooSmall;
  }
  std::memcpy(props.jpgBytes, state.output, state.outputSize);
  // The capacity is now replaced by the length used, so a caller reusing the buffer must set it
  // again before the next write.
  props.jpgSizeBytes = state.outputSize;
  ReleaseOutput(state);
  return kJpegOk;
}

int JpegFree(JpegProperties& props) {
  if (!props.state) return kJpegOk;
  // Only a lent block is cleared from the properties; a caller's own buffer stays with the caller.
  if (props.jpgBytes == props.state->output) {
    props.jpgBytes = nullptr;
    props.jpgSizeBytes = 0;
  }
  ReleaseOutput(*props.state);
  delete props.state;
  props.state = nullptr;
  return kJpegOk;
}

}  // namespace tavisk
