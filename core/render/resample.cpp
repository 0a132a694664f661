// The two resamplers, fast versions. Every output byte must equal what the
// plain versions in render_reference.cpp give, so the arithmetic here is the
// same sequence of double (or integer) operations, only arranged for speed:
// per-row values are computed once per row, per-column tables once per call,
// sample positions are those of one addition after the other (computed in
// vector lanes where that gives the same doubles, see step_run.h), and the
// sampling runs eight pixels at a time with AVX-512, or four with AVX2,
// where the processor has them. A fused multiply-add appears only where the
// product is exact, so that it rounds as the separate operations do;
// otherwise the build never contracts a*b+c into one.

#include <immintrin.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/render/render.h"
#include "core/render/render_math.h"
#include "core/render/render_reference.h"
#include "core/render/step_run.h"

namespace tavisk {

RowSpan RowsFor(const RenderPass& pass, int targetHeight) {
  const int m = targetHeight;
  const bool field = RowCodeIsField(pass.rowCode);
  RowSpan rows;
  rows.step = field ? 2 : 1;
  rows.first = pass.part == 2 ? m / 2 + pass.multiProcOffset : 0;
  if (field) rows.first += RowCodeUnits(pass.rowCode);
  rows.end = pass.part == 1 ? std::min(m / 2 + 1, m) : m;
  if (pass.rowLimit >= 0) rows.end = std::min(rows.end, pass.rowLimit);
  while (rows.first < 0) rows.first += rows.step;
  return rows;
}

namespace {

std::atomic<bool> simdAllowed{true};

std::atomic<bool> wideAllowed{true};

bool UseAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported && simdAllowed.load(std::memory_order_relaxed);
}

bool UseAvx512() {
  static const bool supported =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512dq");
  return supported && UseAvx2() && wideAllowed.load(std::memory_order_relaxed);
}

// One output pixel as a little-endian word: blue, green, red, alpha.
constexpr uint32_t OutsideWord(int bytesPerPixel) {
  return uint32_t(kOutsideGrey) * 0x010101u | (bytesPerPixel == 4 ? 0u : 0xFF000000u);
}

void StoreWord(uint8_t* o, uint32_t word) {
  std::memcpy(o, &word, 4);
}

struct SourceView {
  const uint8_t* bits = nullptr;
  ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
};

SourceView ViewOf(const CDib& source) {
  return {source.Bits(), ptrdiff_t(source.RowBytes()), source.Width(), source.Height()};
}

// ---------------------------------------------------------------------------
// Rotating resampler.

// The sample position along a row: where the next pixel samples, and the
// step added after every pixel. Positions are always stepped one pixel after
// the other by addition, exactly as the plain loop does; summing in another
// order would round differently.
struct RowWalk {
  double x = 0;
  double y = 0;
  double dx = 0;
  double dy = 0;
};

// Whole groups of `lanes` pixels, from the walk's position on, whose
// positions can be stepped in vector lanes: both coordinates inside a run of
// constant step (see ConstantStepRun). Zero groups means the next group is
// stepped one addition at a time.
struct GroupRun {
  double stepX = 0;
  double stepY = 0;
  int groups = 0;
};

GroupRun GroupRunFrom(double x, double y, const RowWalk& walk, int lanes, int groupsLeft) {
  const StepRun runX = ConstantStepRun(x, walk.dx), runY = ConstantStepRun(y, walk.dy);
  // A group takes lanes k .. k + lanes - 1 and leaves the next group's first
  // position at k + lanes, which must be inside the run too.
  const int64_t groups = std::min(runX.steps, runY.steps) / lanes;
  return {runX.step, runY.step, int(std::min<int64_t>(groups, groupsLeft))};
}

// Tap spread and the inside bounds of one output row.
struct RowTaps {
  double ab = 1;
  double ak = 1;
  double maxX = 0;  // W - ab - 1
  double maxY = 0;  // H - ak - 1
  int abi = 0;      // ab as an integer; only used when some sample is inside
  int aki = 0;
  // How far the next rendered row starts from this one, in source pixels.
  // The sampler prefetches the source lines that rows a little further on
  // will need: along a turned row the samples cross many source rows, a
  // pattern the processor does not foresee by itself.
  double nextDx = 0;
  double nextDy = 0;
};

struct RotatedSetup {
  double x0, y0, sw, sh, rowOffset, cx, cy, cosA, sinA, Hk, Fk, kx;
  int n, m, W, H;

  RotatedSetup(const RenderRegion& region, const RenderPass& pass, int targetWidth,
               int targetHeight, int sourceWidth, int sourceHeight) {
    n = targetWidth;
    m = targetHeight;
    W = sourceWidth;
    H = sourceHeight;
    x0 = region.x0;
    y0 = region.y0;
    sw = region.sw;
    sh = region.sh;
    const int p = RowCodeUnits(pass.rowCode);
    rowOffset = RowCodeIsField(pass.rowCode) ? 0.0 : 0.5 * (sh / m) * p;
    cx = x0 + 0.5 * sw;
    cy = y0 + 0.5 * sh;
    const double a = double(region.rotation) * 0.0174532;
    cosA = std::cos(a);
    sinA = std::sin(a);
    Hk = 0.25 * sh * double(region.tiltV) / 90;
    Fk = 0.25 * sw * double(region.tiltH) / 90;
    kx = 2 * Fk / m;
  }

  // Start and step of the sample position along row r, and its taps.
  void Row(int r, double& x, double& y, double& dx, double& dy, RowTaps& taps) const {
    const double xL = x0 - Fk + kx * r;
    const double yL = y0 + Hk + r * (sh - 2 * Hk) / m + rowOffset;
    const double wr = sw + 2 * Fk - 2 * kx * r;
    const double xR = xL + wr;
    const double yR = y0 - Hk + r * (sh + 2 * Hk) / m + rowOffset;
    const double xLr = cx + cosA * (xL - cx) + sinA * (yL - cy);
    const double yLr = cy - sinA * (xL - cx) + cosA * (yL - cy);
    const double xRr = cx + cosA * (xR - cx) + sinA * (yR - cy);
    const double yRr = cy - sinA * (xR - cx) + cosA * (yR - cy);
    x = xLr;
    y = yLr;
    dx = (xRr - xLr) / n;
    dy = (yRr - yLr) / n;
    taps.ab = std::max(1.0, std::fabs(std::trunc(0.5 * wr / n)));
    taps.ak = std::max(1.0, std::fabs(std::trunc(0.5 * (sh - 2 * Hk) / m)));
    taps.maxX = W - taps.ab - 1;
    taps.maxY = H - taps.ak - 1;
    taps.abi = taps.ab <= W ? int(taps.ab) : 0;
    taps.aki = taps.ak <= H ? int(taps.ak) : 0;
  }
};

// What the samplers keep for a row, apart from their vectors: where
// to prefetch, how far apart the two source rows are, whether a pixel and
// its neighbour come in one load, and the bounds of the interior, where
// runs need no inside tests.
struct RowSampling {
  static constexpr double kFusableX = 128;

  const uint8_t* bits;
  uintptr_t address;
  // Prefetch distances as byte offsets from the pixel being sampled: the
  // same pixel kRowsAhead rows on (far enough for the lines to arrive from
  // memory, near enough for them to stay in the second-level cache; 2 to 6
  // rows measure alike), and a pixel kAhead further along this row.
  // Clamped into the picture.
  uintptr_t rowsAheadBytes, aheadBytes, akBytes;
  ptrdiff_t akStride;
  // With neighbours one pixel apart (a reduction below 4) a pixel and its
  // right neighbour lie within 8 bytes: one load per row fetches both, which
  // is cheaper than gathering them separately. For a 24-bit pixel the last
  // two bytes read may lie past the right neighbour, inside the row padding
  // or the picture's spare bytes.
  bool pairLoads;
  double interiorMinX, interiorMaxX, interiorMinY, interiorMaxY;

  RowSampling(const SourceView& s, const RowWalk& walk, const RowTaps& taps, int T) {
    bits = s.bits;
    address = reinterpret_cast<uintptr_t>(s.bits);
    constexpr double kRowsAhead = 3;
    constexpr double kAhead = 32;
    const auto byteOffset = [&s, T](double dx, double dy) {
      const intptr_t columns = std::clamp(TruncToInt(dx), -s.width, s.width);
      const intptr_t rows = std::clamp(TruncToInt(dy), -s.height, s.height);
      return uintptr_t(rows * s.stride + columns * T);
    };
    rowsAheadBytes = byteOffset(kRowsAhead * taps.nextDx, kRowsAhead * taps.nextDy);
    aheadBytes = byteOffset(kAhead * walk.dx, kAhead * walk.dy);
    akBytes = uintptr_t(uint32_t(taps.aki) * uint32_t(s.stride));
    akStride = ptrdiff_t(taps.aki) * s.stride;
    pairLoads = taps.abi == 1;
    interiorMinX = std::max(taps.ab, kFusableX) + 1;
    interiorMaxX = taps.maxX - 1;
    interiorMinY = taps.ak + 1;
    interiorMaxY = taps.maxY - 1;
  }

