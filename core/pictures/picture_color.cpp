/*
 * Brings decoded pictures into the form the rest of the program holds: limited in size, upright,
 * in sRGB and stored as a bottom-up DIB. ReducedSize chooses dimensions within the limits and
 * RowReducer averages incoming RGBA rows down to a target size. The EXIF functions supply the
 * orientation and capture time, and ProfileOfNclx turns numeric colour codes into an ICC profile
 * of the kind ConvertToSrgb accepts. StoreDecodedPicture converts the colours first, then turns
 * the picture while copying it into the DIB; OrientDib does the turning alone for a picture that
 * is already a DIB.
 */
#include "core/pictures/picture_color.h"

#include <lcms2.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tavisk {

// Applies the side limit first and the pixel limit to what remains, keeping the proportions up to
// rounding. Neither scaling step lets a side fall below 1, so a very long, thin strip keeps a
// short side of one pixel. A picture within both limits keeps its size.
void ReducedSize(int64_t width, int64_t height, int& reducedWidth, int& reducedHeight) {
  int64_t w = width, h = height;
  const int64_t longSide = std::max(width, height);
  if (longSide > kMaxPictureSide) {
    w = std::max<int64_t>(1, width * kMaxPictureSide / longSide);
    h = std::max<int64_t>(1, height * kMaxPictureSide / longSide);
  }
  if (w * h > kMaxPicturePixels) {
    // Both sides by the same factor, then down a pixel at a time where the
    // rounding of the square root leaves a few too many.
    const double factor = std::sqrt(double(kMaxPicturePixels) / (double(w) * double(h)));
    const int64_t scaledW = std::max<int64_t>(1, int64_t(double(w) * factor));
    const int64_t scaledH = std::max<int64_t>(1, int64_t(double(h) * factor));
    w = scaledW;
    h = scaledH;
    while (w * h > kMaxPicturePixels) {
      if (w >= h)
        --w;
      else
        --h;
    }
  }
  reducedWidth = int(w);
  reducedHeight = int(h);
}

// An empty result means the picture is within the limit. The limit is given in whole millions,
// rounded down, so 1500000 would read as "1 million".
std::string TooManyPixels(int64_t width, int64_t height, int64_t limit) {
  if (width * height <= limit) return std::string();
  return "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is more than the " + std::to_string(limit / 1000000) +
         " million pixels that are read";
}

RowReducer::RowReducer(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                       std::vector<uint8_t>& target)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      targetWidth_(targetWidth),
      targetHeight_(targetHeight),
      target_(target) {
  // Rows are appended as they are made, so a file that claims a huge
  // picture and ends early costs no more memory than it delivered.
  target_.clear();
  target_.reserve(size_t(targetWidth) * size_t(targetHeight) * 4);
  // Target column x averages source columns columnStart_[x] up to, but not including,
  // columnStart_[x + 1]. Reducing 10 columns to 4 gives the bounds 0, 2, 5, 7, 10, so the columns
  // cover 2, 3, 2 and 3 pixels; no source pixel is skipped or counted twice. The extra entry
  // closes the last column.
  columnStart_.resize(size_t(targetWidth) + 1);
  for (int x = 0; x <= targetWidth; ++x)
    columnStart_[size_t(x)] = int(int64_t(x) * sourceWidth / targetWidth);
  sums_.assign(size_t(targetWidth) * 4, 0);
}

// Rows must arrive in picture order, each holding sourceWidth_ pixels of four bytes. Rows that
// come after the target is complete are ignored.
void RowReducer::AddRow(const uint8_t* rgba) {
  if (targetRow_ >= targetHeight_) return;
  if (sourceWidth_ == targetWidth_ && sourceHeight_ == targetHeight_) {
    target_.insert(target_.end(), rgba, rgba + size_t(targetWidth_) * 4);
    ++targetRow_;
    return;
  }
  for (int x = 0; x < targetWidth_; ++x) {
    // Each 32-bit sum has room for about 16.8 million source pixels at the full value of 255.
    uint32_t* sum = &sums_[size_t(x) * 4];
    for (int sx = columnStart_[size_t(x)]; sx < columnStart_[size_t(x) + 1]; ++sx) {
      const uint8_t* p = rgba + size_t(sx) * 4;
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
      sum[3] += p[3];
    }
  }
  // Bands follow the same rounding as the columns: reducing 10 rows to 4 emits a target row after
  // source rows 2, 5, 7 and 10.
  ++rowsInBand_;
  ++sourceRow_;
  // The band of target row t ends at source row (t + 1) * sourceHeight / targetHeight.
  if (sourceRow_ >= int(int64_t(targetRow_ + 1) * sourceHeight_ / targetHeight_)) EmitRow();
}

