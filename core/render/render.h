#pragma once

#include <cstdint>

#include "core/image/dib.h"
#include "core/image/pyramid.h"
#include "core/pictures/picture_cache.h"
#include "core/render/frame_request.h"
#include "core/show/show.h"

namespace tavisk {

// Grey written for output pixels whose sample falls outside the picture.
// Alpha is 0 for a 32-bit source and 255 for a 24-bit one.
inline constexpr uint8_t kOutsideGrey = 17;

// What a resampler renders. The region is in source pixels: (x0, y0) is the
// bottom-left corner of the camera frame with y counted from the bottom row,
// sw x sh its size. Angles are in degrees. These are float32 values on
// purpose: every caller rounds its double results to float here, and the
// resamplers compute everything else in double.
struct RenderRegion {
  float x0 = 0;
  float y0 = 0;
  float sw = 0;
  float sh = 0;
  float rotation = 0;
  float tiltV = 0;
  float tiltH = 0;
};

// How one resampler call covers the target.
//   part: 0 every row, 1 the lower half (rows 0 .. m/2 inclusive), 2 the
//     upper half (from m/2 + multiProcOffset), m being the target height;
//   quality: 100 bilinear / area-averaged, 0 draft (nearest neighbour);
//   rowCode: tens digit 1 renders only every second row, starting at the
//     units digit; tens digit 0 renders every row, and units digit 1 then
//     moves the source region up by half an output row.
struct RenderPass {
  int part = 0;
  int quality = 100;
  int rowCode = 0;
  int multiProcOffset = 0;
  // When not negative, no row from here on is written. RenderSplit sets it
  // for the lower part so that no row is written by both threads.
  int rowLimit = -1;
};

// Rows one resampler call writes: first, first + step, ... below end.
struct RowSpan {
  int first = 0;
  int end = 0;
  int step = 1;
};
RowSpan RowsFor(const RenderPass& pass, int targetHeight);

// Both resamplers need a 24- or 32-bit source with an image and a 32-bit
// target; otherwise they write nothing and return false. Output pixels are
// blue, green, red, alpha; only the rows of `pass` are written.
//
// The general resampler: the region turned by `rotation` about its centre and
// keystoned by the two tilts, sampled bilinearly between pixels half an
// output pixel's footprint apart.
bool RenderRotated(const CDib& source, CDib* target, const RenderRegion& region,
                   const RenderPass& pass);
// The axis-aligned area-averaging resampler (integer weights). Hands the whole
// call to RenderRotated when the source's rotation flag is set.
bool RenderStraight(const CDib& source, CDib* target, const RenderRegion& region,
                    const RenderPass& pass);

// Renders the whole target with RenderStraight (or the High quality filter),
// on the calling thread or, with `multiProcess`, split between it (upper
// part) and a second thread (lower part) that has ended when this returns.
// The High quality filter reads `pyramid` when it was made from `source`.
// Always true.
bool RenderSplit(const CDib& source, CDib* target, const RenderRegion& region, int quality,
                 int rowCode, bool multiProcess, int multiProcOffset,
                 RenderFilter filter = RenderFilter::kStandard,
                 const PicturePyramid* pyramid = nullptr);

// The show at request.frame as one output frame in `target` (32 bits,
// request.width x request.height) made as `format` says, from the pictures
// that `cache` brings in. Reads the show's pictures, keys and preparation
// values and nothing else of it. False, target untouched, for a size outside
// 1..8192; false also when the motion-blur pass cannot be made.
bool ComposeFrame(const Show& show, const RenderFormat& format, PictureCache& cache,
                  const FrameRequest& request, CDib& target);

// The picture that frame `frame` shows and how many frames its camera path
// runs on past its last key. During the first frames of a picture that
// dissolves in, `keepOutgoing` asks for the outgoing picture, whose path
// runs on by the dissolve's length instead of stopping; otherwise a picture
// runs on through the next one's dissolve. The last picture gets no
// extension, so a movie still reaches the last key the user set. `slot` is
// PictureAt's answer when that is no picture of the show.
struct ShownPicture {
  int slot = -1;
  int extension = 0;
};
ShownPicture PictureShownAt(const Show& show, int frame, bool keepOutgoing);

// The source region of a camera over a picture of height `pictureHeight`
// with the show's aspect (frame height / width).
RenderRegion RegionForCamera(const Camera& camera, float aspect, int pictureHeight);

// Whether a frame of width x height has the shape of `aspect`, to the
// pixel: the sides of a frame made for a shape are rounded to whole (even)
// pixels.
bool SameShape(int width, int height, float aspect);

// Fills `picture` with the placeholder picture. ComposeFrame calls it when
// the last picture read produced the placeholder and the format asks for a
// placeholder frame; by default it is the pictures module's built-in placeholder (null
// restores that). When it fails the frame is rendered through the camera as
// usual.
using PlaceholderFunction = bool (*)(CDib& picture);
void SetPlaceholderFunction(PlaceholderFunction function);

}  // namespace tavisk
