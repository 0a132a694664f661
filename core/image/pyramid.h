#pragma once

#include <cstdint>
#include <memory>

#include "core/image/dib.h"

namespace tavisk {

// Successively halved copies of a 24- or 32-bit picture, for resamplers
// that reduce it a lot: they read the level that is still at least as
// sharp as the output needs, so that their kernels stay a few taps wide
// whatever the reduction. Level k has sides ceil(side / 2^k); its pixel j
// is level k - 1 filtered about the point between its pixels 2j and 2j + 1
// (see HalvePicture), so it stands for the picture's pixels
// [j 2^k, (j + 1) 2^k) and its centre sits at (j + 0.5) 2^k. Level 0 is
// the picture itself and is not copied. The levels together take at most a
// third of the picture's bytes.
class PicturePyramid {
 public:
  static constexpr int kMaxLevels = 6;

  // Makes levels 1 .. kMaxLevels - 1 of `picture`, stopping early once a
  // side is down to one pixel. False, with no levels, for a picture of
  // another depth or when memory runs out.
  // `vectorLoops` false takes the portable loops, which give the same
  // bytes.
  bool Build(const CDib& picture, bool vectorLoops = true);
  void Clear();

  // Levels including level 0: 1 when nothing is built.
  int Levels() const { return count_ + 1; }
  // Level k, 1 <= k < Levels().
  const CDib& Level(int k) const { return levels_[k - 1]; }
  // Whether the levels were made from this picture's pixel block at its
  // present size and depth: a guard for callers that are handed the
  // picture and the pyramid apart.
  bool BuiltFrom(const CDib& picture) const;

 private:
  CDib levels_[kMaxLevels - 1];
  int count_ = 0;
  const uint8_t* from_ = nullptr;
  int width_ = 0, height_ = 0, bits_ = 0;
};

// Halves `source` (24 or 32 bits) into `target` as one pyramid level does:
// separably, each output pixel from the eight input pixels around the
// point between its two (the edges repeated), with a Keys cubic widened by
// 2, which is what a 2 x reduction with the High quality filter's kernel
// takes. The arithmetic is in float, in the same order in the vector and
// the portable loops. False when the depth is another or memory runs out.
bool HalvePicture(const CDib& source, CDib& target, bool vectorLoops = true);

}  // namespace tavisk
