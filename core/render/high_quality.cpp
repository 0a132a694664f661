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
constexpr int kMaxTaps = 4 * 64 + 4;

// The largest kernel scale the per-pixel filter of turned cameras takes;
// beyond it a frame would cost seconds, and the area-averaging resampler
// renders it instead.
constexpr double kMaxGeneralScale = 16;

// Positions this far outside the picture are certainly outside, and their
// whole numbers still fit an int.
constexpr double kFar = 1 << 28;

// Taps of the kernel centred on position `centre` (in pixels of a picture
// `size` pixels long, pixel k covering [k, k + 1)) scaled by `scale` >= 1:
// taps past either end are folded into the end pixel. With `sharpen` s not
// 0 the kernel is convolved with (-s, 1 + 2s, -s) and reaches a pixel
// further each way. The weights are normalised to sum to 1 and go to
// `weights` (room for kMaxTaps); returns the first index, and the count in
// `count`.
int KernelTaps(double centre, double scale, double sharpen, int size, double* weights, int& count) {
  const double c = centre - 0.5;
  const double radius = 2 * scale;
  const int reach = sharpen != 0 ? 1 : 0;
  const int lo = int(std::floor(c - radius)) + 1 - reach;
  const int hi = std::min(int(std::ceil(c + radius)) - 1 + reach, lo + kMaxTaps - 1);
  const int first = std::clamp(lo, 0, size - 1);
  const int last = std::clamp(hi, 0, size - 1);
  count = last - first + 1;
  std::fill(weights, weights + count, 0.0);
  double sum = 0;
  for (int j = lo; j <= hi; ++j) {
    double w = KeysCubic((j - c) / scale);
    if (reach != 0) {
      w = (1 + 2 * sharpen) * w -
          sharpen * (KeysCubic((j - 1 - c) / scale) + KeysCubic((j + 1 - c) / scale));
    }
    weights[std::clamp(j, first, last) - first] += w;
    sum += w;
  }
  if (sum != 0) {
    for (int k = 0; k < count; ++k) weights[k] /= sum;
  }
  return first;
}

// A level is read only where it leaves a reduction of at least this much,
// so between 1.5 and 3 (less only on level 0, more past the last level).
// From 1 up, the detail just below the output's half rate would lie at the
// level's own half rate, where its 2 x filter has taken away half of it and
// let aliases in: a patch of fine stripes then beats differently from the
// exact resampling (PSNR 40 dB against 55 on the standard move).
constexpr double kLeastLevelReduction = 1.5;

// The level of a pyramid with `levels` levels for `reduction`.
int LevelFor(double reduction, int levels) {
  int k = 0;
  while (k + 1 < levels && reduction >= kLeastLevelReduction * double(1 << (k + 1))) ++k;
  return k;
}

// The levels' halvings soften what is left just below the output's half
// rate, the more so the smaller the reduction still to do; the kernel read
// from a level makes up for it with a slight sharpening, (-s, 1 + 2s, -s)
// across the level's pixels, s falling from 0.03 at the least remaining
// reduction to 0 at twice it. (Tuned on the standard move to a detail
// ratio of 1.00 against the exact resampling.)
double SharpenFor(int level, double remaining) {
  constexpr double kMostSharpen = 0.03;
  if (level == 0) return 0;
  return std::max(0.0, kMostSharpen * (2 - remaining / kLeastLevelReduction));
}

uint8_t ToByte(float v) {
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return uint8_t(int(v + 0.5f));
}

// The vertical pass works in integers: weights with kWeightBits fraction
// bits that sum to exactly 1 << kWeightBits (so a flat picture stays flat),
// and the sums, exact in int32 and below 2^24, as floats. The horizontal
// weights carry the 2^-kWeightBits back.
constexpr int kWeightBits = 14;

// The kernels that use fused multiply-adds; the portable twins use std::fma,
// which rounds the same.
#define TAVISK_TARGET_AVX2_FMA __attribute__((target("avx2,fma")))

