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
constexpr int kMaxPairs = (kMaxTaps + 1) / 2;

// The vertical taps two rows at a time: each pair's weights as one word
// (first | second << 16) and its second row, an odd last row paired with
// itself at weight 0. Returns the number of pairs.
int PairRows(const uint8_t* const* rows, const int16_t* weights, int count, int32_t* packed,
             const uint8_t** second) {
  const int pairCount = (count + 1) / 2;
  for (int k = 0; k < pairCount; ++k) {
    const bool alone = 2 * k + 1 >= count;
    const uint16_t a = uint16_t(weights[2 * k]);
    const uint16_t b = alone ? 0 : uint16_t(weights[2 * k + 1]);
    packed[k] = int32_t(uint32_t(a) | uint32_t(b) << 16);
    second[k] = alone ? rows[2 * k] : rows[2 * k + 1];
  }
  return pairCount;
}

// The largest kernel scale the per-pixel filter of turned cameras takes;
// beyond it a frame would cost seconds, and the area-averaging resampler
// renders it instead.
constexpr double kMaxGeneralScale = 16;

// Positions this far outside the picture are certainly outside, and their
// whole numbers still fit an int.
constexpr double kFar = 1 << 28;

// The most taps KernelTaps gives at `scale`: the kernel is 0 from 2 scale
// out, so it covers at most floor(4 scale) + 1 pixels, and the sharpening
// one more on either side.
int MostTaps(double scale, double sharpen) {
  return std::min(int(std::floor(4 * scale)) + 1 + (sharpen != 0 ? 2 : 0), kMaxTaps);
}

// Taps of the kernel centred on position `centre` (in pixels of a picture
// `size` pixels long, pixel k covering [k, k + 1)) scaled by `scale` >= 1:
// taps past either end are folded into the end pixel. With `sharpen` s not
// 0 the kernel is convolved with (-s, 1 + 2s, -s) and reaches a pixel
// further each way. The weights are normalised to sum to 1 and go to
// `weights` (room for MostTaps); returns the first index, and the count in
// `count`. (Where the rounding of the centre would let one more tap in, at
// the kernel's very end, its weight is 0 and it is left out.)
int KernelTaps(double centre, double scale, double sharpen, int size, double* weights, int& count) {
  const double c = centre - 0.5;
  const double radius = 2 * scale;
  const int reach = sharpen != 0 ? 1 : 0;
  const int lo = int(std::floor(c - radius)) + 1 - reach;
  const int hi =
      std::min(int(std::ceil(c + radius)) - 1 + reach, lo + MostTaps(scale, sharpen) - 1);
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

// Both passes of the separable filter work in integers, so the vector and
// the portable loops agree by construction: weights with kWeightBits
// fraction bits that sum to exactly 1 << kWeightBits (so a flat picture
// stays flat), the vertical sums kept with kRowBits fraction bits as
// int16 (at most 255 x 1.5 x 2^6 in size), the horizontal sums rounded to
// bytes. The rounding of the row to 1/64 of a level is far below what the
// output's bytes show.
constexpr int kWeightBits = 14;
constexpr int kRowBits = 6;
constexpr int kRowShift = kWeightBits - kRowBits;
constexpr int kOutShift = kWeightBits + kRowBits;

// Samples of room after the row, for the vector loads past its last pixel.
constexpr int kRowSlack = 16;

int16_t RowSample(int32_t sum) {
  return int16_t(std::clamp((sum + (1 << (kRowShift - 1))) >> kRowShift, -32768, 32767));
}

uint8_t OutByte(int32_t sum) {
  return uint8_t(std::clamp((sum + (1 << (kOutShift - 1))) >> kOutShift, 0, 255));
}

// `count` weights from `weights` in kWeightBits fixed point, their sum made
// exactly 1 on the largest.
void FixWeights(const double* weights, int count, int16_t* out) {
  int sum = 0, largest = 0;
  for (int k = 0; k < count; ++k) {
    out[k] = int16_t(std::lround(weights[k] * (1 << kWeightBits)));
    sum += out[k];
    if (out[k] > out[largest]) largest = k;
  }
  if (count > 0) out[largest] = int16_t(out[largest] + (1 << kWeightBits) - sum);
}

// The vertical pass of one output row: for every byte b in [0, bytes),
// out[b] = the sum over k of weights[k] * rows[k][b].
void VerticalScalar(const uint8_t* const* rows, const int16_t* weights, int count, ptrdiff_t bytes,
                    int16_t* out) {
  for (ptrdiff_t b = 0; b < bytes; ++b) {
    int32_t acc = 0;
    for (int k = 0; k < count; ++k) acc += int32_t(weights[k]) * int32_t(rows[k][b]);
    out[b] = RowSample(acc);
  }
}

// Sixteen bytes of two rows, as the two weighted pairs' sums: bytes 0-3
// and 8-11 in `low`, 4-7 and 12-15 in `high`.
TAVISK_TARGET_AVX2 inline void AddPair(const uint8_t* a, const uint8_t* b, __m256i weights,
                                       __m256i& low, __m256i& high) {
  const __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)));
  const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), weights));
  high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), weights));
}

