#pragma once

// What the library readers (PNG, WebP, HEIC/AVIF) and the JPEG reader share
// after decoding: the EXIF orientation, the conversion of an embedded colour
// profile to sRGB, the reduction of pictures longer than kMaxPictureSide,
// and the storing of the result as a bottom-up buffer that is upright.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/pictures/picture_file.h"

namespace tavisk {

// A decoded picture on its way into a CDib: rows top first, four bytes a
// pixel (red, green, blue, alpha), already reduced to at most
// kMaxPictureSide a side.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  bool hasAlpha = false;
  std::vector<uint8_t> icc;  // embedded colour profile, empty when untagged
  int orientation = 1;       // EXIF orientation, 1 (as stored) to 8
};

// Pictures of the library formats and JPEG are reduced while they are
// decoded to at most this many pixels (and kMaxPictureSide a side), so that
// one picture never holds more than a few hundred megabytes.
inline constexpr int64_t kMaxPicturePixels = int64_t(8192) * 8192;
// A picture that claims more pixels than this is refused before decoding:
// reading it would take too long whatever it is reduced to.
inline constexpr int64_t kMaxDecodedPixels = int64_t(1) << 30;
// Pictures that are decoded whole before they are reduced (interlaced PNG,
// HEIF, animated WebP canvases) may hold at most this many pixels.
inline constexpr int64_t kMaxWholeDecodePixels = 2 * kMaxPicturePixels;

// The size a picture of width x height is reduced to so that its long side
// is at most kMaxPictureSide and it has at most kMaxPicturePixels pixels
// (the same size when it already fits). Neither side becomes 0.
void ReducedSize(int64_t width, int64_t height, int& reducedWidth, int& reducedHeight);

// The reason given for a picture of width x height that is refused because
// it claims more than kMaxDecodedPixels (or, whole, kMaxWholeDecodePixels)
// pixels; empty when it does not.
std::string TooManyPixels(int64_t width, int64_t height, int64_t limit = kMaxDecodedPixels);

// Box-averages rows of sourceWidth RGBA pixels, fed top first, into rows of
// targetWidth pixels: sourceHeight rows become targetHeight rows. With equal
// sizes the rows are copied as they are. `target` grows by a row at a time;
// it holds targetHeight rows once all source rows are in.
class RowReducer {
 public:
  RowReducer(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
             std::vector<uint8_t>& target);
  void AddRow(const uint8_t* rgba);

 private:
  void EmitRow();
  int sourceWidth_, sourceHeight_, targetWidth_, targetHeight_;
  std::vector<uint8_t>& target_;
  std::vector<int> columnStart_;  // source column where each target column starts
  std::vector<uint32_t> sums_;
  int sourceRow_ = 0;
  int targetRow_ = 0;
  int rowsInBand_ = 0;
};

// The orientation (1 to 8) held by a block of EXIF data: either a TIFF
// structure with the "Exif\0\0" header in front, or one without it (as in a
// PNG eXIf chunk). 1 when there is none or it is not valid.
int ExifOrientation(std::span<const uint8_t> exif);
// DateTimeOriginal (else DateTime) of a block of EXIF data as
// "YYYY:MM:DD HH:MM:SS", which sorts in time order; empty when there is none.
std::string ExifCaptureTime(std::span<const uint8_t> exif);

// Converts pixels in place from the colour space of an ICC profile to sRGB.
// bytesPerPixel 3 or 4 with blue first (bgr) or red first; a fourth byte is
// left alone. Nothing happens for a profile that cannot be used, one that is
// not RGB, or an sRGB profile. Returns true when the pixels were converted.
bool ConvertToSrgb(std::span<const uint8_t> icc, uint8_t* pixels, size_t rowBytes, int width,
                   int height, int bytesPerPixel, bool bgr);

// An ICC profile for the colour space that an nclx description gives by its
// ITU-T H.273 codes (as HEIF and AVIF files carry it in place of a profile):
// the primaries with their white point and the transfer curve. Empty when
// the picture is sRGB already (BT.709 primaries with an sRGB or BT.709
// curve, or unspecified codes), and for codes this program does not convert
// (HDR curves such as PQ and HLG, unknown primaries).
std::vector<uint8_t> ProfileOfNclx(int primaries, int transfer);

// Turns a buffer upright by its EXIF orientation (2 to 8; 1 and other values
// do nothing). False, buffer unchanged, when memory runs out.
bool OrientDib(CDib& dib, int orientation);

// Converts the profile to sRGB, then stores the picture upright in `dib`,
// 32 bits when it has alpha, else 24. Frees picture.rgba.
ReadStatus StoreDecodedPicture(CDib& dib, DecodedPicture& picture);

}  // namespace tavisk