  // Whether a position lies inside the picture by a margin of a whole pixel,
  // at 128 or more across: from there on x's fraction has at most 45
  // significant bits, so its products with byte differences (9 bits) are
  // exact doubles, and a fused multiply-add rounds as the separate multiply
  // and add do.
  bool Interior(double x, double y) const {
    return x >= interiorMinX && x <= interiorMaxX && y >= interiorMinY && y <= interiorMaxY;
  }
};

// Samples `count` output pixels at the given positions. T is the source's
// bytes per pixel.
template <int T, bool kDraft>
void SampleRowScalar(const SourceView& s, RowWalk& walk, int count, const RowTaps& taps,
                     uint8_t* out) {
  const uint32_t outside = OutsideWord(T);
  const ptrdiff_t abOffset = ptrdiff_t(taps.abi) * T;
  const ptrdiff_t akOffset = ptrdiff_t(taps.aki) * s.stride;
  // Along a turned row the samples cross many source rows, which the
  // processor does not foresee: every eighth pixel prefetches the lines a
  // few rows on (see RowSampling).
  const RowSampling sampling(s, walk, taps, T);
  // Everything the loop reads in locals: the byte stores to `out` could
  // alias the structures in memory, which would make the compiler load
  // them again after every pixel.
  const uint8_t* const bits = s.bits;
  const ptrdiff_t stride = s.stride;
  const double ab = taps.ab, ak = taps.ak, maxX = taps.maxX, maxY = taps.maxY;
  const double dx = walk.dx, dy = walk.dy;
  double wx = walk.x, wy = walk.y;
  for (int i = 0; i < count; ++i) {
    const double x = wx, y = wy;
    wx += dx;
    wy += dy;
    uint8_t* o = out + 4 * i;
    if (!(x >= ab && y >= ak && x <= maxX && y <= maxY)) {
      StoreWord(o, outside);
      continue;
    }
    const int ix = int(x), iy = int(y);
    const uint8_t* p00 = bits + ptrdiff_t(iy) * stride + ptrdiff_t(ix) * T;
    if (i % 8 == 0) {
      // The addresses need not be inside the picture: a prefetch never
      // faults.
      const uintptr_t here = reinterpret_cast<uintptr_t>(p00);
      _mm_prefetch(reinterpret_cast<const char*>(here + sampling.rowsAheadBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(here + sampling.aheadBytes), _MM_HINT_T0);
      if constexpr (!kDraft) {
        _mm_prefetch(
            reinterpret_cast<const char*>(here + sampling.rowsAheadBytes + sampling.akBytes),
            _MM_HINT_T1);
        _mm_prefetch(reinterpret_cast<const char*>(here + sampling.aheadBytes + sampling.akBytes),
                     _MM_HINT_T0);
      }
    }
    if constexpr (kDraft) {
      o[0] = p00[0];
      o[1] = p00[1];
      o[2] = p00[2];
      o[3] = T == 4 ? p00[3] : 255;
    } else {
      const uint8_t* p10 = p00 + abOffset;
      const uint8_t* p01 = p00 + akOffset;
      const uint8_t* p11 = p01 + abOffset;
      const double fx = x - ix, fy = y - iy;
      for (int c = 0; c < T; ++c) {
        const double top = p00[c] + fx * (p10[c] - p00[c]);
        const double bottom = p01[c] + fx * (p11[c] - p01[c]);
        o[c] = uint8_t(int(top + fy * (bottom - top)));
      }
      if constexpr (T == 3) o[3] = 255;
    }
  }
  walk.x = wx;
  walk.y = wy;
}

// Channel c of four gathered pixel words as four doubles.
template <int c>
__attribute__((target("avx2"))) inline __m256d ChannelOf(__m128i words) {
  const __m128i pick =
      _mm_setr_epi8(c, -1, -1, -1, 4 + c, -1, -1, -1, 8 + c, -1, -1, -1, 12 + c, -1, -1, -1);
  return _mm256_cvtepi32_pd(_mm_shuffle_epi8(words, pick));
}

template <int c>
__attribute__((target("avx2"))) inline __m128i BlendChannel(__m128i g00, __m128i g10, __m128i g01,
                                                            __m128i g11, __m256d fx, __m256d fy) {
  const __m256d v00 = ChannelOf<c>(g00), v10 = ChannelOf<c>(g10);
  const __m256d v01 = ChannelOf<c>(g01), v11 = ChannelOf<c>(g11);
  const __m256d top = _mm256_add_pd(v00, _mm256_mul_pd(fx, _mm256_sub_pd(v10, v00)));
  const __m256d bottom = _mm256_add_pd(v01, _mm256_mul_pd(fx, _mm256_sub_pd(v11, v01)));
  const __m256d result = _mm256_add_pd(top, _mm256_mul_pd(fy, _mm256_sub_pd(bottom, top)));
  return _mm_slli_epi32(_mm256_cvttpd_epi32(result), 8 * c);
}

// Four unaligned 8-byte loads (pixel k and its right neighbour each) in one
// vector: pixels 0 and 1 in the lower half, 2 and 3 in the upper.
__attribute__((target("avx2"))) inline __m256i PairLoad(const uint8_t* p0, const uint8_t* p1,
                                                        const uint8_t* p2, const uint8_t* p3) {
  int64_t q0, q1, q2, q3;
  std::memcpy(&q0, p0, 8);
  std::memcpy(&q1, p1, 8);
  std::memcpy(&q2, p2, 8);
  std::memcpy(&q3, p3, 8);
  return _mm256_set_epi64x(q3, q2, q1, q0);
}

// Byte `shift / 8` of each 64-bit lane as the double 2^52 + byte: the byte
// placed in the low mantissa bits of 2^52. Differences of two such values,
// and the value less 2^52, are exact, and equal what converting the bytes
// would give.
template <int shift>
__attribute__((target("avx2"))) inline __m256d Biased(__m256i lanes) {
  const __m256i byte = _mm256_and_si256(_mm256_srli_epi64(lanes, shift), _mm256_set1_epi64x(0xFF));
  return _mm256_castsi256_pd(_mm256_or_si256(byte, _mm256_set1_epi64x(0x4330000000000000)));
}

// Channel c of four pixels blended from their 8-byte rows (see PairLoad),
// with the same double operations as BlendChannel.
template <int T, int c>
__attribute__((target("avx2"))) inline __m128i BlendPairChannel(__m256i upper, __m256i lower,
                                                                __m256d fx, __m256d fy) {
  const __m256d bias = _mm256_set1_pd(4503599627370496.0);  // 2^52
  const __m256d b00 = Biased<8 * c>(upper), b10 = Biased<8 * (T + c)>(upper);
  const __m256d b01 = Biased<8 * c>(lower), b11 = Biased<8 * (T + c)>(lower);
  const __m256d v00 = _mm256_sub_pd(b00, bias), v01 = _mm256_sub_pd(b01, bias);
  const __m256d top = _mm256_add_pd(v00, _mm256_mul_pd(fx, _mm256_sub_pd(b10, b00)));
  const __m256d bottom = _mm256_add_pd(v01, _mm256_mul_pd(fx, _mm256_sub_pd(b11, b01)));
  const __m256d result = _mm256_add_pd(top, _mm256_mul_pd(fy, _mm256_sub_pd(bottom, top)));
  return _mm_slli_epi32(_mm256_cvttpd_epi32(result), 8 * c);
}

// Channel c of four pixels as BlendPairChannel, for positions at 128 or
// more across, where the products with x's fraction are exact (see
// RowSampling::Interior) and a fused multiply-add rounds as the separate
// multiply and add do.
template <int T, int c>
__attribute__((target("avx2,fma"))) inline __m128i BlendPairChannelFused(__m256i upper,
                                                                         __m256i lower, __m256d fx,
                                                                         __m256d fy) {
  const __m256d bias = _mm256_set1_pd(4503599627370496.0);  // 2^52
  const __m256d b00 = Biased<8 * c>(upper), b10 = Biased<8 * (T + c)>(upper);
  const __m256d b01 = Biased<8 * c>(lower), b11 = Biased<8 * (T + c)>(lower);
  const __m256d v00 = _mm256_sub_pd(b00, bias), v01 = _mm256_sub_pd(b01, bias);
  const __m256d top = _mm256_fmadd_pd(fx, _mm256_sub_pd(b10, b00), v00);
  const __m256d bottom = _mm256_fmadd_pd(fx, _mm256_sub_pd(b11, b01), v01);
  const __m256d result = _mm256_add_pd(top, _mm256_mul_pd(fy, _mm256_sub_pd(bottom, top)));
  return _mm_slli_epi32(_mm256_cvttpd_epi32(result), 8 * c);
}

bool UseFma() {
  static const bool supported = __builtin_cpu_supports("fma");
  return supported;
}

// Four pixels at a time: what stays the same along a row, and the sampling
// of one group of four positions: the inside test on the four, one gather
// per corner, and each channel blended in four double lanes with the same
// operations as the scalar loop. 24-bit pixels are gathered as 32-bit
// words; the byte past the last pixel of a picture is inside its 4 spare
// bytes.
template <int T, bool kDraft>
struct Sampler256 : RowSampling {
  __m256d abV, akV, maxXV, maxYV, strideD, bppD;
  __m128i abOffset, akOffset, outside, opaque, colourMask;
  __m256i evenLanes;

  __attribute__((target("avx2")))
  Sampler256(const SourceView& s, const RowWalk& walk, const RowTaps& taps)
      : RowSampling(s, walk, taps, T) {
    abV = _mm256_set1_pd(taps.ab);
    akV = _mm256_set1_pd(taps.ak);
    maxXV = _mm256_set1_pd(taps.maxX);
    maxYV = _mm256_set1_pd(taps.maxY);
    strideD = _mm256_set1_pd(double(s.stride));
    bppD = _mm256_set1_pd(T);
    abOffset = _mm_set1_epi32(taps.abi * T);
    akOffset = _mm_set1_epi32(taps.aki * int(s.stride));
    outside = _mm_set1_epi32(int(OutsideWord(T)));
    opaque = _mm_set1_epi32(int(0xFF000000u));
    colourMask = _mm_set1_epi32(0x00FFFFFF);
    evenLanes = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
  }

  // Byte offsets of the pixels at four positions, and their prefetches. The
  // offset iy * stride + ix * T is a whole number below 2^31, exact in
  // double.
  __attribute__((target("avx2"), always_inline)) inline __m128i Offsets(__m256d ix,
                                                                        __m256d iy) const {
    const __m128i off00 =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(iy, strideD), _mm256_mul_pd(ix, bppD)));
    // The addresses need not be exact, nor inside the picture: a prefetch
    // never faults. Two of the four pixels, so that a group spanning more
    // than one cache line (a strong reduction) still has each line fetched.
    const uintptr_t here = address + uint32_t(_mm_cvtsi128_si32(off00));
    const uintptr_t there = address + uint32_t(_mm_extract_epi32(off00, 2));
    _mm_prefetch(reinterpret_cast<const char*>(here + rowsAheadBytes), _MM_HINT_T1);
    _mm_prefetch(reinterpret_cast<const char*>(there + rowsAheadBytes), _MM_HINT_T1);
    _mm_prefetch(reinterpret_cast<const char*>(here + aheadBytes), _MM_HINT_T0);
    if constexpr (!kDraft) {
      _mm_prefetch(reinterpret_cast<const char*>(here + rowsAheadBytes + akBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(there + rowsAheadBytes + akBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(here + aheadBytes + akBytes), _MM_HINT_T0);
    }
    return off00;
  }

  // Each pixel with its right neighbour from both rows (see PairLoad).
  struct Pairs {
    __m256i upper, lower;
  };
  __attribute__((target("avx2"), always_inline)) inline Pairs LoadPairs(__m128i off00) const {
    const uint8_t* p0 = bits + _mm_cvtsi128_si32(off00);
    const uint8_t* p1 = bits + _mm_extract_epi32(off00, 1);
    const uint8_t* p2 = bits + _mm_extract_epi32(off00, 2);
    const uint8_t* p3 = bits + _mm_extract_epi32(off00, 3);
    return {PairLoad(p0, p1, p2, p3),
            PairLoad(p0 + akStride, p1 + akStride, p2 + akStride, p3 + akStride)};
  }

  __attribute__((target("avx2"), always_inline)) inline void Group(__m256d x, __m256d y,
                                                                   uint8_t* out) const {
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    const __m256d inside = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(x, abV, _CMP_GE_OQ), _mm256_cmp_pd(y, akV, _CMP_GE_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(x, maxXV, _CMP_LE_OQ), _mm256_cmp_pd(y, maxYV, _CMP_LE_OQ)));
    const int mask = _mm256_movemask_pd(inside);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    if (mask == 0) {
      _mm_storeu_si128(o, outside);
      return;
    }
    if (mask != 15) {
      // Lanes outside sample the safe corner (ab, ak) and are overwritten.
      x = _mm256_blendv_pd(abV, x, inside);
      y = _mm256_blendv_pd(akV, y, inside);
    }
    const __m256d ix = _mm256_round_pd(x, kTrunc), iy = _mm256_round_pd(y, kTrunc);
    const __m128i off00 = Offsets(ix, iy);
    const int* base = reinterpret_cast<const int*>(bits);
    __m128i result;
    if constexpr (kDraft) {
      const __m128i g00 = _mm_i32gather_epi32(base, off00, 1);
      result = T == 4 ? g00 : _mm_or_si128(_mm_and_si128(g00, colourMask), opaque);
    } else {
      const __m256d fx = _mm256_sub_pd(x, ix);
      const __m256d fy = _mm256_sub_pd(y, iy);
      if (pairLoads) {
        const Pairs pairs = LoadPairs(off00);
        result = _mm_or_si128(BlendPairChannel<T, 0>(pairs.upper, pairs.lower, fx, fy),
                              BlendPairChannel<T, 1>(pairs.upper, pairs.lower, fx, fy));
        result = _mm_or_si128(result, BlendPairChannel<T, 2>(pairs.upper, pairs.lower, fx, fy));
        if constexpr (T == 4) {
          result = _mm_or_si128(result, BlendPairChannel<T, 3>(pairs.upper, pairs.lower, fx, fy));
        } else {
          result = _mm_or_si128(result, opaque);
        }
      } else {
        const __m128i off10 = _mm_add_epi32(off00, abOffset);
        const __m128i off01 = _mm_add_epi32(off00, akOffset);
        const __m128i off11 = _mm_add_epi32(off01, abOffset);
        const __m128i g00 = _mm_i32gather_epi32(base, off00, 1);
        const __m128i g10 = _mm_i32gather_epi32(base, off10, 1);
        const __m128i g01 = _mm_i32gather_epi32(base, off01, 1);
        const __m128i g11 = _mm_i32gather_epi32(base, off11, 1);
        result = _mm_or_si128(BlendChannel<0>(g00, g10, g01, g11, fx, fy),
                              BlendChannel<1>(g00, g10, g01, g11, fx, fy));
        result = _mm_or_si128(result, BlendChannel<2>(g00, g10, g01, g11, fx, fy));
        if constexpr (T == 4) {
          result = _mm_or_si128(result, BlendChannel<3>(g00, g10, g01, g11, fx, fy));
        } else {
          result = _mm_or_si128(result, opaque);
        }
      }
    }
    if (mask != 15) {
      const __m128i laneInside = _mm256_castsi256_si128(
          _mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), evenLanes));
      result = _mm_blendv_epi8(outside, result, laneInside);
    }
    _mm_storeu_si128(o, result);
  }

  // `groups` groups of a run known to lie inside the picture at 128 or more
  // across (see Interior), with pixels one apart, the first at (x, y), each
  // `step` on from the one before; (x, y) is left at the group after them.
  // The pixels of the next group are loaded before this one is blended.
  __attribute__((target("avx2,fma"))) void InteriorRun(__m256d& x, __m256d& y, __m256d stepX,
                                                       __m256d stepY, int groups,
                                                       uint8_t* out) const {
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    struct Fetched {
      Pairs pairs;
      __m256d fx, fy;
    };
    const auto fetch = [this](__m256d at, __m256d down) __attribute__((target("avx2,fma"))) {
      const __m256d ix = _mm256_round_pd(at, kTrunc), iy = _mm256_round_pd(down, kTrunc);
      return Fetched{LoadPairs(Offsets(ix, iy)), _mm256_sub_pd(at, ix), _mm256_sub_pd(down, iy)};
    };
    const auto blend = [this](const Fetched& f) __attribute__((target("avx2,fma"))) {
      const __m256i upper = f.pairs.upper, lower = f.pairs.lower;
      __m128i result = _mm_or_si128(BlendPairChannelFused<T, 0>(upper, lower, f.fx, f.fy),
                                    BlendPairChannelFused<T, 1>(upper, lower, f.fx, f.fy));
      result = _mm_or_si128(result, BlendPairChannelFused<T, 2>(upper, lower, f.fx, f.fy));
      if constexpr (T == 4) {
        result = _mm_or_si128(result, BlendPairChannelFused<T, 3>(upper, lower, f.fx, f.fy));
      } else {
        result = _mm_or_si128(result, opaque);
      }
      return result;
    };
    Fetched now = fetch(x, y);
    for (int g = 1; g < groups; ++g, out += 16) {
      x = _mm256_add_pd(x, stepX);
      y = _mm256_add_pd(y, stepY);
      const Fetched next = fetch(x, y);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), blend(now));
      now = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), blend(now));
    x = _mm256_add_pd(x, stepX);
    y = _mm256_add_pd(y, stepY);
  }
};

