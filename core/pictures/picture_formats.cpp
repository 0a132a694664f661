// The readers of the formats that come through their own libraries: PNG
// (libpng), WebP (libwebp) and HEIF, that is HEIC and AVIF (libheif). Each
// decodes to a DecodedPicture that picture_color.cpp turns upright, into
// sRGB and into the buffer. A library's failure becomes one of our statuses
// with the library's words as the reason.

#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/pictures/jpeg_codec.h"
#include "core/pictures/picture_color.h"
#include "core/pictures/picture_file.h"

namespace tavisk {
namespace {

void SetReason(PictureReadInfo* info, const std::string& reason) {
  if (info) info->reason = reason;
}

void NoteReduction(PictureReadInfo* info, int64_t width, int64_t height, int reducedWidth,
                   int reducedHeight) {
  if (!info || (width == reducedWidth && height == reducedHeight)) return;
  info->note = "reduced from " + std::to_string(width) + " x " + std::to_string(height) + " to " +
               std::to_string(reducedWidth) + " x " + std::to_string(reducedHeight) + " pixels";
}

// ---------------------------------------------------------------- PNG

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char message[160];
};

void PngRead(png_structp png, png_bytep out, size_t count) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->size - source->pos) png_error(png, "the file ends early");
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

void PngError(png_structp png, png_const_charp message) {
  PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool interlaced = false;
  bool hasAlpha = false;
  uint64_t rawBytes = 0;  // the filtered rows the compressed data must give
};

// libpng reports errors by a long jump back to the setjmp of the function
// that made the call. These functions hold nothing with a destructor, so
// nothing is skipped by the jump; the C++ objects live in ReadPng.
bool PngReadHeader(png_structp png, png_infop info, PngHeader& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int depth, colorType, interlace;
  png_get_IHDR(png, info, &header.width, &header.height, &depth, &colorType, &interlace, nullptr,
               nullptr);
  header.interlaced = interlace != PNG_INTERLACE_NONE;
  header.rawBytes = (uint64_t(header.width) * png_get_channels(png, info) * uint64_t(depth) + 7) /
                        8 * header.height +
                    header.height;
  header.hasAlpha =
      (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Everything becomes 8-bit RGBA: palettes and small grey levels expanded,
  // a transparent colour made into alpha, 16 bits scaled down.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  if (!header.hasAlpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(header.width) * 4)
    png_error(png, "unexpected row layout");
  return true;
}

bool PngReadRows(png_structp png, uint8_t* row, RowReducer* reducer, png_uint_32 height) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, row, nullptr);
    reducer->AddRow(row);
  }
  return true;
}

bool PngReadWhole(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Chunks after the pixels (an eXIf chunk may come there). Their failure
// does not spoil the picture already read.
void PngReadEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return;
  png_read_end(png, info);
}

// The largest chunk other than the pixel data that libpng may take into
// memory (an ICC profile or EXIF block; a compressed one counts by what it
// inflates to), and the most such chunks.
constexpr png_alloc_size_t kPngChunkLimit = png_alloc_size_t(16) << 20;
constexpr png_uint_32 kPngChunkCount = 1000;

class PngReader {
 public:
  explicit PngReader(PngSource& source) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngError, PngWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) return;
    png_set_read_fn(png_, &source, PngRead);
    png_set_chunk_malloc_max(png_, kPngChunkLimit);
    png_set_chunk_cache_max(png_, kPngChunkCount);
    // Texts, suggested palettes and the like are never used: they are
    // skipped unread instead of being taken into memory (or inflated).
    static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0hIST\0";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkipped, 7);
  }
  ~PngReader() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_structp png() { return png_; }
  png_infop info() { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

bool LooksLikePng(std::span<const uint8_t> head) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return head.size() >= 8 && std::memcmp(head.data(), kSignature, 8) == 0;
}

