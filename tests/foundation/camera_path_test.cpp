/*
 * Pins the numbers that camera key interpolation must produce, from the innermost formula outward.
 * EaseProgress bends linear progress, SegmentCoefficients builds a cubic between two keys,
 * EvaluateChannel joins both for one channel, EvaluateCamera applies that to a picture in a show,
 * and CameraPathPointsFor samples the path as integer points. Many later expectations call
 * EaseProgress themselves, so they check how it is applied, while the first two tests check its
 * values.
 */
#include "core/show/camera_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/show/show.h"

namespace tavisk {
namespace {

// Channel numbers as EvaluateChannel takes them.
constexpr int kX = 0;
constexpr int kY = 2;
constexpr int kRotation = 7;
constexpr int kEase = 8;
// Flag bit that asks for straight lines; the tests combine it with the show ease in the low two
// bits.
constexpr int kNoCurves = 16;

// Ease 0 means the key has no code of its own and the segment follows the show's flags.
CameraKey Key(int time, float x, float ease = 0) {
  CameraKey key;
  key.time = time;
  key.x = x;
  key.ease = ease;
  return key;
}

// Evaluates the x channel alone, which is enough for the tests of timing and easing.
double X(const std::vector<CameraKey>& keys, int t, int flags, bool halfFrame = false) {
  return EvaluateChannel(int(keys.size()), keys.data(), kX, t, halfFrame, flags);
}

// Up to s the motion speeds up, and from f on it slows down; s = 0 with f = 1 leaves progress
// unchanged, as in the last case. The wanted values have four decimals, hence the tolerance of
// half a unit in the fourth.
TEST(EaseProgress, KnownValuesAndEnds) {
  struct Case {
    double u, s, f, want;
  };
  const Case cases[] = {
      {0.25, 0.5, 0.5, 0.1465}, {0.5, 1, 1, 0.2929}, {0.5, 0, 0, 0.7071}, {0.5, 0.5, 0.5, 0.5},
      {0, 0.5, 0.5, 0},         {1, 0.5, 0.5, 1},    {0, 0, 1, 0},        {1, 0, 1, 1},
      {0.3, 0, 1, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << " s " << c.s << " f " << c.f);
    EXPECT_NEAR(EaseProgress(c.u, c.s, c.f), c.want, 5e-5);
  }
}

TEST(EaseProgress, UsesTheWrittenConstantsNotPi) {
  // With s = f = 1 only the accelerating branch runs; its value at 0.5 is
  // 1 - sin(1.5707 * 0.5 + ...) built from 1.5707, not pi / 2.
  const double q = double(1.5707f);
  // The constant is widened from float, as exact comparison needs the same rounded value. The
  // result is about 0.29293, against 0.29289 with a true quarter turn, which the second check
  // rules out.
  const double want = std::sin(q * 0.5 - q) + 1;
  EXPECT_DOUBLE_EQ(EaseProgress(0.5, 1, 1), want);
  EXPECT_NE(EaseProgress(0.5, 1, 1), 1 - std::sqrt(0.5));
}

// The last argument works both ways: it brings in the slope at the start of a segment and leaves
// with the slope at its end. Segments therefore have to be computed in order, with the same
// variable passed along.
TEST(SegmentCoefficients, HermiteSlopesCarryAcrossSegments) {
  double tangent = 0;
  // The end slope is half the distance between the outer keys times the last factor: (100 - 0) / 2
  // * 0.03 = 1.5. The quadratic and cubic terms each absorb that 1.5, so the segment still arrives
  // at 100.
  SegmentCubic first = SegmentCoefficients(SegmentPosition::kFirst, 0, 100, 100, 0, 0.03, tangent);
  EXPECT_DOUBLE_EQ(tangent, 1.5);
  EXPECT_DOUBLE_EQ(first.a0, 0);
  EXPECT_DOUBLE_EQ(first.a1, 0);
  EXPECT_DOUBLE_EQ(first.a2, 300 - 1.5);
  EXPECT_DOUBLE_EQ(first.a3, -200 + 1.5);
  // The cubic ends at p1 with the carried slope.
  EXPECT_DOUBLE_EQ(first.a0 + first.a1 + first.a2 + first.a3, 100);

  SegmentCubic last = SegmentCoefficients(SegmentPosition::kLast, 100, 100, 100, 0.03, 1, tangent);
  // The slope left by the first call is now the linear term, so the path has no kink at the shared
  // key.
  EXPECT_DOUBLE_EQ(last.a1, 1.5);
  EXPECT_DOUBLE_EQ(tangent, 0);
  EXPECT_DOUBLE_EQ(last.a0 + last.a1 + last.a2 + last.a3, 100);

  // A start slope of 7 matches nothing in the keys, so finding it in a1 shows that it came from
  // the argument. The slope handed on is (50 - 10) / 2 = 20.
  tangent = 7;
  SegmentCubic middle = SegmentCoefficients(SegmentPosition::kMiddle, 10, 20, 50, 1, 1, tangent);
  EXPECT_DOUBLE_EQ(middle.a1, 7);
  EXPECT_DOUBLE_EQ(tangent, 20);
}

TEST(EvaluateChannel, OneKeyIsConstant) {
  CameraKey key = Key(0, 42);
  key.y = -3;
  key.rotation = 12.5f;
  // With a single key there is no segment, so times before and after it, the half frame and the
  // flags make no difference.
  for (int t : {-100, 0, 1, 5000}) {
    EXPECT_EQ(EvaluateChannel(1, &key, kX, t, true, 0), 42);
    EXPECT_EQ(EvaluateChannel(1, &key, kY, t, false, 16), -3);
    EXPECT_EQ(EvaluateChannel(1, &key, kRotation, t, false, 4), 12.5);
  }
}

TEST(EvaluateChannel, TwoKeysEaseAndCurves) {
  const std::vector<CameraKey> keys = {Key(0, 0), Key(10, 100)};
  EXPECT_DOUBLE_EQ(X(keys, 5, 0), 37.5);
  EXPECT_DOUBLE_EQ(X(keys, 5, kNoCurves), 50);
  // 1.5707 is not pi / 2, so the eased start is only nearly 0.
  EXPECT_NEAR(X(keys, 0, 0), 0, 1e-9);
  // At or after the last key, and before the first, the last key's value.
  EXPECT_DOUBLE_EQ(X(keys, 10, 0), 100);
  EXPECT_DOUBLE_EQ(X(keys, 11, 0), 100);
  EXPECT_DOUBLE_EQ(X(keys, -1, 0), 100);
  // Eased progress reshapes the straight line too.
  const double eased = EaseProgress(0.2, 0.5, 0.5);
  // Time 2 of 10 is progress 0.2. With only two keys the segment is both first and last, so it is
  // eased at both ends, s = f = 0.5.
  EXPECT_DOUBLE_EQ(X(keys, 2, kNoCurves), 100 * eased);
  EXPECT_NEAR(X(keys, 2, 0), 100 * (2 * eased * eased - eased * eased * eased), 1e-9);
}

TEST(EvaluateChannel, ThreeKeysDampedMiddleSlope) {
  const std::vector<CameraKey> keys = {Key(0, 0), Key(10, 100), Key(20, 100)};
  // Flags 3 turn the show ease off, leaving the bare cubic. The middle key's slope is damped to
  // 1.5, so at 0.5 the first segment gives 298.5 / 4 - 198.5 / 8 = 49.8125. The second starts with
  // that slope and overshoots its equal keys by 0.1875.
  EXPECT_DOUBLE_EQ(X(keys, 5, 3), 49.8125);
  EXPECT_DOUBLE_EQ(X(keys, 15, 3), 100.1875);
  EXPECT_DOUBLE_EQ(X(keys, 5, 3 | kNoCurves), 50);
  EXPECT_DOUBLE_EQ(X(keys, 15, 3 | kNoCurves), 100);
  // A key time starts its own segment.
  EXPECT_DOUBLE_EQ(X(keys, 10, 3), 100);
}

TEST(EvaluateChannel, ShowEaseSlowsOnlyTheOuterEnds) {
  // Three equal steps, straight lines: the show ease picks which segments
  // are eased.
  const std::vector<CameraKey> keys = {Key(0, 0), Key(10, 100), Key(20, 200), Key(30, 300)};
  // Easing in at the first segment gives about 29.3 at its midpoint, and easing out at the last
  // about 70.7 beyond 200.
  const double slowIn = 100 * EaseProgress(0.5, 1, 1);
  const double slowOut = 100 * EaseProgress(0.5, 0, 0);
  struct Case {
    int flags;
    double first, middle, last;
  };
  // Bit 1 turns off the slow end and bit 2 the slow start. The middle segment is 150 in every row,
  // and adding bit 4 to flags 3 changes nothing here.
  const Case cases[] = {
      {0, slowIn, 150, 200 + slowOut},
      {1, slowIn, 150, 250},
      {2, 50, 150, 200 + slowOut},
      {3, 50, 150, 250},
      {7, 50, 150, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_DOUBLE_EQ(X(keys, 5, c.flags | kNoCurves), c.first);
    EXPECT_DOUBLE_EQ(X(keys, 15, c.flags | kNoCurves), c.middle);
    EXPECT_DOUBLE_EQ(X(keys, 25, c.flags | kNoCurves), c.last);
  }
}

TEST(EvaluateChannel, KeyEaseCodeOverridesShowEase) {
  // Two keys 0 -> 100 over 10 frames, evaluated at t = 2 (u = 0.2). The
  // segment's cubic is 300 u^2 - 200 u^3 ... with end slope 100: 200 u^2 - 100 u^3.
  auto cubic = [](double u) { return 200 * u * u - 100 * u * u * u; };
  // The speed factor is a float widened to double: 51 hundredths taken from 1 leave 0.4900000114
  // rather than 0.49, a gap that the 1e-9 tolerance can notice.
  const double speed51 = 51 * double(0.01f);
  struct Case {
    float code;
    int showFlags;
    double want;
  };
  // Codes near 1000, 2000, 3000 and 4000 mean ease at both ends, in, out and none. What is added
  // to the base is the speed in hundredths, and an odd code also selects straight lines. Code 1020
  // thus moves s and f from 0.5 to 0.4 and 0.6.
  const Case cases[] = {
      {1000, 3, cubic(EaseProgress(0.2, 0.5, 0.5))},
      {1001, 3, 100 * EaseProgress(0.2, 0.5 - 0.5 * double(0.01f), 0.5 + 0.5 * double(0.01f))},
      {4000, 0, cubic(0.2)},
      {4001, 0, 20},
      {4000, kNoCurves, cubic(0.2)},  // even code: curves, whatever the show says
      {3000, 3, cubic(EaseProgress(0.2, 0, 0))},
      {2051, 3, 100 * EaseProgress(0.2, 1 - speed51, 1)},
      {1020, 3,
       cubic(EaseProgress(0.2, 0.5 - 0.5 * 20 * double(0.01f), 0.5 + 0.5 * 20 * double(0.01f)))},
      // Below 1900 every code is "In & Out"; 898 is its (unchecked) speed.
      {1898, 3,
       cubic(EaseProgress(0.2, 0.5 - 0.5 * (898 * double(0.01f)),
                          0.5 + 0.5 * (898 * double(0.01f))))},
      {1899, 3,
       100 *
           EaseProgress(0.2, 0.5 - 0.5 * (899 * double(0.01f)), 0.5 + 0.5 * (899 * double(0.01f)))},
      {5000, 0, cubic(0.2)},  // beyond "None": no easing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " flags " << c.showFlags);
    // The code sits on the first key, because a segment takes its ease from the key where it
    // starts.
    const std::vector<CameraKey> keys = {Key(0, 0, c.code), Key(10, 100)};
    EXPECT_NEAR(X(keys, 2, c.showFlags), c.want, 1e-9);
  }
  // "In" at speed 50 with No Curves keeps the straight bit in the speed.
  const std::vector<CameraKey> keys = {Key(0, 0, 2051), Key(10, 100)};
  EXPECT_DOUBLE_EQ(X(keys, 5, 0), 100 * EaseProgress(0.5, 0.49000001139938831, 1));
}

// The ease channel is a code, so blending two neighbours would produce a meaningless one. It holds
// until the next key's time: 9 with the half frame is still 0, and 10 is already 2000. Before the
// first key the last key's code applies, as with positions.
TEST(EvaluateChannel, StepReturnsTheCodeStartingTheSegment) {
  const std::vector<CameraKey> keys = {Key(0, 0, 0), Key(10, 0, 2000), Key(20, 0, 3051),
                                       Key(30, 0, 4000)};
  struct Case {
    int t;
    double want;
  };
  const Case cases[] = {{0, 0},     {9, 0},     {10, 2000}, {19, 2000},
                        {25, 3051}, {30, 4000}, {99, 4000}, {-5, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(EvaluateChannel(4, keys.data(), kEase, c.t, true, 4), c.want);
  }
}

// The half frame adds 0.5 to the time, so frame 9 becomes 9.5 of 10 and gives 95, still short of
// the next key.
TEST(EvaluateChannel, HalfFrameStaysInsideTheSegment) {
  const std::vector<CameraKey> keys = {Key(0, 0), Key(10, 100)};
  EXPECT_DOUBLE_EQ(X(keys, 0, 3 | kNoCurves, true), 5);
  EXPECT_DOUBLE_EQ(X(keys, 9, 3 | kNoCurves, true), 95);
  EXPECT_DOUBLE_EQ(X(keys, 9, 3 | kNoCurves, false), 90);
}

TEST(EvaluateChannel, HostileKeyValuesStayFinite) {
  // Values a damaged show file may hold must not trap in conversions.
  const std::vector<CameraKey> keys = {Key(0, -3e38f, 3e38f), Key(10, 3e38f, NAN),
                                       Key(20, NAN, -1)};
  // The results are discarded because no particular value is expected; the loop passes if every
  // call returns.
  for (int t : {-1, 0, 5, 15, 25}) {
    (void)X(keys, t, 0);
    (void)EvaluateChannel(3, keys.data(), kEase, t, false, 4);
  }
  // The two times span the whole int range, so their distance does not fit in an int. Time 0 lies
  // almost exactly in the middle, hence 50.
  const std::vector<CameraKey> times = {Key(-2147483647 - 1, 0), Key(2147483647, 100)};
  EXPECT_NEAR(X(times, 0, 3 | kNoCurves), 50, 1e-6);
}

TEST(EvaluateCamera, ChannelsFlagsAndPictureStart) {
  auto show = std::make_unique<Show>();
  ResetShow(*show);
  show->easeType = 0;
  // These references point into the show itself, so later writes through them change what
  // EvaluateCamera sees.
  CameraKey& a = show->keys[3][0];
  a.x = 0;
  a.y = 10;
  a.width = 100;
  a.rotation = 0;
  a.tiltV = 0;
  // The fields from here to the mark get nonzero values so that the zeros expected in the result
  // cannot come from the keys.
  a.height = 77;
  a.start = 500;
  a.dissolve = 9;
  a.stamp = 1;
  a.mark[1] = 1;
  CameraKey& b = show->keys[3][1];
  b = a;
  b.start = 0;
  b.time = 10;
  b.x = 100;
  b.y = 20;
  b.width = 200;
  b.rotation = 90;
  b.tiltV = -10;
  b.tiltH = 20;
  // This code belongs to the second key and so does not affect the segment before it; it shows up
  // once time reaches that key.
  b.ease = 4000;
  show->keyCounts[3] = 2;

  const double eased = EaseProgress(0.2, 0.5, 0.5);
  const double curve = 2 * eased * eased - eased * eased * eased;
  // The first key's start of 500 is subtracted, so frame 502 is time 2 of 10, progress 0.2.
  Camera camera = EvaluateCamera(*show, 3, 502, false);
  EXPECT_FLOAT_EQ(camera.x, float(100 * curve));
  EXPECT_FLOAT_EQ(camera.y, float(10 + 10 * curve));
  EXPECT_FLOAT_EQ(camera.width, float(100 + 100 * curve));
  // Turns run straight under the show's ease.
  EXPECT_FLOAT_EQ(camera.rotation, float(90 * eased));
  EXPECT_FLOAT_EQ(camera.tiltV, float(-10 * eased));
  EXPECT_FLOAT_EQ(camera.tiltH, float(20 * eased));
  EXPECT_EQ(camera.ease, 0);
  EXPECT_EQ(camera.height, 0);
  EXPECT_EQ(camera.start, 0);
  EXPECT_EQ(camera.dissolve, 0);
  EXPECT_EQ(camera.stamp, 0);
  EXPECT_EQ(camera.spare, 0);
  EXPECT_EQ(camera.time, 0);
  EXPECT_EQ(camera.mark[0], 0);
  EXPECT_EQ(camera.mark[1], 0);

  // Frame 510 is local time 10, the last key, whose own code is returned. Frame 509 with the half
  // frame is 9.5, progress 0.95.
  EXPECT_FLOAT_EQ(EvaluateCamera(*show, 3, 510, false).ease, 4000);
  EXPECT_FLOAT_EQ(EvaluateCamera(*show, 3, 509, true).rotation,
                  float(90 * EaseProgress(0.95, 0.5, 0.5)));

  // A key's own code (even: curves) brings the turns onto the curve too.
  a.ease = 1000;
  camera = EvaluateCamera(*show, 3, 502, false);
  EXPECT_FLOAT_EQ(camera.rotation, float(90 * curve));
}

TEST(CameraPathPointsFor, SegmentsOfSixteenStepsAndKeyPoints) {
  // The segments last 16 and 8 frames, so sixteen samples fall on every frame of the first and
  // twice on most frames of the second.
  std::vector<CameraKey> keys = {Key(0, -5), Key(16, 100), Key(24, 100)};
  keys[0].y = 0;
  keys[1].y = 50;
  keys[2].y = 10;
  const int straight = 3 | kNoCurves;
  CameraPathPoints points = CameraPathPointsFor(keys.data(), 3, straight, 0.5, 10, 20);

  // Two segments with a start point and sixteen steps each make 2 * 17 points. The shared key
  // appears twice, as the end of one segment and the start of the next.
  ASSERT_EQ(points.line.size(), 34u);
  EXPECT_TRUE(points.line[0].startsSegment);
  EXPECT_EQ(points.line[0].x, 10 + int(0.5 * -5));  // truncates toward zero: 8
  EXPECT_EQ(points.line[0].x, 8);
  EXPECT_EQ(points.line[0].y, 20);
  for (int j = 1; j <= 16; ++j) {
    SCOPED_TRACE(j);
    EXPECT_FALSE(points.line[j].startsSegment);
    // t = j on the first segment; the 16th sample sits on the next key.
    const double x = -5 + 105.0 * j / 16;
    const double y = 50.0 * j / 16;
    // The scaled value is truncated before the offset is added; truncating the sum would differ
    // for negative coordinates.
    EXPECT_EQ(points.line[j].x, 10 + int(0.5 * x));
    EXPECT_EQ(points.line[j].y, 20 + int(0.5 * y));
  }
  EXPECT_TRUE(points.line[17].startsSegment);
  EXPECT_EQ(points.line[17].x, 60);
  EXPECT_EQ(points.line[17].y, 45);
  // Second segment: 8 frames, samples at t = 16 + trunc(j * 0.5).
  EXPECT_EQ(points.line[18].y, 45);                               // j = 1: t = 16
  // At time 17 y is 45, half of it is 22.5, truncated to 22, so the point lies at 42.
  EXPECT_EQ(points.line[19].y, 20 + int(0.5 * (50 - 40.0 / 8)));  // j = 2: t = 17
  EXPECT_EQ(points.line[33].y, 25);                               // last key

  ASSERT_EQ(points.keyPoints.size(), 3u);
  EXPECT_EQ(points.keyPoints[0].x, 8);
  EXPECT_EQ(points.keyPoints[1].x, 60);
  EXPECT_EQ(points.keyPoints[2].y, 25);

  // One key makes no segment and so no line, but its key point is still returned.
  points = CameraPathPointsFor(keys.data(), 1, straight, 1, 0, 0);
  EXPECT_TRUE(points.line.empty());
  EXPECT_EQ(points.keyPoints.size(), 1u);
}

}  // namespace
}  // namespace tavisk
