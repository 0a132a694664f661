#include "core/image/pyramid.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace tavisk {

namespace {

// Output pixel j of a halving reads pixels 2j - 3 .. 2j + 4 of its input
// (edges repeated) with these weights: a Keys cubic (a = -0.5) widened by
// 2 and centred between pixels 2j and 2j + 1, whose taps fall at 0.5, 1.5,
// 2.5 and 3.5 pixels on either side: (-3, -9, 29, 111, 111, 29, -9, -3) /
// 256, exactly. It keeps the detail below the half rate and removes most
// of what lies above, which a 2 x 2 mean lets through as aliasing.
constexpr int kTaps = 8;
constexpr int kReach = 3;  // taps before pixel 2j
constexpr float kWeights[kTaps] = {-3 / 256.0f,  -9 / 256.0f, 29 / 256.0f, 111 / 256.0f,
                                   111 / 256.0f, 29 / 256.0f, -9 / 256.0f, -3 / 256.0f};
// Pixels of edge kept on either side of the filtered row: kReach on the
// left; on the right the last output pixel reads up to 2 (w - 1) + 4,
// which is at most W + 3.
constexpr int kPadLeft = kReach, kPadRight = 4;

#define TAVISK_PYRAMID_AVX2 __attribute__((target("avx2")))

inline uint8_t ToByte(float v) {
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return uint8_t(int(v + 0.5f));
}

// The vertical pass: out[b] = sum over k of kWeights[k] * rows[k][b], in
// order of k.
void VerticalScalar(const uint8_t* const* rows, ptrdiff_t bytes, float* out) {
  for (ptrdiff_t b = 0; b < bytes; ++b) {
    float acc = kWeights[0] * float(rows[0][b]);
    for (int k = 1; k < kTaps; ++k) acc = acc + kWeights[k] * float(rows[k][b]);
    out[b] = acc;
  }
}

TAVISK_PYRAMID_AVX2 inline __m256 LoadBytes8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

TAVISK_PYRAMID_AVX2 void VerticalAvx2(const uint8_t* const* rows, ptrdiff_t bytes, float* out) {
  ptrdiff_t b = 0;
  for (; b + 16 <= bytes; b += 16) {
    __m256 w = _mm256_set1_ps(kWeights[0]);
    __m256 a0 = _mm256_mul_ps(w, LoadBytes8(rows[0] + b));
    __m256 a1 = _mm256_mul_ps(w, LoadBytes8(rows[0] + b + 8));
    for (int k = 1; k < kTaps; ++k) {
      w = _mm256_set1_ps(kWeights[k]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, LoadBytes8(rows[k] + b)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, LoadBytes8(rows[k] + b + 8)));
    }
    _mm256_storeu_ps(out + b, a0);
    _mm256_storeu_ps(out + b + 8, a1);
  }
  if (b < bytes) {
    const uint8_t* rest[kTaps];
    for (int k = 0; k < kTaps; ++k) rest[k] = rows[k] + b;
    VerticalScalar(rest, bytes - b, out + b);
  }
}

// The horizontal pass: output pixel i from the filtered row `v` (pixel p's
// channels at v + p T, the edges padded), T channels.
void HorizontalPixel(const float* v, int T, int i, uint8_t* out) {
  const float* p = v + ptrdiff_t(2 * i - kReach) * T;
  for (int c = 0; c < T; ++c) {
    float acc = kWeights[0] * p[c];
    for (int k = 1; k < kTaps; ++k) acc = acc + kWeights[k] * p[k * T + c];
    out[i * T + c] = ToByte(acc);
  }
}

void HorizontalScalar(const float* v, int T, int w, uint8_t* out) {
  for (int i = 0; i < w; ++i) HorizontalPixel(v, T, i, out);
}

// Two output pixels per vector, one in each half, four floats each (for
// T = 3 the fourth is the next pixel's first channel, never stored); four
// such pairs run side by side. Each lane sums in the order HorizontalPixel
// does.
TAVISK_PYRAMID_AVX2 void HorizontalAvx2(const float* v, int T, int w, uint8_t* out) {
  int i = 0;
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f),
               half = _mm256_set1_ps(0.5f);
  const ptrdiff_t pair = 2 * T;  // floats from one output pixel's taps to the next's
  for (; i + 8 <= w; i += 8) {
    const float* p = v + ptrdiff_t(2 * i - kReach) * T;
    __m256 acc[4];
    for (int k = 0; k < kTaps; ++k) {
      const __m256 wk = _mm256_set1_ps(kWeights[k]);
      for (int q = 0; q < 4; ++q) {
        const float* a = p + ptrdiff_t(2 * q) * pair + k * T;
        const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)),
                                              _mm_loadu_ps(a + pair), 1);
        acc[q] = k == 0 ? _mm256_mul_ps(wk, x) : _mm256_add_ps(acc[q], _mm256_mul_ps(wk, x));
      }
    }
    for (int q = 0; q < 4; ++q) {
      const __m256 clamped = _mm256_min_ps(_mm256_max_ps(acc[q], zero), top);
      const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(clamped, half));
      const __m256i words = _mm256_packus_epi32(whole, whole);
      const __m256i bytes = _mm256_packus_epi16(words, words);
      const uint32_t lo = uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
      const uint32_t hi = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
      uint8_t* o = out + ptrdiff_t(i + 2 * q) * T;
      std::memcpy(o, &lo, size_t(T));
      std::memcpy(o + T, &hi, size_t(T));
    }
  }
  for (; i < w; ++i) HorizontalPixel(v, T, i, out);
}