ReadStatus ReadPng(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info) {
  if (!dib.HasImage()) return ReadStatus::kNoHeader;
  PngSource source{bytes.data(), bytes.size(), 0, {}};
  PngReader reader(source);
  png_structp png = reader.png();
  if (!png || !reader.info()) return ReadStatus::kNoMemory;
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_USE);
  PngHeader header;
  if (!PngReadHeader(png, reader.info(), header)) {
    SetReason(info, std::string("libpng: ") + source.message);
    return ReadStatus::kUnreadable;
  }
  const std::string tooMany = TooManyPixels(header.width, header.height);
  if (!tooMany.empty()) {
    SetReason(info, tooMany);
    return ReadStatus::kTooLarge;
  }
  // Deflate gives at most 1032 bytes for each byte it reads, so a file far
  // too short for the size it claims is refused before any memory is
  // taken for that size.
  if (header.rawBytes / 1032 > bytes.size() + 1024) {
    SetReason(info, "libpng: the file is too short for a picture of " +
                        std::to_string(header.width) + " x " + std::to_string(header.height));
    return ReadStatus::kUnreadable;
  }
  DecodedPicture picture;
  picture.hasAlpha = header.hasAlpha;
  ReducedSize(header.width, header.height, picture.width, picture.height);
  NoteReduction(info, header.width, header.height, picture.width, picture.height);
  bool read;
  try {
    RowReducer reducer(int(header.width), int(header.height), picture.width, picture.height,
                       picture.rgba);
    if (!header.interlaced) {
      std::vector<uint8_t> row(size_t(header.width) * 4);
      read = PngReadRows(png, row.data(), &reducer, header.height);
    } else {
      // An interlaced picture is complete only after its last pass.
      const std::string tooLarge =
          TooManyPixels(header.width, header.height, kMaxWholeDecodePixels);
      if (!tooLarge.empty()) {
        SetReason(info, "interlaced: " + tooLarge);
        return ReadStatus::kTooLarge;
      }
      // Not cleared: libpng writes every row before the last pass ends.
      std::unique_ptr<uint8_t[]> whole(new uint8_t[size_t(header.width) * header.height * 4]);
      std::vector<png_bytep> rows(header.height);
      for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = whole.get() + size_t(y) * header.width * 4;
      read = PngReadWhole(png, rows.data());
      if (read)
        for (png_uint_32 y = 0; y < header.height; ++y) reducer.AddRow(rows[y]);
    }
  } catch (const std::bad_alloc&) {
    return ReadStatus::kNoMemory;
  }
  if (!read) {
    SetReason(info, std::string("libpng: ") + source.message);
    return ReadStatus::kUnreadable;
  }
  PngReadEnd(png, reader.info());

  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 profileLength;
  if (png_get_iCCP(png, reader.info(), &name, &compression, &profile, &profileLength) && profile &&
      profileLength)
    picture.icc.assign(profile, profile + profileLength);
  png_bytep exif = nullptr;
  png_uint_32 exifLength = 0;
  if (png_get_eXIf_1(png, reader.info(), &exifLength, &exif) && exif && exifLength)
    picture.orientation = ExifOrientation({exif, exifLength});
  return StoreDecodedPicture(dib, picture);
}

// ---------------------------------------------------------------- WebP

bool LooksLikeWebp(std::span<const uint8_t> head) {
  return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
         std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

namespace {

std::string WebpStatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file ends early";
    default:
      return "cannot decode";
  }
}

std::vector<uint8_t> WebpChunk(const WebPDemuxer* demux, const char* fourcc) {
  std::vector<uint8_t> data;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
    data.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  return data;
}

}  // namespace