// Sixteen sums as RowSample makes them; the pack puts them back in byte
// order.
TAVISK_TARGET_AVX2 inline void StoreSums(__m256i low, __m256i high, int16_t* out) {
  const __m256i round = _mm256_set1_epi32(1 << (kRowShift - 1));
  low = _mm256_srai_epi32(_mm256_add_epi32(low, round), kRowShift);
  high = _mm256_srai_epi32(_mm256_add_epi32(high, round), kRowShift);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packs_epi32(low, high));
}

// Two rows per multiply-add (an odd last row paired with itself at weight
// 0), 32 bytes at a time.
TAVISK_TARGET_AVX2 void VerticalAvx2(const uint8_t* const* rows, const int16_t* weights, int count,
                                     ptrdiff_t bytes, int16_t* out) {
  __m256i pairs[kMaxPairs];
  const uint8_t* second[kMaxPairs];
  int32_t packed[kMaxPairs];
  const int pairCount = PairRows(rows, weights, count, packed, second);
  for (int k = 0; k < pairCount; ++k) pairs[k] = _mm256_set1_epi32(packed[k]);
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

// The column table of the separable filter, as the horizontal pass reads it.
struct ColumnTable {
  const int* first;        // per column; -1 outside
  const int16_t* weights;  // per column, `taps` of them (an even number)
  // Per column pair and tap pair, the vector loop's weights: the two
  // weights of the pair's first column four times, then its second's.
  const int32_t* pairWeights;
  int taps;
  int firstColumn;  // the row's first column
  int T;
  uint32_t outside;
};

// One output pixel from the filtered row; alpha is 255 for a 24-bit
// source.
void HorizontalPixel(const ColumnTable& t, const int16_t* row, int i, uint8_t* out) {
  const int first = t.first[i];
  uint8_t* o = out + 4 * i;
  if (first < 0) {
    StoreWord(o, t.outside);
    return;
  }
  const int16_t* w = t.weights + ptrdiff_t(i) * t.taps;
  const int16_t* b = row + ptrdiff_t(first - t.firstColumn) * t.T;
  for (int c = 0; c < t.T; ++c) {
    int32_t acc = 0;
    for (int k = 0; k < t.taps; ++k) acc += int32_t(w[k]) * int32_t(b[k * t.T + c]);
    o[c] = OutByte(acc);
  }
  if (t.T == 3) o[3] = 255;
}

void HorizontalScalar(const ColumnTable& t, const int16_t* row, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) HorizontalPixel(t, row, i, out);
}

// Two output pixels, one in each half of a vector: their four channels'
// sums, rounded as OutByte rounds them. Per tap pair k, k + 1, each half
// loads eight samples from its pixel's tap k on (tap k's channels, then tap
// k + 1's), the shuffle pairs each channel of the two taps, and one
// multiply-add with the two weights (`pw`, see ColumnTable) sums them.
TAVISK_TARGET_AVX2 inline __m256i PairSums(const int16_t* b0, const int16_t* b1, const int32_t* pw,
                                           int taps, int T, __m256i pairUp) {
  // Two sums, for two independent chains of additions.
  __m256i acc[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int k = 0; k < taps; k += 2) {
    const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pw + 4 * k));
    const __m256i samples = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b0 + k * T))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1 + k * T)), 1);
    __m256i& sum = acc[(k / 2) % 2];
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(samples, pairUp), weights));
  }
  const __m256i round = _mm256_set1_epi32(1 << (kOutShift - 1));
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(acc[0], acc[1]), round), kOutShift);
}

