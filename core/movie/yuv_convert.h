#pragma once

#include <cstddef>
#include <cstdint>

namespace tavisk {

// The YUV matrices a delivery movie is tagged with: BT.709 for HD frames,
// BT.601 below.
enum class YuvMatrix { kBt601, kBt709 };

// Planes of a 4:2:0 picture: full-size luma, chroma at half the width and
// half the height.
struct Yuv420Planes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  ptrdiff_t yStride = 0;
  ptrdiff_t uStride = 0;
  ptrdiff_t vStride = 0;
};

// Converts full-range blue, green, red, x pixels (4 bytes each; the fourth
// is ignored) to limited-range 4:2:0 YUV through `matrix`: luma from each
// pixel, chroma from the mean of each 2 x 2 block, so centred between the
// four. `top` is the first (top) row; `stride` may be negative for a
// bottom-up buffer. Width and height must be even. Every result is the
// exact value rounded to the nearest integer, within one step where the
// fixed-point arithmetic (15 fraction bits) lands on the other side of a
// half. Uses AVX2 where the processor has it; the result is the same either
// way.
void ConvertBgrxToYuv420(const uint8_t* top, ptrdiff_t stride, int width, int height,
                         YuvMatrix matrix, const Yuv420Planes& out);

// The portable loop alone, for tests that compare it with the vector one.
void ConvertBgrxToYuv420Portable(const uint8_t* top, ptrdiff_t stride, int width, int height,
                                 YuvMatrix matrix, const Yuv420Planes& out);

// True when ConvertBgrxToYuv420 runs the AVX2 loop on this processor.
bool YuvConvertUsesAvx2();

}  // namespace tavisk
