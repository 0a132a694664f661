#pragma once

#include <cstdint>

#include "core/image/dib.h"
#include "core/show/show.h"

namespace tavisk {

// How a picture is prepared for rendering: a solid border around it, the
// depth of the prepared copy and the prep filters.
struct PrepSettings {
  int borderSize = 0;        // percent, 0..100
  uint32_t borderColor = 0;  // 0x00BBGGRR
  int bitDepth = 24;         // 24, or the show's bitsPerPixel when alpha is kept
  bool preBlur = false;
  int32_t contrastBrightness = 12850;  // bits 0-7 contrast, bits 8-15 brightness
  bool videoColors = true;
};

// The show's preparation values.
PrepSettings ShowPrepSettings(const Show& show);
// trunc(borderSize x 0.005 x width), with the single-precision 0.005.
int PictureBorder(int borderSize, int width);
// min(bitDepth, max(24, pictureBits)).
int PreparedDepth(int bitDepth, int pictureBits);

// Makes `target` the prepared copy of `picture`: bordered, converted to the
// prepared depth, then pre-blurred (when on), contrast and brightness
// adjusted (unless both lie in 49..51) and video-safe levels applied (when
// on). When the prepared size cannot be had, `target` is left without an
// image and false is returned.
bool PreparePicture(const CDib& picture, CDib& target, const PrepSettings& settings);
// The same, for a picture that is no longer needed: where preparing would
// copy it unchanged (no border, same depth) its pixels move into `target`
// instead of being copied, which spares a 24-megapixel photo a 72 MB copy.
bool PreparePicture(CDib&& picture, CDib& target, const PrepSettings& settings);

// Prep filters, in place on 24- and 32-bit buffers; blue, green and red
// change, alpha never. Other depths are left alone.
//
// One pass of the 3 x 3 kernel (1 2 1; 2 4 2; 1 2 1) / 16, bottom row first,
// left to right, each block read as it stands (so already blurred
// neighbours feed the next pixel). The outermost rows and columns stay.
void PreBlurFilter(CDib& dib);
// When any channel lies outside 18..234, maps every channel v to
// (86 v + 1548) / 100, that is 0..255 onto 15..234; otherwise nothing.
void VideoSafeFilter(CDib& dib);
// v -> offset + gain v, clamped to 0..255 and truncated, with gain
// 0.02 contrast and offset 0.02 (brightness - 50) 92 - 0.02 (contrast - 50) 128.
void ContrastBrightnessFilter(CDib& dib, int contrast, int brightness);

}  // namespace tavisk
