// The exporter's own camera path evaluation.

#include "exporter/channel_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

}  // namespace
}  // namespace swftest