// Writes the averages of the finished band and clears the sums for the next one. The output
// position comes from targetRow_, so the target must hold exactly that many rows on entry, and
// nobody else may add to or shorten it meanwhile.
void RowReducer::EmitRow() {
  target_.resize(target_.size() + size_t(targetWidth_) * 4);
  uint8_t* out = target_.data() + size_t(targetRow_) * size_t(targetWidth_) * 4;
  for (int x = 0; x < targetWidth_; ++x) {
    const uint32_t count = uint32_t(columnStart_[size_t(x) + 1] - columnStart_[size_t(x)]) *
                           uint32_t(std::max(rowsInBand_, 1));
    uint32_t* sum = &sums_[size_t(x) * 4];
    for (int c = 0; c < 4; ++c) {
      // Adding half the count rounds to nearest: a sum of 11 over 4 pixels gives (11 + 2) / 4 = 3,
      // where plain division would give 2. A target column that covers no source column becomes 0
      // instead of dividing by zero.
      out[size_t(x) * 4 + size_t(c)] = uint8_t(count ? (sum[c] + count / 2) / count : 0);
      sum[c] = 0;
    }
  }
  rowsInBand_ = 0;
  ++targetRow_;
}

namespace {

// libexif with its repairs switched off: it would otherwise add the
// mandatory tags it finds missing, with made-up values.
ExifData* LoadExif(std::span<const uint8_t> exif) {
  static const uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  // The caller owns the returned data and must release it with exif_data_unref; null means the
  // block was too short, too long or memory ran out.
  if (exif.size() < 8 || exif.size() > 0xFFFFFF) return nullptr;
  ExifData* data = exif_data_new();
  if (!data) return nullptr;
  // The option (1 << 1) that fills in missing mandatory tags.
  exif_data_unset_option(data, ExifDataOption(1 << 1));
  if (std::memcmp(exif.data(), kHeader, 6) == 0) {
    exif_data_load_data(data, exif.data(), unsigned(exif.size()));
  } else {
    // libexif looks for the "Exif\0\0" header, so a block that starts directly with the TIFF data
    // gets one put in front. The temporary copy may go afterwards because libexif keeps its own
    // copies of the values.
    std::vector<uint8_t> withHeader(kHeader, kHeader + 6);
    withHeader.insert(withHeader.end(), exif.begin(), exif.end());
    exif_data_load_data(data, withHeader.data(), unsigned(withHeader.size()));
  }
  return data;
}

std::string AsciiValue(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
  if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data) return std::string();
  // The value need not end in a zero byte, so the string is built from the stored size and then
  // cut at the first zero, if there is one.
  std::string text(reinterpret_cast<const char*>(entry->data), entry->size);
  text = text.substr(0, text.find('\0'));
  // "YYYY:MM:DD HH:MM:SS"; blank or shorter values carry no time.
  if (text.size() < 19 || text[0] == ' ' || text.compare(0, 4, "0000") == 0) return std::string();
  return text.substr(0, 19);
}

}  // namespace

// Gives 1, the upright orientation, whenever the block cannot be loaded or the tag is missing, of
// another type or outside 1..8.
int ExifOrientation(std::span<const uint8_t> exif) {
  ExifData* data = LoadExif(exif);
  if (!data) return 1;
  int orientation = 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry && entry->format == EXIF_FORMAT_SHORT && entry->size >= 2 && entry->data) {
    // The number is stored in the byte order the EXIF block declares, not that of the machine.
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
    if (value >= 1 && value <= 8) orientation = value;
  }
  exif_data_unref(data);
  return orientation;
}

std::string ExifCaptureTime(std::span<const uint8_t> exif) {
  ExifData* data = LoadExif(exif);
  if (!data) return std::string();
  std::string time = AsciiValue(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
  // The time of the exposure is preferred; DateTime in the main directory can be changed by later
  // editing, so it serves only when the first is missing or blank.
  if (time.empty()) time = AsciiValue(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME);
  exif_data_unref(data);
  return time;
}

namespace {

// Goes by the profile's description, so "sRGB IEC61966-2.1" matches. The buffer starts zeroed and
// its last byte is withheld from the call, which keeps the text terminated.
bool IsSrgbProfile(cmsHPROFILE profile) {
  char description[128] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description,
                         sizeof description - 1);
  return std::strncmp(description, "sRGB", 4) == 0;
}

}  // namespace

