#include "core/movie/frame_range.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tavisk {
namespace {

int64_t PassFrames(const SequenceLayout& layout) {
  return std::llabs(int64_t(layout.end) - layout.start);
}

// Frames one pass writes: its frames with both holds, or the tail hold alone
// when it has no frames.
int64_t PassLength(const SequenceLayout& layout) {
  const int64_t n = PassFrames(layout);
  const int64_t hold = std::max(0, layout.hold);
  return n > 0 ? n + 2 * hold : hold;
}

// A stretch of the sequence: `length` frames, the first costing `first` and
// each of the others `rest`.
struct Run {
  int64_t length;
  double first;
  double rest;
  double Work(int64_t frames) const {
    return frames <= 0 ? 0.0 : first + double(frames - 1) * rest;
  }
};

// The sequence as runs: a render with its copies, or frames each rendered.
std::vector<Run> RunsOf(const SequenceLayout& layout, double holdCost) {
  std::vector<Run> runs;
  const int64_t n = PassFrames(layout);
  const int64_t hold = std::max(0, layout.hold);
  for (int pass = 0; pass < (layout.reverse ? 2 : 1); ++pass) {
    if (n == 0) {
      if (hold > 0) runs.push_back({hold, holdCost, holdCost});
      continue;
    }
    runs.push_back({1 + hold, 1.0, holdCost});  // the first frame and the head hold
    if (n == 1) {
      if (hold > 0) runs.push_back({hold, holdCost, holdCost});
      continue;
    }
    if (n > 2) runs.push_back({n - 2, 1.0, 1.0});
    runs.push_back({1 + hold, 1.0, holdCost});  // the last frame and the tail hold
  }
  return runs;
}

}  // namespace

SequenceLayout LayoutOf(const MovieJob& options) {
  return {options.start, options.end, options.hold, options.reverse};
}

int64_t SequenceLength(const SequenceLayout& layout) {
  return PassLength(layout) * (layout.reverse ? 2 : 1);
}

SequenceFrame SequenceFrameAt(const SequenceLayout& layout, int64_t index) {
  const int64_t passLength = PassLength(layout);
  if (index < 0 || index >= SequenceLength(layout) || passLength == 0) return {};
  const bool second = index >= passLength;
  const int64_t k = index - (second ? passLength : 0);
  const int from = second ? layout.end : layout.start;
  const int to = second ? layout.start : layout.end;
  const int step = to >= from ? 1 : -1;
  const int64_t n = PassFrames(layout);
  const int64_t hold = std::max(0, layout.hold);
  // A pass of no frames writes its tail hold only, of nothing rendered.
  if (n == 0) return {-1, true};
  if (k <= hold) return {from, k != 0};
  const int64_t i = k - hold;  // frame i of the pass
  if (i < n) return {int(from + step * i), false};
  return {int(from + step * (n - 1)), true};
}

double HoldCostOfCodec(const std::string& codec) {
  std::string lower;
  for (char c : codec) lower += char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* predicted : {"264", "avc", "265", "hevc", "av1", "vp8", "vp9"})
    if (lower.find(predicted) != std::string::npos) return 0.03;
  return 0.83;
}

bool ParseFrameRange(const std::string& text, FrameRange& range) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  auto number = [](const std::string& digits, int64_t& value) {
    if (digits.empty() || digits.size() > 15) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  FrameRange parsed;
  if (!number(text.substr(0, colon), parsed.begin) || !number(text.substr(colon + 1), parsed.end))
    return false;
  if (parsed.end <= parsed.begin) return false;
  range = parsed;
  return true;
}

std::vector<FrameRange> PlanSegments(const SequenceLayout& layout, int count, double holdCost) {
  const int64_t length = SequenceLength(layout);
  std::vector<FrameRange> ranges;
  if (length <= 0 || count < 1) return ranges;
  holdCost = std::clamp(holdCost, 0.0, 1.0);
  const int64_t segments = std::min<int64_t>(count, length);

  const std::vector<Run> runs = RunsOf(layout, holdCost);
  double total = 0;
  for (const Run& run : runs) total += run.Work(run.length);

  // Boundary k is the frame where the work before it comes nearest to k /
  // segments of the total.
  std::vector<int64_t> bounds = {0};
  size_t r = 0;
  int64_t runStart = 0;
  double workBefore = 0;  // of the runs before run r
  for (int64_t k = 1; k < segments; ++k) {
    const double target = total * double(k) / double(segments);
    while (r < runs.size() && workBefore + runs[r].Work(runs[r].length) < target) {
      workBefore += runs[r].Work(runs[r].length);
      runStart += runs[r].length;
      ++r;
    }
    int64_t frame = length;
    if (r < runs.size()) {
      const Run& run = runs[r];
      const double need = target - workBefore;
      double j = 0;  // frames of the run before the boundary
      if (need > 0) {
        if (need <= run.first || run.rest <= 0)
          j = run.first > 0 ? std::min(1.0, need / run.first) : 0.0;
        else
          j = 1.0 + (need - run.first) / run.rest;
      }
      frame = runStart + std::min<int64_t>(std::llround(j), run.length);
    }
    // Every range keeps at least one frame.
    frame = std::max(frame, bounds.back() + 1);
    frame = std::min(frame, length - (segments - k));
    bounds.push_back(frame);
  }
  bounds.push_back(length);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) ranges.push_back({bounds[i], bounds[i + 1]});
  return ranges;
}

FrameRangeGate::FrameRangeGate(const SequenceLayout& layout, FrameRange range,
                               FrameComposer& composer, MovieOutput& movie)
    : layout_(layout),
      range_(range),
      innerComposer_(composer),
      innerMovie_(movie),
      composer_(*this),
      movie_(*this) {}

bool FrameRangeGate::Needed(int64_t position) const {
  if (position >= range_.end) return false;
  // The render at `position` is written there and at the copies after it.
  int64_t last = position;
  while (last + 1 < range_.begin && SequenceFrameAt(layout_, last + 1).held) ++last;
  if (last + 1 == range_.begin && SequenceFrameAt(layout_, last + 1).held) return true;
  return last >= range_.begin;
}

bool FrameRangeGate::GateComposer::ComposeFrame(const Show& show, const RenderFormat& format,
                                                const FrameRequest& request, CDib& target) {
  if (!gate_.Needed(gate_.position_)) return true;
  return gate_.innerComposer_.ComposeFrame(show, format, request, target);
}

bool FrameRangeGate::GateOutput::OpenMovie(const MovieJob& job, bool reuseSettings,
                                           const FileSpec& spec, const CDib& frame,
                                           int /*frameCount*/) {
  gate_.position_ = 0;
  gate_.written_ = 0;
  gate_.sound_ = job.SoundPlan();
  MovieJob silent = job;
  silent.sound.enabled = false;
  return gate_.innerMovie_.OpenMovie(silent, reuseSettings, spec, frame, int(gate_.range_.size()));
}

bool FrameRangeGate::GateOutput::WriteMovieFrame(int /*index*/, const CDib& frame) {
  const int64_t position = gate_.position_++;
  if (position < gate_.range_.begin || position >= gate_.range_.end) return true;
  if (!gate_.innerMovie_.WriteMovieFrame(-1, frame)) return false;
  ++gate_.written_;
  return true;
}

bool FrameRangeGate::GateOutput::CloseMovie() {
  return gate_.innerMovie_.CloseMovie();
}

bool FrameRangeGate::GateOutput::QuickTimeSettings(float frameRate, int quality) {
  return gate_.innerMovie_.QuickTimeSettings(frameRate, quality);
}

}  // namespace tavisk
