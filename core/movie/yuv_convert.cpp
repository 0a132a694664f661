#include "core/movie/yuv_convert.h"

#include <immintrin.h>

#include <cmath>

namespace tavisk {
namespace {

// Fixed-point weights with 15 fraction bits. Luma weights take full-range
// 0..255 to 16..235; chroma weights apply to the sum of a 2 x 2 block, so
// their results shift by two more bits. The luma weights sum to the exact
// scale and the chroma weights to zero, so greys stay grey and white and
// black land exactly on 235 and 16.
struct Weights {
  int yb, yg, yr;
  int ub, ug, ur;
  int vb, vg, vr;
};

constexpr int kShift = 15;
constexpr int kLumaOffset = (16 << kShift) + (1 << (kShift - 1));
constexpr int kChromaOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

Weights MakeWeights(double kr, double kb) {
  const double one = double(1 << kShift);
  const double yScale = 219.0 / 255.0 * one;
  const double cScale = 224.0 / 255.0 * one;
  Weights w{};
  w.yr = int(std::lround(kr * yScale));
  w.yb = int(std::lround(kb * yScale));
  w.yg = int(std::lround(yScale)) - w.yr - w.yb;
  w.ub = int(std::lround(0.5 * cScale));
  w.ur = int(std::lround(-0.5 * kr / (1.0 - kb) * cScale));
  w.ug = -w.ub - w.ur;
  w.vr = int(std::lround(0.5 * cScale));
  w.vb = int(std::lround(-0.5 * kb / (1.0 - kr) * cScale));
  w.vg = -w.vr - w.vb;
  return w;
}

const Weights& WeightsOf(YuvMatrix matrix) {
  static const Weights bt601 = MakeWeights(0.299, 0.114);
  static const Weights bt709 = MakeWeights(0.2126, 0.0722);
  return matrix == YuvMatrix::kBt709 ? bt709 : bt601;
}

inline uint8_t Clamp8(int value) {
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

inline uint8_t Luma(const uint8_t* p, const Weights& w) {
  return Clamp8((w.yb * p[0] + w.yg * p[1] + w.yr * p[2] + kLumaOffset) >> kShift);
}

// Columns [from, to) (even) of one pair of rows.
void PortableColumns(const uint8_t* r0, const uint8_t* r1, int from, int to, const Weights& w,
                     uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
  for (int x = from; x < to; ++x) {
    y0[x] = Luma(r0 + 4 * x, w);
    y1[x] = Luma(r1 + 4 * x, w);
  }
  for (int x = from; x < to; x += 2) {
    const uint8_t* a = r0 + 4 * x;
    const uint8_t* b = r1 + 4 * x;
    const int blue = a[0] + a[4] + b[0] + b[4];
    const int green = a[1] + a[5] + b[1] + b[5];
    const int red = a[2] + a[6] + b[2] + b[6];
    u[x / 2] = Clamp8((w.ub * blue + w.ug * green + w.ur * red + kChromaOffset) >> (kShift + 2));
    v[x / 2] = Clamp8((w.vb * blue + w.vg * green + w.vr * red + kChromaOffset) >> (kShift + 2));
  }
}

// Two 16-bit weights side by side, as _mm256_madd_epi16 pairs them with the
// low and high word of each 32-bit pixel lane.
inline int PairOf(int low, int high) {
  return int(uint32_t(uint16_t(int16_t(low))) | uint32_t(uint16_t(int16_t(high))) << 16);
}

struct Avx2Weights {
  __m256i lumaBr, lumaGa, chromaUBr, chromaUGa, chromaVBr, chromaVGa;
};

__attribute__((target("avx2"))) inline __m256i LumaOf(__m256i pixels, const Avx2Weights& k) {
  const __m256i low = _mm256_set1_epi32(0x00FF00FF);
  // Each pixel lane as the words (blue, red) and (green, x).
  const __m256i br = _mm256_and_si256(pixels, low);
  const __m256i ga = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low);
  const __m256i sum =
      _mm256_add_epi32(_mm256_madd_epi16(br, k.lumaBr), _mm256_madd_epi16(ga, k.lumaGa));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaOffset)), kShift);
}

