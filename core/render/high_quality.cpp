#include "core/render/high_quality.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/render/render_math.h"
#include "core/render/resample_kernels.h"

namespace tavisk {

using namespace resample_detail;

double KeysCubic(double x) {
  const double a = std::fabs(x);
  if (a < 1) return (1.5 * a - 2.5) * a * a + 1;
  if (a < 2) return ((-0.5 * a + 2.5) * a - 4) * a + 2;
  return 0;
}

namespace {

// The most taps along one direction: the kernel at the largest reduction.
constexpr int kMaxTaps = 4 * 64 + 2;

// The largest kernel scale the per-pixel filter of turned cameras takes;
// beyond it a frame would cost seconds, and the area-averaging resampler
// renders it instead.
constexpr double kMaxGeneralScale = 16;

// Positions this far outside the picture are certainly outside, and their
// whole numbers still fit an int.
constexpr double kFar = 1 << 28;

// Taps of the kernel centred on position `centre` (in source pixels, pixel k
// covering [k, k + 1)) scaled by `scale` >= 1, over indices 0 .. size - 1:
// taps past either end are folded into the end pixel. The weights are
// normalised to sum to 1. Returns the first index; `weights` gets the
// count.
int KernelTaps(double centre, double scale, int size, std::vector<double>& weights) {
  const double c = centre - 0.5;
  const double radius = 2 * scale;
  const int lo = int(std::floor(c - radius)) + 1;
  const int hi = int(std::ceil(c + radius)) - 1;
  const int first = std::clamp(lo, 0, size - 1);
  const int last = std::clamp(hi, 0, size - 1);
  weights.assign(size_t(last - first + 1), 0.0);
  double sum = 0;
  for (int j = lo; j <= hi; ++j) {
    const double w = KeysCubic((j - c) / scale);
    weights[size_t(std::clamp(j, first, last) - first)] += w;
    sum += w;
  }
  if (sum != 0) {
    for (double& w : weights) w /= sum;
  }
  return first;
}

uint8_t ToByte(float v) {
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return uint8_t(int(v + 0.5f));
}

// The vertical pass of one output row: for every byte b in [0, bytes),
// out[b] = sum over k of weights[k] * rows[k][b], summed in order of k.
void VerticalScalar(const uint8_t* const* rows, const float* weights, int count, ptrdiff_t bytes,
                    float* out) {
  for (ptrdiff_t b = 0; b < bytes; ++b) {
    float acc = weights[0] * float(rows[0][b]);
    for (int k = 1; k < count; ++k) acc = acc + weights[k] * float(rows[k][b]);
    out[b] = acc;
  }
}

// Eight bytes as eight floats.
TAVISK_TARGET_AVX2 inline __m256 LoadBytes8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Two groups of four floats, one in each half.
TAVISK_TARGET_AVX2 inline __m256 Halves(__m128 lo, __m128 hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

TAVISK_TARGET_AVX2 void VerticalAvx2(const uint8_t* const* rows, const float* weights, int count,
                                     ptrdiff_t bytes, float* out) {
  ptrdiff_t b = 0;
  for (; b + 8 <= bytes; b += 8) {
    __m256 acc = _mm256_mul_ps(_mm256_set1_ps(weights[0]), LoadBytes8(rows[0] + b));
    for (int k = 1; k < count; ++k)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(weights[k]), LoadBytes8(rows[k] + b)));
    _mm256_storeu_ps(out + b, acc);
  }
  if (b < bytes) {
    const uint8_t* rest[kMaxTaps];
    for (int k = 0; k < count; ++k) rest[k] = rows[k] + b;
    VerticalScalar(rest, weights, count, bytes - b, out + b);
  }
}

// The column table of the separable filter, as the horizontal pass reads it.
struct ColumnTable {
  const int* first;      // per column; -1 outside
  const float* weights;  // per column, `taps` of them
  int taps;
  int firstColumn;  // the buffer's first column
  int T;
  uint32_t outside;
};

// One output pixel from the row of floats: its four floats summed in order
// of the taps. For a 24-bit source the fourth is the next pixel's first
// channel, and alpha is 255.
void HorizontalPixel(const ColumnTable& t, const float* buffer, int i, uint8_t* out) {
  const int first = t.first[i];
  uint8_t* o = out + 4 * i;
  if (first < 0) {
    StoreWord(o, t.outside);
    return;
  }
  const float* w = t.weights + ptrdiff_t(i) * t.taps;
  const float* b = buffer + ptrdiff_t(first - t.firstColumn) * t.T;
  float acc[4];
  for (int c = 0; c < 4; ++c) acc[c] = w[0] * b[c];
  for (int k = 1; k < t.taps; ++k) {
    const float* px = b + k * t.T;
    for (int c = 0; c < 4; ++c) acc[c] = acc[c] + w[k] * px[c];
  }
  for (int c = 0; c < 4; ++c) o[c] = ToByte(acc[c]);
  if (t.T == 3) o[3] = 255;
}

void HorizontalScalar(const ColumnTable& t, const float* buffer, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) HorizontalPixel(t, buffer, i, out);
}