// A row, four pixels at a time; the pixels left over go to the scalar loop.
// Positions come from runs of constant step as long as they last, the lanes
// of a group apart by one step and each group four steps on from the one
// before; between runs one group is stepped one addition at a time.
template <int T, bool kDraft>
__attribute__((target("avx2"))) void SampleRowAvx2(const SourceView& s, RowWalk& walk, int count,
                                                   const RowTaps& taps, uint8_t* out) {
  const Sampler256<T, kDraft> sampler(s, walk, taps);
  const bool fusedRuns = !kDraft && sampler.pairLoads && UseFma();
  // The walk in locals: the stores to `out` could alias it in memory.
  double wx = walk.x, wy = walk.y;
  const double wdx = walk.dx, wdy = walk.dy;
  int i = 0;
  while (i + 4 <= count) {
    const GroupRun run = GroupRunFrom(wx, wy, walk, 4, (count - i) / 4);
    if (run.groups > 0) {
      // Within the run every one of these additions is exact.
      const double x1 = wx + run.stepX, x2 = x1 + run.stepX, x3 = x2 + run.stepX;
      const double y1 = wy + run.stepY, y2 = y1 + run.stepY, y3 = y2 + run.stepY;
      __m256d x = _mm256_setr_pd(wx, x1, x2, x3), y = _mm256_setr_pd(wy, y1, y2, y3);
      const __m256d stepX = _mm256_set1_pd(4 * run.stepX), stepY = _mm256_set1_pd(4 * run.stepY);
      // Along a run the positions move in a straight line, so a run that
      // starts and ends well inside the picture stays inside. The end is
      // computed roughly; the margin covers that.
      const double last = double(4 * run.groups - 1);
      if (fusedRuns && sampler.Interior(wx, wy) &&
          sampler.Interior(wx + last * run.stepX, wy + last * run.stepY)) {
        sampler.InteriorRun(x, y, stepX, stepY, run.groups, out + 4 * i);
        i += 4 * run.groups;
      } else {
        for (int g = 0; g < run.groups; ++g, i += 4) {
          sampler.Group(x, y, out + 4 * i);
          x = _mm256_add_pd(x, stepX);
          y = _mm256_add_pd(y, stepY);
        }
      }
      wx = _mm256_cvtsd_f64(x);
      wy = _mm256_cvtsd_f64(y);
    } else {
      const double x0 = wx, x1 = x0 + wdx, x2 = x1 + wdx, x3 = x2 + wdx;
      const double y0 = wy, y1 = y0 + wdy, y2 = y1 + wdy, y3 = y2 + wdy;
      wx = x3 + wdx;
      wy = y3 + wdy;
      sampler.Group(_mm256_setr_pd(x0, x1, x2, x3), _mm256_setr_pd(y0, y1, y2, y3), out + 4 * i);
      i += 4;
    }
  }
  walk.x = wx;
  walk.y = wy;
  if (i < count) SampleRowScalar<T, kDraft>(s, walk, count - i, taps, out + 4 * i);
}

