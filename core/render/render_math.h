#pragma once

#include <cstdint>

#include "core/image/dib.h"

namespace tavisk {

// Truncation toward zero, saturated to +-2^30 so that a value far outside any
// picture (a hostile camera, an infinity) stays far outside instead of being
// undefined; NaN gives the low end. Exact for every value a picture can use.
inline int TruncToInt(double v) {
  constexpr double kLimit = 1073741824.0;
  if (v >= kLimit) return 1 << 30;
  if (v > -kLimit) return int(v);
  return -(1 << 30);
}

// Source and target checks shared by the resamplers: a 24- or 32-bit source
// with an image, a 32-bit target with an image.
inline bool CanResample(const CDib& source, const CDib* target) {
  if (!target || !target->HasImage() || target->BitsPerPixel() != 32) return false;
  if (!source.HasImage()) return false;
  return source.BitsPerPixel() == 24 || source.BitsPerPixel() == 32;
}

// Units digit of a row code (0..9) and whether its tens digit asks for one
// field only.
inline int RowCodeUnits(int rowCode) {
  return rowCode >= 0 ? rowCode % 10 : 0;
}
inline bool RowCodeIsField(int rowCode) {
  return rowCode >= 0 && (rowCode / 10) % 10 == 1;
}

}  // namespace tavisk