// Returns the bytes of an ICC profile for the given colour codes. The result is empty for codes
// not handled here, for a failure and for plain sRGB, and ConvertToSrgb leaves the pixels alone in
// each case. Primaries 12 with transfer 13 give a Display P3 profile with the sRGB curve;
// primaries 1 with transfer 13 give nothing, since no conversion is needed.
std::vector<uint8_t> ProfileOfNclx(int primaries, int transfer) {
  struct Primaries {
    int code;
    cmsCIExyY white, red, green, blue;
  };
  constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
  static const Primaries kPrimaries[] = {
      {1, kD65, {0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}},         // BT.709, sRGB
      {4, {0.310, 0.316, 1}, {0.67, 0.33, 1}, {0.21, 0.71, 1}, {0.14, 0.08, 1}},  // BT.470 M
      {5, kD65, {0.640, 0.330, 1}, {0.290, 0.600, 1}, {0.150, 0.060, 1}},         // BT.601 625
      {6, kD65, {0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}},         // BT.601 525
      {7, kD65, {0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}},         // SMPTE 240M
      {9, kD65, {0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}},         // BT.2020
      {11, {0.314, 0.351, 1}, {0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},  // DCI-P3
      {12, kD65, {0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},  // Display P3
      {22, kD65, {0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}},  // EBU 3213
  };
  if (primaries == 2) primaries = 1;  // unspecified: taken as sRGB
  const Primaries* found = nullptr;
  for (const Primaries& p : kPrimaries)
    if (p.code == primaries) found = &p;
  if (!found) return {};

  // sRGB's own curve also stands for the BT.709 family and unspecified:
  // pictures tagged so are made for and shown on sRGB screens.
  const cmsFloat64Number kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  bool srgbCurve = false;
  cmsToneCurve* curve = nullptr;
  switch (transfer) {
    case 1:
    case 2:
    case 6:
    case 13:
    case 14:
    case 15:
      srgbCurve = true;
      // Type 4 is a power curve with a straight piece near black: from 0.04045 up it is (a * x +
      // b) ^ 2.4, below that x / 12.92.
      curve = cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve);
      break;
    case 4:
      curve = cmsBuildGamma(nullptr, 2.2);
      break;
    case 5:
      curve = cmsBuildGamma(nullptr, 2.8);
      break;
    case 8:
      curve = cmsBuildGamma(nullptr, 1.0);
      break;
    default:
      return {};
  }
  if (!curve) return {};
  std::vector<uint8_t> bytes;
  if (!(primaries == 1 && srgbCurve)) {
    const cmsCIExyYTRIPLE triple{found->red, found->green, found->blue};
    // One curve serves all three channels. The profile keeps copies of it, so it is freed once, at
    // the end, whether or not the profile was made.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&found->white, &triple, curves);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size needed; the second writes the bytes.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
      bytes.resize(size);
      if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
  }
  cmsFreeToneCurve(curve);
  return bytes;
}

// Converts in place. False means the pixels are unchanged, either because nothing needed
// converting or because the profile could not be used; the two are not told apart.
bool ConvertToSrgb(std::span<const uint8_t> icc, uint8_t* pixels, size_t rowBytes, int width,
                   int height, int bytesPerPixel, bool bgr) {
  if (icc.empty() || width < 1 || height < 1 || (bytesPerPixel != 3 && bytesPerPixel != 4))
    return false;
  cmsHPROFILE input = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  if (!input) return false;
  bool converted = false;
  // Only RGB profiles fit the pixel formats below, so a grey or CMYK profile is passed over.
  // Pixels already in sRGB skip the work and the rounding it would bring.
  if (cmsGetColorSpace(input) == cmsSigRgbData && !IsSrgbProfile(input)) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The fourth byte (alpha or padding) is carried over untouched.
    const cmsUInt32Number format =
        bytesPerPixel == 3 ? (bgr ? TYPE_BGR_8 : TYPE_RGB_8) : (bgr ? TYPE_BGRA_8 : TYPE_RGBA_8);
    cmsHTRANSFORM transform =
        srgb ? cmsCreateTransform(input, format, srgb, format, INTENT_RELATIVE_COLORIMETRIC,
                                  cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA)
             : nullptr;
    if (transform) {
      // Going row by row respects rowBytes, which may include padding after the last pixel.
      for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels + size_t(y) * rowBytes;
        cmsDoTransform(transform, row, row, cmsUInt32Number(width));
      }
      cmsDeleteTransform(transform);
      converted = true;
    }
    if (srgb) cmsCloseProfile(srgb);
  }
  cmsCloseProfile(input);
  return converted;
}

