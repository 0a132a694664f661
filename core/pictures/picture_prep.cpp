/*
 * Turns a picture into the prepared copy a show uses: it adds a border, converts the depth and
 * then runs the optional filters in place on the target. Settings come from the show through
 * ShowPrepSettings, and both PreparePicture overloads end in ApplyPrepFilters. The copying
 * overload allocates a new target, while the moving one takes over the picture's buffer when
 * neither border nor depth would change it.
 */
#include "core/pictures/picture_prep.h"

#include <algorithm>
#include <utility>

namespace tavisk {
namespace {

// The filters address three colour bytes per pixel, so they leave images of other depths
// unchanged.
bool IsPrepDepth(const CDib& dib) {
  return dib.BitsPerPixel() == 24 || dib.BitsPerPixel() == 32;
}

// Applies `table` to blue, green and red of every pixel.
void MapChannels(CDib& dib, const uint8_t (&table)[256]) {
  const int bytesPerPixel = dib.BytesPerPixel();
  const int width = dib.Width();
  for (int y = 0; y < dib.Height(); ++y) {
    uint8_t* p = dib.Row(y);
    for (int x = 0; x < width; ++x, p += bytesPerPixel) {
      p[0] = table[p[0]];
      p[1] = table[p[1]];
      p[2] = table[p[2]];
    }
  }
}

// Pre-blur, contrast and brightness, video-safe levels, in that order.
void ApplyPrepFilters(CDib& target, const PrepSettings& settings) {
  if (settings.preBlur) PreBlurFilter(target);
  // Contrast is the low byte and brightness the next one: 0x3C32 means contrast 50, brightness 60.
  const int contrast = settings.contrastBrightness & 0xFF;
  const int brightness = (settings.contrastBrightness >> 8) & 0xFF;
  // Skipping matters even at exactly 50 and 50: 0.02f lies just under 0.02, so truncation in the
  // table would lower every nonzero level by one.
  const bool neutral = contrast >= 49 && contrast <= 51 && brightness >= 49 && brightness <= 51;
  if (!neutral) ContrastBrightnessFilter(target, contrast, brightness);
  if (settings.videoColors) VideoSafeFilter(target);
}

}  // namespace

PrepSettings ShowPrepSettings(const Show& show) {
  PrepSettings settings;
  settings.borderSize = show.borderSize;
  settings.borderColor = uint32_t(show.borderColor);
  settings.bitDepth = show.ignoreAlpha ? 24 : show.bitsPerPixel;
  settings.preBlur = show.preBlur != 0;
  settings.contrastBrightness = show.contrastBrightness;
  settings.videoColors = show.videoColors;
  return settings;
}

// The width alone sets the border for all four sides. The product is truncated and 0.005f lies
// just under 0.005, so size 10 at width 1000 gives 49, not 50.
int PictureBorder(int borderSize, int width) {
  return int(double(borderSize) * double(0.005f) * double(width));
}

// A 24-bit picture is not widened to 32 bits, and an 8-bit one asked for at 32 becomes 24. A
// setting below 24 is kept.
int PreparedDepth(int bitDepth, int pictureBits) {
  return std::min(bitDepth, std::max(24, pictureBits));
}

bool PreparePicture(const CDib& picture, CDib& target, const PrepSettings& settings) {
  if (!picture.HasImage()) {
    target.Release();
    return false;
  }
  const int border = PictureBorder(settings.borderSize, picture.Width());
  const int64_t width = int64_t(picture.Width()) + 2 * int64_t(border);
  const int64_t height = int64_t(picture.Height()) + 2 * int64_t(border);
  const int depth = PreparedDepth(settings.bitDepth, picture.BitsPerPixel());
  // A size the buffer cannot take (above kMaxDibSide with the border) leaves no
  // image rather than the previous picture.
  if (width > kMaxDibSide || height > kMaxDibSide ||
      !target.Create(int(width), int(height), depth)) {
    target.Release();
    return false;
  }
  picture.ConvertInto(target, settings.borderColor, border);
  ApplyPrepFilters(target, settings);
  return true;
}

bool PreparePicture(CDib&& picture, CDib& target, const PrepSettings& settings) {
  if (!picture.HasImage() || PictureBorder(settings.borderSize, picture.Width()) != 0 ||
      PreparedDepth(settings.bitDepth, picture.BitsPerPixel()) != picture.BitsPerPixel())
    return PreparePicture(std::as_const(picture), target, settings);
  // The target's former image moves into `picture` and is released there; the pixels themselves
  // are not copied.
  target.Swap(picture);
  picture.Release();
  ApplyPrepFilters(target, settings);
  return true;
}

// Weights 1-2-1, 2-4-2, 1-2-1 add up to 16, hence the shift by 4. Working in place, each sum uses
// already blurred values from the left and from the row below, so the loop order affects the
// result. The outermost pixels and the fourth byte stay as they are.
void PreBlurFilter(CDib& dib) {
  if (!dib.HasImage() || !IsPrepDepth(dib)) return;
  const int width = dib.Width();
  const int height = dib.Height();
  const ptrdiff_t step = dib.BytesPerPixel();
  for (int i = 0; i + 2 < height; ++i) {
    const uint8_t* below = dib.Row(i);
    uint8_t* middle = dib.Row(i + 1);
    const uint8_t* above = dib.Row(i + 2);
    for (int j = 0; j + 2 < width; ++j) {
      const ptrdiff_t left = j * step;
      for (int c = 0; c < 3; ++c) {
        const ptrdiff_t a = left + c;
        const ptrdiff_t b = a + step;
        const ptrdiff_t d = b + step;
        const int sum = below[a] + 2 * below[b] + below[d] + 2 * middle[a] + 4 * middle[b] +
                        2 * middle[d] + above[a] + 2 * above[b] + above[d];
        middle[b] = uint8_t(sum >> 4);
      }
    }
  }
}

void VideoSafeFilter(CDib& dib) {
  if (!dib.HasImage() || !IsPrepDepth(dib)) return;
  const int width = dib.Width();
  const int bytesPerPixel = dib.BytesPerPixel();
  bool outside = false;
  for (int y = 0; y < dib.Height() && !outside; ++y) {
    const uint8_t* p = dib.Row(y);
    for (int x = 0; x < width && !outside; ++x, p += bytesPerPixel)
      for (int c = 0; c < 3; ++c)
        if (p[c] < 18 || p[c] > 234) outside = true;
  }
  // One channel value outside 18 to 234 remaps the whole image, with 0 becoming 15 and 255
  // becoming 234; otherwise nothing changes.
  if (!outside) return;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = uint8_t((86 * v + 1548) / 100);
  MapChannels(dib, table);
}

void ContrastBrightnessFilter(CDib& dib, int contrast, int brightness) {
  if (!dib.HasImage() || !IsPrepDepth(dib)) return;
  const double step = double(0.02f);
  const double gain = step * contrast;
  // Contrast pivots around level 128, and ten brightness steps add about 18 levels. Contrast 75 at
  // brightness 50 has gain 1.5 and offset -64, so 200 becomes 235 after truncation.
  const double offset = step * (brightness - 50) * 92 + step * (contrast - 50) * -128;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    const double r = offset + gain * v;
    table[v] = r <= 0 ? 0 : r >= 255 ? 255 : uint8_t(int(r));
  }
  MapChannels(dib, table);
}

}  // namespace tavisk