ReadStatus ReadWebp(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info) {
  if (!dib.HasImage()) return ReadStatus::kNoHeader;
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) {
    SetReason(info, "libwebp: " + WebpStatusText(status));
    return status == VP8_STATUS_OUT_OF_MEMORY ? ReadStatus::kNoMemory : ReadStatus::kUnreadable;
  }
  // The decoder clears a canvas of the size the file claims before it finds
  // out whether the data is there; a file far too short for that size is
  // refused first. A lossless picture of one colour takes no bits for its
  // pixels at all, so this also refuses blank pictures of more than some
  // eight million pixels in a file of a few bytes.
  if (uint64_t(features.width) * uint64_t(features.height) >
      (uint64_t(bytes.size()) + 1024) * 8192) {
    SetReason(info, "libwebp: the file is too short for a picture of " +
                        std::to_string(features.width) + " x " + std::to_string(features.height));
    return ReadStatus::kUnreadable;
  }
  DecodedPicture picture;
  const WebPData data{bytes.data(), bytes.size()};
  if (!features.has_animation) {
    // A still is decoded straight into the reduced size: the decoder scales
    // row by row and needs no picture of the full size.
    ReducedSize(features.width, features.height, picture.width, picture.height);
    NoteReduction(info, features.width, features.height, picture.width, picture.height);
    picture.hasAlpha = features.has_alpha != 0;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return ReadStatus::kUnreadable;
    try {
      picture.rgba.resize(size_t(picture.width) * size_t(picture.height) * 4);
    } catch (const std::bad_alloc&) {
      return ReadStatus::kNoMemory;
    }
    config.options.use_threads = 0;
    if (picture.width != features.width || picture.height != features.height) {
      config.options.use_scaling = 1;
      config.options.scaled_width = picture.width;
      config.options.scaled_height = picture.height;
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.rgba.data();
    config.output.u.RGBA.stride = picture.width * 4;
    config.output.u.RGBA.size = picture.rgba.size();
    const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) {
      SetReason(info, "libwebp: " + WebpStatusText(decoded));
      return decoded == VP8_STATUS_OUT_OF_MEMORY ? ReadStatus::kNoMemory : ReadStatus::kUnreadable;
    }
    if (WebPDemuxer* demux = WebPDemux(&data)) {
      try {
        picture.icc = WebpChunk(demux, "ICCP");
        picture.orientation = ExifOrientation(WebpChunk(demux, "EXIF"));
      } catch (const std::bad_alloc&) {
        WebPDemuxDelete(demux);
        return ReadStatus::kNoMemory;
      }
      WebPDemuxDelete(demux);
    }
    return StoreDecodedPicture(dib, picture);
  }
  // An animation's first frame, laid out on the whole canvas. The
  // animation decoder keeps two canvases of the full size, and animations
  // are seldom large: a canvas above a quarter of what a still may have is
  // not read.
  WebPDemuxer* probe = WebPDemux(&data);
  const int64_t canvasWidth = probe ? WebPDemuxGetI(probe, WEBP_FF_CANVAS_WIDTH) : 0;
  const int64_t canvasHeight = probe ? WebPDemuxGetI(probe, WEBP_FF_CANVAS_HEIGHT) : 0;
  if (probe) WebPDemuxDelete(probe);
  const std::string tooMany = TooManyPixels(canvasWidth, canvasHeight, kMaxPicturePixels / 4);
  if (!tooMany.empty()) {
    SetReason(info, "animation: " + tooMany);
    return ReadStatus::kTooLarge;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return ReadStatus::kUnreadable;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) {
    SetReason(info, "libwebp: not a WebP picture it can decode");
    return ReadStatus::kUnreadable;
  }
  WebPAnimInfo animation;
  uint8_t* frame = nullptr;
  int timestamp = 0;
  ReadStatus result = ReadStatus::kOk;
  if (!WebPAnimDecoderGetInfo(decoder, &animation) ||
      !WebPAnimDecoderGetNext(decoder, &frame, &timestamp) || !frame) {
    SetReason(info, "libwebp: cannot decode the first frame");
    result = ReadStatus::kUnreadable;
  } else {
    // WebP pictures are at most 16383 pixels a side, so they always fit.
    picture.width = int(animation.canvas_width);
    picture.height = int(animation.canvas_height);
    const WebPDemuxer* demux = WebPAnimDecoderGetDemuxer(decoder);
    picture.hasAlpha =
        (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0 || features.has_alpha != 0;
    try {
      picture.rgba.assign(frame, frame + size_t(picture.width) * size_t(picture.height) * 4);
      picture.icc = WebpChunk(demux, "ICCP");
      const std::vector<uint8_t> exif = WebpChunk(demux, "EXIF");
      picture.orientation = ExifOrientation(exif);
    } catch (const std::bad_alloc&) {
      result = ReadStatus::kNoMemory;
    }
  }
  WebPAnimDecoderDelete(decoder);
  if (result != ReadStatus::kOk) return result;
  return StoreDecodedPicture(dib, picture);
}

// ---------------------------------------------------------------- HEIF

