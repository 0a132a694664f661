#include "core/movie/movie_job.h"

#include <cstdlib>

namespace tavisk {

RenderFilter DefaultRenderFilter(MovieKind kind) {
  switch (kind) {
    case MovieKind::kMp4:
    case MovieKind::kMkv:
    case MovieKind::kWebm:
      return RenderFilter::kHighQuality;
    default:
      return RenderFilter::kStandard;
  }
}

int MovieJob::ExpectedFrames() const {
  const int64_t holdFrames = hold > 0 ? hold : 0;
  int64_t count = std::llabs(int64_t(end) - start) + 2 * holdFrames;
  if (reverse) count *= 2;
  return count > INT32_MAX ? INT32_MAX : int(count);
}

MovieSoundPlan MovieJob::SoundPlan() const {
  MovieSoundPlan plan;
  if (!sound.enabled || sound.track.empty() || end <= start || sound.positionRate <= 0) return plan;
  plan.file = sound.track;
  plan.startSeconds = double(start) / sound.positionRate;
  plan.firstFrame = hold > 0 ? hold : 0;
  plan.frameCount = int64_t(end) - start;
  return plan;
}

}  // namespace tavisk