// GCC 12 warns about the deliberately undefined pass-through operands
// inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Byte indices for a permutation that fills each 64-bit lane k from `fill`,
// its lowest byte from byte `byte` of lane k.
template <uint64_t fill, int byte>
__attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq"))) inline __m512i LanePick() {
  return _mm512_setr_epi64(int64_t(fill | byte), int64_t(fill | (8 + byte)),
                           int64_t(fill | (16 + byte)), int64_t(fill | (24 + byte)),
                           int64_t(fill | (32 + byte)), int64_t(fill | (40 + byte)),
                           int64_t(fill | (48 + byte)), int64_t(fill | (56 + byte)));
}

// Byte `shift / 8` of each 64-bit lane as the double 2^52 + byte (see
// Biased), eight lanes at a time: one byte permutation takes the byte from
// `lanes` and the exponent bytes 0x43 0x30 from a constant.
template <int shift>
__attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq"))) inline __m512d Biased8(
    __m512i lanes) {
  // Index bytes below 64 pick from `lanes`, 64 and up from `exponent`.
  const __m512i pick = LanePick<0x4241404040404000ull, shift / 8>();
  const __m512i exponent = _mm512_set1_epi64(0x433000);
  return _mm512_castsi512_pd(_mm512_permutex2var_epi8(lanes, pick, exponent));
}

// The same from lanes whose spare bytes carry the constants (see
// WithExponentBytes): a single-table permutation, which leaves its source
// intact, so the lanes need no copy for each of their twelve uses.
template <int shift>
__attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq"))) inline __m512d BiasedSpare8(
    __m512i lanes) {
  // Bytes 1 to 5 from byte 14 (zero), byte 6 from byte 6 (0x30), byte 7 from
  // byte 7 (0x43).
  const __m512i pick = LanePick<0x07060E0E0E0E0E00ull, shift / 8>();
  return _mm512_castsi512_pd(_mm512_permutexvar_epi8(pick, lanes));
}

// A 24-bit pixel and its neighbour fill six bytes of a lane; the last two
// are spare. They become zeros, except in the first lane, whose spare bytes
// take the exponent bytes 0x30 0x43 of 2^52.
__attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq"))) inline __m512i
WithExponentBytes(__m512i lanes) {
  const __m512i keep = _mm512_set1_epi64(0x0000FFFFFFFFFFFF);
  const __m512i exponent = _mm512_setr_epi64(0x4330000000000000, 0, 0, 0, 0, 0, 0, 0);
  // exponent | (lanes & keep)
  return _mm512_ternarylogic_epi64(exponent, lanes, keep, 0xF8);
}

// Channel c of eight pixels blended as BlendPairChannel does, the whole
// number in each 64-bit lane. With kFused the products fx * (b10 - b00) and
// fx * (b11 - b01) are known to be exact (see RowSampling::Interior); adding
// each to its corner value in one fused multiply-add then rounds once, as
// the separate multiply and add do.
template <int T, int c, bool kFused>
__attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq"))) inline __m512i
BlendPairChannel8(__m512i upper, __m512i lower, __m512d fx, __m512d fy) {
  const __m512d bias = _mm512_set1_pd(4503599627370496.0);  // 2^52
  __m512d b00, b10, b01, b11;
  if constexpr (T == 3) {
    b00 = BiasedSpare8<8 * c>(upper);
    b10 = BiasedSpare8<8 * (T + c)>(upper);
    b01 = BiasedSpare8<8 * c>(lower);
    b11 = BiasedSpare8<8 * (T + c)>(lower);
  } else {
    b00 = Biased8<8 * c>(upper);
    b10 = Biased8<8 * (T + c)>(upper);
    b01 = Biased8<8 * c>(lower);
    b11 = Biased8<8 * (T + c)>(lower);
  }
  const __m512d v00 = _mm512_sub_pd(b00, bias), v01 = _mm512_sub_pd(b01, bias);
  __m512d top, bottom;
  if constexpr (kFused) {
    top = _mm512_fmadd_pd(fx, _mm512_sub_pd(b10, b00), v00);
    bottom = _mm512_fmadd_pd(fx, _mm512_sub_pd(b11, b01), v01);
  } else {
    top = _mm512_add_pd(v00, _mm512_mul_pd(fx, _mm512_sub_pd(b10, b00)));
    bottom = _mm512_add_pd(v01, _mm512_mul_pd(fx, _mm512_sub_pd(b11, b01)));
  }
  const __m512d result = _mm512_add_pd(top, _mm512_mul_pd(fy, _mm512_sub_pd(bottom, top)));
  return _mm512_cvttpd_epi64(result);
}

