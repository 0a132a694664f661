#pragma once

namespace tavisk {

// The filters a render can use: the area-averaging and bilinear resamplers,
// or the High quality filter (core/render/high_quality.h), which takes the
// place of both for renders at full quality (draft renders keep
// nearest-neighbour sampling). The values are those of the "RenderFilter"
// setting.
enum class RenderFilter : int { kStandard = 0, kHighQuality = 1 };
inline constexpr char kRenderFilterSetting[] = "RenderFilter";

// One output frame asked of ComposeFrame.
//   fieldsMode: 0 whole frame at the first field time, 1 the same with the
//     half-row shift when flopTopField is on, 2 whole frame at the second
//     field time, 3 both interlaced fields;
//   keepOutgoing: during the first frames of a picture that dissolves in,
//     render the outgoing picture (the render loop cross-fades it with a
//     second request for the incoming one);
//   blurPartner: this is the earlier render that motion blur blends in, so
//     it gets no blur of its own;
//   filter: the resampling filter.
struct FrameRequest {
  int frame = 0;
  int fieldsMode = 0;
  int width = 0;
  int height = 0;
  bool keepOutgoing = false;
  bool blurPartner = false;
  RenderFilter filter = RenderFilter::kStandard;
};

}  // namespace tavisk
