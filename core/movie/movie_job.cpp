/*
 * Works out what a movie job implies before anything is rendered: its frame count, the stretch of
 * sound it takes and the command-line words that describe it. The methods read the job's fields
 * and change nothing, so they can be called in any order. Words also needs the show, whose
 * timecode rate and render settings are not part of the job.
 */
#include "core/movie/movie_job.h"

#include <cstdio>
#include <cstdlib>

#include "core/movie/movie_kinds.h"

namespace tavisk {

RenderFilter DefaultRenderFilter(MovieKind kind) {
  const MovieKindInfo* info = MovieKindInfoOf(kind);
  return info ? info->defaultFilter : RenderFilter::kStandard;
}

int MovieJob::ExpectedFrames() const {
  const int64_t holdFrames = hold > 0 ? hold : 0;
  // Counted in 64 bits so that neither the difference nor the doubling overflows before the clamp.
  // Frames 0 to 300 with a hold of 15 give 330, and 660 with reverse; a range running backwards
  // counts the same.
  int64_t count = std::llabs(int64_t(end) - start) + 2 * holdFrames;
  if (reverse) count *= 2;
  return count > INT32_MAX ? INT32_MAX : int(count);
}

MovieSoundPlan MovieJob::SoundPlan() const {
  MovieSoundPlan plan;
  // An empty or backward range gets the default plan, as does a missing track; the rate test also
  // guards the division below.
  if (!sound.enabled || sound.track.empty() || end <= start || sound.positionRate <= 0) return plan;
  plan.file = sound.track;
  plan.startSeconds = double(start) / sound.positionRate;
  // The sound begins after the head hold, and the count covers the forward pass without its holds.
  // Start 300 at a position rate of 30 begins 10 seconds into the track.
  plan.firstFrame = hold > 0 ? hold : 0;
  plan.frameCount = int64_t(end) - start;
  return plan;
}

std::vector<std::string> MovieJob::Words(const Show& show) const {
  const int32_t rate = show.frameRate;
  char fps[32];
  // Nine significant digits are enough to read back the same float; 29.97 goes out as 29.9699993.
  std::snprintf(fps, sizeof fps, "%.9g", double(frameRate));
  std::vector<std::string> words = {"--size",
                                    std::to_string(width) + "x" + std::to_string(height),
                                    "--fit",
                                    FitWord(fit),
                                    "--start",
                                    ParsableTimecode(start, rate),
                                    "--end",
                                    ParsableTimecode(end, rate),
                                    "--hold",
                                    ParsableTimecode(hold, rate),
                                    "--fps",
                                    fps,
                                    "--quality",
                                    std::to_string(quality),
                                    fieldsMode == 3 ? "--fields" : "--no-fields",
                                    "--filter",
                                    filter == RenderFilter::kHighQuality ? "high" : "standard"};
  if (reverse) words.push_back("--reverse");
  if (!codec.empty()) words.insert(words.end(), {"--codec", codec});
  if (!preset.empty()) words.insert(words.end(), {"--preset", preset});
  if (!sound.enabled) words.push_back("--no-sound");
  // Passes on the file named for the job, not the track that SoundPlan uses.
  if (sound.enabled && !sound.file.empty()) words.insert(words.end(), {"--sound", sound.file});
  // The show's own values are spelled out so that the words do not depend on what the reader has
  // set. FrameRate belongs here because the timecodes above were written at that rate and would
  // name other frames at another.
  const std::pair<const char*, int> pinned[] = {{"DraftRender", show.draftRender ? 1 : 0},
                                                {"BlurFrames", show.blurFrames},
                                                {"FieldSwap", show.fieldSwap ? 1 : 0},
                                                {"FlopTopField", show.flopTopField ? 1 : 0},
                                                {"ShowPicError", show.showPicError ? 1 : 0},
                                                {"AspectMode", show.aspectMode},
                                                {"FrameRate", show.frameRate}};
  for (const auto& [key, value] : pinned)
    words.insert(words.end(), {"--set", std::string(key) + "=" + std::to_string(value)});
  return words;
}

}  // namespace tavisk
