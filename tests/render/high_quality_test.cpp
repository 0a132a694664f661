// The High quality filter: the same bytes from the vector and the portable
// loops and from one thread or two, exact pixel-centre placement from the
// picture and from its pyramid, and the edges.

#include "core/render/high_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/image/pyramid.h"
#include "core/pictures/picture_cache.h"
#include "core/render/render.h"
#include "core/render/render_reference.h"
#include "tests/render/render_test_util.h"

namespace tavisk {
namespace {

using testing::FillRandom;
using testing::MakeTarget;
using testing::SameImage;

RenderPass FullQuality(int rowCode = 0) {
  RenderPass pass;
  pass.rowCode = rowCode;
  return pass;
}

// Regions that exercise magnification, mild and strong reduction, a frame
// hanging over the picture's edges, fields and the turned and keystoned
// per-pixel path.
struct RegionCase {
  const char* what;
  RenderRegion region;
  int rowCode;
};
const RegionCase kRegionCases[] = {
    {"magnified", {20.3f, 11.7f, 40.5f, 27.1f, 0, 0, 0}, 0},
    {"slight reduction", {3.25f, 2.5f, 180.0f, 101.0f, 0, 0, 0}, 0},
    {"strong reduction", {0.0f, 0.0f, 499.0f, 331.0f, 0, 0, 0}, 0},
    {"over the edges", {-40.0f, -25.0f, 600.0f, 400.0f, 0, 0, 0}, 0},
    {"second field", {10.0f, 5.0f, 300.0f, 200.0f, 0, 0, 0}, 11},
    {"half-row shift", {10.0f, 5.0f, 300.0f, 200.0f, 0, 0, 0}, 1},
    {"turned", {60.0f, 40.0f, 250.0f, 160.0f, 17.5f, 0, 0}, 0},
    {"keystoned", {60.0f, 40.0f, 250.0f, 160.0f, 0, 12.0f, -9.0f}, 0},
    {"far out", {-300.0f, -200.0f, 1500.0f, 990.0f, 0, 0, 0}, 0},
    {"far out and turned", {-300.0f, -200.0f, 1500.0f, 990.0f, -31.0f, 0, 0}, 0},
};

// Renders `region` with the widest vector loops the processor has, with
// 256-bit ones only, and with the portable loops, and expects the same bytes
// from all three.
void ExpectEveryLoopAlike(const CDib& source, int width, int height, const RenderRegion& region,
                          const RenderPass& pass, const PicturePyramid* levels) {
  CDib wide, narrow, portable;
  MakeTarget(wide, width, height);
  MakeTarget(narrow, width, height);
  MakeTarget(portable, width, height);
  ASSERT_TRUE(RenderHighQuality(source, &wide, region, pass, levels));
  const bool wasWide = SetResamplerWide(false);
  ASSERT_TRUE(RenderHighQuality(source, &narrow, region, pass, levels));
  const bool wasSimd = SetResamplerSimd(false);
  ASSERT_TRUE(RenderHighQuality(source, &portable, region, pass, levels));
  SetResamplerSimd(wasSimd);
  SetResamplerWide(wasWide);
  std::string where;
  EXPECT_TRUE(SameImage(wide, portable, &where)) << "512-bit loops: " << where;
  EXPECT_TRUE(SameImage(narrow, portable, &where)) << "256-bit loops: " << where;
}

TEST(HighQuality, VectorLoopsMatchPortableLoopsBitForBit) {
  for (const int bits : {24, 32}) {
    CDib source;
    FillRandom(source, 501, 333, bits, 77u + unsigned(bits));
    PicturePyramid pyramid;
    ASSERT_TRUE(pyramid.Build(source));
    for (const RegionCase& c : kRegionCases) {
      const PicturePyramid* const choices[] = {nullptr, &pyramid};
      for (const PicturePyramid* levels : choices) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(bits) + " bits" +
                     (levels ? " from the pyramid" : ""));
        ExpectEveryLoopAlike(source, 203, 117, c.region, FullQuality(c.rowCode), levels);
      }
    }
  }
}