// The vertical pass of one output row: for every byte b in [0, bytes),
// out[b] = sum over k of weights[k] * rows[k][b].
void VerticalScalar(const uint8_t* const* rows, const int16_t* weights, int count, ptrdiff_t bytes,
                    float* out) {
  for (ptrdiff_t b = 0; b < bytes; ++b) {
    int32_t acc = 0;
    for (int k = 0; k < count; ++k) acc += int32_t(weights[k]) * int32_t(rows[k][b]);
    out[b] = float(acc);
  }
}

// Sixteen bytes of two rows, as the two weighted pairs' sums: bytes 0-3
// and 8-11 in `low`, 4-7 and 12-15 in `high`.
TAVISK_TARGET_AVX2_FMA inline void AddPair(const uint8_t* a, const uint8_t* b, __m256i weights,
                                           __m256i& low, __m256i& high) {
  const __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
  const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), weights));
  high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), weights));
}

// Sixteen sums back in byte order, as floats.
TAVISK_TARGET_AVX2_FMA inline void StoreSums(__m256i low, __m256i high, float* out) {
  _mm256_storeu_ps(out, _mm256_cvtepi32_ps(_mm256_permute2x128_si256(low, high, 0x20)));
  _mm256_storeu_ps(out + 8, _mm256_cvtepi32_ps(_mm256_permute2x128_si256(low, high, 0x31)));
}

// Two rows per multiply-add (an odd last row paired with itself at weight
// 0), 32 bytes at a time.
TAVISK_TARGET_AVX2_FMA void VerticalAvx2(const uint8_t* const* rows, const int16_t* weights,
                                         int count, ptrdiff_t bytes, float* out) {
  __m256i pairs[(kMaxTaps + 1) / 2];
  const uint8_t* second[(kMaxTaps + 1) / 2];
  const int pairCount = (count + 1) / 2;
  for (int k = 0; k < pairCount; ++k) {
    const bool alone = 2 * k + 1 >= count;
    const uint16_t a = uint16_t(weights[2 * k]);
    const uint16_t b = alone ? 0 : uint16_t(weights[2 * k + 1]);
    pairs[k] = _mm256_set1_epi32(int32_t(uint32_t(a) | uint32_t(b) << 16));
    second[k] = alone ? rows[2 * k] : rows[2 * k + 1];
  }
  ptrdiff_t b = 0;
  for (; b + 32 <= bytes; b += 32) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (int k = 0; k < pairCount; ++k) {
      AddPair(rows[2 * k] + b, second[k] + b, pairs[k], s0, s1);
      AddPair(rows[2 * k] + b + 16, second[k] + b + 16, pairs[k], s2, s3);
    }
    StoreSums(s0, s1, out + b);
    StoreSums(s2, s3, out + b + 16);
  }
  for (; b + 16 <= bytes; b += 16) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0;
    for (int k = 0; k < pairCount; ++k) AddPair(rows[2 * k] + b, second[k] + b, pairs[k], s0, s1);
    StoreSums(s0, s1, out + b);
  }
  if (b < bytes) {
    const uint8_t* rest[kMaxTaps];
    for (int k = 0; k < count; ++k) rest[k] = rows[k] + b;
    VerticalScalar(rest, weights, count, bytes - b, out + b);
  }
}

// Two groups of four floats, one in each half.
TAVISK_TARGET_AVX2_FMA inline __m256 Halves(__m128 lo, __m128 hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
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
    for (int c = 0; c < 4; ++c) acc[c] = std::fma(w[k], px[c], acc[c]);
  }
  for (int c = 0; c < 4; ++c) o[c] = ToByte(acc[c]);
  if (t.T == 3) o[3] = 255;
}

void HorizontalScalar(const ColumnTable& t, const float* buffer, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) HorizontalPixel(t, buffer, i, out);
}

// Two pixels, one in each half of a vector: their tap k added to `acc`
// (the first tap multiplied alone).
TAVISK_TARGET_AVX2_FMA inline __m256 PairTerm(const float* w0, const float* w1, const float* b0,
                                              const float* b1, int k, int T) {
  return _mm256_mul_ps(Halves(_mm_set1_ps(w0[k]), _mm_set1_ps(w1[k])),
                       Halves(_mm_loadu_ps(b0 + k * T), _mm_loadu_ps(b1 + k * T)));
}
TAVISK_TARGET_AVX2_FMA inline __m256 PairAdd(__m256 acc, const float* w0, const float* w1,
                                             const float* b0, const float* b1, int k, int T) {
  return _mm256_fmadd_ps(Halves(_mm_set1_ps(w0[k]), _mm_set1_ps(w1[k])),
                         Halves(_mm_loadu_ps(b0 + k * T), _mm_loadu_ps(b1 + k * T)), acc);
}