// Two pixels at a time, one in each half of the vector, with the same
// operations per lane as HorizontalPixel.
TAVISK_TARGET_AVX2 void HorizontalAvx2(const ColumnTable& t, const float* buffer, int n,
                                       uint8_t* out) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f),
               half = _mm256_set1_ps(0.5f);
  const uint32_t alpha = t.T == 3 ? 0xFF000000u : 0u;
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const int f0 = t.first[i], f1 = t.first[i + 1];
    if (f0 < 0 || f1 < 0) {
      HorizontalPixel(t, buffer, i, out);
      HorizontalPixel(t, buffer, i + 1, out);
      continue;
    }
    const float* w0 = t.weights + ptrdiff_t(i) * t.taps;
    const float* w1 = w0 + t.taps;
    const float* b0 = buffer + ptrdiff_t(f0 - t.firstColumn) * t.T;
    const float* b1 = buffer + ptrdiff_t(f1 - t.firstColumn) * t.T;
    __m256 acc = _mm256_mul_ps(Halves(_mm_set1_ps(w0[0]), _mm_set1_ps(w1[0])),
                               Halves(_mm_loadu_ps(b0), _mm_loadu_ps(b1)));
    for (int k = 1; k < t.taps; ++k) {
      acc = _mm256_add_ps(
          acc, _mm256_mul_ps(Halves(_mm_set1_ps(w0[k]), _mm_set1_ps(w1[k])),
                             Halves(_mm_loadu_ps(b0 + k * t.T), _mm_loadu_ps(b1 + k * t.T))));
    }
    acc = _mm256_min_ps(_mm256_max_ps(acc, zero), top);
    const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(acc, half));
    const __m256i words = _mm256_packus_epi32(whole, whole);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    StoreWord(out + 4 * i, uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes))) | alpha);
    StoreWord(out + 4 * i + 4,
              uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1))) | alpha);
  }
  for (; i < n; ++i) HorizontalPixel(t, buffer, i, out);
}

}  // namespace

