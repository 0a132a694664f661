#include "core/render/step_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace tavisk {
namespace {

// The rounding error of a + b (Knuth's two-sum): zero when the sum is exact.
double SumError(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return (a - (s - bb)) + (b - bb);
}

// Walks the run one addition of d at a time and one addition of the run's
// step at a time. At every position the run promises the two agree, and the
// position is exactly x + k * step (every addition of the step is exact), so
// that it may be computed in any order.
int64_t CheckRun(double x, double d, int64_t limit = 20000) {
  const StepRun run = ConstantStepRun(x, d);
  const int64_t steps = std::min(run.steps, limit);
  double serial = x, stepped = x;
  for (int64_t k = 1; k <= steps; ++k) {
    serial += d;
    const double error = SumError(stepped, run.step);
    stepped += run.step;
    if (serial != stepped || error != 0) {
      ADD_FAILURE() << "x=" << x << " d=" << d << " differs at step " << k << " of " << run.steps;
      return k;
    }
  }
  return steps;
}

TEST(ConstantStepRun, MatchesRepeatedAdditionOnRandomWalks) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> position(-9000, 9000);
  std::uniform_real_distribution<double> step(-12, 12);
  std::uniform_int_distribution<int> power(-30, 40);
  for (int trial = 0; trial < 4000; ++trial) {
    CheckRun(position(random), step(random));
    // Tiny steps and positions near zero or far from one.
    CheckRun(std::ldexp(position(random), power(random)), std::ldexp(step(random), power(random)));
  }
}

TEST(ConstantStepRun, EdgesOfTheBinadeAndHalfwaySteps) {
  const double u = std::ldexp(1.0, 11 - 52);  // the unit of [2048, 4096)
  struct Case {
    double x, d;
  };
  const Case cases[] = {
      {2048, 1.5},
      {2048, -1.5},
      {4096 - u, u},
      {4096 - 2 * u, u},
      {2048 + u, -u},
      {2048, -0.25 * u},
      {2048, 0.25 * u},
      {3000, 0},
      {2048, 0},
      {4096 - u, 0.4 * u},
      {-2048, 1.5},
      {-4096 + u, -u},
      {3000, 1.5 * u},
      {3000 + u, 1.5 * u},
      {3000, 0.5 * u},
      {3000, -2.5 * u},
      {-3000, 0.5 * u},
      {1e-300, 1e-301},
      {1e300, 1e299},
      {0.5, 0.1},
      {2048 + 3 * u, -0.7 * u},
      {4096 - 3 * u, 0.7 * u},
      {-2048 - 3 * u, 0.7 * u},
      {-0.75, 0.3},
      {2048.5, 2047.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x=" << c.x << " d=" << c.d);
    CheckRun(c.x, c.d);
  }
  // A step of exactly half a unit rounds to even, which depends on the
  // position's last bit: no run.
  EXPECT_EQ(ConstantStepRun(3000, 0.5 * u).steps, 0);
  EXPECT_EQ(ConstantStepRun(3000, -2.5 * u).steps, 0);
  // Steps smaller than half a unit never move the position, inside the
  // binade; at its lower edge a step down lands on the finer grid below.
  EXPECT_EQ(ConstantStepRun(3000, 0.25 * u).steps, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ConstantStepRun(2048, -0.25 * u).steps, 0);
  // An ordinary walk across a picture runs to the edge of the binade.
  const StepRun run = ConstantStepRun(2100.25, 2.5);
  EXPECT_EQ(run.step, 2.5);
  EXPECT_EQ(run.steps, 798);  // 2100.25 + 798 * 2.5 = 4095.25
}

TEST(ConstantStepRun, NothingPromisedForUnusableValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double bad[][2] = {{0, 1}, {nan, 1}, {1, nan}, {inf, 1}, {1, inf}, {1, 1}, {1, -3}};
  for (const auto& c : bad) EXPECT_EQ(ConstantStepRun(c[0], c[1]).steps, 0) << c[0] << " " << c[1];
}

}  // namespace
}  // namespace tavisk
