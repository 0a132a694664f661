// The exporter's own camera path evaluation.

#include "exporter/channel_eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/show/camera_path.h"
#include "core/show/show.h"
#include "tests/flash/flash_test_util.h"

namespace swftest {
namespace {

using kerbloom::EvaluateChannelCopy;
using kerbloom::FlashKey;
using kerbloom::kChannelX;

TEST(EvaluateChannelCopy, EaseCurvesWithoutConstantSpeed) {
  const double halfCosine = 1 - (std::cos(double(3.1414f) * 0.5) + 1) / 2;  // u = 0.5, kind 0
  const double slowIn = 1 - std::cos(double(1.5707f) * 0.5);                // kind 1
  struct Case {
    const char* what;
    float ease;  // the first key's own code
    int flags;
    double want;  // at t = 5 of keys 0 -> 100 over 10 frames
  };
  const Case cases[] = {
      // Curves on: the only segment leaves with slope 0 and arrives with the
      // step's slope: 200 u^2 - 100 u^3.
      {"show default, curves", 0, 0,
       200 * halfCosine * halfCosine - 100 * halfCosine * halfCosine * halfCosine},
      {"show default, straight", 0, 16, 100 * halfCosine},
      {"no slows, straight", 0, 19, 50},
      // "In" with speed 50 and No Curves: the speed is not used here.
      {"own code 2051", 2051, 3, 100 * slowIn},
      // An even code keeps the caller's No Curves bit.
      {"own code 1000 under No Curves", 1000, 16, 100 * halfCosine},
      {"own code 4000, curves", 4000, 0, 200 * 0.25 - 100 * 0.125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<FlashKey> keys = {Key(0, 0, 640, 0, 0, 0, c.ease), Key(100, 0, 640, 10)};
    EXPECT_NEAR(EvaluateChannelCopy(2, keys.data(), kChannelX, 5, c.flags), c.want, 1e-9);
  }
}

TEST(EvaluateChannelCopy, SegmentsAndEnds) {
  const std::vector<FlashKey> keys = {Key(0, 0, 640, 0), Key(100, 0, 640, 10),
                                      Key(100, 0, 640, 20)};
  // The equal step after the middle key damps its slope to 1.5.
  EXPECT_DOUBLE_EQ(EvaluateChannelCopy(3, keys.data(), kChannelX, 5, 3), 49.8125);
  EXPECT_DOUBLE_EQ(EvaluateChannelCopy(3, keys.data(), kChannelX, 15, 3), 100.1875);
  EXPECT_DOUBLE_EQ(EvaluateChannelCopy(3, keys.data(), kChannelX, 5, 19), 50);
  EXPECT_DOUBLE_EQ(EvaluateChannelCopy(3, keys.data(), kChannelX, 10, 3), 100);
  // Before the first key and from the last key on: the last key's value.
  const std::vector<FlashKey> falling = {Key(50, 0, 640, 0), Key(10, 0, 640, 10)};
  EXPECT_EQ(EvaluateChannelCopy(2, falling.data(), kChannelX, -1, 0), 10);
  EXPECT_EQ(EvaluateChannelCopy(2, falling.data(), kChannelX, 10, 0), 10);
  EXPECT_EQ(EvaluateChannelCopy(2, falling.data(), kChannelX, 0, 0), 50);
  EXPECT_EQ(EvaluateChannelCopy(1, falling.data(), kChannelX, 7, 0), 50);
}

// The exporter's copy against the program's own evaluation, over random
// paths. Both read the same 56-byte keys.
static_assert(sizeof(tavisk::CameraKey) == sizeof(FlashKey));

struct RandomPath {
  std::vector<tavisk::CameraKey> keys;
  std::vector<FlashKey> flash;

  int Count() const { return int(keys.size()); }
  int32_t FirstTime() const { return keys.front().time; }
  int32_t LastTime() const { return keys.back().time; }
  // Copies the keys into the exporter's records after a change.
  void Sync() {
    flash.resize(keys.size());
    std::memcpy(flash.data(), keys.data(), keys.size() * sizeof(FlashKey));
  }
  double Core(int channel, int t, int flags) const {
    return tavisk::EvaluateChannel(Count(), keys.data(), channel, t, false, flags);
  }
  double Copy(int channel, int t, int flags) const {
    return EvaluateChannelCopy(Count(), flash.data(), channel, t, flags);
  }
  // Largest minus smallest value of the channel over the keys.
  double Range(int channel) const {
    double low = 0, high = 0;
    for (int k = 0; k < Count(); ++k) {
      const double v = tavisk::EvaluateChannel(1, &keys[size_t(k)], channel, 0, false, 0);
      low = k == 0 ? v : std::min(low, v);
      high = k == 0 ? v : std::max(high, v);
    }
    return high - low;
  }
};

// Keys with values that move by large and small steps, stand still, or
// jump (which damps the slopes); times that sometimes repeat. `code`
// gives each key's ease code.
template <typename Code>
RandomPath MakePath(std::mt19937& random, const Code& code) {
  std::uniform_int_distribution<int> countOf(1, 9), gapOf(0, 40), start(-3, 3), pick(0, 9);
  std::uniform_real_distribution<float> value(-5000, 5000), small(-3, 3);
  RandomPath path;
  const int count = pick(random) == 0 ? 64 : countOf(random);
  path.keys.resize(size_t(count));
  int32_t time = start(random);
  for (int k = 0; k < count; ++k) {
    tavisk::CameraKey& key = path.keys[size_t(k)];
    const tavisk::CameraKey* before = k > 0 ? &path.keys[size_t(k) - 1] : nullptr;
    float* fields[] = {&key.x, &key.y, &key.width, &key.rotation};
    for (size_t f = 0; f < 4; ++f) {
      const float previous = before ? *(&before->x + (fields[f] - &key.x)) : value(random);
      switch (pick(random)) {
        case 0:
          *fields[f] = previous;
          break;
        case 1:
        case 2:
          *fields[f] = previous + small(random);
          break;
        case 3:
          *fields[f] = std::trunc(value(random));
          break;
        default:
          *fields[f] = value(random);
          break;
      }
    }
    key.ease = float(code(random));
    key.time = time;
    time += pick(random) == 0 ? 0 : gapOf(random);
  }
  path.Sync();
  return path;
}

constexpr int kChannels[] = {kerbloom::kChannelX, kerbloom::kChannelY, kerbloom::kChannelWidth,
                             kerbloom::kChannelRotation, kerbloom::kChannelEase};

// Every frame from a little before the first key to a little after the last.
template <typename Check>
void ForEachFrame(const RandomPath& path, const Check& check) {
  for (int t = path.FirstTime() - 3; t <= path.LastTime() + 3; ++t) check(t);
}

uint64_t Bits(double v) {
  return std::bit_cast<uint64_t>(v);
}

// Where no ease curve is applied (the "No Slows" kind, the step ease, the
// ends of the path) and the straight-line choice is the same for both, the
// two evaluations must give the same double, bit for bit: segment search,
// slope damping and the cubic are one computation.
TEST(EvaluateChannelCopy, MatchesTheProgramBitForBitWithoutEaseCurves) {
  std::mt19937 random(1515);
  std::uniform_int_distribution<int> showEase(0, 4), speed(0, 49), parity(0, 1), flagsPick(0, 1);
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    const int flags = showEase(random) | (flagsPick(random) ? 16 : 0);
    const bool showEases = (flags & 15) < 3;
    // Codes of the constant-speed kind; 0 (the show's ease) only where
    // the show's ease is no curve either. Under No Curves an even code
    // turns curves back on in the program only, so such keys get odd
    // codes here.
    const auto code = [&](std::mt19937& r) {
      if (!showEases && parity(r) == 0) return 0;
      const int c = 4000 + 2 * speed(r) + parity(r);
      return (flags & 16) ? c | 1 : c;
    };
    const RandomPath path = MakePath(random, code);
    for (const int channel : kChannels) {
      SCOPED_TRACE(testing::Message() << "round " << round << " channel " << channel);
      ForEachFrame(path, [&](int t) {
        ++compared;
        ASSERT_EQ(Bits(path.Copy(channel, t, flags)), Bits(path.Core(channel, t, flags)))
            << "t " << t << ": " << path.Copy(channel, t, flags) << " against "
            << path.Core(channel, t, flags);
      });
    }
  }
  EXPECT_GT(compared, 10000);
}

// The eased kinds: the copy's curves (plain cosines) differ from the
// program's (sines of a quarter turn of 1.5707) by at most 1e-4 of the
// progress; a Hermite segment changes by at most 3.5 times the keys'
// range per unit of progress, so the values stay within 3.5e-4 of the
// range. Choosing the wrong kind or segment would miss by far more.
TEST(EvaluateChannelCopy, EasedSegmentsStayWithinTheCurvesDifference) {
  std::mt19937 random(1818);
  std::uniform_int_distribution<int> showEase(0, 3), kind(0, 3), flagsPick(0, 1);
  double worst = 0;
  for (int round = 0; round < 400; ++round) {
    const int flags = showEase(random) | (flagsPick(random) ? 16 : 0);
    const auto code = [&](std::mt19937& r) {
      // The show's ease, or a key's own kind with no speed. An odd code
      // would add a speed of 1, an even one would turn curves back on
      // under No Curves in the program only: both are left to the next
      // test.
      const int k = kind(r);
      return k == 0 || (flags & 16) ? 0 : 1000 * k;
    };
    const RandomPath path = MakePath(random, code);
    for (const int channel : kChannels) {
      if (channel == kerbloom::kChannelEase) continue;
      const double tolerance = 3.5e-4 * path.Range(channel) + 1e-9;
      SCOPED_TRACE(testing::Message() << "round " << round << " channel " << channel);
      ForEachFrame(path, [&](int t) {
        const double difference =
            std::fabs(path.Copy(channel, t, flags) - path.Core(channel, t, flags));
        worst = std::max(worst, difference / (tolerance));
        ASSERT_LE(difference, tolerance) << "t " << t;
      });
    }
  }
  // The curves do differ: some frame comes near the bound.
  EXPECT_GT(worst, 0.05);
}

// The two ways the copy departs from the program's evaluation.
TEST(EvaluateChannelCopy, IgnoresEaseSpeedAndKeepsTheCallersNoCurves) {
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> kind(0, 2), speed(1, 49), parity(0, 1), showEase(0, 3);
  int speedChanges = 0, curveChanges = 0;
  for (int round = 0; round < 300; ++round) {
    // 1. A key's ease speed: the copy gives the same bits with the speed
    // as without it, where the program runs part of the segment at
    // constant speed.
    const int flags = showEase(random) | (parity(random) ? 16 : 0);
    const auto eased = [&](std::mt19937& r) {
      return 1000 * (kind(r) + 1) + 2 * speed(r) + parity(r);
    };
    RandomPath path = MakePath(random, eased);
    RandomPath slow = path;
    for (tavisk::CameraKey& key : slow.keys)
      key.ease = float(1000 * int(key.ease / 1000) + (int(key.ease) % 2));
    slow.Sync();
    ForEachFrame(path, [&](int t) {
      SCOPED_TRACE(testing::Message() << "round " << round << " t " << t);
      ASSERT_EQ(Bits(path.Copy(kerbloom::kChannelX, t, flags)),
                Bits(slow.Copy(kerbloom::kChannelX, t, flags)));
      if (path.Core(kerbloom::kChannelX, t, flags) != slow.Core(kerbloom::kChannelX, t, flags))
        ++speedChanges;
    });

    // 2. An even code under the caller's No Curves: the copy stays on the
    // straight line, which is the program's result for the odd code;
    // the program itself takes the curve, as without No Curves.
    const auto even = [](std::mt19937&) { return 4000; };
    RandomPath curved = MakePath(random, even);
    RandomPath straight = curved;
    for (tavisk::CameraKey& key : straight.keys) key.ease = 4001;
    straight.Sync();
    const int noCurves = 3 | 16;
    ForEachFrame(curved, [&](int t) {
      SCOPED_TRACE(testing::Message() << "round " << round << " t " << t);
      ASSERT_EQ(Bits(curved.Copy(kerbloom::kChannelX, t, noCurves)),
                Bits(straight.Core(kerbloom::kChannelX, t, noCurves)));
      ASSERT_EQ(Bits(curved.Core(kerbloom::kChannelX, t, noCurves)),
                Bits(curved.Core(kerbloom::kChannelX, t, 3)));
      if (curved.Core(kerbloom::kChannelX, t, noCurves) !=
          curved.Copy(kerbloom::kChannelX, t, noCurves))
        ++curveChanges;
    });
  }
  // The cases do reach the differences.
  EXPECT_GT(speedChanges, 100);
  EXPECT_GT(curveChanges, 100);
}

}  // namespace
}  // namespace swftest