// Four output pixels at a time, two PairSums, packed to bytes and put in
// order with one permutation. kTaps > 0 is the table's tap count, the loops
// over the taps then unrolled; 0 reads it from the table.
template <int kTaps>
TAVISK_TARGET_AVX2 void HorizontalAvx2Taps(const ColumnTable& t, const int16_t* row, int n,
                                           uint8_t* out) {
  const int T = t.T;
  const int taps = kTaps > 0 ? kTaps : t.taps;
  const __m128i alpha = _mm_set1_epi32(T == 3 ? int(0xFF000000u) : 0);
  const __m256i pairUp =
      T == 4 ? _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15)
             : _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15, 0, 1, 6, 7, 2,
                                3, 8, 9, 4, 5, 10, 11, 12, 13, 14, 15);
  // Pixels i, i + 2, i + 1, i + 3 after the packs; this puts them in order.
  const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  const int* first = t.first;
  const ptrdiff_t pairStride = ptrdiff_t(taps) * 4;
  const int32_t* pw = t.pairWeights;
  const auto at = [&t, row, T](int f) { return row + ptrdiff_t(f - t.firstColumn) * T; };
  int i = 0;
  for (; i + 4 <= n; i += 4, pw += 2 * pairStride) {
    const int f0 = first[i], f1 = first[i + 1], f2 = first[i + 2], f3 = first[i + 3];
    if ((f0 | f1 | f2 | f3) < 0) {
      for (int k = 0; k < 4; ++k) HorizontalPixel(t, row, i + k, out);
      continue;
    }
    const __m256i low = PairSums(at(f0), at(f1), pw, taps, T, pairUp);
    const __m256i high = PairSums(at(f2), at(f3), pw + pairStride, taps, T, pairUp);
    const __m256i words = _mm256_packs_epi32(low, high);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), inOrder);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     _mm_or_si128(_mm256_castsi256_si128(bytes), alpha));
  }
  for (; i < n; ++i) HorizontalPixel(t, row, i, out);
}

TAVISK_TARGET_AVX2 void HorizontalAvx2(const ColumnTable& t, const int16_t* row, int n,
                                       uint8_t* out) {
  switch (t.taps) {
    case 2:
      return HorizontalAvx2Taps<2>(t, row, n, out);
    case 4:
      return HorizontalAvx2Taps<4>(t, row, n, out);
    case 6:
      return HorizontalAvx2Taps<6>(t, row, n, out);
    case 8:
      return HorizontalAvx2Taps<8>(t, row, n, out);
    case 10:
      return HorizontalAvx2Taps<10>(t, row, n, out);
    case 12:
      return HorizontalAvx2Taps<12>(t, row, n, out);
    case 14:
      return HorizontalAvx2Taps<14>(t, row, n, out);
    case 16:
      return HorizontalAvx2Taps<16>(t, row, n, out);
    default:
      return HorizontalAvx2Taps<0>(t, row, n, out);
  }
}

// The 512-bit loops of the separable filter keep the filtered row as one
// plane of samples per channel, so that sixteen output pixels of one
// channel fill the sixteen lanes of a vector: the vertical pass picks each
// channel's bytes out of two rows with one byte permutation, and the
// horizontal pass picks each pixel's taps out of a window of 64 samples
// with one word permutation, where the interleaved row needs a load and a
// shuffle per pixel and tap pair.
// GCC 12 warns about the deliberately undefined pass-through operands
// inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define TAVISK_TARGET_WIDE \
  __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512vbmi,avx512vnni")))

bool HasWideLoops() {
  static const bool has = __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vnni");
  return has && ResamplerUsesAvx512();
}

// The most rows the vertical pass fetches ahead.
constexpr int kMaxAhead = 4;

// Output pixels per vector of the planar loops.
constexpr int kLanes = 16;
// Samples a planar window holds: a pixel's taps reach at most this far past
// the first tap of its group's first pixel.
constexpr int kWindow = 64;

