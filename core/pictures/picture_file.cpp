/*
 * Opens, reads and writes picture files on behalf of a CDib, and turns a reader's outcome into
 * words for the user. On loading, LoadPicture opens the file through OpenPictureFile, and
 * ReadPicture takes its bytes into memory and lets ReadPictureBytes choose a format reader by
 * signature. LoadPictureFile adds the showing of messages on top. On saving, SavePictureFile picks
 * the format from the path, and WritePicture sends the buffer to the Targa or BMP writer. A JPEG
 * encoder for in-memory frames stands apart from both paths. The load, save and encode functions
 * refuse a buffer without an image before doing any work.
 */
#include "core/pictures/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/pictures/jpeg_codec.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// The whole of an open file, read into memory. Not mapped: a file that
// another program shortens while it is being decoded would end the process
// with SIGBUS instead of failing the read. No picture the readers take
// needs more than kLargestPictureFile bytes; a larger file (or one that
// grows past that while it is read) reads as empty.
class FileBytes {
 public:
  // Reads in two steps: one read of the size fstat reports, then chunks until the end of the file.
  // The second step picks up bytes added since fstat, and is the only step for a file that reports
  // size 0 or is not regular. Reading starts at the current position, so the caller passes the
  // file at its start.
  explicit FileBytes(std::FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      if (uint64_t(info.st_size) > kLargestPictureFile) return;
      bytes_.resize(size_t(info.st_size));
      // Shrinks the buffer to what fread delivered, so a file shortened since fstat leaves no zero
      // tail that would pass for picture data.
      bytes_.resize(std::fread(bytes_.data(), 1, bytes_.size(), file));
    }
    uint8_t chunk[65536];
    size_t n;
    // The size test comes before each read, so a source that never ends overshoots the limit by at
    // most one 65536-byte chunk; the check after the loop then empties the buffer.
    while (bytes_.size() <= kLargestPictureFile &&
           (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
      bytes_.insert(bytes_.end(), chunk, chunk + n);
    if (bytes_.size() > kLargestPictureFile) bytes_.clear();
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // The span points into bytes_, so this object must outlive every reader that uses it.
  std::span<const uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A size of 0 counts as success because fwrite then returns 0; WriteBmp relies on this when the
// buffer has no colour table.
bool WriteAll(std::FILE* file, const void* data, size_t size) {
  return std::fwrite(data, 1, size, file) == size;
}

// Stores the low 16 bits with the low byte first whatever the host's byte order, as Targa and BMP
// headers need; higher bits of v are dropped.
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Low half first: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

bool WriteTarga(const CDib& dib, std::FILE* file) {
  const int bits = dib.BitsPerPixel();
  uint8_t header[18] = {};
  header[2] = 2;  // uncompressed true colour
  PutU16(header + 12, uint32_t(dib.Width()));
  PutU16(header + 14, uint32_t(dib.Height()));
  // For 24 bits the next byte works out as 0 + 0 = 0, for 32 bits as 0 + 8 = 8.
  header[16] = uint8_t(bits);
  // Alpha bits in the low nibble (8 at 32 bits); origin bottom left.
  header[17] = uint8_t(bits % 8 + std::max(bits - 24, 0));
  if (!WriteAll(file, header, sizeof header)) return false;
  // Counts the pixels only, not the padding a buffer row may end with, because Targa rows follow
  // each other directly. For this reason the rows are written one by one rather than as a single
  // block.
  const size_t rowBytes = size_t(dib.Width()) * size_t(dib.BytesPerPixel());
  for (int y = 0; y < dib.Height(); ++y)
    if (!WriteAll(file, dib.Row(y), rowBytes)) return false;
  return true;
}

// Builds the 14-byte file header and the 40-byte info header in one array, then writes it, the
// colour table and the pixels in that order. The pixel block goes out whole, since the buffer's
// rows are stored as the file wants them, padding included.
bool WriteBmp(const CDib& dib, std::FILE* file) {
  const uint32_t tableBytes = uint32_t(dib.ColorTableEntries()) * 4;
  // 54 is 14 + 40 header bytes. With 256 colour table entries of 4 bytes the pixels start at 54 +
  // 1024 = 1078.
  const uint32_t pixelOffset = 54 + tableBytes;
  uint8_t header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  PutU32(header + 2, pixelOffset + uint32_t(dib.ImageBytes()));
  PutU32(header + 10, pixelOffset);
  const BitmapInfoHeader& info = dib.Header();
  // The info header is stored field by field so that the file's layout depends neither on struct
  // padding nor on the host's byte order.
  uint8_t* p = header + 14;
  PutU32(p + 0, info.biSize);
  PutU32(p + 4, uint32_t(info.biWidth));
  PutU32(p + 8, uint32_t(info.biHeight));
  PutU16(p + 12, info.biPlanes);
  PutU16(p + 14, info.biBitCount);
  PutU32(p + 16, info.biCompression);
  PutU32(p + 20, info.biSizeImage);
  PutU32(p + 24, uint32_t(info.biXPelsPerMeter));
  PutU32(p + 28, uint32_t(info.biYPelsPerMeter));
  PutU32(p + 32, info.biClrUsed);
  PutU32(p + 36, info.biClrImportant);
  return WriteAll(file, header, sizeof header) && WriteAll(file, dib.ColorTable(), tableBytes) &&
         WriteAll(file, dib.Bits(), dib.ImageBytes());
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string ReadStatusMessage(ReadStatus status) {
  switch (status) {
    case ReadStatus::kOk:
      return std::string();
    case ReadStatus::kCompressed:
      return "Can't read compressed images";
    case ReadStatus::kTooLarge: {
      char text[64];
      std::snprintf(text, sizeof text, "Images must be smaller than %d pixels", kMaxPictureSide);
      return text;
    }
    case ReadStatus::kTooFewColors:
      return "Images must have 256 colors or more";
    case ReadStatus::kNoMemory:
      return "Not enough memory to load image";
    case ReadStatus::kUnreadable:
    case ReadStatus::kNoHeader:
    // A status value outside the enum gets the general message too, so the function returns text
    // for everything but kOk.
    default:
      return "Can't read image file";
  }
}

std::string ReadFailureMessage(const std::string& path, ReadStatus status,
                               const std::string& reason) {
  std::string text = path + ": " + ReadStatusMessage(status);
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

long ReadStatusMessageCode(ReadStatus status) {
  return status == ReadStatus::kUnreadable || status == ReadStatus::kNoHeader ? long(status)
                                                                              : kNoMessageCode;
}

// Tests run from fixed signatures to weaker hints, and the first match decides; a reader that then
// fails is not followed by another one. The path is only a hint for JPEG and is not opened here.
ReadStatus ReadPictureBytes(CDib& dib, std::span<const uint8_t> bytes, const std::string& path,
                            PictureReadInfo* info) {
  if (!dib.HasImage()) return ReadStatus::kNoHeader;
  // Zero-filled, so the fixed-offset comparisons below stay within the array for a file shorter
  // than 14 bytes, and the missing bytes match none of the signatures.
  uint8_t head[14] = {};
  if (!bytes.empty()) std::memcpy(head, bytes.data(), std::min(bytes.size(), sizeof head));
  if (std::memcmp(head, "8BPS", 4) == 0 || std::memcmp(head, "SPB8", 4) == 0)
    return ReadPhotoshop(dib, bytes);
  if (std::memcmp(head, "II", 2) == 0 || std::memcmp(head, "MM", 2) == 0)
    return ReadTiff(dib, bytes);
  // Joined low byte first: 'B' (0x42) and 'M' (0x4D) give 0x4D42. The second value accepts the
  // same two letters swapped.
  const unsigned type = unsigned(head[0]) | unsigned(head[1]) << 8;
  if (type == 0x4D42 || type == 0x424D) return ReadBmp(dib, bytes);
  if (std::memcmp(head + 6, "JFIF", 4) == 0)
    return JpegCodecAvailable() ? ReadJpeg(dib, bytes, info) : ReadStatus::kUnreadable;
  // The library formats go by their signatures, before the file name: a PNG
  // saved as "photo.jpg" is still a PNG.
  const std::span<const uint8_t> first = bytes.first(std::min<size_t>(bytes.size(), 64));
  if (LooksLikePng(first)) return ReadPng(dib, bytes, info);
  if (LooksLikeWebp(first)) return ReadWebp(dib, bytes, info);
  if (LooksLikeHeif(first)) return ReadHeif(dib, bytes, info);
  // Exif JPEG files (what cameras and phones write) have no "JFIF" but
  // start with the start-of-image marker and another marker.
  const bool jpegMarkers = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  if (Contains(path, ".jp") || Contains(path, ".JP") || jpegMarkers)
    return JpegCodecAvailable() ? ReadJpeg(dib, bytes, info) : ReadStatus::kUnreadable;
  // Targa has no signature at its start to test for, so it must stay last: a test placed after it
  // would never be reached.
  return ReadTarga(dib, bytes);
}

// Leaves `file` open for the caller to close. The contents stay alive until the chosen reader
// returns, because the reader works on a span into them.
ReadStatus ReadPicture(CDib& dib, std::FILE* file, const std::string& path, PictureReadInfo* info) {
  if (!dib.HasImage()) return ReadStatus::kNoHeader;
  if (!file) return ReadStatus::kUnreadable;
  const FileBytes contents(file);
  return ReadPictureBytes(dib, contents.Bytes(), path, info);
}

std::FILE* OpenPictureFile(const std::string& path, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::FILE* {
    if (why) *why = reason;
    return nullptr;
  };
  if (path.empty()) return fail("");
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info;
  const char* kind = nullptr;
  if (fstat(fd, &info) != 0)
    kind = "cannot be examined";
  else if (S_ISDIR(info.st_mode))
    kind = "is a folder";
  else if (S_ISFIFO(info.st_mode))
    kind = "is a FIFO";
  else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    kind = "is a device";
  else if (!S_ISREG(info.st_mode))
    kind = "is not a regular file";
  if (kind) {
    close(fd);
    return fail(std::string("it ") + kind + ", not a picture file");
  }
  if (uint64_t(info.st_size) > kLargestPictureFile) {
    close(fd);
    // The shift turns bytes into whole gigabytes: (4 << 30) >> 30 = 4.
    return fail("the file is larger than " + std::to_string(kLargestPictureFile >> 30) + " GB");
  }
  // Reads of a regular file never wait; the flag is cleared all the same so
  // that nothing downstream sees EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here the stream owns the descriptor, and the caller's fclose closes both. Only when
  // fdopen fails must the descriptor be closed by hand.
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    // Saved first because close may overwrite errno, and the reason given should be that of
    // fdopen.
    const int error = errno;
    close(fd);
    return fail(std::strerror(error));
  }
  return file;
}

// Each way out leaves one of three outcomes: the picture, the placeholder when messages are off,
// or kLoadFailed when messages are on or the buffer has no image. With messages on, a failure does
// not bring in the placeholder.
PictureLoad LoadPicture(CDib& dib, const FileSpec& file, const FileSpec* altFolder,
                        bool showMessages) {
  PictureLoad load;
  if (!dib.HasImage()) return load;
  std::string path = FixedText(file.path);
  std::string why;
  std::FILE* opened = OpenPictureFile(path, &why);
  if (!opened && altFolder && altFolder->path[0] != 0) {
    // The folder path ends with its own separator; nothing is inserted.
    const std::string alternative = FixedText(altFolder->path) + FileNameOf(path);
    // No reason is collected for the second attempt, so when both fail the message names the
    // original path with its own reason.
    opened = OpenPictureFile(alternative, nullptr);
    // From here on the path is that of the file really opened, both for the messages and for the
    // ".jp" test in ReadPictureBytes.
    if (opened) path = alternative;
  }
  if (!opened) {
    if (showMessages) {
      load.message = path + ": Can't open graphics file";
      if (!why.empty()) load.message += " (" + why + ")";
      return load;
    }
    LoadPlaceholderPicture(dib);
    load.result = kLoadPlaceholder;
    return load;
  }
  PictureReadInfo info;
  const ReadStatus status = ReadPicture(dib, opened, path, &info);
  // The stream can be closed before the status is looked at, since ReadPicture has finished with
  // the file by then.
  std::fclose(opened);
  if (status == ReadStatus::kOk) {
    if (showMessages && !info.note.empty()) load.note = path + ": " + info.note;
    load.result = kLoadRead;
    return load;
  }
  if (showMessages) {
    load.message = ReadFailureMessage(path, status, info.reason);
    load.code = ReadStatusMessageCode(status);
    return load;
  }
  LoadPlaceholderPicture(dib);
  load.result = kLoadPlaceholder;
  return load;
}

// At most one of message and note is set, as a note comes only with a picture that was read, so
// one call shows at most one of them.
int LoadPictureFile(CDib& dib, const FileSpec& file, const FileSpec* altFolder, bool showMessages) {
  const PictureLoad load = LoadPicture(dib, file, altFolder, showMessages);
  if (!load.message.empty()) ShowMessage(load.message, load.code);
  if (!load.note.empty()) ShowNote(load.note);
  return load.result;
}

bool WritePicture(const CDib& dib, std::FILE* file, int kind) {
  if (!dib.HasImage() || !file) return false;
  const bool written = kind == kWriteTarga ? WriteTarga(dib, file) : WriteBmp(dib, file);
  // The flush brings out errors of data still held in the stream's buffer, such as a full disk,
  // which fwrite alone may not report.
  return written && std::fflush(file) == 0;
}

bool SavePictureFile(const CDib& dib, const FileSpec& file, bool forceTarga) {
  if (!dib.HasImage()) return false;
  const std::string path = FixedText(file.path);
  const bool targa = forceTarga || Contains(path, ".TGA") || Contains(path, ".tga");
  std::FILE* opened = std::fopen(path.c_str(), "wb");
  if (!opened) {
    ShowMessage("Error opening graphics file");
    return false;
  }
  const bool written = WritePicture(dib, opened, targa ? kWriteTarga : 0);
  // Closed in a statement of its own so that the file is closed even when writing failed; a failed
  // close counts as a failed save.
  const bool closed = std::fclose(opened) == 0;
  if (!written || !closed) {
    ShowMessage("Error loading graphics file");
    return false;
  }
  return true;
}

// Describes the buffer (dib fields) and the wanted JPEG (jpg fields) to the codec, then copies the
// output into a vector. Other depths than 24 and 32 bits give an empty result, and quality is
// passed on unchecked. JpegFree is called on each path once JpegInit has run, even if that failed.
std::vector<uint8_t> EncodeJpegFrame(const CDib& buffer, int quality) {
  if (!buffer.HasImage() || (buffer.BitsPerPixel() != 24 && buffer.BitsPerPixel() != 32)) return {};
  JpegProperties props;
  if (JpegInit(props) != kJpegOk) {
    JpegFree(props);
    return {};
  }
  const int width = buffer.Width();
  const int bytesPerPixel = buffer.BytesPerPixel();
  props.dibWidth = width;
  props.dibHeight = buffer.Height();  // rows top-first, as the caller passes them
  props.dibBytes = const_cast<uint8_t*>(buffer.Row(0));  // only read when encoding
  // The bytes to skip after each row's pixels: a 24-bit row of 5 pixels holds 15 bytes, so with
  // RowBytes 16 this is 1.
  props.dibPadBytes = buffer.RowBytes() - bytesPerPixel * width;
  props.dibChannels = bytesPerPixel;
  props.dibColor = kJpegRgb;
  props.dibSubsampling = kJpegSubsampleNone;
  props.jpgFile = nullptr;
  props.jpgBytes = nullptr;  // let the codec size the output
  props.jpgSizeBytes = 0;
  props.jpgWidth = width;
  props.jpgHeight = buffer.Height();
  // Three channels even for a 32-bit buffer, so the fourth byte does not reach the JPEG.
  props.jpgChannels = 3;
  props.jpgColor = kJpegYCbCr;
  props.jpgSubsampling = kJpegSubsample411;
  props.jquality = quality;
  std::vector<uint8_t> result;
  // The bytes are copied out before JpegFree, after which props must no longer be used.
  if (JpegWrite(props, JpegOperation::kBufferWriteWholeImage) == kJpegOk)
    result.assign(props.jpgBytes, props.jpgBytes + props.jpgSizeBytes);
  JpegFree(props);
  return result;
}

}  // namespace tavisk
