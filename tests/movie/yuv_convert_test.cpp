/*
 * Checks the BGRX to YUV 4:2:0 converter in two ways: against libswscale as an independent
 * reference, and the default entry point against its portable loop. Both tests draw their input
 * from one deterministic pixel generator and collect output in tightly packed planes that compare
 * as plain vectors. The reference may differ by one step because rounding differs, while the two
 * loops must agree byte for byte.
 */
#include "core/movie/yuv_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace tavisk {
namespace {

// Chroma planes hold a quarter of the luma samples, so width and height are expected to be even. v
// takes its size from u, which works only while u is declared before v.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
  Picture(int w, int h)
      : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {}
  // The pointers refer to this object's own vectors, so they hold only while it lives and the
  // vectors are not resized.
  Yuv420Planes Planes() { return {y.data(), u.data(), v.data(), width, width / 2, width / 2}; }
};

// Blue, green, red, x pixels, top row first: gradients in each channel,
// noise on top, and the extremes (black, white, pure primaries) in a corner.
std::vector<uint8_t> TestPixels(int width, int height, bool noise) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 random(17);
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t(r) * width + x) * 4];
      // Ranges from -20 to 20. Green subtracts it while blue and red add it, so the noise changes
      // hue as well as brightness.
      const int wobble = noise ? int(random() % 41) - 20 : 0;
      p[0] = uint8_t(std::clamp(x * 255 / std::max(1, width - 1) + wobble, 0, 255));
      p[1] = uint8_t(std::clamp(r * 255 / std::max(1, height - 1) - wobble, 0, 255));
      p[2] = uint8_t(std::clamp((x + r) * 255 / std::max(1, width + height - 2) + wobble, 0, 255));
      p[3] = uint8_t(random());
    }
  }
  // Written as 0xRRGGBB. Each colour fills a 2 x 2 block, exactly one chroma sample, so colour i
  // lands undiluted in u[i] and v[i].
  const uint32_t corners[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  for (int i = 0; i < 6 && 2 * i + 1 < width && height >= 2; ++i)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        uint8_t* p = &pixels[(size_t(dy) * width + 2 * i + dx) * 4];
        p[0] = uint8_t(corners[i]);
        p[1] = uint8_t(corners[i] >> 8);
        p[2] = uint8_t(corners[i] >> 16);
      }
  return pixels;
}

// Expects b to be at least as long as a; empty input gives 0.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

Picture Swscale(const std::vector<uint8_t>& pixels, int width, int height, YuvMatrix matrix,
                int flags) {
  Picture out(width, height);
  SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height,
                                       AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  const int* coefficients =
      sws_getCoefficients(matrix == YuvMatrix::kBt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  // Full-range RGB in (1), limited-range YUV out (0); brightness 0 and 1 << 16, which is 1.0 in
  // 16.16 fixed point, leave contrast and saturation unchanged.
  sws_setColorspaceDetails(context, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* in[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int inStride[4] = {width * 4, 0, 0, 0};
  uint8_t* planes[4] = {out.y.data(), out.u.data(), out.v.data(), nullptr};
  const int strides[4] = {width, width / 2, width / 2, 0};
  sws_scale(context, in, inStride, 0, height, planes, strides);
  sws_freeContext(context);
  return out;
}

// Against swscale's area filter in limited range, both matrices: every
// sample within one step.
TEST(YuvConvert, MatchesSwscaleWithinOneStep) {
  const int width = 256, height = 64;
  const std::vector<uint8_t> pixels = TestPixels(width, height, true);
  for (YuvMatrix matrix : {YuvMatrix::kBt601, YuvMatrix::kBt709}) {
    SCOPED_TRACE(matrix == YuvMatrix::kBt709 ? "BT.709" : "BT.601");
    Picture ours(width, height);
    ConvertBgrxToYuv420(pixels.data(), width * 4, width, height, matrix, ours.Planes());
    const Picture theirs = Swscale(pixels, width, height, matrix, SWS_AREA | SWS_ACCURATE_RND);
    EXPECT_LE(MaxDifference(ours.y, theirs.y), 1);
    EXPECT_LE(MaxDifference(ours.u, theirs.u), 1);
    EXPECT_LE(MaxDifference(ours.v, theirs.v), 1);
    // Black, white and grey land exactly.
    EXPECT_EQ(ours.y[0], 16);
    // Index 0 is the black block. White covers columns 2 and 3, hence y[2] and u[1]; grey is block
    // 5, hence u[5].
    EXPECT_EQ(ours.u[0], 128);
    EXPECT_EQ(ours.v[0], 128);
    EXPECT_EQ(ours.y[2], 235);
    EXPECT_EQ(ours.u[1], 128);
    EXPECT_EQ(ours.v[1], 128);
    EXPECT_EQ(ours.u[5], 128);
    EXPECT_EQ(ours.v[5], 128);
  }
}

// The vector loop gives the portable loop's bytes, for widths with and
// without a tail past the last 16 pixels, and for a bottom-up buffer read
// through a negative stride.
TEST(YuvConvert, VectorLoopEqualsPortableLoop) {
  if (!YuvConvertUsesAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // 16 and 1920 are whole multiples of 16, 18 and 1922 leave a tail of 2, and 2 is all tail.
  for (const auto& [width, height] : {std::pair{16, 2}, {2, 4}, {18, 6}, {1922, 8}, {1920, 6}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const std::vector<uint8_t> pixels = TestPixels(width, height, true);
    for (const bool bottomUp : {false, true}) {
      // Starts at the last stored row and steps backwards: for 16 x 2, offset 64 and then 0 with a
      // stride of -64.
      const uint8_t* top = bottomUp ? &pixels[size_t(height - 1) * width * 4] : pixels.data();
      const ptrdiff_t stride = bottomUp ? -ptrdiff_t(width) * 4 : ptrdiff_t(width) * 4;
      Picture vector(width, height), portable(width, height);
      ConvertBgrxToYuv420(top, stride, width, height, YuvMatrix::kBt709, vector.Planes());
      ConvertBgrxToYuv420Portable(top, stride, width, height, YuvMatrix::kBt709, portable.Planes());
      EXPECT_EQ(vector.y, portable.y);
      EXPECT_EQ(vector.u, portable.u);
      EXPECT_EQ(vector.v, portable.v);
    }
  }
}

}  // namespace
}  // namespace tavisk