// The horizontal pass has a loop of its own for each even tap count up to
// 16 and one for the rest: reductions straight from the picture that give
// each count (at 2 and 4 the picture, magnified, is narrower than the
// kernel), at both depths.
TEST(HighQuality, EveryTapCountMatchesThePortableLoop) {
  struct Case {
    int width;        // of the picture
    float reduction;  // across a 100-pixel output; below 1 a magnification
    int taps;         // the count the column table pads to
  };
  const Case cases[] = {{2, 0.015f, 2},  {3, 0.025f, 4},  {333, 1.3f, 6},
                        {333, 1.8f, 8},  {333, 2.2f, 10}, {333, 2.6f, 12},
                        {400, 3.1f, 14}, {400, 3.6f, 16}, {501, 4.2f, 18}};
  for (const int bits : {24, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.taps) + " taps at " + std::to_string(bits) + " bits");
      CDib source;
      FillRandom(source, c.width, 300, bits, 9u + unsigned(c.taps));
      const RenderRegion region{0.3f, 1.7f, 100 * c.reduction, 56 * c.reduction, 0, 0, 0};
      ExpectEveryLoopAlike(source, 100, 56, region, FullQuality(), nullptr);
    }
  }
}

TEST(HighQuality, TwoThreadsWriteTheSameFrameAsOne) {
  CDib source;
  FillRandom(source, 640, 480, 24, 5u);
  PicturePyramid pyramid;
  ASSERT_TRUE(pyramid.Build(source));
  for (const RegionCase& c : kRegionCases) {
    SCOPED_TRACE(c.what);
    CDib one, two;
    MakeTarget(one, 320, 181);
    MakeTarget(two, 320, 181);
    RenderSplit(source, &one, c.region, 100, c.rowCode, false, 0, RenderFilter::kHighQuality,
                &pyramid);
    RenderSplit(source, &two, c.region, 100, c.rowCode, true, 0, RenderFilter::kHighQuality,
                &pyramid);
    std::string where;
    EXPECT_TRUE(SameImage(one, two, &where)) << where;
  }
}

// A picture whose blue channel rises by one level per column and whose
// green channel by one per row: the cubic reproduces a straight ramp,
// so every output pixel must carry the value at its own centre, whatever
// the reduction, with nothing but the output's rounding between. The
// roundings average out; a constant offset (a pixel-centre convention off
// by half an output pixel, 0.2 to 1.5 levels here) would not.
TEST(HighQuality, PixelCentresLandExactly) {
  constexpr int kW = 240, kH = 240;
  constexpr double kSlope = 1;
  CDib source;
  ASSERT_TRUE(source.Create(kW, kH, 32));
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = source.Row(y);
    for (int x = 0; x < kW; ++x) {
      row[4 * x + 0] = uint8_t(20 + x);
      row[4 * x + 1] = uint8_t(20 + y);
      row[4 * x + 2] = 128;
      row[4 * x + 3] = 255;
    }
  }
  // Frames well inside the picture (the edges repeat their pixels, which
  // bends the ramp there).
  struct Frame {
    const char* what;
    RenderRegion region;
    int width, height;
  };
  const Frame frames[] = {
      {"3.1 x reduction", {10.0f, 12.0f, 186.0f, 124.0f, 0, 0, 0}, 60, 40},
      {"1.3 x reduction", {30.5f, 20.25f, 130.0f, 91.0f, 0, 0, 0}, 100, 70},
      {"2.5 x magnification", {100.0f, 90.0f, 40.0f, 28.0f, 0, 0, 0}, 100, 70},
  };
  for (const Frame& f : frames) {
    for (const bool turned : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (turned ? ", per-pixel path" : ""));
      RenderRegion region = f.region;
      // A tiny tilt sends the frame through the per-pixel path while
      // moving its pixels by far less than the tolerance.
      if (turned) region.tiltH = 1e-6f;
      CDib target;
      MakeTarget(target, f.width, f.height);
      ASSERT_TRUE(RenderHighQuality(source, &target, region, FullQuality()));
      double worst = 0, sumBlue = 0, sumGreen = 0;
      int countBlue = 0, countGreen = 0;
      for (int r = 0; r < f.height; ++r) {
        const uint8_t* row = target.Row(r);
        const double yc = region.y0 + (r + 0.5) * double(region.sh) / f.height;
        for (int i = 0; i < f.width; ++i) {
          const double xc = region.x0 + (i + 0.5) * double(region.sw) / f.width;
          // The picture's value at a position: pixel k holds its value at
          // k + 0.5.
          const double wantBlue = 20 + kSlope * (xc - 0.5);
          const double wantGreen = 20 + kSlope * (yc - 0.5);
          worst = std::max(worst, std::fabs(row[4 * i] - wantBlue));
          worst = std::max(worst, std::fabs(row[4 * i + 1] - wantGreen));
          // Values halfway between two levels always round up: left out of
          // the means.
          const auto halfway = [](double v) { return std::fabs(v - std::floor(v) - 0.5) < 0.01; };
          if (!halfway(wantBlue)) {
            sumBlue += row[4 * i] - wantBlue;
            ++countBlue;
          }
          if (!halfway(wantGreen)) {
            sumGreen += row[4 * i + 1] - wantGreen;
            ++countGreen;
          }
        }
      }
      // Half a level of rounding; on average 0.05 source pixels at most.
      EXPECT_LE(worst, 0.5 + 1e-3);
      EXPECT_LE(std::fabs(sumBlue / countBlue), 0.05 * kSlope);
      EXPECT_LE(std::fabs(sumGreen / countGreen), 0.05 * kSlope);
    }
  }
}

