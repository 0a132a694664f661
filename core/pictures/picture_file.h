#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/show/show.h"
#include "core/util/messages.h"

namespace tavisk {

// Result of every picture reader. The values are shown to the user with
// "Can't read image file" (3 and 4), so they are fixed.
enum class ReadStatus : int {
  kOk = 0,
  kCompressed = 1,    // compression the reader does not handle, or no JPEG codec
  kTooLarge = 2,      // a side above kMaxPictureSide that the reader cannot reduce
  kUnreadable = 3,    // bad signature, bad header values, data missing
  kNoHeader = 4,      // the target buffer holds no image
  kTooFewColors = 5,  // fewer than 8 bits per pixel
  kNoMemory = 6,
};

// The largest picture file read: the readers hold the whole file in memory.
inline constexpr uint64_t kLargestPictureFile = uint64_t(4) << 30;

// Opens `path` for reading when it is a regular file of at most
// kLargestPictureFile bytes. A folder, FIFO, device or socket is refused
// without waiting (a FIFO is never left blocking for a writer). On failure
// returns nullptr with the reason in `why` ("" for an empty path).
std::FILE* OpenPictureFile(const std::string& path, std::string* why);

// LoadPictureFile results.
inline constexpr int kLoadFailed = 0;
inline constexpr int kLoadRead = 1;
inline constexpr int kLoadPlaceholder = 2;

// Reads the picture at file.path into `dib`. When that file cannot be opened
// and altFolder has a path, tries altFolder's path followed directly by the
// file name of file.path (the folder path carries its own separator).
// Returns kLoadRead; or, when the picture cannot be opened or read,
// kLoadFailed after showing the reader's message (showMessages) or
// kLoadPlaceholder with the placeholder picture in `dib` (no messages).
// A buffer without an image gives kLoadFailed and is left alone.
int LoadPictureFile(CDib& dib, const FileSpec& file, const FileSpec* altFolder, bool showMessages);

// What LoadPicture came to, with the words LoadPictureFile would show.
struct PictureLoad {
  int result = kLoadFailed;
  // kLoadFailed with messages on: why, naming the file, and the message's
  // code; empty for a buffer without an image.
  std::string message;
  long code = kNoMessageCode;
  // kLoadRead with messages on: a change made in reading, naming the file.
  std::string note;
};
// LoadPictureFile that shows nothing: the message and note come back in the
// result for the caller to show or to tell in its own words.
PictureLoad LoadPicture(CDib& dib, const FileSpec& file, const FileSpec* altFolder,
                        bool showMessages);

// What a reader has to say besides its status: why it failed, in the
// words of the format's library (empty when the status says it all), and a
// note about a picture it read but changed, such as one reduced in size.
struct PictureReadInfo {
  std::string reason;
  std::string note;
};

// Reads an open file, positioned at its start, choosing the reader by the
// first bytes: "8BPS"/"SPB8" Photoshop, "II"/"MM" TIFF, "BM" BMP, "JFIF" at
// byte 6 JPEG; then the PNG, WebP and HEIF (HEIC, AVIF) signatures; then
// ".jp"/".JP" in `path` or the JPEG start-of-image marker JPEG; anything
// else Targa. Shows nothing.
ReadStatus ReadPicture(CDib& dib, std::FILE* file, const std::string& path,
                       PictureReadInfo* info = nullptr);
// The same over bytes already in memory.
ReadStatus ReadPictureBytes(CDib& dib, std::span<const uint8_t> bytes, const std::string& path,
                            PictureReadInfo* info = nullptr);

// The readers, over the whole file's bytes. Each is bounded by those bytes.
// On a failure after the buffer was re-created the buffer keeps its new size
// with the pixels not read set to zero.
ReadStatus ReadBmp(CDib& dib, std::span<const uint8_t> bytes);
ReadStatus ReadTarga(CDib& dib, std::span<const uint8_t> bytes);
ReadStatus ReadTiff(CDib& dib, std::span<const uint8_t> bytes);
ReadStatus ReadPhotoshop(CDib& dib, std::span<const uint8_t> bytes);
// JPEG, PNG, WebP and HEIF pictures come out upright (EXIF orientation; for
// HEIF the file's own transformations) and in sRGB (an embedded profile is
// converted). A picture longer than kMaxPictureSide is reduced to fit, with
// a note in `info`.
ReadStatus ReadJpeg(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info = nullptr);
ReadStatus ReadPng(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info = nullptr);
ReadStatus ReadWebp(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info = nullptr);
ReadStatus ReadHeif(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info = nullptr);

// Signature tests of the library formats, on the first bytes of a file.
bool LooksLikePng(std::span<const uint8_t> head);
bool LooksLikeWebp(std::span<const uint8_t> head);
bool LooksLikeHeif(std::span<const uint8_t> head);

// The EXIF capture time of a picture file ("YYYY:MM:DD HH:MM:SS"), empty
// when it has none or cannot be read.
std::string PictureCaptureTime(const std::string& path);

// Decodes one PackBits row: a control byte n >= 0 copies the next n + 1
// bytes, n < 0 repeats the next byte 1 - n times. Stops when the source is
// used up or `width` bytes are written; output beyond `width` is dropped and
// a literal run cut short by the end of the source copies what is there.
// Returns the number of bytes written.
size_t PackBitsDecode(uint8_t* target, const uint8_t* source, size_t byteCount, size_t width);

// The user's message for a reader status ("" for kOk) and the code shown
// with it (kNoMessageCode except for 3 and 4).
std::string ReadStatusMessage(ReadStatus status);
// The message shown when `path` cannot be read: the file, the status's
// message and the library's reason, as "<path>: <message> (<reason>)".
std::string ReadFailureMessage(const std::string& path, ReadStatus status,
                               const std::string& reason);
long ReadStatusMessageCode(ReadStatus status);

// Writes `dib` to file.path: Targa when the path contains ".TGA" or ".tga"
// or forceTarga, else BMP. Shows "Error opening graphics file" or "Error
// loading graphics file" and returns false on failure.
bool SavePictureFile(const CDib& dib, const FileSpec& file, bool forceTarga);
inline constexpr int kWriteTarga = 1;
// kind kWriteTarga: uncompressed Targa, rows bottom first without padding;
// any other kind: BMP with the buffer's own header and colour table.
// False when the buffer has no image or the file cannot be written.
bool WritePicture(const CDib& dib, std::FILE* file, int kind);

// Compresses a 24- or 32-bit buffer whose rows are top-first and whose pixels
// are red-first to JPEG (YCbCr, chroma halved both ways) at quality 0..100.
// Returns the JPEG bytes, empty on failure. The output is as large as the
// picture needs.
std::vector<uint8_t> EncodeJpegFrame(const CDib& buffer, int quality);

// The built-in 160 x 120 placeholder, white emblem on black, as 24 bits.
inline constexpr int kPlaceholderWidth = 160;
inline constexpr int kPlaceholderHeight = 120;
bool LoadPlaceholderPicture(CDib& dib);
// The placeholder's one-bit rows, top row first, 20 bytes a row, most
// significant bit leftmost.
const uint8_t* PlaceholderBits();

}  // namespace tavisk
