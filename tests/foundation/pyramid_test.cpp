// The picture pyramid: each level the one above filtered and halved, the
// same bytes from the vector and the portable loops, and the levels a
// picture has.

#include "core/image/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace tavisk {
namespace {

void FillRandom(CDib& dib, int width, int height, int bits, unsigned seed) {
  ASSERT_TRUE(dib.Create(width, height, bits));
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.Row(y);
    for (int k = 0; k < width * bits / 8; ++k) row[k] = uint8_t(random());
  }
}

// Level pixel (i, j) from the level above, worked out the long way in
// double: the eight taps a side around the point between pixels 2i and
// 2i + 1 (and rows 2j, 2j + 1), edges repeated.
double Expected(const CDib& above, int i, int j, int c) {
  static const double kWeights[8] = {-3, -9, 29, 111, 111, 29, -9, -3};
  const int W = above.Width(), H = above.Height(), T = above.BytesPerPixel();
  double sum = 0;
  for (int ky = 0; ky < 8; ++ky) {
    const uint8_t* row = above.Row(std::clamp(2 * j - 3 + ky, 0, H - 1));
    for (int kx = 0; kx < 8; ++kx)
      sum += kWeights[ky] * kWeights[kx] * row[std::clamp(2 * i - 3 + kx, 0, W - 1) * T + c];
  }
  return std::clamp(sum / 65536, 0.0, 255.0);
}

bool SameLevels(const PicturePyramid& a, const PicturePyramid& b) {
  if (a.Levels() != b.Levels()) return false;
  for (int k = 1; k < a.Levels(); ++k) {
    const CDib& x = a.Level(k);
    const CDib& y = b.Level(k);
    if (x.Width() != y.Width() || x.Height() != y.Height()) return false;
    for (int j = 0; j < x.Height(); ++j) {
      if (std::memcmp(x.Row(j), y.Row(j), size_t(x.Width()) * size_t(x.BytesPerPixel())) != 0)
        return false;
    }
  }
  return true;
}

TEST(PicturePyramid, EachLevelIsTheOneAboveFilteredAndHalved) {
  struct Size {
    int width, height;
  };
  // Even, odd and one-pixel sides, rows long enough for the vector loops,
  // and a picture large enough to be halved by two threads.
  const Size sizes[] = {{8, 6}, {7, 5}, {1, 9}, {13, 1}, {37, 21}, {1030, 1021}};
  for (const int bits : {24, 32}) {
    for (const Size size : sizes) {
      SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", " << bits);
      CDib picture;
      FillRandom(picture, size.width, size.height, bits, unsigned(size.width * 31 + bits));
      PicturePyramid pyramid, portable;
      ASSERT_TRUE(pyramid.Build(picture));
      ASSERT_TRUE(portable.Build(picture, false));
      ASSERT_TRUE(pyramid.BuiltFrom(picture));
      // The same bytes on every machine.
      EXPECT_TRUE(SameLevels(pyramid, portable));
      const int T = bits / 8;
      const CDib* above = &picture;
      for (int k = 1; k < pyramid.Levels(); ++k) {
        const CDib& level = pyramid.Level(k);
        ASSERT_EQ(level.Width(), (above->Width() + 1) / 2);
        ASSERT_EQ(level.Height(), (above->Height() + 1) / 2);
        ASSERT_EQ(level.BitsPerPixel(), bits);
        for (int j = 0; j < level.Height(); ++j) {
          // Of a large level, every 16th row is enough.
          if (level.Height() > 64 && j % 16 != 0) continue;
          for (int i = 0; i < level.Width(); ++i) {
            for (int c = 0; c < T; ++c) {
              // Float sums: within a hair of the rounding of the exact one.
              ASSERT_LE(std::fabs(level.Row(j)[i * T + c] - Expected(*above, i, j, c)), 0.501)
                  << "level " << k << " pixel " << i << " row " << j << " channel " << c;
            }
          }
        }
        above = &level;
      }
      // Down to one pixel a side, or the last level.
      const CDib& last = pyramid.Level(pyramid.Levels() - 1);
      EXPECT_TRUE((last.Width() == 1 && last.Height() == 1) ||
                  pyramid.Levels() == PicturePyramid::kMaxLevels);
    }
  }
}

TEST(PicturePyramid, LevelsOfALargePictureAndWhatItIsBuiltFrom) {
  CDib picture;
  FillRandom(picture, 100, 60, 24, 3);
  PicturePyramid pyramid;
  EXPECT_EQ(pyramid.Levels(), 1);
  EXPECT_FALSE(pyramid.BuiltFrom(picture));
  ASSERT_TRUE(pyramid.Build(picture));
  ASSERT_EQ(pyramid.Levels(), PicturePyramid::kMaxLevels);
  EXPECT_EQ(pyramid.Level(5).Width(), 4);   // 100 50 25 13 7 4
  EXPECT_EQ(pyramid.Level(5).Height(), 2);  // 60 30 15 8 4 2

  // Another picture, or this one at a new size, is not what it was made
  // from.
  CDib other;
  FillRandom(other, 100, 60, 24, 4);
  EXPECT_FALSE(pyramid.BuiltFrom(other));
  ASSERT_TRUE(picture.Create(100, 61, 24));
  EXPECT_FALSE(pyramid.BuiltFrom(picture));

  // Depths the resamplers do not take give no levels.
  CDib grey;
  ASSERT_TRUE(grey.Create(16, 16, 8));
  EXPECT_FALSE(pyramid.Build(grey));
  EXPECT_EQ(pyramid.Levels(), 1);
  EXPECT_FALSE(pyramid.Build(CDib()));
}

}  // namespace
}  // namespace tavisk