HighQualityRows::HighQualityRows(const CDib& source, CDib* target, const RenderRegion& region,
                                 const RenderPass& pass) {
  if (!CanResample(source, target)) return;
  bits_ = source.Bits();
  stride_ = ptrdiff_t(source.RowBytes());
  target_ = target;
  W_ = source.Width();
  H_ = source.Height();
  T_ = source.BytesPerPixel();
  n_ = target->Width();
  m_ = target->Height();
  simd_ = ResamplerUsesAvx2();
  const double values[] = {region.x0,       region.y0,    region.sw,   region.sh,
                           region.rotation, region.tiltV, region.tiltH};
  for (const double v : values) {
    if (!std::isfinite(v) || std::fabs(v) > kFar) return;
  }
  if (!(region.sw > 0 && region.sh > 0)) return;
  const double scaleX = double(region.sw) / n_;
  scaleY_ = double(region.sh) / m_;
  if (scaleX > kMaxReduction || scaleY_ > kMaxReduction) return;
  const int p = RowCodeUnits(pass.rowCode);
  rowOffset_ = RowCodeIsField(pass.rowCode) ? 0.0 : 0.5 * scaleY_ * p;
  y0_ = region.y0;
  x0_ = region.x0;
  sw_ = region.sw;
  sh_ = region.sh;
  separable_ = region.rotation == 0 && region.tiltV == 0 && region.tiltH == 0;
  if (!separable_) {
    cx_ = x0_ + 0.5 * sw_;
    cy_ = y0_ + 0.5 * sh_;
    const double a = double(region.rotation) * 0.0174532;
    cosA_ = std::cos(a);
    sinA_ = std::sin(a);
    Hk_ = 0.25 * sh_ * double(region.tiltV) / 90;
    Fk_ = 0.25 * sw_ * double(region.tiltH) / 90;
    // The widest step anywhere in the frame: the corners bound it.
    if (std::max(scaleX, scaleY_) *
            (1 + std::fabs(double(region.tiltV)) / 90 + std::fabs(double(region.tiltH)) / 90) >
        kMaxGeneralScale)
      return;
    ready_ = true;
    return;
  }

  // The column table: every column the same number of taps, padded with
  // zero weights, so that the vector loop needs no count per column.
  const double scale = std::max(1.0, scaleX);
  columnTaps_ = std::min(int(std::ceil(4 * scale)) + 1, W_);
  if (columnTaps_ > kMaxTaps) return;
  columnFirst_.assign(size_t(n_), -1);
  columnWeights_.assign(size_t(n_) * size_t(columnTaps_), 0.0f);
  std::vector<double> weights;
  firstColumn_ = W_;
  lastColumn_ = -1;
  for (int i = 0; i < n_; ++i) {
    const double centre = x0_ + (i + 0.5) * scaleX;
    if (!(centre >= 0 && centre < W_)) continue;
    int first = KernelTaps(centre, scale, W_, weights);
    // Pad after the taps, or before them at the right edge.
    const int count = int(weights.size());
    int skip = 0;
    if (first + columnTaps_ > W_) {
      skip = first + columnTaps_ - W_;
      first = W_ - columnTaps_;
    }
    columnFirst_[size_t(i)] = first;
    float* w = &columnWeights_[size_t(i) * size_t(columnTaps_)];
    for (int k = 0; k < count; ++k) w[skip + k] = float(weights[size_t(k)]);
    firstColumn_ = std::min(firstColumn_, first);
    lastColumn_ = std::max(lastColumn_, first + columnTaps_ - 1);
  }
  // One float per byte of the columns read, and room for the fourth float
  // that a 24-bit pixel's vector load reads past its last pixel.
  const int columns = std::max(0, lastColumn_ - firstColumn_ + 1);
  bufferFloats_ = size_t(columns) * size_t(T_) + 8;
  ready_ = true;
}

void HighQualityRows::Render(const RowSpan& rows, float* buffer) const {
  for (int r = rows.first; r < rows.end; r += rows.step) {
    if (separable_) {
      RenderSeparableRow(r, buffer);
    } else {
      RenderGeneralRow(r);
    }
  }
}

void HighQualityRows::RenderSeparableRow(int r, float* buffer) const {
  uint8_t* out = target_->Row(r);
  const uint32_t outside = OutsideWord(T_);
  const double centre = y0_ + (r + 0.5) * scaleY_ + rowOffset_;
  if (!(centre >= 0 && centre < H_) || lastColumn_ < firstColumn_) {
    for (int i = 0; i < n_; ++i) StoreWord(out + 4 * i, outside);
    return;
  }
  std::vector<double> rowWeights;
  const int firstRow = KernelTaps(centre, std::max(1.0, scaleY_), H_, rowWeights);
  const int count = std::min(int(rowWeights.size()), kMaxTaps);
  float weights[kMaxTaps];
  const uint8_t* sources[kMaxTaps];
  const ptrdiff_t left = ptrdiff_t(firstColumn_) * T_;
  for (int k = 0; k < count; ++k) {
    weights[k] = float(rowWeights[size_t(k)]);
    sources[k] = bits_ + ptrdiff_t(firstRow + k) * stride_ + left;
  }
  const ptrdiff_t bytes = ptrdiff_t(lastColumn_ - firstColumn_ + 1) * T_;
  if (simd_) {
    VerticalAvx2(sources, weights, count, bytes, buffer);
  } else {
    VerticalScalar(sources, weights, count, bytes, buffer);
  }
  std::memset(buffer + bytes, 0, 8 * sizeof(float));

  const ColumnTable table{
      columnFirst_.data(), columnWeights_.data(), columnTaps_, firstColumn_, T_, outside};
  if (simd_) {
    HorizontalAvx2(table, buffer, n_, out);
  } else {
    HorizontalScalar(table, buffer, n_, out);
  }
}

