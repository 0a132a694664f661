#pragma once

#include <cstdint>

namespace tavisk {

// The resamplers walk along a row by repeated addition: x, x + d, (x + d) + d,
// ... with a rounding after every step, so the k-th position is in general
// not x + k * d and cannot be computed without the k - 1 before it. Inside one
// binade, though, every double is a multiple of the same unit u, and adding d
// to such a multiple rounds to the multiple of u nearest the sum: x plus the
// multiple of u nearest d. There every step adds the same amount, so a run of
// positions can be produced in parallel (k * step, or step by step in vector
// lanes), and each equals what the additions one after the other give.
struct StepRun {
  // What every addition of d adds within the run: d rounded to x's unit.
  double step = 0;
  // How many additions, counted from x, stay in the run: positions x + k *
  // step for k = 1 .. steps equal the repeated additions. 0 when none can be
  // promised (x or d not finite, x zero or at the edge of its binade, d
  // halfway between two multiples of the unit, d as large as x).
  int64_t steps = 0;
};

StepRun ConstantStepRun(double x, double d);

}  // namespace tavisk