// The column table of the planar loops.
struct PlanarTable {
  const int* first;        // per column; -1 outside
  const int16_t* weights;  // per column, `taps` of them (an even number)
  // Per group of kLanes columns: whether the vector loop takes it, the
  // word picks of its first tap pair, and per tap pair its columns' two
  // weights side by side.
  const uint8_t* vector;
  const int16_t* picks;
  const int32_t* pairWeights;
  int taps;
  int firstColumn;
  ptrdiff_t planeStride;
  uint32_t outside;
};

// One output pixel from the planes; alpha is 255 for a 24-bit source.
template <int T>
void PlanarPixel(const PlanarTable& t, const int16_t* planes, int i, uint8_t* out) {
  const int first = t.first[i];
  uint8_t* o = out + 4 * i;
  if (first < 0) {
    StoreWord(o, t.outside);
    return;
  }
  const int16_t* w = t.weights + ptrdiff_t(i) * t.taps;
  const int16_t* b = planes + (first - t.firstColumn);
  for (int c = 0; c < T; ++c) {
    int32_t acc = 0;
    for (int k = 0; k < t.taps; ++k) acc += int32_t(w[k]) * int32_t(b[c * t.planeStride + k]);
    o[c] = OutByte(acc);
  }
  if (T == 3) o[3] = 255;
}

// Sixteen sums as RowSample makes them, stored in order.
TAVISK_TARGET_WIDE inline void StoreRowSums(__m512i acc, __m512i round, int16_t* out) {
  const __m512i sums = _mm512_srai_epi32(_mm512_add_epi32(acc, round), kRowShift);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtsepi32_epi16(sums));
}

// Sixteen sums as OutByte makes them.
TAVISK_TARGET_WIDE inline __m128i OutBytes(__m512i acc, __m512i round) {
  const __m512i sums = _mm512_srai_epi32(_mm512_add_epi32(acc, round), kOutShift);
  return _mm512_cvtusepi32_epi8(_mm512_max_epi32(sums, _mm512_setzero_si512()));
}