bool LooksLikeHeif(std::span<const uint8_t> head) {
  if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  const heif_filetype_result type = heif_check_filetype(head.data(), int(head.size()));
  return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

namespace {

void InitHeif() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

ReadStatus HeifStatus(const heif_error& error, PictureReadInfo* info) {
  SetReason(info, std::string("libheif: ") + (error.message ? error.message : "error"));
  switch (error.code) {
    case heif_error_Memory_allocation_error:
      return ReadStatus::kNoMemory;
    case heif_error_Unsupported_feature:
    case heif_error_Decoder_plugin_error:
      return ReadStatus::kCompressed;
    default:
      return ReadStatus::kUnreadable;
  }
}

// Owners of the libheif objects.
struct HeifContext {
  heif_context* context = heif_context_alloc();
  ~HeifContext() {
    if (context) heif_context_free(context);
  }
};
struct HeifHandle {
  heif_image_handle* handle = nullptr;
  ~HeifHandle() {
    if (handle) heif_image_handle_release(handle);
  }
};
struct HeifImage {
  heif_image* image = nullptr;
  ~HeifImage() {
    if (image) heif_image_release(image);
  }
};

// The EXIF block of an image, from its TIFF header on; empty when none.
std::vector<uint8_t> HeifHandleExif(heif_image_handle* handle) {
  heif_item_id id;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
  std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
  if (block.size() < 4 ||
      heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
    return {};
  // The block starts with the 32-bit big-endian offset of the TIFF header
  // that follows.
  const size_t offset =
      size_t(block[0]) << 24 | size_t(block[1]) << 16 | size_t(block[2]) << 8 | size_t(block[3]);
  if (offset > block.size() - 4) return {};
  return std::vector<uint8_t>(block.begin() + 4 + ptrdiff_t(offset), block.end());
}

}  // namespace

ReadStatus ReadHeif(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info) {
  if (!dib.HasImage()) return ReadStatus::kNoHeader;
  InitHeif();
  HeifContext context;
  if (!context.context) return ReadStatus::kNoMemory;
  heif_context_set_max_decoding_threads(context.context, 1);
  heif_context_set_maximum_image_size_limit(context.context, 2 * kMaxPictureSide);
  heif_error error = heif_context_read_from_memory_without_copy(context.context, bytes.data(),
                                                                bytes.size(), nullptr);
  if (error.code != heif_error_Ok) return HeifStatus(error, info);
  HeifHandle handle;
  error = heif_context_get_primary_image_handle(context.context, &handle.handle);
  if (error.code != heif_error_Ok) return HeifStatus(error, info);
  // libheif decodes the whole picture before it can be reduced.
  const std::string tooMany =
      TooManyPixels(heif_image_handle_get_width(handle.handle),
                    heif_image_handle_get_height(handle.handle), kMaxWholeDecodePixels);
  if (!tooMany.empty()) {
    SetReason(info, tooMany);
    return ReadStatus::kTooLarge;
  }

  // libheif applies the file's rotation and mirroring itself, and those are
  // what count for HEIF: an EXIF orientation is not applied on top of them
  // (phones write both). Some writers leave the turn to EXIF alone; a
  // quarter turn from EXIF is applied when the file has none of its own,
  // which shows as the decoded size matching the stored one.
  const bool alpha = heif_image_handle_has_alpha_channel(handle.handle) != 0;
  HeifImage image;
  error = heif_decode_image(handle.handle, &image.image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            nullptr);
  if (error.code != heif_error_Ok) return HeifStatus(error, info);
  const int width = heif_image_get_width(image.image, heif_channel_interleaved);
  const int height = heif_image_get_height(image.image, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.image, heif_channel_interleaved, &stride);
  const int bits = heif_image_get_bits_per_pixel(image.image, heif_channel_interleaved);
  const int channels = alpha ? 4 : 3;
  const int sampleBytes = bits == channels * 16 ? 2 : 1;
  if (!plane || width < 1 || height < 1 || (bits != channels * 8 && bits != channels * 16) ||
      stride < width * channels * sampleBytes) {
    SetReason(info, "libheif: unexpected picture layout");
    return ReadStatus::kUnreadable;
  }
  // Samples of more than 8 bits come as big-endian 16-bit words holding
  // `range` bits.
  const int range = heif_image_get_bits_per_pixel_range(image.image, heif_channel_interleaved);
  const int shift = sampleBytes == 2 ? std::clamp(range - 8, 0, 8) : 0;

  DecodedPicture picture;
  picture.hasAlpha = alpha;
  const int exifOrientation = ExifOrientation(HeifHandleExif(handle.handle));
  const int storedWidth = heif_image_handle_get_ispe_width(handle.handle);
  const int storedHeight = heif_image_handle_get_ispe_height(handle.handle);
  if (exifOrientation >= 5 && width == storedWidth && height == storedHeight && width != height)
    picture.orientation = exifOrientation;
  ReducedSize(width, height, picture.width, picture.height);
  NoteReduction(info, width, height, picture.width, picture.height);
  try {
    RowReducer reducer(width, height, picture.width, picture.height, picture.rgba);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
      const uint8_t* source = plane + ptrdiff_t(y) * stride;
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 4; ++c) {
          uint8_t value = 255;
          if (c < channels) {
            const size_t at = (size_t(x) * size_t(channels) + size_t(c)) * size_t(sampleBytes);
            value = sampleBytes == 1
                        ? source[at]
                        : uint8_t(std::min(255, (source[at] << 8 | source[at + 1]) >> shift));
          }
          row[size_t(x) * 4 + size_t(c)] = value;
        }
      }
      reducer.AddRow(row.data());
    }
    const heif_color_profile_type profileType =
        heif_image_handle_get_color_profile_type(handle.handle);
    if (profileType == heif_color_profile_type_prof ||
        profileType == heif_color_profile_type_rICC) {
      picture.icc.resize(heif_image_handle_get_raw_color_profile_size(handle.handle));
      if (!picture.icc.empty() &&
          heif_image_handle_get_raw_color_profile(handle.handle, picture.icc.data()).code !=
              heif_error_Ok)
        picture.icc.clear();
    } else if (profileType == heif_color_profile_type_nclx) {
      // Phones describe their wide-gamut pictures this way (Display P3);
      // libheif has applied the matrix, the primaries and curve are ours.
      heif_color_profile_nclx* nclx = nullptr;
      const bool valid =
          heif_image_handle_get_nclx_color_profile(handle.handle, &nclx).code == heif_error_Ok;
      if (valid && nclx)
        picture.icc =
            ProfileOfNclx(int(nclx->color_primaries), int(nclx->transfer_characteristics));
      // libheif hands out the description even with codes it refuses.
      if (nclx) heif_nclx_color_profile_free(nclx);
    }
  } catch (const std::bad_alloc&) {
    return ReadStatus::kNoMemory;
  }
  return StoreDecodedPicture(dib, picture);
}

