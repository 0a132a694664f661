#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/movie/make_movie.h"

namespace tavisk {

// The frames of one movie in writing order, as MakeMovie lays them out: a
// pass from `start` towards `end` (excluded) with `hold` still copies of its
// first frame before and of its last frame after, and with `reverse` the
// same pass once more from `end` back towards `start`. A pass of no frames
// writes its tail hold only.
struct SequenceLayout {
  int start = 0;
  int end = 0;
  int hold = 0;
  bool reverse = false;
};

SequenceLayout LayoutOf(const MovieJob& options);

// The number of frames the movie holds.
int64_t SequenceLength(const SequenceLayout& layout);

// What the frame at `index` of the sequence shows: the timeline frame and
// whether it is a still copy of an earlier frame (no render of its own).
// The first frame of a pass is rendered once and written hold + 1 times; in
// a pass of no frames the tail hold repeats whatever was rendered last
// (timeline -1 when that was nothing).
struct SequenceFrame {
  int timeline = -1;
  bool held = false;
};
SequenceFrame SequenceFrameAt(const SequenceLayout& layout, int64_t index);

// Frames [begin, end) of the sequence.
struct FrameRange {
  int64_t begin = 0;
  int64_t end = 0;
  int64_t size() const { return end - begin; }
};

// "A:B" with 0 <= A < B. False for any other text.
bool ParseFrameRange(const std::string& text, FrameRange& range);

// Splits the sequence into `count` consecutive ranges of about equal work,
// where a rendered frame costs 1 and a held frame `holdCost` (0..1). Fewer
// ranges when the sequence has fewer frames than `count`; none for an empty
// sequence.
std::vector<FrameRange> PlanSegments(const SequenceLayout& layout, int count, double holdCost);

// A held frame skips the render but is still encoded. What that costs
// against a rendered frame depends on the encoder: an intra-only one (FFV1,
// MJPEG, ProRes, uncompressed) encodes the copy in full, about 0.83 of a
// rendered 1080p frame as measured here; one that predicts from the frame
// before (H.264, HEVC, AV1, VP9) finds nothing changed, about 0.03.
double HoldCostOfCodec(const std::string& codec);

// Makes one pass of MakeMovie write only the frames of `range`: the other
// frames are neither written nor, unless a frame in the range shows them,
// rendered. The movie it writes starts at the range's first frame, so it
// stands alone and begins on a key frame. Put the composer and the output
// between MakeMovie and the real ones. The segment is written silent: its
// share of the sound track would end mid-frame of the sound codec, so the
// join puts the movie's sound (sound()) over the whole movie once.
class FrameRangeGate {
 public:
  FrameRangeGate(const SequenceLayout& layout, FrameRange range, FrameComposer& composer,
                 MovieOutput& movie);

  FrameComposer& composer() { return composer_; }
  MovieOutput& movie() { return movie_; }
  // Frames of the range written so far.
  int64_t written() const { return written_; }
  // The sound of the whole movie, as the last pass was opened with.
  const MovieSoundPlan& sound() const { return sound_; }

 private:
  class GateComposer : public FrameComposer {
   public:
    explicit GateComposer(FrameRangeGate& gate) : gate_(gate) {}
    bool ComposeFrame(const Show& show, const RenderFormat& format, const FrameRequest& request,
                      CDib& target) override;

   private:
    FrameRangeGate& gate_;
  };
  class GateOutput : public MovieOutput {
   public:
    explicit GateOutput(FrameRangeGate& gate) : gate_(gate) {}
    bool OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec, const CDib& frame,
                   int frameCount) override;
    bool WriteMovieFrame(int index, const CDib& frame) override;
    bool CloseMovie() override;
    bool QuickTimeSettings(float frameRate, int quality) override;

   private:
    FrameRangeGate& gate_;
  };

  // Whether the content composed for the frame at `position` is written.
  bool Needed(int64_t position) const;

  SequenceLayout layout_;
  FrameRange range_;
  FrameComposer& innerComposer_;
  MovieOutput& innerMovie_;
  GateComposer composer_;
  GateOutput movie_;
  int64_t position_ = 0;  // frames passed to the output so far, written or not
  int64_t written_ = 0;
  MovieSoundPlan sound_;
};

}  // namespace tavisk
