#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/render/render.h"
#include "core/render/render_reference.h"
#include "tests/render/render_test_util.h"

namespace tavisk {
namespace {

using testing::DecodePosition;
using testing::FillCoded;
using testing::FillRandom;
using testing::MakeTarget;
using testing::SameImage;

using Resampler = bool (*)(const CDib&, CDib*, const RenderRegion&, const RenderPass&);

RenderRegion Region(float x0, float y0, float sw, float sh, float rotation = 0, float tiltV = 0,
                    float tiltH = 0) {
  return {x0, y0, sw, sh, rotation, tiltV, tiltH};
}

RenderPass Draft() {
  RenderPass pass;
  pass.quality = 0;
  return pass;
}

bool IsOutside(const uint8_t* p, uint8_t alpha) {
  return p[0] == kOutsideGrey && p[1] == kOutsideGrey && p[2] == kOutsideGrey && p[3] == alpha;
}

TEST(RegionForCamera, MapsCentreAndWidthToBottomLeftRegion) {
  Camera camera{};
  camera.x = 320;
  camera.y = 100;  // from the top
  camera.width = 400;
  camera.rotation = 12;
  camera.tiltV = -3;
  camera.tiltH = 4;
  const RenderRegion region = RegionForCamera(camera, 0.75f, 480);
  EXPECT_EQ(region.x0, 120.0f);
  EXPECT_EQ(region.y0, 230.0f);  // 480 - 100 - 150, from the bottom
  EXPECT_EQ(region.sw, 400.0f);
  EXPECT_EQ(region.sh, 300.0f);
  EXPECT_EQ(region.rotation, 12.0f);
  EXPECT_EQ(region.tiltV, -3.0f);
  EXPECT_EQ(region.tiltH, 4.0f);
  // The products are formed in double and rounded to float once.
  camera.width = 333.3f;
  const RenderRegion odd = RegionForCamera(camera, 0.5625f, 1080);
  EXPECT_EQ(odd.sh, float(double(333.3f) * double(0.5625f)));
  EXPECT_EQ(odd.y0, float(1080.0 - 100.0 - double(0.5625f) * double(333.3f) * 0.5));
}

TEST(RenderRotated, LeftColumnAndBottomRowOutsideForWholePicture) {
  // A 1440 x 1080 picture seen whole at aspect 0.75, into 720 x 486: the
  // first column samples x = 0 and the bottom row y = 0, both below the tap
  // spread of 1; everything else is picture.
  CDib source;
  ASSERT_TRUE(source.Create(1440, 1080, 24));
  std::memset(source.Bits(), 200, source.ImageBytes());
  CDib target;
  MakeTarget(target, 720, 486);
  ASSERT_TRUE(RenderRotated(source, &target, Region(0, 0, 1440, 1080), RenderPass{}));
  for (int y = 0; y < 486; ++y) {
    for (int x = 0; x < 720; ++x) {
      const uint8_t* p = target.Row(y) + 4 * x;
      SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
      if (x == 0 || y == 0) {
        ASSERT_TRUE(IsOutside(p, 255));
      } else {
        ASSERT_EQ(p[0], 200);
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

TEST(RenderRotated, HorizontalTiltWidensBottomRowAndNarrowsTopRow) {
  // tiltH 90 on a region 400 wide: the bottom row spans 600 source columns,
  // the top row about 200, both centred on the region (column 1000).
  CDib source;
  FillCoded(source, 2000, 1000);
  CDib target;
  MakeTarget(target, 100, 75);
  ASSERT_TRUE(RenderRotated(source, &target, Region(800, 300, 400, 300, 0, 0, 90), Draft()));
  const auto column = [&](int x, int y) { return DecodePosition(target.Row(y) + 4 * x).column; };
  EXPECT_EQ(column(0, 0), 700);
  EXPECT_EQ(column(99, 0), 1294);  // 700 + 99 x 6
  EXPECT_EQ(column(0, 74), 897);   // 800 - 100 + 74 x 200 / 75
  EXPECT_EQ(column(99, 74), 1100);
  // With no rotation and no tilt of the height, each row stays on one
  // source row.
  for (int y : {0, 37, 74}) {
    const int row = DecodePosition(target.Row(y)).row;
    for (int x = 1; x < 100; ++x) EXPECT_EQ(DecodePosition(target.Row(y) + 4 * x).row, row);
  }
}

TEST(RenderRotated, QuarterTurnRunsRowsAlongSourceColumns) {
  CDib source;
  FillCoded(source, 1000, 1000);
  CDib target;
  MakeTarget(target, 100, 100);
  // A square region of 200 centred on (500, 500), turned by 90 degrees.
  ASSERT_TRUE(RenderRotated(source, &target, Region(400, 400, 200, 200, 90), Draft()));
  for (int y : {0, 50, 99}) {
    const testing::Position first = DecodePosition(target.Row(y));
    const testing::Position last = DecodePosition(target.Row(y) + 4 * 99);
    // Along the output row the source row falls from the top of the region
    // to its bottom while the column stays put.
    EXPECT_NEAR(first.row, 600, 1);
    EXPECT_NEAR(last.row, 402, 1);
    EXPECT_NEAR(first.column, last.column, 1);
    EXPECT_NEAR(first.column, 400 + 2 * y, 1);
  }
}

TEST(Resamplers, AlphaFollowsSourceDepth) {
  struct Case {
    const char* what;
    Resampler resample;
    int bitsPerPixel;
  };
  const Case cases[] = {
      {"rotated 24", RenderRotated, 24},
      {"rotated 32", RenderRotated, 32},
      {"straight 24", RenderStraight, 24},
      {"straight 32", RenderStraight, 32},
  };
  for (const Case& c : cases) {
    for (int quality : {0, 100}) {
      SCOPED_TRACE(::testing::Message() << c.what << " quality " << quality);
      CDib source;
      ASSERT_TRUE(source.Create(64, 48, c.bitsPerPixel));
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
          uint8_t* p = source.Row(y) + x * source.BytesPerPixel();
          p[0] = p[1] = p[2] = uint8_t(100 + x);
          if (c.bitsPerPixel == 32) p[3] = 77;
        }
      }
      CDib target;
      MakeTarget(target, 40, 30);
      RenderPass pass;
      pass.quality = quality;
      // The region reaches past the left edge, so some pixels are outside.
      ASSERT_TRUE(c.resample(source, &target, Region(-20, 4, 60, 40), pass));
      int outside = 0, inside = 0;
      for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
          const uint8_t* p = target.Row(y) + 4 * x;
          if (p[0] == kOutsideGrey) {
            ++outside;
            EXPECT_EQ(p[3], c.bitsPerPixel == 32 ? 0 : 255);
          } else {
            ++inside;
            if (c.bitsPerPixel == 24) {
              EXPECT_EQ(p[3], 255);
            } else if (c.resample == RenderStraight && quality == 100) {
              // Filtered like a colour: the truncated 2^20 reciprocal may
              // take a little off a flat value.
              EXPECT_GE(p[3], 74);
              EXPECT_LE(p[3], 77);
            } else {
              EXPECT_EQ(p[3], 77);
            }
          }
        }
      }
      EXPECT_GT(outside, 0);
      EXPECT_GT(inside, 0);
    }
  }
}

TEST(Resamplers, DraftCopiesSourcePixelsWithoutBlending) {
  CDib source;
  FillCoded(source, 300, 200);
  for (Resampler resample : {RenderRotated, RenderStraight}) {
    CDib target;
    MakeTarget(target, 97, 61);
    ASSERT_TRUE(resample(source, &target, Region(10.3f, 20.7f, 250.1f, 157.3f), Draft()));
    // Every pixel names a source position inside the region: a blend of two
    // neighbours would name a position off the sampled grid or mix bytes.
    for (int y = 0; y < 61; ++y) {
      for (int x = 0; x < 97; ++x) {
        const testing::Position at = DecodePosition(target.Row(y) + 4 * x);
        const double column = 10.3 + x * 250.1 / 97, row = 20.7 + y * 157.3 / 61;
        ASSERT_NEAR(at.column, column, 1.0) << x << ", " << y;
        ASSERT_NEAR(at.row, row, 1.0) << x << ", " << y;
      }
    }
    // Normal quality blends neighbours, so the coded bytes no longer name
    // the expected positions everywhere.
    CDib smooth;
    MakeTarget(smooth, 97, 61);
    ASSERT_TRUE(resample(source, &smooth, Region(10.3f, 20.7f, 250.1f, 157.3f), RenderPass{}));
    EXPECT_FALSE(SameImage(target, smooth));
  }
}

TEST(RenderStraight, AveragesBoxOneColumnWiderThanFootprint) {
  // Columns hold blue 0, 64, 128, 192, ...; at one source pixel per output
  // pixel each output column averages its column and the next.
  CDib source;
  ASSERT_TRUE(source.Create(8, 8, 24));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = source.Row(y) + 3 * x;
      p[0] = uint8_t(32 * x);
      p[1] = uint8_t(10 * y);
      p[2] = 5;
    }
  CDib target;
  MakeTarget(target, 4, 4);
  ASSERT_TRUE(RenderStraight(source, &target, Region(0, 0, 4, 4), RenderPass{}));
  for (int x = 0; x < 4; ++x) {
    const uint8_t* p = target.Row(1) + 4 * x;
    EXPECT_EQ(p[0], 32 * x + 16);
    EXPECT_EQ(p[1], 10);  // row 1 exactly: the box starts on it
    EXPECT_EQ(p[2], 5);
    EXPECT_EQ(p[3], 255);
  }
  // Reduction by two: four columns 0, 32, 64 (weight 256) and 96 (weight 0).
  ASSERT_TRUE(RenderStraight(source, &target, Region(0, 0, 8, 8), RenderPass{}));
  EXPECT_EQ(target.Row(0)[0], 31);  // (0 + 32 + 64) / 3 through the 2^20 reciprocal
  // A region that starts left of the picture leaves its first column outside.
  ASSERT_TRUE(RenderStraight(source, &target, Region(-1, 0, 4, 4), RenderPass{}));
  EXPECT_TRUE(IsOutside(target.Row(1), 255));
  EXPECT_EQ(target.Row(1)[4], 16);
}

TEST(RenderStraight, RotationFlagHandsOverToRotated) {
  CDib source;
  FillRandom(source, 120, 90, 24, 7);
  source.SetRotationFlag(true);
  const RenderRegion region = Region(5.5f, 3.25f, 100, 75, 0, 0, 0);
  CDib straight, rotated;
  MakeTarget(straight, 64, 48);
  MakeTarget(rotated, 64, 48);
  ASSERT_TRUE(RenderStraight(source, &straight, region, RenderPass{}));
  ASSERT_TRUE(RenderRotated(source, &rotated, region, RenderPass{}));
  EXPECT_TRUE(SameImage(straight, rotated));
  source.SetRotationFlag(false);
  ASSERT_TRUE(RenderStraight(source, &straight, region, RenderPass{}));
  EXPECT_FALSE(SameImage(straight, rotated));
}

TEST(Resamplers, RefuseUnusableBuffers) {
  CDib grey;  // a new buffer is 16 x 16 at 8 bits
  CDib picture;
  FillRandom(picture, 16, 16, 24, 1);
  CDib target24;
  ASSERT_TRUE(target24.Create(8, 8, 24));
  std::memset(target24.Bits(), 0x5A, target24.ImageBytes());
  CDib target;
  MakeTarget(target, 8, 8);
  const RenderRegion region = Region(0, 0, 16, 16);
  for (Resampler resample :
       {RenderRotated, RenderStraight, RenderRotatedReference, RenderStraightReference}) {
    EXPECT_FALSE(resample(grey, &target, region, RenderPass{}));
    EXPECT_FALSE(resample(picture, &target24, region, RenderPass{}));
    EXPECT_FALSE(resample(picture, nullptr, region, RenderPass{}));
  }
  EXPECT_EQ(target.Row(0)[0], 0xA5);
  EXPECT_EQ(target24.Row(0)[0], 0x5A);
}

TEST(RowsFor, FieldRowsKeepTheirParityWithTheRightOffset) {
  struct Case {
    int height, part, rowCode, offset;
    int first, end, step;
  };
  const Case cases[] = {
      {480, 0, 0, 0, 0, 480, 1},    {480, 0, 1, 0, 0, 480, 1},    {480, 0, 10, 0, 0, 480, 2},
      {480, 0, 11, 0, 1, 480, 2},   {480, 1, 10, 0, 0, 241, 2},   {480, 2, 10, 0, 240, 480, 2},
      {480, 1, 11, 0, 1, 241, 2},   {480, 2, 11, 0, 241, 480, 2}, {486, 1, 10, 0, 0, 244, 2},
      {486, 2, 10, 0, 243, 486, 2}, {486, 2, 10, 1, 244, 486, 2}, {486, 2, 11, 1, 245, 486, 2},
      {486, 1, 0, 0, 0, 244, 1},    {486, 2, 0, 1, 244, 486, 1},  {1, 1, 0, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.height << " part " << c.part << " code " << c.rowCode
                                      << " offset " << c.offset);
    RenderPass pass;
    pass.part = c.part;
    pass.rowCode = c.rowCode;
    pass.multiProcOffset = c.offset;
    const RowSpan rows = RowsFor(pass, c.height);
    EXPECT_EQ(rows.first, c.first);
    EXPECT_EQ(rows.end, c.end);
    EXPECT_EQ(rows.step, c.step);
  }
}

TEST(RenderSplit, TwoThreadsWriteTheSameFrameAsOne) {
  // Includes odd heights and offsets 0 and 1, where the two parts meet or
  // share a row. In field mode the split keeps the field only when the
  // upper part starts on an even row (see the 486-row case below).
  CDib source;
  FillRandom(source, 900, 700, 24, 3);
  const RenderRegion region = Region(50.5f, 40.25f, 700, 472.5f, 7.5f, 3, -4);
  for (bool rotation : {true, false}) {
    source.SetRotationFlag(rotation);
    for (int height : {216, 217, 1, 2}) {
      for (int offset : {0, 1}) {
        for (int rowCode : {0, 1, 10, 11}) {
          if (rowCode >= 10 && (height / 2 + offset) % 2 != 0) continue;
          for (int quality : {100, 0}) {
            SCOPED_TRACE(::testing::Message()
                         << "rotation " << rotation << " height " << height << " offset " << offset
                         << " code " << rowCode << " quality " << quality);
            CDib one, two;
            MakeTarget(one, 320, height);
            MakeTarget(two, 320, height);
            ASSERT_TRUE(RenderSplit(source, &one, region, quality, rowCode, false, offset));
            ASSERT_TRUE(RenderSplit(source, &two, region, quality, rowCode, true, offset));
            EXPECT_TRUE(SameImage(one, two));
          }
        }
      }
    }
  }
}

// Split renders from two threads at once: one of them finds the kept
// helper thread taken and starts its own; both frames come out whole.
TEST(RenderSplit, ConcurrentSplitRendersEachGetTheirWholeFrame) {
  CDib source;
  FillRandom(source, 640, 480, 32, 8);
  source.SetRotationFlag(true);
  const RenderRegion regions[] = {Region(20.5f, 10.25f, 560, 380, -12.5f, 2, 3),
                                  Region(100, 60, 300, 200)};
  CDib expected[2];
  for (int k = 0; k < 2; ++k) {
    MakeTarget(expected[k], 400, 300);
    ASSERT_TRUE(RenderSplit(source, &expected[k], regions[k], 100, 0, false, 0));
  }
  bool same[2] = {true, true};
  const auto renderMany = [&](int k) {
    CDib frame;
    MakeTarget(frame, 400, 300);
    for (int round = 0; round < 40; ++round) {
      (void)RenderSplit(source, &frame, regions[k], 100, 0, true, 0);
      same[k] = same[k] && SameImage(frame, expected[k]);
    }
  };
  std::thread other(renderMany, 1);
  renderMany(0);
  other.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

TEST(RenderSplit, FieldOf486RowsNeedsOffsetOneToKeepParity) {
  CDib source;
  FillRandom(source, 400, 300, 24, 4);
  source.SetRotationFlag(true);
  const RenderRegion region = Region(0, 0, 400, 300);
  for (int offset : {0, 1}) {
    CDib target;
    MakeTarget(target, 100, 486);
    ASSERT_TRUE(RenderSplit(source, &target, region, 100, 10, true, offset));
    std::vector<int> written;
    for (int y = 0; y < 486; ++y)
      if (target.Row(y)[3] == 255) written.push_back(y);
    SCOPED_TRACE(offset);
    ASSERT_FALSE(written.empty());
    // Lower part 0, 2 ... 242; upper part from 243 (offset 0) or 244.
    EXPECT_EQ(written[121], 242);
    EXPECT_EQ(written[122], offset == 0 ? 243 : 244);
    EXPECT_EQ(written.back(), offset == 0 ? 485 : 484);
  }
}

// A frame of ordinary size and camera, as the render loop makes them.
TEST(Resamplers, FastPathMatchesReferenceOnVideoFrame) {
  for (int bitsPerPixel : {24, 32}) {
    CDib source;
    FillRandom(source, 1600, 1200, bitsPerPixel, uint32_t(bitsPerPixel));
    const RenderRegion regions[] = {Region(133.25f, 97.5f, 1280, 864, 7.25f, -3.5f, 5.75f),
                                    Region(-40.5f, 20.125f, 1500, 1012.5f)};
    for (const RenderRegion& region : regions) {
      for (bool rotation : {true, false}) {
        SCOPED_TRACE(::testing::Message() << bitsPerPixel << " bits, rotation flag " << rotation
                                          << ", turned " << region.rotation);
        source.SetRotationFlag(rotation);
        CDib fast, reference;
        MakeTarget(fast, 720, 486);
        MakeTarget(reference, 720, 486);
        ASSERT_TRUE(RenderStraight(source, &fast, region, RenderPass{}));
        ASSERT_TRUE(RenderStraightReference(source, &reference, region, RenderPass{}));
        std::string where;
        EXPECT_TRUE(SameImage(fast, reference, &where)) << where;
      }
    }
  }
}

// Long rows over a wide picture: positions cross zero and the powers of two
// 1024, 2048 and 4096, where the vector loops change how they step.
TEST(Resamplers, FastPathMatchesReferenceAcrossLongRows) {
  CDib source;
  FillRandom(source, 4300, 260, 24, 5);
  source.SetRotationFlag(true);
  const RenderRegion regions[] = {Region(-150.5f, 30.25f, 4400, 180, 3.0f),
                                  Region(900.125f, -20.0f, 3300.75f, 240, -0.4f, 0, 8.5f),
                                  Region(2000.0f, 10.0f, 2100.0f, 200.0f, 0.01f, 4.0f),
                                  Region(4000.0f, 100.0f, 4.0f, 1.0f, 1.0f)};
  // Level 2: every vector loop the processor has; 1: no 512-bit loop.
  for (int level : {2, 1}) {
    const bool previousWide = SetResamplerWide(level > 1);
    for (const RenderRegion& region : regions) {
      for (int quality : {100, 0}) {
        SCOPED_TRACE(::testing::Message()
                     << "region at " << region.x0 << " quality " << quality << " level " << level);
        RenderPass pass;
        pass.quality = quality;
        CDib fast, reference;
        MakeTarget(fast, 1920, 24);
        MakeTarget(reference, 1920, 24);
        ASSERT_TRUE(RenderRotated(source, &fast, region, pass));
        ASSERT_TRUE(RenderRotatedReference(source, &reference, region, pass));
        std::string where;
        EXPECT_TRUE(SameImage(fast, reference, &where)) << where;
      }
    }
    SetResamplerWide(previousWide);
  }
}

// The fast resamplers against the plain ones over many random cameras,
// with and without the vector code.
TEST(Resamplers, FastPathMatchesReferenceBitForBit) {
  std::mt19937 random(20261215);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto pick = [&](double low, double high) { return low + (high - low) * unit(random); };
  CDib sources[4];
  FillRandom(sources[0], 301, 203, 24, 11);
  FillRandom(sources[1], 301, 203, 32, 12);
  FillRandom(sources[2], 37, 1000, 24, 13);
  FillRandom(sources[3], 1000, 23, 32, 14);
  const int kRowCodes[] = {0, 1, 10, 11};
  const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -1e30f,
                           1e30f,
                           0.0f,
                           -5.0f};

  // Level 2: every vector loop the processor has; 1: no 512-bit loop; 0: none.
  for (int level : {2, 1, 0}) {
    const bool previous = SetResamplerSimd(level > 0);
    const bool previousWide = SetResamplerWide(level > 1);
    for (int trial = 0; trial < 400; ++trial) {
      const CDib& constSource = sources[trial % 4];
      CDib& source = sources[trial % 4];
      const int W = constSource.Width(), H = constSource.Height();
      // Now and then a row longer than the fast path's position chunk.
      const int n = trial % 10 == 0 ? 250 + int(random() % 500) : 1 + int(random() % 90);
      const int m = 1 + int(random() % 70);
      RenderRegion region;
      const double scale = pick(0.05, 3.0);
      region.sw = float(W * scale);
      region.sh = float(region.sw * pick(0.3, 1.5));
      region.x0 = float(pick(-0.3, 1.0) * W);
      region.y0 = float(pick(-0.3, 1.0) * H);
      region.rotation = trial % 5 == 0 ? 0.0f : float(pick(-400, 400));
      region.tiltV = trial % 3 == 0 ? 0.0f : float(pick(-120, 120));
      region.tiltH = trial % 3 == 1 ? 0.0f : float(pick(-120, 120));
      if (trial % 37 == 0) region.x0 = special[(trial / 37) % 6];
      if (trial % 41 == 0) region.sw = special[(trial / 41) % 6];
      if (trial % 43 == 0) region.sh = special[(trial / 43) % 6];
      RenderPass pass;
      pass.part = int(random() % 3);
      pass.quality = trial % 4 == 0 ? 0 : 100;
      pass.rowCode = kRowCodes[random() % 4];
      pass.multiProcOffset = int(random() % 2);
      for (bool rotation : {true, false}) {
        source.SetRotationFlag(rotation);
        CDib fast, reference;
        MakeTarget(fast, n, m);
        MakeTarget(reference, n, m);
        const Resampler fastResampler = rotation ? RenderRotated : RenderStraight;
        const Resampler referenceResampler =
            rotation ? RenderRotatedReference : RenderStraightReference;
        ASSERT_TRUE(fastResampler(constSource, &fast, region, pass));
        ASSERT_TRUE(referenceResampler(constSource, &reference, region, pass));
        std::string where;
        ASSERT_TRUE(SameImage(fast, reference, &where))
            << where << " trial " << trial << " level " << level << " rotation " << rotation
            << " source " << W << "x" << H << "x" << constSource.BitsPerPixel() << " target " << n
            << "x" << m << " region " << region.x0 << " " << region.y0 << " " << region.sw << " "
            << region.sh << " " << region.rotation << " " << region.tiltV << " " << region.tiltH
            << " part " << pass.part << " quality " << pass.quality << " code " << pass.rowCode;
      }
      source.SetRotationFlag(false);
    }
    SetResamplerSimd(previous);
    SetResamplerWide(previousWide);
  }
}

}  // namespace
}  // namespace tavisk