// The same from the pyramid's levels, on a ramp with a fixed dither so
// that the levels' roundings fall either way, the frames far enough from
// the edges for the levels' filters: reading level k with its pixel centres
// half a pixel off would move every output pixel by 2^(k-1) source pixels.
TEST(HighQuality, PyramidLevelsKeepThePixelCentres) {
  constexpr int kW = 560, kH = 560;
  constexpr double kSlope = 0.4;
  CDib source;
  ASSERT_TRUE(source.Create(kW, kH, 24));
  uint32_t state = 12345;
  const auto dither = [&state] {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1 << 24) - 0.5;
  };
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = source.Row(y);
    for (int x = 0; x < kW; ++x) {
      row[3 * x + 0] = uint8_t(std::lround(20 + kSlope * x + dither()));
      row[3 * x + 1] = uint8_t(std::lround(20 + kSlope * y + dither()));
      row[3 * x + 2] = 128;
    }
  }
  PicturePyramid pyramid;
  ASSERT_TRUE(pyramid.Build(source));
  struct Frame {
    const char* what;
    RenderRegion region;
    int width, height;
  };
  const Frame frames[] = {
      {"level 1", {80.5f, 70.25f, 198.0f, 132.0f}, 60, 40},
      {"level 2", {90.0f, 85.0f, 330.0f, 220.0f}, 50, 33},
      {"level 3", {70.0f, 115.0f, 417.0f, 308.0f}, 28, 20},
  };
  for (const Frame& f : frames) {
    for (const bool turned : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (turned ? ", per-pixel path" : ""));
      RenderRegion region = f.region;
      if (turned) region.tiltH = 1e-6f;
      CDib target;
      MakeTarget(target, f.width, f.height);
      ASSERT_TRUE(RenderHighQuality(source, &target, region, FullQuality(), &pyramid));
      double sumBlue = 0, sumGreen = 0;
      for (int r = 0; r < f.height; ++r) {
        const uint8_t* row = target.Row(r);
        const double yc = region.y0 + (r + 0.5) * double(region.sh) / f.height;
        for (int i = 0; i < f.width; ++i) {
          const double xc = region.x0 + (i + 0.5) * double(region.sw) / f.width;
          sumBlue += row[4 * i] - (20 + kSlope * (xc - 0.5));
          sumGreen += row[4 * i + 1] - (20 + kSlope * (yc - 0.5));
        }
      }
      // On average 0.1 source pixels at most: the output's roundings
      // average out less well over the few pixels of the smaller frames.
      const double count = double(f.width) * f.height;
      EXPECT_LE(std::fabs(sumBlue / count), 0.1 * kSlope);
      EXPECT_LE(std::fabs(sumGreen / count), 0.1 * kSlope);
    }
  }
}