// The channels of eight pixels (64-bit lanes, see BlendPairChannel8) as
// eight output words; 24-bit pixels get an opaque alpha.
template <int T, bool kFused>
__attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq"))) inline __m256i BlendPixels8(
    __m512i upper, __m512i lower, __m512d fx, __m512d fy) {
  // Named first: without optimisation some intrinsics are macros, which
  // would split template arguments at their commas.
  const __m512i c0 = BlendPairChannel8<T, 0, kFused>(upper, lower, fx, fy);
  const __m512i c1 = BlendPairChannel8<T, 1, kFused>(upper, lower, fx, fy);
  const __m512i c2 = BlendPairChannel8<T, 2, kFused>(upper, lower, fx, fy);
  // c0 | c1 << 8 | c2 << 16
  __m512i channels =
      _mm512_ternarylogic_epi64(c0, _mm512_slli_epi64(c1, 8), _mm512_slli_epi64(c2, 16), 0xFE);
  if constexpr (T == 4) {
    const __m512i c3 = BlendPairChannel8<T, 3, kFused>(upper, lower, fx, fy);
    channels = _mm512_or_si512(channels, _mm512_slli_epi64(c3, 24));
  }
  // Output byte 4k + j is byte j of lane k; for 24-bit pixels byte 3 comes
  // from the second table, all 0xFF.
  alignas(64) static constexpr uint8_t kPick[64] = {
      0,  1,  2,  T == 4 ? 3 : 64,  8,  9,  10, T == 4 ? 11 : 64, 16, 17, 18, T == 4 ? 19 : 64,
      24, 25, 26, T == 4 ? 27 : 64, 32, 33, 34, T == 4 ? 35 : 64, 40, 41, 42, T == 4 ? 43 : 64,
      48, 49, 50, T == 4 ? 51 : 64, 56, 57, 58, T == 4 ? 59 : 64};
  const __m512i pick = _mm512_load_si512(kPick);
  return _mm512_castsi512_si256(
      _mm512_permutex2var_epi8(channels, pick, _mm512_set1_epi8(char(0xFF))));
}

#define TAVISK_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq")))

// Eight pixels at a time in 512-bit vectors (see SampleRowAvx2, whose steps
// this repeats): what stays the same along a row, and the sampling of one
// group of eight positions.
template <int T>
struct Sampler512 : RowSampling {
  __m512d abV, akV, maxXV, maxYV, strideD, bppD;
  __m512i akOffset, rightOffset;
  __m256i outside;
  // The bytes of a lane that belong to the pixel, the rest to its neighbour
  // when that is loaded separately (for 24-bit pixels from one byte before
  // it, so the load ends inside the picture's spare bytes even at its last
  // pixel).
  __m512i leftBytes;

  TAVISK_AVX512 Sampler512(const SourceView& s, const RowWalk& walk, const RowTaps& taps)
      : RowSampling(s, walk, taps, T) {
    rightOffset = _mm512_set1_epi64(taps.abi * T - (T == 3 ? 1 : 0));
    leftBytes = _mm512_set1_epi64(T == 3 ? 0xFFFFFF : 0xFFFFFFFF);
    abV = _mm512_set1_pd(taps.ab);
    akV = _mm512_set1_pd(taps.ak);
    maxXV = _mm512_set1_pd(taps.maxX);
    maxYV = _mm512_set1_pd(taps.maxY);
    strideD = _mm512_set1_pd(double(s.stride));
    bppD = _mm512_set1_pd(T);
    akOffset = _mm512_set1_epi64(int64_t(taps.aki) * s.stride);
    outside = _mm256_set1_epi32(int(OutsideWord(T)));
  }

  // What a group's blend needs: each pixel with its right neighbour from the
  // two source rows, 8 bytes per row (see PairLoad), and the fractions of
  // its position.
  struct Fetched {
    __m512i upper, lower;
    __m512d fx, fy;
  };