// The vertical pass into planes: for every pixel p in [0, pixels) and
// channel c, planes[c planeStride + p] = the sum over k of weights[k] *
// rows[k][p T + c]. Two rows per multiply-add as in VerticalAvx2; the loads
// are masked to the row's bytes.
//
// The rows the next output row adds below these, `ahead` of them, are
// fetched into the cache along the way: the picture is far larger than
// the caches, and its rows come from memory once per frame.
template <int T>
TAVISK_TARGET_WIDE void VerticalPlanarAvx512(const uint8_t* const* rows, const int16_t* weights,
                                             int count, int pixels, int16_t* planes,
                                             ptrdiff_t planeStride, const uint8_t* const* next,
                                             int ahead) {
  __m512i pairs[kMaxPairs];
  const uint8_t* second[kMaxPairs];
  int32_t packed[kMaxPairs];
  const int pairCount = PairRows(rows, weights, count, packed, second);
  for (int k = 0; k < pairCount; ++k) pairs[k] = _mm512_set1_epi32(packed[k]);
  // Lane p of channel c: byte p T + c of the first row, then of the
  // second (index 64 on), each widened to a word by the zero mask.
  __m512i picks[T];
  for (int c = 0; c < T; ++c) {
    alignas(64) uint8_t index[64] = {};
    for (int p = 0; p < kLanes; ++p) {
      index[4 * p] = uint8_t(p * T + c);
      index[4 * p + 2] = uint8_t(64 + p * T + c);
    }
    picks[c] = _mm512_load_si512(index);
  }
  const __mmask64 lowBytes = 0x5555555555555555ull;
  const __m512i round = _mm512_set1_epi32(1 << (kRowShift - 1));
  const __m512i pick0 = picks[0], pick1 = picks[1], pick2 = picks[2], pick3 = picks[T - 1];
  // Two whole blocks at a time while they last, for more independent work
  // per row pair.
  const __mmask64 whole = T == 4 ? ~__mmask64(0) : (__mmask64(1) << (kLanes * T)) - 1;
  int p = 0;
  for (; p + 2 * kLanes <= pixels; p += 2 * kLanes) {
    __m512i acc0 = _mm512_setzero_si512(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    __m512i acc4 = acc0, acc5 = acc0, acc6 = acc0, acc7 = acc0;
    const ptrdiff_t at = ptrdiff_t(p) * T, at2 = at + kLanes * T;
    for (int k = 0; k < ahead; ++k) {
      _mm_prefetch(reinterpret_cast<const char*>(next[k] + at), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(next[k] + at2), _MM_HINT_T0);
    }
    for (int k = 0; k < pairCount; ++k) {
      const uint8_t* first = rows[2 * k];
      const uint8_t* other = second[k];
      const __m512i a = _mm512_maskz_loadu_epi8(whole, first + at);
      const __m512i b = _mm512_maskz_loadu_epi8(whole, other + at);
      const __m512i c = _mm512_maskz_loadu_epi8(whole, first + at2);
      const __m512i d = _mm512_maskz_loadu_epi8(whole, other + at2);
      const __m512i w = pairs[k];
      acc0 = _mm512_dpwssd_epi32(acc0, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick0, b), w);
      acc1 = _mm512_dpwssd_epi32(acc1, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick1, b), w);
      acc2 = _mm512_dpwssd_epi32(acc2, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick2, b), w);
      acc4 = _mm512_dpwssd_epi32(acc4, _mm512_maskz_permutex2var_epi8(lowBytes, c, pick0, d), w);
      acc5 = _mm512_dpwssd_epi32(acc5, _mm512_maskz_permutex2var_epi8(lowBytes, c, pick1, d), w);
      acc6 = _mm512_dpwssd_epi32(acc6, _mm512_maskz_permutex2var_epi8(lowBytes, c, pick2, d), w);
      if constexpr (T == 4) {
        acc3 = _mm512_dpwssd_epi32(acc3, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick3, b), w);
        acc7 = _mm512_dpwssd_epi32(acc7, _mm512_maskz_permutex2var_epi8(lowBytes, c, pick3, d), w);
      }
    }
    StoreRowSums(acc0, round, planes + p);
    StoreRowSums(acc1, round, planes + planeStride + p);
    StoreRowSums(acc2, round, planes + 2 * planeStride + p);
    StoreRowSums(acc4, round, planes + p + kLanes);
    StoreRowSums(acc5, round, planes + planeStride + p + kLanes);
    StoreRowSums(acc6, round, planes + 2 * planeStride + p + kLanes);
    if constexpr (T == 4) {
      StoreRowSums(acc3, round, planes + 3 * planeStride + p);
      StoreRowSums(acc7, round, planes + 3 * planeStride + p + kLanes);
    }
  }
  for (; p < pixels; p += kLanes) {
    const int bytes = std::min(kLanes, pixels - p) * T;
    const __mmask64 load = bytes >= 64 ? ~__mmask64(0) : (__mmask64(1) << bytes) - 1;
    // The channels' sums as named variables: kept in an array, GCC leaves
    // them in memory between the row pairs.
    __m512i acc0 = _mm512_setzero_si512(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    const ptrdiff_t at = ptrdiff_t(p) * T;
    for (int k = 0; k < ahead; ++k)
      _mm_prefetch(reinterpret_cast<const char*>(next[k] + at), _MM_HINT_T0);
    for (int k = 0; k < pairCount; ++k) {
      const __m512i a = _mm512_maskz_loadu_epi8(load, rows[2 * k] + at);
      const __m512i b = _mm512_maskz_loadu_epi8(load, second[k] + at);
      const __m512i w = pairs[k];
      acc0 = _mm512_dpwssd_epi32(acc0, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick0, b), w);
      acc1 = _mm512_dpwssd_epi32(acc1, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick1, b), w);
      acc2 = _mm512_dpwssd_epi32(acc2, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick2, b), w);
      if constexpr (T == 4)
        acc3 = _mm512_dpwssd_epi32(acc3, _mm512_maskz_permutex2var_epi8(lowBytes, a, pick3, b), w);
    }
    StoreRowSums(acc0, round, planes + p);
    StoreRowSums(acc1, round, planes + planeStride + p);
    StoreRowSums(acc2, round, planes + 2 * planeStride + p);
    if constexpr (T == 4) StoreRowSums(acc3, round, planes + 3 * planeStride + p);
  }
}