namespace {

// Where output pixel (x, y) of the upright picture comes from in the stored
// one (both counted from the top left). Orientations 5 to 8 swap the sides.
struct OrientMap {
  int width, height;  // stored size
  int orientation;
  // Maps backwards, from output to stored pixel, so that every output pixel is filled exactly
  // once. For a stored 4 x 3 picture with orientation 6 the output is 3 x 4, and its top right
  // pixel (2, 0) comes from sx = 0, sy = 3 - 1 - 2 = 0, the stored top left: a quarter turn
  // clockwise.
  void Source(int x, int y, int& sx, int& sy) const {
    switch (orientation) {
      case 2:
        sx = width - 1 - x, sy = y;
        break;
      case 3:
        sx = width - 1 - x, sy = height - 1 - y;
        break;
      case 4:
        sx = x, sy = height - 1 - y;
        break;
      case 5:
        sx = y, sy = x;
        break;
      case 6:
        sx = y, sy = height - 1 - x;
        break;
      case 7:
        sx = width - 1 - y, sy = height - 1 - x;
        break;
      case 8:
        sx = width - 1 - y, sy = x;
        break;
      // Orientation 1 and values outside 1..8 copy the picture as it is stored.
      default:
        sx = x, sy = y;
        break;
    }
  }
};

// Must agree with the cases of Source that take sx from y. Otherwise the output loops would ask
// for pixels outside the stored picture.
bool SwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

}  // namespace

// True also covers having nothing to do. False means the second buffer could not be made, and the
// picture is then left as it was.
bool OrientDib(CDib& dib, int orientation) {
  if (orientation < 2 || orientation > 8 || !dib.HasImage()) return true;
  const int width = dib.Width();
  const int height = dib.Height();
  const int bytes = dib.BytesPerPixel();
  CDib upright;
  const int outWidth = SwapsSides(orientation) ? height : width;
  const int outHeight = SwapsSides(orientation) ? width : height;
  if (!upright.Create(outWidth, outHeight, dib.BitsPerPixel())) return false;
  // Pixels are moved as raw bytes, so a palette picture keeps its indices and needs the same
  // colour table to look the same.
  std::memcpy(upright.ColorTable(), dib.ColorTable(), size_t(dib.ColorTableEntries()) * 4);
  const OrientMap map{width, height, orientation};
  for (int y = 0; y < outHeight; ++y) {
    // Row 0 of a DIB is the bottom picture row while the map counts from the top, hence the flip
    // here and again when reading.
    uint8_t* out = upright.Row(outHeight - 1 - y);
    for (int x = 0; x < outWidth; ++x, out += bytes) {
      int sx, sy;
      map.Source(x, y, sx, sy);
      std::memcpy(out, dib.Row(height - 1 - sy) + ptrdiff_t(sx) * bytes, size_t(bytes));
    }
  }
  upright.SetRotationFlag(dib.RotationFlag());
  // The turned picture takes the place of the old one, whose pixels are released with the local
  // object.
  dib.Swap(upright);
  return true;
}

ReadStatus StoreDecodedPicture(CDib& dib, DecodedPicture& picture) {
  const int width = picture.width;
  const int height = picture.height;
  // The buffer must hold four bytes for each pixel even when there is no alpha. The sizes are
  // widened before multiplying so that the product is not computed in int.
  if (width < 1 || height < 1 || picture.rgba.size() < size_t(width) * size_t(height) * 4)
    return ReadStatus::kUnreadable;
  // The result is deliberately unused: a picture that was not converted is stored with the colours
  // it has. This has to come before the copy, which reads the converted pixels.
  ConvertToSrgb(picture.icc, picture.rgba.data(), size_t(width) * 4, width, height, 4, false);
  const int orientation = picture.orientation;
  const int outWidth = SwapsSides(orientation) ? height : width;
  const int outHeight = SwapsSides(orientation) ? width : height;
  const int bits = picture.hasAlpha ? 32 : 24;
  if (outWidth > kMaxPictureSide || outHeight > kMaxPictureSide) return ReadStatus::kTooLarge;
  if (!dib.Create(outWidth, outHeight, bits)) return ReadStatus::kNoMemory;
  const int bytes = bits / 8;
  const OrientMap map{width, height, orientation};
  for (int y = 0; y < outHeight; ++y) {
    uint8_t* out = dib.Row(outHeight - 1 - y);
    for (int x = 0; x < outWidth; ++x, out += bytes) {
      int sx, sy;
      map.Source(x, y, sx, sy);
      const uint8_t* p = picture.rgba.data() + (size_t(sy) * size_t(width) + size_t(sx)) * 4;
      // The decoded pixels are red, green, blue, alpha, while the DIB holds blue first. Without
      // alpha the fourth byte is dropped and the DIB has 24 bits.
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      if (bytes == 4) out[3] = p[3];
    }
    // Row padding is cleared so that equal pictures have equal buffers.
    std::memset(dib.Row(outHeight - 1 - y) + size_t(outWidth) * size_t(bytes), 0,
                size_t(dib.RowBytes()) - size_t(outWidth) * size_t(bytes));
  }
  // Swapping with an empty vector gives the memory back at once, where clear() would keep it
  // reserved. Only success empties the decoded pixels; the failure returns above leave them in
  // place.
  std::vector<uint8_t>().swap(picture.rgba);
  return ReadStatus::kOk;
}

}  // namespace tavisk
