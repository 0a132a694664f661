#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavisk {

// Truncation toward zero that saturates instead of overflowing: key fields
// come from show files and may hold any float, NaN (which gives 0) included.
inline int SaturatingTrunc(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return int(value);
}

// A 64-bit sum brought back into int's range.
inline int ClampToInt(int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return int(value);
}

}  // namespace tavisk
