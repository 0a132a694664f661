/*
 * Computes, one target pixel at a time, the bytes that the fast resamplers have to reproduce. Both
 * functions turn the region into source coordinates, take their target rows from RowsFor and write
 * four bytes per pixel, leaving rows outside the pass untouched. The rotating one walks a slanted
 * line through the source and blends four taps. The straight one averages a box in two passes,
 * first down the columns into a one-row buffer, then along that buffer. The order and rounding of
 * the arithmetic are part of the result, so regrouping an expression can change output bytes.
 */
#include "core/render/render_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/render/render_math.h"

namespace tavisk {

namespace {

void WriteOutside(uint8_t* o, bool sourceHasAlpha) {
  o[0] = o[1] = o[2] = kOutsideGrey;
  o[3] = sourceHasAlpha ? 0 : 255;
}

}  // namespace

bool RenderRotatedReference(const CDib& source, CDib* target, const RenderRegion& region,
                            const RenderPass& pass) {
  if (!CanResample(source, target)) return false;
  const int W = source.Width(), H = source.Height();
  const int t = source.BytesPerPixel();
  const bool hasAlpha = t == 4;
  const int n = target->Width(), m = target->Height();
  const bool field = RowCodeIsField(pass.rowCode);
  const int p = RowCodeUnits(pass.rowCode);

  const double x0 = region.x0, y0 = region.y0, sw = region.sw, sh = region.sh;
  // Shifts the sample by p half-steps of a target row; with sh 200, m 100 and p 1 that is one
  // source row. Field passes get no shift because their row code selects the starting row in
  // RowsFor instead.
  const double rowOffset = field ? 0.0 : 0.5 * (sh / m) * p;
  const double cx = x0 + 0.5 * sw, cy = y0 + 0.5 * sh;
  const double a = double(region.rotation) * 0.0174532;
  const double cosA = std::cos(a), sinA = std::sin(a);
  // Tilt turns the region into a trapezoid. With sw 360 and tiltH 90, Fk is 90, so row 0 spans 540
  // source pixels and the span shrinks towards 180 at row m. Hk likewise makes the left edge
  // shorter and the right edge longer.
  const double Hk = 0.25 * sh * double(region.tiltV) / 90;
  const double Fk = 0.25 * sw * double(region.tiltH) / 90;
  const double kx = 2 * Fk / m;

  const RowSpan rows = RowsFor(pass, m);
  for (int r = rows.first; r < rows.end; r += rows.step) {
    const double xL = x0 - Fk + kx * r;
    const double yL = y0 + Hk + r * (sh - 2 * Hk) / m + rowOffset;
    const double wr = sw + 2 * Fk - 2 * kx * r;
    const double xR = xL + wr;
    const double yR = y0 - Hk + r * (sh + 2 * Hk) / m + rowOffset;
    // Only the two row ends are rotated about the region's centre; the pixels between are evenly
    // spaced on the line joining them.
    const double xLr = cx + cosA * (xL - cx) + sinA * (yL - cy);
    const double yLr = cy - sinA * (xL - cx) + cosA * (yL - cy);
    const double xRr = cx + cosA * (xR - cx) + sinA * (yR - cy);
    const double yRr = cy - sinA * (xR - cx) + cosA * (yR - cy);
    const double dx = (xRr - xLr) / n, dy = (yRr - yLr) / n;
    // Tap distance is half the source step, cut to a whole number and at least 1: a row of 4000
    // source pixels drawn into 500 gives 4.
    const double ab = std::max(1.0, std::fabs(std::trunc(0.5 * wr / n)));
    const double ak = std::max(1.0, std::fabs(std::trunc(0.5 * (sh - 2 * Hk) / m)));

    uint8_t* out = target->Row(r);
    double x = xLr, y = yLr;
    // The position is built by repeated addition; xLr + i * dx would round differently and no
    // longer match the fast samplers.
    for (int i = 0; i < n; ++i, x += dx, y += dy) {
      uint8_t* o = out + 4 * i;
      // Written so that a NaN position counts as outside.
      const bool inside = x >= ab && y >= ak && x <= W - ab - 1 && y <= H - ak - 1;
      if (!inside) {
        WriteOutside(o, hasAlpha);
        continue;
      }
      const int ix = int(x), iy = int(y);
      const uint8_t* p00 = source.Row(iy) + ptrdiff_t(ix) * t;
      if (pass.quality < 50) {
        o[0] = p00[0];
        o[1] = p00[1];
        o[2] = p00[2];
        o[3] = hasAlpha ? p00[3] : 255;
        continue;
      }
      const int abi = int(ab), aki = int(ak);
      const uint8_t* p10 = p00 + ptrdiff_t(abi) * t;
      const uint8_t* p01 = source.Row(iy + aki) + ptrdiff_t(ix) * t;
      const uint8_t* p11 = p01 + ptrdiff_t(abi) * t;
      const double fx = x - ix, fy = y - iy;
      // Taps 10 and 20 above, 30 and 40 below, with fx 0.5 and fy 0.25, give 15 and 35, then 20.
      // The result is truncated, not rounded.
      for (int c = 0; c < t; ++c) {
        const double top = p00[c] + fx * (p10[c] - p00[c]);
        const double bottom = p01[c] + fx * (p11[c] - p01[c]);
        o[c] = uint8_t(int(top + fy * (bottom - top)));
      }
      if (!hasAlpha) o[3] = 255;
    }
  }
  return true;
}

bool RenderStraightReference(const CDib& source, CDib* target, const RenderRegion& region,
                             const RenderPass& pass) {
  if (source.RotationFlag()) return RenderRotatedReference(source, target, region, pass);
  if (!CanResample(source, target)) return false;
  const int W = source.Width(), H = source.Height();
  const int t = source.BytesPerPixel();
  const bool hasAlpha = t == 4;
  const int n = target->Width(), m = target->Height();
  const bool field = RowCodeIsField(pass.rowCode);
  const int p = RowCodeUnits(pass.rowCode);

  const double x0 = region.x0, y0 = region.y0, sw = region.sw, sh = region.sh;
  const double rowOffset = field ? 0.0 : 0.5 * (sh / m) * p;
  const double Y = sw / n, Z = sh / m;

  // Source columns filtered vertically: c0 .. c1 - 1. Column c1 == W, the
  // one past the right edge that the last box can reach, repeats column W - 1.
  const int c0 = std::max(0, TruncToInt(x0));
  const int c1 = std::min(W, TruncToInt(x0 + sw + 16));
  // Highest buffer column the horizontal pass may read.
  const int lastColumn = c1 == W ? W : c1 - 1;
  std::vector<uint8_t> buffer(size_t(W + 1) * t + 8, 0);

  const RowSpan rows = RowsFor(pass, m);
  for (int r = rows.first; r < rows.end; r += rows.step) {
    uint8_t* out = target->Row(r);
    const double L = y0 + r * Z + rowOffset;
    const int M = TruncToInt(L);
    const double T = L + Z;
    // 64 bits: far outside the picture these saturated values would
    // overflow an int.
    const int64_t rc = int64_t(TruncToInt(T)) - M;
    // Weights are in 1/256 of a source row. For L 2.5 and Z 2.25, T is 4.75: row 2 weighs 128, row
    // 3 256 and row 4 192, in total 576. When rc is 0 both weights fall on row M.
    const int64_t wTop = TruncToInt((1 - (L - M)) * 256);
    int64_t wBot = TruncToInt((T - TruncToInt(T)) * 256);
    int64_t rowTotal = wTop + wBot + 256 * std::max<int64_t>(rc - 1, 0);
    // A box that ends just past a row boundary after starting just before it
    // gets no weight at all; it then takes the row it lies on.
    if (rowTotal == 0 && rc == 1) {
      wBot = 256;
      rowTotal = 256;
    }
    // rc and the weights can only be negative for a region of negative
    // height; such rows are outside rather than read out of bounds.
    const bool inside = M >= 0 && rc >= 0 && M < H - rc - 1 && TruncToInt(x0) < W &&
                        (pass.quality <= 50 || (wTop >= 0 && wBot >= 0 && rowTotal > 0));
    if (!inside) {
      for (int i = 0; i < n; ++i) WriteOutside(out + 4 * i, hasAlpha);
      continue;
    }
    if (pass.quality <= 50) {
      const uint8_t* src = source.Row(M);
      for (int i = 0; i < n; ++i) {
        const double x = x0 + i * Y;
        uint8_t* o = out + 4 * i;
        if (!(x >= 0 && x < W)) {
          WriteOutside(o, hasAlpha);
          continue;
        }
        const uint8_t* s = src + ptrdiff_t(int(x)) * t;
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = hasAlpha ? s[3] : 255;
      }
      continue;
    }

    // Fixed-point reciprocal, rounded down, so an average cannot exceed 255. A total of 576 gives
    // 1820, and a uniform 200 comes out as 199.
    const int64_t rowRecip = (int64_t(1) << 20) / rowTotal;
    for (int col = c0; col < c1; ++col) {
      for (int c = 0; c < t; ++c) {
        const ptrdiff_t at = ptrdiff_t(col) * t + c;
        int64_t sum = wTop * source.Row(M)[at];
        for (int k = 1; k <= rc - 1; ++k) sum += 256 * int64_t(source.Row(M + k)[at]);
        sum += wBot * source.Row(int(M + rc))[at];
        buffer[size_t(at)] = uint8_t((sum * rowRecip) >> 20);
      }
    }
    if (c1 == W && c1 > c0) {
      for (int c = 0; c < t; ++c) buffer[size_t(W) * t + c] = buffer[size_t(W - 1) * t + c];
    }

    for (int i = 0; i < n; ++i) {
      uint8_t* o = out + 4 * i;
      const double B = x0 + i * Y;
      const double G = B + Y;
      const int F = TruncToInt(B), K = TruncToInt(G);
      const int wF = TruncToInt(256 * (1 - (B - F)));
      const int wK = TruncToInt(256 * (G - K));
      // Here column K counts in full and wK goes to column K + 1, unlike the vertical pass. B 2.5
      // and G 4.75 give 128 + 2 * 256 + 192 = 832.
      const int64_t total = 256 * (int64_t(K) - F) + wF + wK;
      // The first two tests are the rule for columns off the picture; the
      // rest keep a box of negative width or outside the filtered columns
      // from reading what the vertical pass did not write.
      const bool outside = F < 0 || K >= W || F < c0 || K + 1 > lastColumn || K < F || wF < 0 ||
                           wK < 0 || total <= 0;
      if (outside) {
        WriteOutside(o, hasAlpha);
        continue;
      }
      const int64_t recip = (int64_t(1) << 20) / total;
      for (int c = 0; c < t; ++c) {
        int64_t sum = int64_t(wF) * buffer[size_t(F) * t + c];
        for (int k = F + 1; k <= K; ++k) sum += 256 * int64_t(buffer[size_t(k) * t + c]);
        sum += int64_t(wK) * buffer[size_t(K + 1) * t + c];
        o[c] = uint8_t((sum * recip) >> 20);
      }
      if (!hasAlpha) o[3] = 255;
    }
  }
  return true;
}

}  // namespace tavisk