// The two pixels' bytes from their sums, as HorizontalPixel rounds them.
TAVISK_TARGET_AVX2_FMA inline void StorePair(__m256 acc, uint32_t alpha, uint8_t* o) {
  acc = _mm256_min_ps(_mm256_max_ps(acc, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(acc, _mm256_set1_ps(0.5f)));
  const __m256i words = _mm256_packus_epi32(whole, whole);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  StoreWord(o, uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes))) | alpha);
  StoreWord(o + 4, uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1))) | alpha);
}

// Eight pixels at a time, as four pairs whose sums run side by side; each
// lane does what HorizontalPixel does, in the same order.
TAVISK_TARGET_AVX2_FMA void HorizontalAvx2(const ColumnTable& t, const float* buffer, int n,
                                           uint8_t* out) {
  const uint32_t alpha = t.T == 3 ? 0xFF000000u : 0u;
  const int T = t.T;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const float* w[8];
    const float* b[8];
    bool inside = true;
    for (int q = 0; q < 8; ++q) {
      const int f = t.first[i + q];
      inside = inside && f >= 0;
      w[q] = t.weights + ptrdiff_t(i + q) * t.taps;
      b[q] = f >= 0 ? buffer + ptrdiff_t(f - t.firstColumn) * T : buffer;
    }
    if (!inside) {
      for (int q = 0; q < 8; ++q) HorizontalPixel(t, buffer, i + q, out);
      continue;
    }
    __m256 a0 = PairTerm(w[0], w[1], b[0], b[1], 0, T);
    __m256 a1 = PairTerm(w[2], w[3], b[2], b[3], 0, T);
    __m256 a2 = PairTerm(w[4], w[5], b[4], b[5], 0, T);
    __m256 a3 = PairTerm(w[6], w[7], b[6], b[7], 0, T);
    for (int k = 1; k < t.taps; ++k) {
      a0 = PairAdd(a0, w[0], w[1], b[0], b[1], k, T);
      a1 = PairAdd(a1, w[2], w[3], b[2], b[3], k, T);
      a2 = PairAdd(a2, w[4], w[5], b[4], b[5], k, T);
      a3 = PairAdd(a3, w[6], w[7], b[6], b[7], k, T);
    }
    uint8_t* o = out + 4 * i;
    StorePair(a0, alpha, o);
    StorePair(a1, alpha, o + 8);
    StorePair(a2, alpha, o + 16);
    StorePair(a3, alpha, o + 24);
  }
  for (; i < n; ++i) HorizontalPixel(t, buffer, i, out);
}

}  // namespace

