/*
 * Writes a finished frame to disk as a still picture, choosing the encoder from the path's ending.
 * The name and the pixel depth are checked first, so a refused request creates no file. The chosen
 * writer then fills a stream opened on a temporary file, which is flushed, synced and closed
 * before Commit gives it the final name. That order matters: renaming earlier could put an
 * incomplete picture under the final name.
 */
#include "core/pictures/still_file.h"

#include <png.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/pictures/picture_file.h"
#include "core/util/partial_file.h"

namespace tavisk {
namespace {

constexpr int kStillJpegQuality = 90;

// Only the text is lower-cased, so the suffix must be passed in lower case: "A.TGA" matches
// ".tga", but nothing matches ".TGA".
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
      return false;
  return true;
}

bool WriteJpeg(const CDib& image, std::FILE* file) {
  // The encoder takes rows top first and red first.
  CDib copy;
  // Flipping and swapping work in place, so they are done on a copy and the caller's frame stays
  // as it was.
  if (!image.CopyTo(copy)) return false;
  copy.FlipVertical();
  copy.SwapRedBlue();
  const std::vector<uint8_t> jpeg = EncodeJpegFrame(copy, kStillJpegQuality);
  return !jpeg.empty() && std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
}

bool WritePng(const CDib& image, std::FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  const int width = image.Width();
  const int height = image.Height();
  const int bytesPerPixel = image.BitsPerPixel() / 8;
  // A positive biHeight means row 0 is the bottom one; with 1080 rows, the first PNG row then
  // comes from Row(1079).
  const bool bottomUp = image.Header().biHeight > 0;
  std::vector<png_byte> row(size_t(width) * 3);
  // libpng reports errors by jumping back here, which lands in the else branch. The row vector is
  // built before this point, so it is still released normally.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      const uint8_t* p = image.Row(bottomUp ? height - 1 - y : y);
      for (int x = 0; x < width; ++x, p += bytesPerPixel) {
        // Pixels are stored blue first and PNG wants red first; the fourth byte of a 32-bit pixel
        // is dropped.
        row[size_t(x) * 3] = p[2];
        row[size_t(x) * 3 + 1] = p[1];
        row[size_t(x) * 3 + 2] = p[0];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

}  // namespace

bool StillFormatOfPath(const std::string& path, StillFormat& format) {
  if (EndsWith(path, ".tga"))
    format = StillFormat::kTarga;
  else if (EndsWith(path, ".bmp"))
    format = StillFormat::kBmp;
  else if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg"))
    format = StillFormat::kJpeg;
  else if (EndsWith(path, ".png"))
    format = StillFormat::kPng;
  else
    return false;
  return true;
}

bool WriteStillFile(const CDib& image, const std::string& path, std::string& error) {
  StillFormat format = StillFormat::kTarga;
  if (!StillFormatOfPath(path, format)) {
    error = "cannot write " + path + ": name it .tga, .bmp, .jpg or .png";
    return false;
  }
  if (!image.HasImage() || (image.BitsPerPixel() != 24 && image.BitsPerPixel() != 32)) {
    error = "cannot write " + path + ": no 24- or 32-bit image";
    return false;
  }
  PartialFile temp;
  std::FILE* file = CreatePartialStream(temp, path, error);
  if (!file) return false;
  // Successful calls need not reset errno, so an older value could otherwise be reported as the
  // cause.
  errno = 0;
  bool written = false;
  switch (format) {
    case StillFormat::kTarga:
      written = WritePicture(image, file, kWriteTarga);
      break;
    case StillFormat::kBmp:
      written = WritePicture(image, file, 0);
      break;
    case StillFormat::kJpeg:
      written = WriteJpeg(image, file);
      break;
    case StillFormat::kPng:
      written = WritePng(image, file);
      break;
  }
  const int writeErrno = errno;
  // Data the C library still holds goes out here: a full disk often shows
  // only now, or at fsync on a file system that allocates late.
  written = std::fflush(file) == 0 && written;
  written = written && fsync(fileno(file)) == 0;
  const int flushErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // The earliest recorded cause wins, since flushing and closing may overwrite errno.
    const int code = writeErrno != 0 ? writeErrno : flushErrno != 0 ? flushErrno : errno;
    error = "cannot write " + path + ": " + (code != 0 ? std::strerror(code) : "write failed");
    return false;
  }
  std::string why;
  if (!temp.Commit(why)) {
    error = "cannot rename the finished picture to " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace tavisk