// ---------------------------------------------------------------- capture time

namespace {

std::vector<uint8_t> JpegExif(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> exif;
  JpegProperties props;
  if (JpegInit(props) == kJpegOk) {
    props.jpgBytes = const_cast<uint8_t*>(bytes.data());
    props.jpgSizeBytes = bytes.size();
    if (JpegRead(props, JpegOperation::kBufferReadParams) == kJpegOk && props.exifBytes)
      exif.assign(props.exifBytes, props.exifBytes + props.exifSize);
    props.jpgBytes = nullptr;
  }
  JpegFree(props);
  return exif;
}

bool PngReadInfoOnly(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

std::vector<uint8_t> PngExif(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> exif;
  PngSource source{bytes.data(), bytes.size(), 0, {}};
  PngReader reader(source);
  if (!reader.png() || !reader.info() || !PngReadInfoOnly(reader.png(), reader.info())) return exif;
  png_bytep data = nullptr;
  png_uint_32 length = 0;
  if (png_get_eXIf_1(reader.png(), reader.info(), &length, &data) && data)
    exif.assign(data, data + length);
  return exif;
}

std::vector<uint8_t> WebpExif(std::span<const uint8_t> bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return {};
  std::vector<uint8_t> exif = WebpChunk(demux, "EXIF");
  WebPDemuxDelete(demux);
  return exif;
}

std::vector<uint8_t> HeifExif(std::span<const uint8_t> bytes) {
  InitHeif();
  HeifContext context;
  HeifHandle handle;
  if (!context.context ||
      heif_context_read_from_memory_without_copy(context.context, bytes.data(), bytes.size(),
                                                 nullptr)
              .code != heif_error_Ok ||
      heif_context_get_primary_image_handle(context.context, &handle.handle).code != heif_error_Ok)
    return {};
  return HeifHandleExif(handle.handle);
}

}  // namespace

std::string PictureCaptureTime(const std::string& path) {
  std::FILE* file = OpenPictureFile(path, nullptr);
  if (!file) return std::string();
  std::vector<uint8_t> bytes;
  try {
    uint8_t chunk[65536];
    size_t n;
    while (bytes.size() <= kLargestPictureFile &&
           (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > kLargestPictureFile) bytes.clear();
  } catch (const std::bad_alloc&) {
    bytes.clear();
  }
  std::fclose(file);
  const std::span<const uint8_t> all(bytes);
  const std::span<const uint8_t> head = all.first(std::min<size_t>(all.size(), 64));
  std::vector<uint8_t> exif;
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    exif = JpegExif(all);
  else if (LooksLikePng(head))
    exif = PngExif(all);
  else if (LooksLikeWebp(head))
    exif = WebpExif(all);
  else if (LooksLikeHeif(head))
    exif = HeifExif(all);
  return ExifCaptureTime(exif);
}

}  // namespace tavisk
