// The AVX-512 loop of the rotating resampler: eight pixels at a time, for
// bilinear sampling. It gives the bytes of the portable loop (see
// resample.cpp); the pixels left over at the end of a row go to the AVX2
// loop.

#include <immintrin.h>

#include <cstdint>

#include "core/render/resample_kernels.h"

namespace tavisk::resample_detail {

// GCC 12 warns about the deliberately undefined pass-through operands
// inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

// Byte indices for a permutation that fills each 64-bit lane k from `fill`,
// its lowest byte from byte `byte` of lane k.
template <uint64_t fill, int byte>
TAVISK_TARGET_AVX512 inline __m512i LanePick() {
  return _mm512_setr_epi64(int64_t(fill | byte), int64_t(fill | (8 + byte)),
                           int64_t(fill | (16 + byte)), int64_t(fill | (24 + byte)),
                           int64_t(fill | (32 + byte)), int64_t(fill | (40 + byte)),
                           int64_t(fill | (48 + byte)), int64_t(fill | (56 + byte)));
}

// Byte `shift / 8` of each 64-bit lane as the double 2^52 + byte (see
// Biased), eight lanes at a time: one byte permutation takes the byte from
// `lanes` and the exponent bytes 0x43 0x30 from a constant.
template <int shift>
TAVISK_TARGET_AVX512 inline __m512d Biased8(__m512i lanes) {
  // Index bytes below 64 pick from `lanes`, 64 and up from `exponent`.
  const __m512i pick = LanePick<0x4241404040404000ull, shift / 8>();
  const __m512i exponent = _mm512_set1_epi64(0x433000);
  return _mm512_castsi512_pd(_mm512_permutex2var_epi8(lanes, pick, exponent));
}

// The same from lanes whose spare bytes carry the constants (see
// WithExponentBytes): a single-table permutation, which leaves its source
// intact, so the lanes need no copy for each of their twelve uses.
template <int shift>
TAVISK_TARGET_AVX512 inline __m512d BiasedSpare8(__m512i lanes) {
  // Bytes 1 to 5 from byte 14 (zero), byte 6 from byte 6 (0x30), byte 7 from
  // byte 7 (0x43).
  const __m512i pick = LanePick<0x07060E0E0E0E0E00ull, shift / 8>();
  return _mm512_castsi512_pd(_mm512_permutexvar_epi8(pick, lanes));
}

// A 24-bit pixel and its neighbour fill six bytes of a lane; the last two
// are spare. They become zeros, except in the first lane, whose spare bytes
// take the exponent bytes 0x30 0x43 of 2^52.
TAVISK_TARGET_AVX512 inline __m512i WithExponentBytes(__m512i lanes) {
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
TAVISK_TARGET_AVX512 inline __m512i BlendPairChannel8(__m512i upper, __m512i lower, __m512d fx,
                                                      __m512d fy) {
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
TAVISK_TARGET_AVX512 inline __m256i BlendPixels8(__m512i upper, __m512i lower, __m512d fx,
                                                 __m512d fy) {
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

  TAVISK_TARGET_AVX512 Sampler512(const SourceView& s, const RowWalk& walk, const RowTaps& taps)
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
  TAVISK_TARGET_AVX512 __attribute__((always_inline)) inline Fetched Fetch(__m512d x,
                                                                           __m512d y) const {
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
  TAVISK_TARGET_AVX512 void InteriorRun(__m512d x, __m512d y, __m512d stepX, __m512d stepY,
                                        int groups, uint8_t* out) const {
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
  TAVISK_TARGET_AVX512 __attribute__((always_inline)) inline void Group(__m512d x, __m512d y,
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
TAVISK_TARGET_AVX512 inline __m512d RunLanes(double x, double step) {
  double lanes[8];
  lanes[0] = x;
  for (int k = 1; k < 8; ++k) lanes[k] = lanes[k - 1] + step;
  return _mm512_loadu_pd(lanes);
}

}  // namespace

// A row, eight pixels at a time; the pixels left over go to the 256-bit
// loop. Positions come from runs of constant step as long as they last, the
// lanes of a group apart by one step and each group eight steps on from the
// one before; between runs one group is stepped one addition at a time.
template <int T>
TAVISK_TARGET_AVX512 void SampleRowAvx512(const SourceView& s, RowWalk& walk, int count,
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
template void SampleRowAvx512<3>(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);
template void SampleRowAvx512<4>(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);

#pragma GCC diagnostic pop

}  // namespace tavisk::resample_detail