// The horizontal pass from the planes, kLanes output pixels at a time: per
// tap pair, one word permutation takes each pixel's two samples from the
// group's window into its lane, and one multiply-add sums them with the two
// weights. Groups the vector loop does not take (see PlanarTable) go pixel
// by pixel.
template <int T>
TAVISK_TARGET_WIDE void HorizontalPlanarAvx512(const PlanarTable& t, const int16_t* planes, int n,
                                               uint8_t* out) {
  const int pairCount = t.taps / 2;
  const __m512i round = _mm512_set1_epi32(1 << (kOutShift - 1));
  const __m512i two = _mm512_set1_epi16(2);
  const __m128i opaque = _mm_set1_epi8(-1);
  for (int g = 0, i = 0; i < n; ++g, i += kLanes) {
    if (!t.vector[g]) {
      for (int k = i; k < std::min(n, i + kLanes); ++k) PlanarPixel<T>(t, planes, k, out);
      continue;
    }
    const int16_t* window = planes + (t.first[i] - t.firstColumn);
    const ptrdiff_t plane = t.planeStride;
    // Named variables, not arrays, to keep them in registers (see
    // VerticalPlanarAvx512).
    const __m512i low0 = _mm512_loadu_si512(window), high0 = _mm512_loadu_si512(window + 32);
    const __m512i low1 = _mm512_loadu_si512(window + plane);
    const __m512i high1 = _mm512_loadu_si512(window + plane + 32);
    const __m512i low2 = _mm512_loadu_si512(window + 2 * plane);
    const __m512i high2 = _mm512_loadu_si512(window + 2 * plane + 32);
    __m512i low3 = low2, high3 = high2;
    if constexpr (T == 4) {
      low3 = _mm512_loadu_si512(window + 3 * plane);
      high3 = _mm512_loadu_si512(window + 3 * plane + 32);
    }
    __m512i acc0 = _mm512_setzero_si512(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    __m512i picks = _mm512_loadu_si512(t.picks + ptrdiff_t(g) * 2 * kLanes);
    const int32_t* pw = t.pairWeights + ptrdiff_t(g) * pairCount * kLanes;
    for (int k = 0; k < pairCount; ++k, pw += kLanes) {
      const __m512i w = _mm512_loadu_si512(pw);
      acc0 = _mm512_dpwssd_epi32(acc0, _mm512_permutex2var_epi16(low0, picks, high0), w);
      acc1 = _mm512_dpwssd_epi32(acc1, _mm512_permutex2var_epi16(low1, picks, high1), w);
      acc2 = _mm512_dpwssd_epi32(acc2, _mm512_permutex2var_epi16(low2, picks, high2), w);
      if constexpr (T == 4)
        acc3 = _mm512_dpwssd_epi32(acc3, _mm512_permutex2var_epi16(low3, picks, high3), w);
      picks = _mm512_add_epi16(picks, two);
    }
    __m128i channel[4] = {OutBytes(acc0, round), OutBytes(acc1, round), OutBytes(acc2, round),
                          opaque};
    if constexpr (T == 4) channel[3] = OutBytes(acc3, round);
    const __m128i bgLow = _mm_unpacklo_epi8(channel[0], channel[1]);
    const __m128i bgHigh = _mm_unpackhi_epi8(channel[0], channel[1]);
    const __m128i raLow = _mm_unpacklo_epi8(channel[2], channel[3]);
    const __m128i raHigh = _mm_unpackhi_epi8(channel[2], channel[3]);
    __m128i* o = reinterpret_cast<__m128i*>(out + 4 * i);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLow, raLow));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
  }
}

#pragma GCC diagnostic pop