  // Fetches the pixels at eight positions, all inside the picture.
  TAVISK_AVX512 __attribute__((always_inline)) inline Fetched Fetch(__m512d x, __m512d y) const {
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    const __m512d ix = _mm512_roundscale_pd(x, kTrunc), iy = _mm512_roundscale_pd(y, kTrunc);
    // The byte offset iy * stride + ix * T: whole numbers below 2^31, exact
    // in double however it is summed.
    const __m512i off00 =
        _mm512_cvttpd_epi64(_mm512_fmadd_pd(iy, strideD, _mm512_mul_pd(ix, bppD)));
    {
      const uintptr_t here = address + uint64_t(_mm_cvtsi128_si64(_mm512_castsi512_si128(off00)));
      const uintptr_t middle =
          address + uint64_t(_mm_cvtsi128_si64(_mm512_extracti64x2_epi64(off00, 2)));
      const uintptr_t there =
          address + uint64_t(_mm_extract_epi64(_mm512_extracti64x2_epi64(off00, 3), 1));
      _mm_prefetch(reinterpret_cast<const char*>(here + rowsAheadBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(middle + rowsAheadBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(there + rowsAheadBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(here + rowsAheadBytes + akBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(middle + rowsAheadBytes + akBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(there + rowsAheadBytes + akBytes), _MM_HINT_T1);
      _mm_prefetch(reinterpret_cast<const char*>(here + aheadBytes), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(here + aheadBytes + akBytes), _MM_HINT_T0);
    }
    const __m512i off01 = _mm512_add_epi64(off00, akOffset);
    __m512i upper = _mm512_i64gather_epi64(off00, bits, 1);
    __m512i lower = _mm512_i64gather_epi64(off01, bits, 1);
    if (!pairLoads) {
      constexpr int kShift = T == 3 ? 16 : 32;
      const __m512i upperRight = _mm512_slli_epi64(
          _mm512_i64gather_epi64(_mm512_add_epi64(off00, rightOffset), bits, 1), kShift);
      const __m512i lowerRight = _mm512_slli_epi64(
          _mm512_i64gather_epi64(_mm512_add_epi64(off01, rightOffset), bits, 1), kShift);
      // leftBytes ? upper : upperRight, bit by bit.
      upper = _mm512_ternarylogic_epi64(leftBytes, upper, upperRight, 0xCA);
      lower = _mm512_ternarylogic_epi64(leftBytes, lower, lowerRight, 0xCA);
    }
    if constexpr (T == 3) {
      upper = WithExponentBytes(upper);
      lower = WithExponentBytes(lower);
    }
    return {upper, lower, _mm512_sub_pd(x, ix), _mm512_sub_pd(y, iy)};
  }

  // `groups` groups of a run known to lie inside the picture at 128 or more
  // across (see Interior), the first at (x, y), each `step` on from the one
  // before. The pixels of the next group are fetched before this one is
  // blended, so that their loads overlap its arithmetic.
  TAVISK_AVX512 void InteriorRun(__m512d x, __m512d y, __m512d stepX, __m512d stepY, int groups,
                                 uint8_t* out) const {
    Fetched now = Fetch(x, y);
    for (int g = 1; g < groups; ++g, out += 32) {
      x = _mm512_add_pd(x, stepX);
      y = _mm512_add_pd(y, stepY);
      const Fetched next = Fetch(x, y);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          BlendPixels8<T, true>(now.upper, now.lower, now.fx, now.fy));
      now = next;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        BlendPixels8<T, true>(now.upper, now.lower, now.fx, now.fy));
  }

  // One group of eight positions, each tested for lying inside the picture;
  // those outside get the outside colour.
  TAVISK_AVX512 __attribute__((always_inline)) inline void Group(__m512d x, __m512d y,
                                                                 uint8_t* out) const {
    __m256i* o = reinterpret_cast<__m256i*>(out);
    const __mmask8 inside =
        _mm512_cmp_pd_mask(x, abV, _CMP_GE_OQ) & _mm512_cmp_pd_mask(y, akV, _CMP_GE_OQ) &
        _mm512_cmp_pd_mask(x, maxXV, _CMP_LE_OQ) & _mm512_cmp_pd_mask(y, maxYV, _CMP_LE_OQ);
    if (inside == 0) {
      _mm256_storeu_si256(o, outside);
      return;
    }
    if (inside != 0xFF) {
      // Lanes outside sample the safe corner (ab, ak) and are overwritten.
      x = _mm512_mask_blend_pd(inside, abV, x);
      y = _mm512_mask_blend_pd(inside, akV, y);
    }
    const Fetched f = Fetch(x, y);
    // Fused where every lane inside is at 128 or more across (see Interior).
    const __mmask8 fusable = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kFusableX), _CMP_GE_OQ);
    __m256i result = (fusable & inside) == inside
                         ? BlendPixels8<T, true>(f.upper, f.lower, f.fx, f.fy)
                         : BlendPixels8<T, false>(f.upper, f.lower, f.fx, f.fy);
    if (inside != 0xFF) result = _mm256_mask_blend_epi32(inside, outside, result);
    _mm256_storeu_si256(o, result);
  }
};

// Eight lanes x, x + step, ... x + 7 * step; within a run each addition is
// exact.
TAVISK_AVX512 inline __m512d RunLanes(double x, double step) {
  double lanes[8];
  lanes[0] = x;
  for (int k = 1; k < 8; ++k) lanes[k] = lanes[k - 1] + step;
  return _mm512_loadu_pd(lanes);
}

// A row, eight pixels at a time; the pixels left over go to the 256-bit
// loop. Positions come from runs of constant step as long as they last, the
// lanes of a group apart by one step and each group eight steps on from the
// one before; between runs one group is stepped one addition at a time.
template <int T>
TAVISK_AVX512 void SampleRowAvx512(const SourceView& s, RowWalk& walk, int count,
                                   const RowTaps& taps, uint8_t* out) {
  const Sampler512<T> sampler(s, walk, taps);
  double wx = walk.x, wy = walk.y;
  const double wdx = walk.dx, wdy = walk.dy;
  int i = 0;
  while (i + 8 <= count) {
    const GroupRun run = GroupRunFrom(wx, wy, walk, 8, (count - i) / 8);
    if (run.groups > 0) {
      __m512d x = RunLanes(wx, run.stepX), y = RunLanes(wy, run.stepY);
      const __m512d stepX = _mm512_set1_pd(8 * run.stepX), stepY = _mm512_set1_pd(8 * run.stepY);
      // Along a run the positions move in a straight line, so a run that
      // starts and ends well inside the picture stays inside. The end is
      // computed roughly; the margin covers that.
      const double last = double(8 * run.groups - 1);
      if (sampler.Interior(wx, wy) &&
          sampler.Interior(wx + last * run.stepX, wy + last * run.stepY)) {
        sampler.InteriorRun(x, y, stepX, stepY, run.groups, out + 4 * i);
        i += 8 * run.groups;
        const __m512d groups = _mm512_set1_pd(double(run.groups));
        x = _mm512_fmadd_pd(groups, stepX, x);
        y = _mm512_fmadd_pd(groups, stepY, y);
      } else {
        for (int g = 0; g < run.groups; ++g, i += 8) {
          sampler.Group(x, y, out + 4 * i);
          x = _mm512_add_pd(x, stepX);
          y = _mm512_add_pd(y, stepY);
        }
      }
      wx = _mm512_cvtsd_f64(x);
      wy = _mm512_cvtsd_f64(y);
    } else {
      double xs[8], ys[8];
      xs[0] = wx;
      ys[0] = wy;
      for (int k = 1; k < 8; ++k) {
        xs[k] = xs[k - 1] + wdx;
        ys[k] = ys[k - 1] + wdy;
      }
      wx = xs[7] + wdx;
      wy = ys[7] + wdy;
      sampler.Group(_mm512_loadu_pd(xs), _mm512_loadu_pd(ys), out + 4 * i);
      i += 8;
    }
  }
  walk.x = wx;
  walk.y = wy;
  if (i < count) SampleRowAvx2<T, false>(s, walk, count - i, taps, out + 4 * i);
}

#undef TAVISK_AVX512

#pragma GCC diagnostic pop

using SampleRowFunction = void (*)(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);

SampleRowFunction ChooseSampler(int bytesPerPixel, bool draft) {
  const bool avx2 = UseAvx2();
  if (!draft && UseAvx512()) return bytesPerPixel == 4 ? SampleRowAvx512<4> : SampleRowAvx512<3>;
  if (bytesPerPixel == 4) {
    if (draft) return avx2 ? SampleRowAvx2<4, true> : SampleRowScalar<4, true>;
    return avx2 ? SampleRowAvx2<4, false> : SampleRowScalar<4, false>;
  }
  if (draft) return avx2 ? SampleRowAvx2<3, true> : SampleRowScalar<3, true>;
  return avx2 ? SampleRowAvx2<3, false> : SampleRowScalar<3, false>;
}

// ---------------------------------------------------------------------------
// Area-averaging resampler.

// One output column of the horizontal pass: source columns first .. first +
// span + 1 with weights wFirst, 256 ..., wLast. first < 0 marks a column
// outside the picture.
struct ColumnTap {
  int32_t first;
  int32_t span;  // K - F
  int32_t wFirst;
  int32_t wLast;
  uint32_t recip;  // trunc(2^20 / total)
};

// Vertical pass of one output row into `buffer`: bytes [b0, b1) of the
// source rows M .. M + rc.
struct VerticalRow {
  const uint8_t* top;  // row M
  ptrdiff_t stride;
  int rc;
  uint32_t wTop, wBot, recip;
};

void VerticalScalar(const VerticalRow& v, ptrdiff_t b0, ptrdiff_t b1, uint8_t* buffer) {
  const uint8_t* bottom = v.top + ptrdiff_t(v.rc) * v.stride;
  for (ptrdiff_t j = b0; j < b1; ++j) {
    uint32_t sum = v.wTop * v.top[j];
    const uint8_t* row = v.top + v.stride;
    for (int k = 1; k < v.rc; ++k, row += v.stride) sum += uint32_t(row[j]) << 8;
    sum += v.wBot * bottom[j];
    buffer[j] = uint8_t((sum * v.recip) >> 20);
  }
}

__attribute__((target("avx2"))) inline __m256i Load8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m128i Load4(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
}

__attribute__((target("avx2"))) void VerticalAvx2(const VerticalRow& v, ptrdiff_t b0, ptrdiff_t b1,
                                                  uint8_t* buffer) {
  const uint8_t* bottom = v.top + ptrdiff_t(v.rc) * v.stride;
  const __m256i wTop = _mm256_set1_epi32(int(v.wTop));
  const __m256i wBot = _mm256_set1_epi32(int(v.wBot));
  const __m256i recip = _mm256_set1_epi32(int(v.recip));
  ptrdiff_t j = b0;
  for (; j + 8 <= b1; j += 8) {
    __m256i sum = _mm256_mullo_epi32(Load8(v.top + j), wTop);
    const uint8_t* row = v.top + v.stride;
    for (int k = 1; k < v.rc; ++k, row += v.stride)
      sum = _mm256_add_epi32(sum, _mm256_slli_epi32(Load8(row + j), 8));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(Load8(bottom + j), wBot));
    sum = _mm256_srli_epi32(_mm256_mullo_epi32(sum, recip), 20);
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(buffer + j), _mm_packus_epi16(words, words));
  }
  if (j < b1) VerticalScalar(v, j, b1, buffer);
}

template <int T>
void HorizontalScalar(const ColumnTap* taps, int n, const uint8_t* buffer, uint8_t* out) {
  const uint32_t outside = OutsideWord(T);
  for (int i = 0; i < n; ++i) {
    const ColumnTap& tap = taps[i];
    uint8_t* o = out + 4 * i;
    if (tap.first < 0) {
      StoreWord(o, outside);
      continue;
    }
    const uint8_t* b = buffer + ptrdiff_t(tap.first) * T;
    for (int c = 0; c < T; ++c) {
      uint32_t sum = uint32_t(tap.wFirst) * b[c];
      for (int k = 1; k <= tap.span; ++k) sum += uint32_t(b[k * T + c]) << 8;
      sum += uint32_t(tap.wLast) * b[(tap.span + 1) * T + c];
      o[c] = uint8_t((sum * tap.recip) >> 20);
    }
    if constexpr (T == 3) o[3] = 255;
  }
}

// The four channels of one output pixel in the lanes of one vector. The
// buffer has slack beyond its last pixel, so reading 4 bytes of a 24-bit
// pixel stays inside it.
template <int T>
__attribute__((target("avx2"))) void HorizontalAvx2(const ColumnTap* taps, int n,
                                                    const uint8_t* buffer, uint8_t* out) {
  const uint32_t outside = OutsideWord(T);
  for (int i = 0; i < n; ++i) {
    const ColumnTap& tap = taps[i];
    uint8_t* o = out + 4 * i;
    if (tap.first < 0) {
      StoreWord(o, outside);
      continue;
    }
    const uint8_t* b = buffer + ptrdiff_t(tap.first) * T;
    __m128i sum = _mm_mullo_epi32(Load4(b), _mm_set1_epi32(tap.wFirst));
    __m128i middle = _mm_setzero_si128();
    for (int k = 1; k <= tap.span; ++k) middle = _mm_add_epi32(middle, Load4(b + k * T));
    sum = _mm_add_epi32(sum, _mm_slli_epi32(middle, 8));
    sum = _mm_add_epi32(sum,
                        _mm_mullo_epi32(Load4(b + (tap.span + 1) * T), _mm_set1_epi32(tap.wLast)));
    sum = _mm_srli_epi32(_mm_mullo_epi32(sum, _mm_set1_epi32(int(tap.recip))), 20);
    const __m128i words = _mm_packus_epi32(sum, sum);
    uint32_t word = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    if constexpr (T == 3) word = (word & 0x00FFFFFFu) | 0xFF000000u;
    StoreWord(o, word);
  }
}