struct Halving {
  const CDib* source;
  CDib* target;
  bool simd;

  // Output rows [first, end), with a row buffer of its own.
  bool Rows(int first, int end) const {
    const int W = source->Width(), H = source->Height(), T = source->BytesPerPixel();
    const int w = target->Width();
    const size_t floats = size_t(W + kPadLeft + kPadRight) * size_t(T) + 4;
    const std::unique_ptr<float[]> buffer(new (std::nothrow) float[floats]);
    if (!buffer) return false;
    // The slack past the right edge is read into lanes that are never
    // stored.
    std::fill(buffer.get() + floats - 4, buffer.get() + floats, 0.0f);
    float* row = buffer.get() + kPadLeft * T;
    const ptrdiff_t bytes = ptrdiff_t(W) * T;
    for (int j = first; j < end; ++j) {
      const uint8_t* rows[kTaps];
      for (int k = 0; k < kTaps; ++k)
        rows[k] = source->Row(std::clamp(2 * j - kReach + k, 0, H - 1));
      if (simd) {
        VerticalAvx2(rows, bytes, row);
      } else {
        VerticalScalar(rows, bytes, row);
      }
      for (int p = 1; p <= kPadLeft; ++p) std::memcpy(row - p * T, row, size_t(T) * sizeof(float));
      for (int p = 0; p < kPadRight; ++p)
        std::memcpy(row + (W + p) * T, row + (W - 1) * T, size_t(T) * sizeof(float));
      if (simd) {
        HorizontalAvx2(row, T, w, target->Row(j));
      } else {
        HorizontalScalar(row, T, w, target->Row(j));
      }
    }
    return true;
  }
};

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

bool HalvePicture(const CDib& source, CDib& target, bool vectorLoops) {
  const int T = source.BytesPerPixel();
  if (!source.HasImage() || (T != 3 && T != 4)) return false;
  const int W = source.Width(), H = source.Height();
  const int w = (W + 1) / 2, h = (H + 1) / 2;
  if (!target.Create(w, h, 8 * T) || !target.HasImage()) return false;
  const Halving halving{&source, &target, vectorLoops && HasAvx2()};
  // Large pictures are halved by two threads, each its own rows.
  if (size_t(W) * size_t(H) >= (size_t(1) << 20) && std::thread::hardware_concurrency() > 1) {
    bool lowerDone = false;
    try {
      std::thread helper([&] { lowerDone = halving.Rows(0, h / 2); });
      const bool upperDone = halving.Rows(h / 2, h);
      helper.join();
      return lowerDone && upperDone;
    } catch (const std::system_error&) {
      // No thread to be had: all rows here.
    }
  }
  return halving.Rows(0, h);
}

bool PicturePyramid::Build(const CDib& picture, bool vectorLoops) {
  Clear();
  const int T = picture.BytesPerPixel();
  if (!picture.HasImage() || (T != 3 && T != 4)) return false;
  const CDib* previous = &picture;
  int count = 0;
  while (count < kMaxLevels - 1 && (previous->Width() > 1 || previous->Height() > 1)) {
    if (!HalvePicture(*previous, levels_[count], vectorLoops)) {
      for (CDib& level : levels_) level.Release();
      return false;
    }
    previous = &levels_[count];
    ++count;
  }
  count_ = count;
  from_ = picture.Bits();
  width_ = picture.Width();
  height_ = picture.Height();
  bits_ = picture.BitsPerPixel();
  return true;
}

void PicturePyramid::Clear() {
  for (CDib& level : levels_) level.Release();
  count_ = 0;
  from_ = nullptr;
  width_ = height_ = bits_ = 0;
}

bool PicturePyramid::BuiltFrom(const CDib& picture) const {
  return count_ > 0 && from_ == picture.Bits() && width_ == picture.Width() &&
         height_ == picture.Height() && bits_ == picture.BitsPerPixel();
}

}  // namespace tavisk
