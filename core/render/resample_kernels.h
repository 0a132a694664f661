#pragma once

// What the resampler files share: the row and column records, the portable
// row sampler, and the entry points of the files that hold the vector loops
// (resample_avx2.cpp, resample_avx512.cpp). Those loops carry their
// instruction set as a function attribute, never as a flag for their whole
// file, so that every inline function here compiles to the same code in
// each file that includes it. resample.cpp decides which loop runs.

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/image/dib.h"
#include "core/render/render.h"
#include "core/render/render_math.h"
#include "core/render/step_run.h"

#define TAVISK_TARGET_AVX2 __attribute__((target("avx2")))
#define TAVISK_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512vbmi,avx512dq")))

namespace tavisk::resample_detail {

// One output pixel as a little-endian word: blue, green, red, alpha.
inline constexpr uint32_t OutsideWord(int bytesPerPixel) {
  return uint32_t(kOutsideGrey) * 0x010101u | (bytesPerPixel == 4 ? 0u : 0xFF000000u);
}

inline void StoreWord(uint8_t* o, uint32_t word) {
  std::memcpy(o, &word, 4);
}

struct SourceView {
  const uint8_t* bits = nullptr;
  ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
};

inline SourceView ViewOf(const CDib& source) {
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

inline GroupRun GroupRunFrom(double x, double y, const RowWalk& walk, int lanes, int groupsLeft) {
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

// Whether the vector loops may run: the processor has AVX2 and tests have
// not turned them off (SetResamplerSimd).
bool ResamplerUsesAvx2();
// Whether 512-bit loops may run: AVX2 may, the processor has AVX-512 and
// tests have not turned it off (SetResamplerWide).
bool ResamplerUsesAvx512();

using SampleRowFunction = void (*)(const SourceView&, RowWalk&, int, const RowTaps&, uint8_t*);

// resample_avx2.cpp: four pixels at a time. T is 3 or 4.
template <int T, bool kDraft>
TAVISK_TARGET_AVX2 void SampleRowAvx2(const SourceView& s, RowWalk& walk, int count,
                                      const RowTaps& taps, uint8_t* out);

// resample_avx512.cpp: eight pixels at a time, bilinear only. T is 3 or 4.
template <int T>
TAVISK_TARGET_AVX512 void SampleRowAvx512(const SourceView& s, RowWalk& walk, int count,
                                          const RowTaps& taps, uint8_t* out);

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

inline void VerticalScalar(const VerticalRow& v, ptrdiff_t b0, ptrdiff_t b1, uint8_t* buffer) {
  const uint8_t* bottom = v.top + ptrdiff_t(v.rc) * v.stride;
  for (ptrdiff_t j = b0; j < b1; ++j) {
    uint32_t sum = v.wTop * v.top[j];
    const uint8_t* row = v.top + v.stride;
    for (int k = 1; k < v.rc; ++k, row += v.stride) sum += uint32_t(row[j]) << 8;
    sum += v.wBot * bottom[j];
    buffer[j] = uint8_t((sum * v.recip) >> 20);
  }
}

// resample_avx2.cpp: the vertical pass eight bytes at a time, and the
// horizontal pass one pixel's channels at a time. T is 3 or 4.
TAVISK_TARGET_AVX2 void VerticalAvx2(const VerticalRow& v, ptrdiff_t b0, ptrdiff_t b1,
                                     uint8_t* buffer);
template <int T>
TAVISK_TARGET_AVX2 void HorizontalAvx2(const ColumnTap* taps, int n, const uint8_t* buffer,
                                       uint8_t* out);

}  // namespace tavisk::resample_detail
