#include "core/render/step_run.h"

#include <bit>
#include <cmath>
#include <limits>

namespace tavisk {

namespace {

// 2^e as a double, for e inside the normal range.
double PowerOfTwo(int e) {
  return std::bit_cast<double>(uint64_t(e + 1023) << 52);
}

}  // namespace

StepRun ConstantStepRun(double x, double d) {
  StepRun run;
  // Taken apart by its bits: this runs a few times per rendered row.
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = int(bits >> 52) & 0x7FF;
  // |x| lies in the binade [2^E, 2^(E+1)], whose doubles are the multiples of
  // u = 2^(E-52). Zero, subnormals, infinities and NaN have no such binade;
  // far from 1 the scalings below could leave the normal range. Such
  // positions walk one step at a time.
  const int E = biased - 1023;
  if (E < -900 || E > 900) return run;
  if (!(std::fabs(d) < PowerOfTwo(E))) return run;

  // Everything in units of u: |x| is the integer Xs with 2^52 <= Xs < 2^53
  // (its significand), and d scaled by the power of two 1 / u is exact
  // (a tiny d may lose bits to underflow, but then it is nowhere near half a
  // unit), with |dq| < 2^52.
  const int64_t Xs = int64_t(bits & ((uint64_t(1) << 52) - 1)) | (int64_t(1) << 52);
  const double dq = d * PowerOfTwo(52 - E);
  const int64_t truncated = int64_t(dq);
  const int64_t whole = truncated - (dq < double(truncated) ? 1 : 0);
  // Exact when the difference is representable; otherwise rounding keeps it
  // on the right side of one half or makes it one half, which only gives up
  // the run.
  const double fraction = dq - double(whole);
  // Halfway: the sum would round to the even one of two multiples, which
  // depends on x.
  if (fraction == 0.5) return run;
  const int64_t Q = whole + (fraction > 0.5 ? 1 : 0);

  // Measured away from zero, each step adds Qs to Xs. A step to x_k is taken
  // as one addition of the rounded step while the exact sum x_{k-1} + d,
  // within half a unit of x_k, lies inside the binade; x_k a whole unit
  // inside it is enough.
  const int64_t Qs = x > 0 ? Q : -Q;
  constexpr int64_t kLow = int64_t(1) << 52;
  constexpr int64_t kHigh = int64_t(1) << 53;
  if (Qs == 0) {
    run.steps = Xs >= kLow + 1 && Xs <= kHigh - 1 ? std::numeric_limits<int64_t>::max() : 0;
  } else if (Qs > 0) {
    run.steps = (kHigh - 1 - Xs) / Qs;
  } else {
    run.steps = Xs >= kLow + 1 ? (Xs - kLow - 1) / -Qs : 0;
  }
  run.step = double(Q) * PowerOfTwo(E - 52);
  return run;
}

}  // namespace tavisk
