#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/image/dib.h"
#include "core/image/pyramid.h"
#include "core/render/render.h"

namespace tavisk {

// The High quality filter: every output pixel is the source filtered with a
// Keys cubic (a = -0.5) centred on the exact position of the pixel's centre,
// its support widened by the reduction factor when the camera frame is
// larger than the output (so that it averages over the whole footprint
// instead of skipping source pixels) and left at four source pixels when
// the frame is magnified. Taps beyond the picture's edges repeat its edge
// pixels; pixels whose centre falls outside the picture get the outside
// grey, as with the other resamplers.
//
// Given the picture's pyramid, the kernel reads the level that leaves a
// reduction between 1.5 and 3 (the picture itself below 3, the last level
// when it leaves more), widened by that remaining reduction only and
// slightly sharpened to make up for the level's own filtering: at most 13
// taps a direction however far the camera pulls back, where the picture
// itself would need four taps per step. The levels' pixel centres are
// exact, so the placement is the same as from the picture.
//
// A camera without rotation or tilt is filtered separably: each output row
// first filters the source rows under it into one row of floats, then each
// output pixel filters that row. A turned or keystoned camera filters each
// output pixel on its own, from the level and with the kernel scale that the
// larger of its two steps across the source gives.
//
// The separable passes sum in integers, so the vector loops and the
// portable ones write the same bytes on every machine; the per-pixel path
// sums in float with the same operations in the same order in both.
class HighQualityRows {
 public:
  // `pyramid`, when given and made from `source`, supplies the levels;
  // without it every reduction reads the picture itself.
  HighQualityRows(const CDib& source, CDib* target, const RenderRegion& region,
                  const RenderPass& pass, const PicturePyramid* pyramid = nullptr);

  // False when the region is one this filter does not take (not finite,
  // empty, or reducing by more than kMaxReduction): the caller renders it
  // with the area-averaging resampler instead. Also false when the tables
  // could not be had.
  bool Ready() const { return ready_; }

  // Samples of the per-thread row buffer Render needs.
  size_t BufferSamples() const { return bufferSamples_; }

  void Render(const RowSpan& rows, int16_t* buffer) const;

  static constexpr double kMaxReduction = 64;

 private:
  void RenderSeparableRow(int r, int16_t* buffer) const;
  void RenderGeneralRow(int r) const;
  // The tables of the 512-bit loops; false when a group's taps spread
  // wider than they take.
  bool PlanGroups();

  // A picture the kernel reads: the source or one of its levels.
  struct View {
    const uint8_t* bits = nullptr;
    ptrdiff_t stride = 0;
    int width = 0, height = 0;
  };

  CDib* target_ = nullptr;
  // The source's size (the frame's coordinates are in its pixels), its bytes
  // per pixel, and the target's size.
  int W_ = 0, H_ = 0, T_ = 0, n_ = 0, m_ = 0;
  // Level k of the source is views_[k]; level 0 the source itself.
  View views_[PicturePyramid::kMaxLevels];
  int levels_ = 1;
  bool ready_ = false;
  bool separable_ = false;
  bool simd_ = false;
  size_t bufferSamples_ = 0;

  // Separable filtering: per output column, whether its centre is inside,
  // and kTaps_ (first index, weights) padded with zero weights.
  int columnTaps_ = 0;
  int firstColumn_ = 0;                 // leftmost source column any tap reads
  int lastColumn_ = 0;                  // rightmost
  std::vector<int> columnFirst_;        // -1: outside
  std::vector<int16_t> columnWeights_;  // in 14-bit fixed point
  std::vector<int32_t> pairWeights_;    // the same laid out for the vector loop
  // The 512-bit loops: the row buffer as one plane per channel, and per
  // group of output columns whether the vector loop takes it, its word
  // picks and its weights by tap pair.
  bool wide_ = false;
  ptrdiff_t planeStride_ = 0;
  std::vector<uint8_t> groupVector_;
  std::vector<int16_t> groupPicks_;
  std::vector<int32_t> groupWeights_;
  double y0_ = 0, scaleY_ = 0, rowOffset_ = 0;
  int level_ = 0;  // the level the separable filter reads

  // General filtering: the camera frame's geometry.
  double x0_ = 0, sw_ = 0, sh_ = 0, cx_ = 0, cy_ = 0, cosA_ = 1, sinA_ = 0, Hk_ = 0, Fk_ = 0;
};

// The filter on its own thread, every row of `pass` (quality is ignored).
// Regions it does not take go to RenderStraight.
bool RenderHighQuality(const CDib& source, CDib* target, const RenderRegion& region,
                       const RenderPass& pass, const PicturePyramid* pyramid = nullptr);

// Keys cubic convolution kernel, a = -0.5, support [-2, 2].
double KeysCubic(double x);

}  // namespace tavisk
