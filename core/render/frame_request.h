#pragma once

#include <cstdint>
#include <string>

#include "core/show/show.h"

namespace tavisk {

// The filters a render can use: the area-averaging and bilinear resamplers,
// or the High quality filter (core/render/high_quality.h), which takes the
// place of both for renders at full quality (draft renders keep
// nearest-neighbour sampling). The values are those of the "RenderFilter"
// setting.
enum class RenderFilter : int { kStandard = 0, kHighQuality = 1 };
inline constexpr char kRenderFilterSetting[] = "RenderFilter";

// How a frame of another shape than the show's is filled: the show's frame
// stretched to it, cut to it (the middle of a larger frame), or shown whole
// in its middle with black bars.
enum class FrameFit { kStretch, kCrop, kPad };

// The fit's word, as the command line and the settings write it.
inline const char* FitWord(FrameFit fit) {
  return fit == FrameFit::kCrop ? "crop" : fit == FrameFit::kPad ? "pad" : "stretch";
}
// The fit `word` names exactly; false for any other text.
inline bool FitOfWord(const std::string& word, FrameFit& fit) {
  for (const FrameFit each : {FrameFit::kStretch, FrameFit::kCrop, FrameFit::kPad}) {
    if (word == FitWord(each)) {
      fit = each;
      return true;
    }
  }
  return false;
}

// How every frame of one render is made, whatever the frame: the output's
// shape and timing, fields, motion blur, draft and filter, what stands in
// for an unreadable picture, and the threads. Movie, still, storyboard and
// Viewer each build one and hand it to ComposeFrame; nothing of it is read
// from the settings store or the document during the render.
struct RenderFormat {
  float aspect = 0.75f;      // frame height / width of the camera frame (0.5625 for 16:9)
  int32_t frameRate = 2997;  // frames per second x 100 of the timeline
  // 0 whole frame at the first field time, 1 the same with the half-row
  // shift when flopTopField is on, 2 whole frame at the second field time,
  // 3 both interlaced fields.
  int fieldsMode = 0;
  bool fieldSwap = false;     // the second field is the earlier one
  bool flopTopField = false;  // whole frames of modes 1 and 2 move up half a row
  // Not 0: each frame is blended half and half with a render half a frame
  // earlier.
  int blurFrames = 0;
  bool draft = false;  // nearest-neighbour sampling
  RenderFilter filter = RenderFilter::kStandard;
  // An unreadable picture (the cache placed the placeholder) fills the whole
  // frame with the placeholder picture instead of being rendered through
  // the camera.
  bool placeholderFrame = false;
  int threads = 1;                    // 1, or 2 to split each frame between two threads
  int multiProcOffset = 0;            // first row of the upper part past the middle (two threads)
  FrameFit fit = FrameFit::kStretch;  // for a target of another shape than `aspect`

  bool operator==(const RenderFormat&) const = default;
};

// Which pictures one output frame shows. kWhole is the frame as every
// output shows it: during the first frames of a picture that dissolves in,
// the outgoing and the incoming picture cross-faded along a half cosine.
// The other two give either picture alone.
enum class FramePart { kWhole, kOutgoing, kIncoming };

// The format the show's own values give: its aspect and frame rate, and the
// render preferences it was created with; whole frames, standard filter.
inline RenderFormat ShowRenderFormat(const Show& show) {
  RenderFormat format;
  format.aspect = show.aspect;
  format.frameRate = show.frameRate;
  format.fieldSwap = show.fieldSwap;
  format.flopTopField = show.flopTopField;
  format.blurFrames = show.blurFrames;
  format.draft = show.draftRender;
  format.placeholderFrame = !show.showPicError;
  format.threads = show.multiProcess ? 2 : 1;
  format.multiProcOffset = show.multiProcOffset;
  return format;
}

// One output frame asked of ComposeFrame: a timeline frame at a size.
struct FrameRequest {
  int frame = 0;
  int width = 0;
  int height = 0;
  FramePart part = FramePart::kWhole;
};

}  // namespace tavisk
