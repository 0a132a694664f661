// The AVX2 loops of the resamplers: the rotating resampler's sampler, four
// pixels at a time, and both passes of the area-averaging resampler. Each
// gives the bytes of the portable loop it stands in for (see resample.cpp).

#include <immintrin.h>

#include <cstring>

#include "core/render/resample_kernels.h"

namespace tavisk::resample_detail {

namespace {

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

}  // namespace

// A row, four pixels at a time; the pixels left over go to the scalar loop.
// Positions come from runs of constant step as long as they last, the lanes
// of a group apart by one step and each group four steps on from the one
// before; between runs one group is stepped one addition at a time.
template <int T, bool kDraft>
TAVISK_TARGET_AVX2 void SampleRowAvx2(const SourceView& s, RowWalk& walk, int count,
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

template void SampleRowAvx2<3, false>(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);
template void SampleRowAvx2<3, true>(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);
template void SampleRowAvx2<4, false>(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);
template void SampleRowAvx2<4, true>(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);

namespace {

__attribute__((target("avx2"))) inline __m256i Load8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m128i Load4(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
}

}  // namespace

TAVISK_TARGET_AVX2 void VerticalAvx2(const VerticalRow& v, ptrdiff_t b0, ptrdiff_t b1,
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

// The four channels of one output pixel in the lanes of one vector. The
// buffer has slack beyond its last pixel, so reading 4 bytes of a 24-bit
// pixel stays inside it.
template <int T>
TAVISK_TARGET_AVX2 void HorizontalAvx2(const ColumnTap* taps, int n, const uint8_t* buffer,
                                       uint8_t* out) {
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

template void HorizontalAvx2<3>(const ColumnTap*, int, const uint8_t*, uint8_t*);
template void HorizontalAvx2<4>(const ColumnTap*, int, const uint8_t*, uint8_t*);

}  // namespace tavisk::resample_detail