// The pyramid a cache hands out is always that of the picture it holds now,
// also when a new picture of the same size takes the old one's pixels.
TEST(HighQuality, TheCachedPyramidFollowsThePicture) {
  Show show;
  PictureCache cache;
  for (const uint8_t value : {200, 30}) {
    CDib& picture = cache.Hold(show, 0);
    ASSERT_TRUE(picture.Create(64, 32, 24));
    std::memset(picture.Bits(), value, picture.ImageBytes());
    const PicturePyramid* pyramid = cache.CurrentPyramid();
    ASSERT_NE(pyramid, nullptr);
    ASSERT_TRUE(pyramid->BuiltFrom(cache.Current()));
    ASSERT_GT(pyramid->Levels(), 2);
    EXPECT_EQ(pyramid->Level(2).Row(3)[5], value);
    EXPECT_EQ(cache.CurrentPyramid(), pyramid);  // kept, not made again
  }
}

TEST(HighQuality, EdgesOutsideAndAlpha) {
  for (const int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    CDib source;
    ASSERT_TRUE(source.Create(64, 48, bits));
    const int T = bits / 8;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = source.Row(y) + T * x;
        p[0] = 200;
        p[1] = 100;
        p[2] = 50;
        if (T == 4) p[3] = 77;
      }
    }
    // The frame hangs 16 source pixels over the left and bottom edges.
    CDib target;
    MakeTarget(target, 40, 30);
    ASSERT_TRUE(
        RenderHighQuality(source, &target, {-16.0f, -12.0f, 80.0f, 60.0f, 0, 0, 0}, FullQuality()));
    const uint8_t outsideAlpha = T == 4 ? 0 : 255;
    for (int r = 0; r < 30; ++r) {
      for (int i = 0; i < 40; ++i) {
        const uint8_t* p = target.Row(r) + 4 * i;
        const bool inside = i >= 8 && r >= 6;
        SCOPED_TRACE(::testing::Message() << "pixel " << i << ", row " << r);
        if (inside) {
          // A flat picture stays flat up to its edges: the weights sum to 1
          // and the taps past an edge repeat it.
          ASSERT_EQ(p[0], 200);
          ASSERT_EQ(p[1], 100);
          ASSERT_EQ(p[2], 50);
          ASSERT_EQ(p[3], T == 4 ? 77 : 255);
        } else {
          ASSERT_EQ(p[0], kOutsideGrey);
          ASSERT_EQ(p[3], outsideAlpha);
        }
      }
    }
  }
}

// Regions the filter does not take go to the area-averaging resampler
// (which copes with them as before) instead of reading out of bounds or
// taking minutes.
TEST(HighQuality, UnusableRegionsFallBackToTheStandardFilter) {
  CDib source;
  FillRandom(source, 120, 90, 24, 9u);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RenderRegion regions[] = {
      {nan, 0, 100, 60, 0, 0, 0},   {0, 0, inf, 60, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},        {0, 0, -50, 30, 0, 0, 0},
      {0, 0, 1e6f, 6e5f, 0, 0, 0},  {-3e9f, 2e9f, 100, 60, 0, 0, 0},
      {0, 0, 1e5f, 6e4f, 30, 0, 0}, {10, 10, 50, 30, 0, 89.9f, -89.9f},
  };
  for (const RenderRegion& region : regions) {
    CDib high, standard;
    MakeTarget(high, 50, 30);
    MakeTarget(standard, 50, 30);
    const HighQualityRows rows(source, &high, region, FullQuality());
    if (rows.Ready()) continue;  // taken: rendered like any other
    ASSERT_TRUE(RenderHighQuality(source, &high, region, FullQuality()));
    ASSERT_TRUE(RenderStraight(source, &standard, region, FullQuality()));
    EXPECT_TRUE(SameImage(high, standard));
  }
}

}  // namespace
}  // namespace tavisk