HighQualityRows::HighQualityRows(const CDib& source, CDib* target, const RenderRegion& region,
                                 const RenderPass& pass, const PicturePyramid* pyramid) {
  if (!CanResample(source, target)) return;
  target_ = target;
  W_ = source.Width();
  H_ = source.Height();
  T_ = source.BytesPerPixel();
  n_ = target->Width();
  m_ = target->Height();
  simd_ = ResamplerUsesAvx2() && __builtin_cpu_supports("fma");
  views_[0] = {source.Bits(), ptrdiff_t(source.RowBytes()), W_, H_};
  if (pyramid && pyramid->BuiltFrom(source)) {
    levels_ = pyramid->Levels();
    for (int k = 1; k < levels_; ++k) {
      const CDib& level = pyramid->Level(k);
      views_[k] = {level.Bits(), ptrdiff_t(level.RowBytes()), level.Width(), level.Height()};
    }
  }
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
    // The widest step anywhere in the frame (the corners bound it), left
    // after the last level.
    const double widest = std::max(scaleX, scaleY_) * (1 + std::fabs(double(region.tiltV)) / 90 +
                                                       std::fabs(double(region.tiltH)) / 90);
    if (widest / double(1 << (levels_ - 1)) > kMaxGeneralScale) return;
    ready_ = true;
    return;
  }

  // The level: the smaller reduction decides, so that neither direction
  // reads a level blurrier than the output.
  level_ = LevelFor(std::min(scaleX, scaleY_), levels_);
  const View& view = views_[level_];
  const double unit = double(1 << level_);

  // The column table: every column the same number of taps, padded with
  // zero weights, so that the vector loop needs no count per column.
  const double scale = std::max(1.0, scaleX / unit);
  const double sharpen = SharpenFor(level_, scale);
  columnTaps_ = std::min(int(std::ceil(4 * scale)) + 1 + (sharpen != 0 ? 2 : 0), view.width);
  if (columnTaps_ > kMaxTaps) return;
  columnFirst_.assign(size_t(n_), -1);
  columnWeights_.assign(size_t(n_) * size_t(columnTaps_), 0.0f);
  double weights[kMaxTaps];
  firstColumn_ = view.width;
  lastColumn_ = -1;
  for (int i = 0; i < n_; ++i) {
    const double centre = x0_ + (i + 0.5) * scaleX;
    if (!(centre >= 0 && centre < W_)) continue;
    int count = 0;
    int first = KernelTaps(centre / unit, scale, sharpen, view.width, weights, count);
    // Pad after the taps, or before them at the right edge.
    int skip = 0;
    if (first + columnTaps_ > view.width) {
      skip = first + columnTaps_ - view.width;
      first = view.width - columnTaps_;
    }
    columnFirst_[size_t(i)] = first;
    float* w = &columnWeights_[size_t(i) * size_t(columnTaps_)];
    for (int k = 0; k < count; ++k) w[skip + k] = float(weights[k] / (1 << kWeightBits));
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
  const View& view = views_[level_];
  const double unit = double(1 << level_);
  double rowWeights[kMaxTaps];
  int count = 0;
  const double scale = std::max(1.0, scaleY_ / unit);
  const int firstRow =
      KernelTaps(centre / unit, scale, SharpenFor(level_, scale), view.height, rowWeights, count);
  int16_t weights[kMaxTaps];
  const uint8_t* sources[kMaxTaps];
  const ptrdiff_t left = ptrdiff_t(firstColumn_) * T_;
  int sum = 0, largest = 0;
  for (int k = 0; k < count; ++k) {
    weights[k] = int16_t(std::lround(rowWeights[k] * (1 << kWeightBits)));
    sum += weights[k];
    if (weights[k] > weights[largest]) largest = k;
    sources[k] = view.bits + ptrdiff_t(firstRow + k) * view.stride + left;
  }
  weights[largest] = int16_t(weights[largest] + (1 << kWeightBits) - sum);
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
  double wx[kMaxTaps], wy[kMaxTaps];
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
    const int level = LevelFor(step, levels_);
    const View& view = views_[level];
    const double unit = double(1 << level);
    const double scale = std::clamp(step / unit, 1.0, kMaxGeneralScale);
    int countX = 0, countY = 0;
    const double sharpen = SharpenFor(level, scale);
    const int fx = KernelTaps(X / unit, scale, sharpen, view.width, wx, countX);
    const int fy = KernelTaps(Y / unit, scale, sharpen, view.height, wy, countY);
    float acc[4] = {0, 0, 0, 0};
    for (int ky = 0; ky < countY; ++ky) {
      const uint8_t* row = view.bits + ptrdiff_t(fy + ky) * view.stride + ptrdiff_t(fx) * T_;
      float line[4] = {0, 0, 0, 0};
      for (int kx = 0; kx < countX; ++kx) {
        const float w = float(wx[kx]);
        const uint8_t* px = row + kx * T_;
        for (int c = 0; c < T_; ++c) line[c] = line[c] + w * float(px[c]);
      }
      const float w = float(wy[ky]);
      for (int c = 0; c < 4; ++c) acc[c] = acc[c] + w * line[c];
    }
    for (int c = 0; c < 4; ++c) o[c] = ToByte(acc[c]);
    if (T_ == 3) o[3] = 255;
  }
}

bool RenderHighQuality(const CDib& source, CDib* target, const RenderRegion& region,
                       const RenderPass& pass, const PicturePyramid* pyramid) {
  if (!CanResample(source, target)) return false;
  const HighQualityRows rows(source, target, region, pass, pyramid);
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