// Chroma of the four 2 x 2 blocks in 8 pixels of two rows, as the 32-bit
// lanes U, V, U, V, ... in order.
__attribute__((target("avx2"))) inline __m256i ChromaOf(__m256i top, __m256i bottom,
                                                        const Avx2Weights& k) {
  const __m256i low = _mm256_set1_epi32(0x00FF00FF);
  __m256i br = _mm256_add_epi16(_mm256_and_si256(top, low), _mm256_and_si256(bottom, low));
  __m256i ga = _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi32(top, 8), low),
                                _mm256_and_si256(_mm256_srli_epi32(bottom, 8), low));
  // The even lane of each pair now holds the sum of the pair.
  br = _mm256_add_epi16(br, _mm256_srli_epi64(br, 32));
  ga = _mm256_add_epi16(ga, _mm256_srli_epi64(ga, 32));
  const __m256i u =
      _mm256_add_epi32(_mm256_madd_epi16(br, k.chromaUBr), _mm256_madd_epi16(ga, k.chromaUGa));
  const __m256i v =
      _mm256_add_epi32(_mm256_madd_epi16(br, k.chromaVBr), _mm256_madd_epi16(ga, k.chromaVGa));
  const __m256i uv = _mm256_blend_epi32(u, _mm256_slli_epi64(v, 32), 0xAA);
  return _mm256_srai_epi32(_mm256_add_epi32(uv, _mm256_set1_epi32(kChromaOffset)), kShift + 2);
}

__attribute__((target("avx2"))) void ConvertAvx2(const uint8_t* top, ptrdiff_t stride, int width,
                                                 int height, const Weights& w,
                                                 const Yuv420Planes& out) {
  const Avx2Weights k{_mm256_set1_epi32(PairOf(w.yb, w.yr)), _mm256_set1_epi32(PairOf(w.yg, 0)),
                      _mm256_set1_epi32(PairOf(w.ub, w.ur)), _mm256_set1_epi32(PairOf(w.ug, 0)),
                      _mm256_set1_epi32(PairOf(w.vb, w.vr)), _mm256_set1_epi32(PairOf(w.vg, 0))};
  // Within each 128-bit half: the U bytes first, then the V bytes.
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15, 0, 2,
                                         4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
  const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int vectorWidth = width & ~15;
  for (int j = 0; j < height / 2; ++j) {
    const uint8_t* r0 = top + ptrdiff_t(2 * j) * stride;
    const uint8_t* r1 = r0 + stride;
    uint8_t* y0 = out.y + ptrdiff_t(2 * j) * out.yStride;
    uint8_t* y1 = y0 + out.yStride;
    uint8_t* u = out.u + ptrdiff_t(j) * out.uStride;
    uint8_t* v = out.v + ptrdiff_t(j) * out.vStride;
    for (int x = 0; x < vectorWidth; x += 16) {
      const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * x));
      const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * x + 32));
      const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * x));
      const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * x + 32));
      // 32-bit results to bytes: the packs interleave the 128-bit halves,
      // the 64-bit permutes put them back in order.
      for (int row = 0; row < 2; ++row) {
        const __m256i words = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(LumaOf(row ? a1 : a0, k), LumaOf(row ? b1 : b0, k)), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>((row ? y1 : y0) + x),
                         _mm256_castsi256_si128(bytes));
      }
      const __m256i words = _mm256_permute4x64_epi64(
          _mm256_packus_epi32(ChromaOf(a0, a1, k), ChromaOf(b0, b1, k)), 0xD8);
      const __m256i bytes = _mm256_permutevar8x32_epi32(
          _mm256_shuffle_epi8(_mm256_packus_epi16(words, words), split), gather);
      const __m128i both = _mm256_castsi256_si128(bytes);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), both);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(both, 8));
    }
    PortableColumns(r0, r1, vectorWidth, width, w, y0, y1, u, v);
  }
}

}  // namespace

void ConvertBgrxToYuv420Portable(const uint8_t* top, ptrdiff_t stride, int width, int height,
                                 YuvMatrix matrix, const Yuv420Planes& out) {
  const Weights& w = WeightsOf(matrix);
  for (int j = 0; j < height / 2; ++j) {
    const uint8_t* r0 = top + ptrdiff_t(2 * j) * stride;
    uint8_t* y0 = out.y + ptrdiff_t(2 * j) * out.yStride;
    PortableColumns(r0, r0 + stride, 0, width, w, y0, y0 + out.yStride,
                    out.u + ptrdiff_t(j) * out.uStride, out.v + ptrdiff_t(j) * out.vStride);
  }
}

bool YuvConvertUsesAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

void ConvertBgrxToYuv420(const uint8_t* top, ptrdiff_t stride, int width, int height,
                         YuvMatrix matrix, const Yuv420Planes& out) {
  if (YuvConvertUsesAvx2())
    ConvertAvx2(top, stride, width, height, WeightsOf(matrix), out);
  else
    ConvertBgrxToYuv420Portable(top, stride, width, height, matrix, out);
}

}  // namespace tavisk