void FillOutside(uint8_t* out, int n, int bytesPerPixel) {
  const uint32_t outside = OutsideWord(bytesPerPixel);
  for (int i = 0; i < n; ++i) StoreWord(out + 4 * i, outside);
}

}  // namespace

bool SetResamplerSimd(bool enabled) {
  return simdAllowed.exchange(enabled);
}

bool SetResamplerWide(bool enabled) {
  return wideAllowed.exchange(enabled);
}

namespace {

// Rows of the rotating resampler: what is set once per call, and the
// rendering of any set of rows.
class RotatedRows {
 public:
  RotatedRows(const CDib& source, CDib* target, const RenderRegion& region, const RenderPass& pass)
      : s_(ViewOf(source)),
        target_(target),
        setup_(region, pass, target->Width(), target->Height(), s_.width, s_.height),
        sample_(ChooseSampler(source.BytesPerPixel(), pass.quality < 50)) {}

  void Render(const RowSpan& rows) const {
    RowWalk next;
    RowTaps nextTaps;
    if (rows.first < rows.end) setup_.Row(rows.first, next.x, next.y, next.dx, next.dy, nextTaps);
    for (int r = rows.first; r < rows.end; r += rows.step) {
      RowWalk walk = next;
      RowTaps taps = nextTaps;
      // The next row of the pass, also past the end of these rows: the
      // sampler prefetches along it, and a split render goes on there.
      if (r + rows.step < setup_.m) {
        setup_.Row(r + rows.step, next.x, next.y, next.dx, next.dy, nextTaps);
        taps.nextDx = next.x - walk.x;
        taps.nextDy = next.y - walk.y;
      }
      sample_(s_, walk, setup_.n, taps, target_->Row(r));
    }
  }

 private:
  SourceView s_;
  CDib* target_;
  RotatedSetup setup_;
  SampleRowFunction sample_;
};

// Rows of the area-averaging resampler: the column table, made once per
// call, and the rendering of any set of rows. Each thread that renders
// rows brings its own buffer for the filtered source row.
class StraightRows {
 public:
  StraightRows(const CDib& source, CDib* target, const RenderRegion& region, const RenderPass& pass)
      : s_(ViewOf(source)),
        target_(target),
        T_(source.BytesPerPixel()),
        n_(target->Width()),
        m_(target->Height()),
        draft_(pass.quality <= 50),
        avx2_(UseAvx2()) {
    const int W = s_.width;
    x0_ = region.x0;
    y0_ = region.y0;
    const double sw = region.sw, sh = region.sh;
    const int p = RowCodeUnits(pass.rowCode);
    rowOffset_ = RowCodeIsField(pass.rowCode) ? 0.0 : 0.5 * (sh / m_) * p;
    const double Y = sw / n_;
    Z_ = sh / m_;
    c0_ = std::max(0, TruncToInt(x0_));
    c1_ = std::min(W, TruncToInt(x0_ + sw + 16));
    lastColumn_ = c1_ == W ? W : c1_ - 1;
    x0Inside_ = TruncToInt(x0_) < W;

    taps_.reset(new (std::nothrow) ColumnTap[size_t(n_)]);
    if (!taps_) return;
    for (int i = 0; i < n_; ++i) {
      ColumnTap& tap = taps_[size_t(i)];
      const double B = x0_ + i * Y;
      if (draft_) {
        // Draft keeps only the nearest source column, or -1.
        tap.first = B >= 0 && B < W ? int(B) : -1;
        continue;
      }
      const double G = B + Y;
      const int F = TruncToInt(B), K = TruncToInt(G);
      const int wF = TruncToInt(256 * (1 - (B - F)));
      const int wK = TruncToInt(256 * (G - K));
      const int64_t total = 256 * (int64_t(K) - F) + wF + wK;
      const bool outside = F < 0 || K >= W || F < c0_ || K + 1 > lastColumn_ || K < F || wF < 0 ||
                           wK < 0 || total <= 0;
      if (outside) {
        tap.first = -1;
        continue;
      }
      tap.first = F;
      tap.span = K - F;
      tap.wFirst = wF;
      tap.wLast = wK;
      tap.recip = uint32_t((int64_t(1) << 20) / total);
    }
  }

  // False when the column table could not be had.
  bool Ready() const { return taps_ != nullptr; }

  // One filtered source row with a copy of its last pixel and slack for the
  // 4-byte reads of 24-bit pixels.
  size_t BufferBytes() const { return size_t(s_.width + 1) * T_ + 16; }

  void Render(const RowSpan& rows, uint8_t* buffer) const {
    const int W = s_.width, H = s_.height, T = T_, n = n_;
    const ColumnTap* taps = taps_.get();
    for (int r = rows.first; r < rows.end; r += rows.step) {
      uint8_t* out = target_->Row(r);
      const double L = y0_ + r * Z_ + rowOffset_;
      const int M = TruncToInt(L);
      const double Tb = L + Z_;
      // 64 bits: far outside the picture these saturated values would
      // overflow an int.
      const int64_t rc = int64_t(TruncToInt(Tb)) - M;
      const int64_t wTop = TruncToInt((1 - (L - M)) * 256);
      int64_t wBot = TruncToInt((Tb - TruncToInt(Tb)) * 256);
      int64_t rowTotal = wTop + wBot + 256 * std::max<int64_t>(rc - 1, 0);
      if (rowTotal == 0 && rc == 1) {
        wBot = 256;
        rowTotal = 256;
      }
      const bool inside = M >= 0 && rc >= 0 && M < H - rc - 1 && x0Inside_ &&
                          (draft_ || (wTop >= 0 && wBot >= 0 && rowTotal > 0));
      if (!inside) {
        FillOutside(out, n, T);
        continue;
      }
      const uint8_t* top = s_.bits + ptrdiff_t(M) * s_.stride;
      if (draft_) {
        const uint32_t outside = OutsideWord(T);
        for (int i = 0; i < n; ++i) {
          const int column = taps[i].first;
          uint8_t* o = out + 4 * i;
          if (column < 0) {
            StoreWord(o, outside);
            continue;
          }
          const uint8_t* px = top + ptrdiff_t(column) * T;
          o[0] = px[0];
          o[1] = px[1];
          o[2] = px[2];
          o[3] = T == 4 ? px[3] : 255;
        }
        continue;
      }
      if (c1_ > c0_) {
        const VerticalRow v{top,
                            s_.stride,
                            int(rc),
                            uint32_t(wTop),
                            uint32_t(wBot),
                            uint32_t((int64_t(1) << 20) / rowTotal)};
        const ptrdiff_t b0 = ptrdiff_t(c0_) * T, b1 = ptrdiff_t(c1_) * T;
        if (avx2_) {
          VerticalAvx2(v, b0, b1, buffer);
        } else {
          VerticalScalar(v, b0, b1, buffer);
        }
        if (c1_ == W) std::memcpy(buffer + ptrdiff_t(W) * T, buffer + ptrdiff_t(W - 1) * T, T);
      }
      if (T == 4) {
        avx2_ ? HorizontalAvx2<4>(taps, n, buffer, out) : HorizontalScalar<4>(taps, n, buffer, out);
      } else {
        avx2_ ? HorizontalAvx2<3>(taps, n, buffer, out) : HorizontalScalar<3>(taps, n, buffer, out);
      }
    }
  }

 private:
  SourceView s_;
  CDib* target_;
  int T_, n_, m_;
  bool draft_, avx2_;
  double x0_ = 0, y0_ = 0, rowOffset_ = 0, Z_ = 0;
  int c0_ = 0, c1_ = 0, lastColumn_ = 0;
  bool x0Inside_ = false;
  std::unique_ptr<ColumnTap[]> taps_;
};

// A buffer for StraightRows, zeroed so that the slack past the filtered
// columns reads as zeros.
std::unique_ptr<uint8_t[]> StraightBuffer(const StraightRows& rows) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rows.BufferBytes()]);
  if (buffer) std::memset(buffer.get(), 0, rows.BufferBytes());
  return buffer;
}

}  // namespace

bool RenderRotated(const CDib& source, CDib* target, const RenderRegion& region,
                   const RenderPass& pass) {
  if (!CanResample(source, target)) return false;
  RotatedRows(source, target, region, pass).Render(RowsFor(pass, target->Height()));
  return true;
}