// One pixel of the per-pixel path, its four channels in the lanes of one
// vector, with the same operations per channel as the portable loop (which
// reads only T). A 24-bit pixel's fourth byte is the next pixel's first,
// or at the end of the picture one of the spare bytes after its block.
TAVISK_TARGET_AVX2 void GeneralPixelAvx2(const uint8_t* origin, ptrdiff_t stride, int T,
                                         const double* wx, int countX, const double* wy, int countY,
                                         uint8_t* o) {
  __m128 acc = _mm_setzero_ps();
  for (int ky = 0; ky < countY; ++ky) {
    const uint8_t* row = origin + ky * stride;
    __m128 line = _mm_setzero_ps();
    for (int kx = 0; kx < countX; ++kx) {
      int32_t bytes;
      std::memcpy(&bytes, row + kx * T, 4);
      const __m128 px = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
      line = _mm_add_ps(line, _mm_mul_ps(_mm_set1_ps(float(wx[kx])), px));
    }
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(float(wy[ky])), line));
  }
  acc = _mm_min_ps(_mm_max_ps(acc, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(acc, _mm_set1_ps(0.5f)));
  const __m128i words = _mm_packus_epi32(whole, whole);
  const uint32_t word = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  StoreWord(o, T == 3 ? word | 0xFF000000u : word);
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
  simd_ = ResamplerUsesAvx2();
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
  // An even count, for the horizontal pass's tap pairs.
  columnTaps_ = std::min(MostTaps(scale, sharpen), view.width);
  columnTaps_ += columnTaps_ % 2;
  if (columnTaps_ > kMaxTaps) return;
  columnFirst_.assign(size_t(n_), -1);
  columnWeights_.assign(size_t(n_) * size_t(columnTaps_), 0);
  double weights[kMaxTaps];
  firstColumn_ = view.width;
  lastColumn_ = -1;
  for (int i = 0; i < n_; ++i) {
    const double centre = x0_ + (i + 0.5) * scaleX;
    if (!(centre >= 0 && centre < W_)) continue;
    int count = 0;
    int first = KernelTaps(centre / unit, scale, sharpen, view.width, weights, count);
    // Pad after the taps, or before them at the right edge.
    // (A picture narrower than the taps keeps them past its right edge,
    // at weight 0, in the row's slack.)
    int skip = 0;
    if (first + columnTaps_ > view.width) {
      skip = std::min(first + columnTaps_ - view.width, first);
      first -= skip;
    }
    columnFirst_[size_t(i)] = first;
    FixWeights(weights, count, &columnWeights_[size_t(i) * size_t(columnTaps_) + size_t(skip)]);
    firstColumn_ = std::min(firstColumn_, first);
    lastColumn_ = std::max(lastColumn_, first + columnTaps_ - 1);
  }
  if (simd_) {
    const size_t pairs = size_t(n_ / 2), taps = size_t(columnTaps_);
    pairWeights_.assign(pairs * taps * 4, 0);
    for (size_t q = 0; q < pairs; ++q) {
      for (size_t k = 0; k < taps; k += 2) {
        for (size_t half = 0; half < 2; ++half) {
          const int16_t* w = &columnWeights_[(2 * q + half) * taps + k];
          const int32_t both = int32_t(uint32_t(uint16_t(w[0])) | uint32_t(uint16_t(w[1])) << 16);
          std::fill_n(&pairWeights_[q * taps * 4 + 4 * k + 4 * half], 4, both);
        }
      }
    }
  }
  // One sample per byte of the columns read, and slack for the vector
  // loads past the last pixel.
  lastColumn_ = std::min(lastColumn_, view.width - 1);
  const int columns = std::max(0, lastColumn_ - firstColumn_ + 1);
  bufferSamples_ = size_t(columns) * size_t(T_) + kRowSlack + size_t(columnTaps_) * size_t(T_);
  if (simd_ && HasWideLoops() && PlanGroups()) {
    wide_ = true;
    // Each plane: the columns rounded up to whole vectors, and a window's
    // reach past them.
    planeStride_ = (columns + kLanes - 1) / kLanes * kLanes + kWindow;
    bufferSamples_ = size_t(planeStride_) * size_t(T_);
  }
  ready_ = true;
}

bool HighQualityRows::PlanGroups() {
  const int groups = (n_ + kLanes - 1) / kLanes;
  const int pairCount = columnTaps_ / 2;
  groupVector_.assign(size_t(groups), 0);
  groupPicks_.assign(size_t(groups) * 2 * kLanes, 0);
  groupWeights_.assign(size_t(groups) * size_t(pairCount) * kLanes, 0);
  for (int g = 0; g < groups; ++g) {
    const int i0 = g * kLanes;
    if (i0 + kLanes > n_) continue;
    const int* first = &columnFirst_[size_t(i0)];
    if (*std::min_element(first, first + kLanes) < 0) continue;
    for (int j = 0; j < kLanes; ++j) {
      const int offset = first[j] - first[0];
      // Every tap within the window, or the whole filter takes the other
      // loops (only reductions far past the pyramid's get here).
      if (offset < 0 || offset + columnTaps_ > kWindow) return false;
      groupPicks_[size_t(g) * 2 * kLanes + size_t(2 * j)] = int16_t(offset);
      groupPicks_[size_t(g) * 2 * kLanes + size_t(2 * j + 1)] = int16_t(offset + 1);
      const int16_t* w = &columnWeights_[size_t(i0 + j) * size_t(columnTaps_)];
      for (int k = 0; k < pairCount; ++k) {
        groupWeights_[(size_t(g) * size_t(pairCount) + size_t(k)) * kLanes + size_t(j)] =
            int32_t(uint32_t(uint16_t(w[2 * k])) | uint32_t(uint16_t(w[2 * k + 1])) << 16);
      }
    }
    groupVector_[size_t(g)] = 1;
  }
  return true;
}