void HighQualityRows::RenderGeneralRow(int r) const {
  uint8_t* out = target_->Row(r);
  const uint32_t outside = OutsideWord(T_);
  // The frame's point at (u, v), both 0..1 across it, v from the bottom.
  const auto at = [this](double u, double v, double& X, double& Y) {
    const double xL = x0_ - Fk_ + 2 * Fk_ * v;
    const double wr = sw_ + 2 * Fk_ - 4 * Fk_ * v;
    const double yL = y0_ + Hk_ + v * (sh_ - 2 * Hk_) + rowOffset_;
    const double yR = y0_ - Hk_ + v * (sh_ + 2 * Hk_) + rowOffset_;
    const double px = xL + u * wr, py = yL + u * (yR - yL);
    X = cx_ + cosA_ * (px - cx_) + sinA_ * (py - cy_);
    Y = cy_ - sinA_ * (px - cx_) + cosA_ * (py - cy_);
  };
  const double v = (r + 0.5) / m_;
  std::vector<double> wx, wy;
  for (int i = 0; i < n_; ++i) {
    uint8_t* o = out + 4 * i;
    const double u = (i + 0.5) / n_;
    double X, Y, Xc, Yc, Xr, Yr;
    at(u, v, X, Y);
    if (!(X >= 0 && X < W_ && Y >= 0 && Y < H_)) {
      StoreWord(o, outside);
      continue;
    }
    // The steps to the next pixel along the row and to the next row.
    at(u + 1.0 / n_, v, Xc, Yc);
    at(u, v + 1.0 / m_, Xr, Yr);
    const double step = std::max(std::hypot(Xc - X, Yc - Y), std::hypot(Xr - X, Yr - Y));
    const double scale = std::clamp(step, 1.0, kMaxGeneralScale);
    const int fx = KernelTaps(X, scale, W_, wx);
    const int fy = KernelTaps(Y, scale, H_, wy);
    float acc[4] = {0, 0, 0, 0};
    for (size_t ky = 0; ky < wy.size(); ++ky) {
      const uint8_t* row = bits_ + ptrdiff_t(fy + int(ky)) * stride_ + ptrdiff_t(fx) * T_;
      float line[4] = {0, 0, 0, 0};
      for (size_t kx = 0; kx < wx.size(); ++kx) {
        const float w = float(wx[kx]);
        for (int c = 0; c < T_; ++c)
          line[c] = line[c] + w * float(row[kx * size_t(T_) + size_t(c)]);
      }
      const float w = float(wy[ky]);
      for (int c = 0; c < 4; ++c) acc[c] = acc[c] + w * line[c];
    }
    for (int c = 0; c < 4; ++c) o[c] = ToByte(acc[c]);
    if (T_ == 3) o[3] = 255;
  }
}

bool RenderHighQuality(const CDib& source, CDib* target, const RenderRegion& region,
                       const RenderPass& pass) {
  if (!CanResample(source, target)) return false;
  const HighQualityRows rows(source, target, region, pass);
  if (!rows.Ready()) {
    RenderPass standard = pass;
    standard.quality = 100;
    return RenderStraight(source, target, region, standard);
  }
  std::unique_ptr<float[]> buffer(new (std::nothrow) float[rows.BufferFloats()]);
  if (!buffer) return false;
  rows.Render(RowsFor(pass, target->Height()), buffer.get());
  return true;
}

}  // namespace tavisk