bool RenderStraight(const CDib& source, CDib* target, const RenderRegion& region,
                    const RenderPass& pass) {
  if (source.RotationFlag()) return RenderRotated(source, target, region, pass);
  if (!CanResample(source, target)) return false;
  const StraightRows rows(source, target, region, pass);
  if (!rows.Ready()) return false;
  const std::unique_ptr<uint8_t[]> buffer = StraightBuffer(rows);
  if (!buffer) return false;
  rows.Render(RowsFor(pass, target->Height()), buffer.get());
  return true;
}

namespace {

// The rows of a split render: each thread renders its own part from the top
// down, in chunks of a few rows, so that the rows it prefetches ahead are its
// own. A thread done with its part takes the other part's remaining chunks
// from the bottom up, so a thread that starts late or runs on a busier
// processor leaves more of the frame to the other. Each row is rendered
// exactly as in its part, whichever thread takes it.
struct SplitJob {
  static constexpr int kChunkRows = 8;

  RowSpan parts[2];
  // Per part, the chunks not yet taken: [front, back), the front in the low
  // 32 bits, the back in the high ones, changed together.
  std::atomic<uint64_t> remaining[2];
  const RotatedRows* rotated = nullptr;
  const StraightRows* straight = nullptr;
  uint8_t* buffers[2] = {nullptr, nullptr};
  uint32_t ticket = 0;

  void Plan(const RowSpan& first, const RowSpan& second) {
    parts[0] = first;
    parts[1] = second;
    for (int k = 0; k < 2; ++k) {
      const RowSpan& rows = parts[k];
      const int count = rows.first < rows.end ? (rows.end - rows.first - 1) / rows.step + 1 : 0;
      const uint64_t chunks = uint64_t((count + kChunkRows - 1) / kChunkRows);
      remaining[k].store(chunks << 32, std::memory_order_relaxed);
    }
  }

  // Takes the next chunk of `part` from its front or its back; -1 when none
  // is left.
  int Take(int part, bool fromFront) {
    uint64_t now = remaining[part].load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t front = uint32_t(now), back = uint32_t(now >> 32);
      if (front >= back) return -1;
      const uint64_t after = fromFront ? now + 1 : now - (uint64_t(1) << 32);
      if (remaining[part].compare_exchange_weak(now, after, std::memory_order_relaxed))
        return int(fromFront ? front : back - 1);
    }
  }

  void RenderChunk(int part, int chunk, int thread) const {
    const RowSpan& rows = parts[part];
    RowSpan piece;
    piece.step = rows.step;
    piece.first = rows.first + chunk * kChunkRows * rows.step;
    piece.end = std::min(rows.end, piece.first + kChunkRows * rows.step);
    if (rotated) {
      rotated->Render(piece);
    } else {
      straight->Render(piece, buffers[thread]);
    }
  }

  // Thread `thread` (0 or 1): its own part, then whatever is left of the
  // other.
  void RenderChunks(int thread) {
    for (int chunk; (chunk = Take(thread, true)) >= 0;) RenderChunk(thread, chunk, thread);
    for (int chunk; (chunk = Take(1 - thread, false)) >= 0;) RenderChunk(1 - thread, chunk, thread);
  }
};

void* RunSplitJob(void* argument) {
  static_cast<SplitJob*>(argument)->RenderChunks(1);
  return nullptr;
}

// The second thread of split renders, started once and kept: a new thread
// for every frame costs a noticeable share of a frame, and it starts on a
// cold core. One render at a time can have it; a render that finds it taken
// starts a thread of its own.
class SplitWorker {
 public:
  // The worker, started on first use; null when no thread can be had.
  static SplitWorker* Instance() {
    static SplitWorker* const worker = Start();
    return worker;
  }

  // Offers the job to the worker if no other render has it.
  bool Begin(SplitJob* job) {
    if (taken_.test_and_set(std::memory_order_acquire)) return false;
    job->ticket = posted_.load(std::memory_order_relaxed) + 1;
    job_.store(job, std::memory_order_release);
    posted_.store(job->ticket, std::memory_order_release);
    posted_.notify_one();
    return true;
  }

  // Returns once the worker is done with the job offered by Begin: at once
  // if it never took it up (all rows were rendered before it woke), else
  // when it has finished its last chunk.
  void End(const SplitJob* job) {
    if (job_.exchange(nullptr, std::memory_order_acq_rel) == nullptr) {
      const uint32_t ticket = job->ticket;
      const auto done = [this, ticket] {
        return finished_.load(std::memory_order_acquire) == ticket;
      };
      if (!SpinUntil(done)) {
        for (uint32_t seen = finished_.load(std::memory_order_acquire); seen != ticket;
             seen = finished_.load(std::memory_order_acquire)) {
          finished_.wait(seen, std::memory_order_acquire);
        }
      }
    }
    taken_.clear(std::memory_order_release);
  }

 private:
  SplitWorker() = default;

  static SplitWorker* Start() {
    // Never deleted: the thread lives as long as the process.
    SplitWorker* worker = new (std::nothrow) SplitWorker;
    if (!worker) return nullptr;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Loop, worker) != 0) {
      delete worker;
      return nullptr;
    }
    pthread_detach(thread);
    return worker;
  }

  // Polls `ready` for a short while. A thread put to sleep takes long to
  // wake on a virtual machine, whose idle processor is handed back to the
  // host: often longer than the wait itself. Frames of a movie come one
  // after the other, so the next job usually arrives while the worker is
  // still polling.
  template <typename Ready>
  static bool SpinUntil(const Ready& ready) {
    constexpr auto kSpin = std::chrono::microseconds(2000);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int polls = 0;; ++polls) {
      if (ready()) return true;
      _mm_pause();
      if (polls % 64 == 63 && std::chrono::steady_clock::now() > until) return false;
    }
  }

  static void* Loop(void* argument) {
    SplitWorker* worker = static_cast<SplitWorker*>(argument);
    uint32_t seen = 0;
    for (;;) {
      const auto posted = [worker, &seen] {
        return worker->posted_.load(std::memory_order_acquire) != seen;
      };
      if (!SpinUntil(posted)) worker->posted_.wait(seen, std::memory_order_acquire);
      seen = worker->posted_.load(std::memory_order_acquire);
      // Taking the job from the slot tells End that it must wait for us.
      SplitJob* job = worker->job_.exchange(nullptr, std::memory_order_acq_rel);
      if (!job) continue;
      const uint32_t ticket = job->ticket;
      job->RenderChunks(1);
      worker->finished_.store(ticket, std::memory_order_release);
      worker->finished_.notify_one();
    }
    return nullptr;
  }

  std::atomic_flag taken_ = ATOMIC_FLAG_INIT;
  std::atomic<SplitJob*> job_{nullptr};
  std::atomic<uint32_t> posted_{0};
  std::atomic<uint32_t> finished_{0};
};

}  // namespace

bool RenderSplit(const CDib& source, CDib* target, const RenderRegion& region, int quality,
                 int rowCode, bool multiProcess, int multiProcOffset) {
  RenderPass pass;
  pass.quality = quality;
  pass.rowCode = rowCode;
  pass.multiProcOffset = multiProcOffset;
  if (!multiProcess || !CanResample(source, target)) {
    pass.part = 0;
    (void)RenderStraight(source, target, region, pass);
    return true;
  }
  // The two parts' rows. Rows both would render (row m / 2 with offset 0)
  // are left to the upper part; rendering one twice would give the same
  // values, but two threads writing one row is a data race.
  const int m = target->Height();
  RenderPass lowerPass = pass, upperPass = pass;
  lowerPass.part = 1;
  upperPass.part = 2;
  const RowSpan upper = RowsFor(upperPass, m);
  RowSpan lower = RowsFor(lowerPass, m);
  if (upper.first < lower.end && (upper.first - lower.first) % lower.step == 0)
    lower.end = std::max(upper.first, 0);

  // This thread renders the upper part, the helper the lower one.
  SplitJob job;
  job.Plan(upper, lower);
  std::optional<RotatedRows> rotated;
  std::optional<StraightRows> straight;
  std::unique_ptr<uint8_t[]> buffers[2];
  if (source.RotationFlag()) {
    rotated.emplace(source, target, region, pass);
    job.rotated = &*rotated;
  } else {
    straight.emplace(source, target, region, pass);
    if (!straight->Ready()) return true;
    for (int k = 0; k < 2; ++k) {
      buffers[k] = StraightBuffer(*straight);
      if (!buffers[k]) return true;
      job.buffers[k] = buffers[k].get();
    }
    job.straight = &*straight;
  }

  SplitWorker* worker = SplitWorker::Instance();
  if (worker && worker->Begin(&job)) {
    job.RenderChunks(0);
    worker->End(&job);
    return true;
  }
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, RunSplitJob, &job) == 0;
  job.RenderChunks(0);
  if (started) pthread_join(thread, nullptr);
  return true;
}

}  // namespace tavisk