void HighQualityRows::Render(const RowSpan& rows, int16_t* buffer) const {
  for (int r = rows.first; r < rows.end; r += rows.step) {
    if (separable_) {
      RenderSeparableRow(r, buffer);
    } else {
      RenderGeneralRow(r);
    }
  }
}

void HighQualityRows::RenderSeparableRow(int r, int16_t* buffer) const {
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
  FixWeights(rowWeights, count, weights);
  const uint8_t* sources[kMaxTaps];
  const ptrdiff_t left = ptrdiff_t(firstColumn_) * T_;
  for (int k = 0; k < count; ++k)
    sources[k] = view.bits + ptrdiff_t(firstRow + k) * view.stride + left;
  if (wide_) {
    const int pixels = lastColumn_ - firstColumn_ + 1;
    // The next output row's window lies about one step lower.
    const uint8_t* next[kMaxAhead];
    int ahead = 0;
    const int step = std::min(int(std::ceil(scaleY_ / unit)), kMaxAhead);
    for (int k = firstRow + count; k < firstRow + count + step && k < view.height; ++k)
      next[ahead++] = view.bits + ptrdiff_t(k) * view.stride + left;
    if (T_ == 4) {
      VerticalPlanarAvx512<4>(sources, weights, count, pixels, buffer, planeStride_, next, ahead);
    } else {
      VerticalPlanarAvx512<3>(sources, weights, count, pixels, buffer, planeStride_, next, ahead);
    }
    const int written = (pixels + kLanes - 1) / kLanes * kLanes;
    for (int c = 0; c < T_; ++c)
      std::fill(buffer + c * planeStride_ + written, buffer + (c + 1) * planeStride_, int16_t(0));
    const PlanarTable table{columnFirst_.data(), columnWeights_.data(), groupVector_.data(),
                            groupPicks_.data(),  groupWeights_.data(),  columnTaps_,
                            firstColumn_,        planeStride_,          outside};
    if (T_ == 4) {
      HorizontalPlanarAvx512<4>(table, buffer, n_, out);
    } else {
      HorizontalPlanarAvx512<3>(table, buffer, n_, out);
    }
    return;
  }
  const ptrdiff_t bytes = ptrdiff_t(lastColumn_ - firstColumn_ + 1) * T_;
  if (simd_) {
    VerticalAvx2(sources, weights, count, bytes, buffer);
  } else {
    VerticalScalar(sources, weights, count, bytes, buffer);
  }
  std::fill(buffer + bytes, buffer + bufferSamples_, int16_t(0));

  const ColumnTable table{columnFirst_.data(),
                          columnWeights_.data(),
                          pairWeights_.data(),
                          columnTaps_,
                          firstColumn_,
                          T_,
                          outside};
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
    const uint8_t* origin = view.bits + ptrdiff_t(fy) * view.stride + ptrdiff_t(fx) * T_;
    if (simd_) {
      GeneralPixelAvx2(origin, view.stride, T_, wx, countX, wy, countY, o);
      continue;
    }
    float acc[4] = {0, 0, 0, 0};
    for (int ky = 0; ky < countY; ++ky) {
      const uint8_t* row = origin + ky * view.stride;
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
  std::unique_ptr<int16_t[]> buffer(new (std::nothrow) int16_t[rows.BufferSamples()]);
  if (!buffer) return false;
  rows.Render(RowsFor(pass, target->Height()), buffer.get());
  return true;
}

}  // namespace tavisk
