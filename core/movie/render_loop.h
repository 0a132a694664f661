#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/image/dib.h"
#include "core/movie/movie_job.h"
#include "core/movie/movie_writer.h"
#include "core/render/frame_request.h"
#include "core/show/show.h"

// The render loop: a job's frames composed one by one into one buffer and
// written into its movies, with the progress figures the GUI draws.

namespace tavisk {

// A progress box, (left, top, right, bottom) with the right and bottom edges
// excluded, and its bar. The GUI draws: the box light grey with a raised
// frame; the bar green, red from redLeft on, framed black; the caption at
// (bar left, bar top - 30), the time to go at (bar left, bar top - 18), the
// percentage at (bar right + 4, bar bottom - 14).
struct ProgressRect {
  int left, top, right, bottom;
};
constexpr ProgressRect ProgressBarOf(const ProgressRect& box) {
  return {box.left + 8, box.top + 34, box.right - 48, box.bottom - 8};
}

// What the progress box shows for a fraction done (0..1) and a start tick (0:
// no estimate); times in milliseconds.
struct ProgressFigures {
  std::string timeToGo;  // "Time to go: MM:SS", empty without estimate
  std::string percent;   // "42%"
  int redLeft = 0;       // offset of the red (remaining) part of a bar of barWidth
};
ProgressFigures RenderProgressFigures(double fraction, uint32_t startTick, uint32_t now,
                                      int barWidth);

inline constexpr char kRenderCaption[] = "Rendering... (Hit Esc key to cancel)";
inline constexpr char kHoldCaption[] = "Rendering Hold... (Hit any key to cancel)";

// Renders one frame of the show into a 32-bit target sized as the request
// says, as the format says; the renderer's ComposeFrame stands behind it.
class FrameComposer {
 public:
  virtual ~FrameComposer() = default;
  virtual bool ComposeFrame(const Show& show, const RenderFormat& format,
                            const FrameRequest& request, CDib& target) = 0;
};

// What the render loop tells the user and asks of them. Every call comes
// from the rendering thread.
class RenderMonitor {
 public:
  virtual ~RenderMonitor() = default;
  // Milliseconds of a steady clock; never 0.
  virtual uint32_t Ticks();
  // The progress box: fraction done 0..1, caption, start tick (0 = no time
  // estimate). RenderProgressFigures gives the texts.
  virtual void DrawProgress(double /*fraction*/, const char* /*caption*/, uint32_t /*startTick*/) {}
  // Before each frame is composed: the Viewer shows its timecode, the
  // Timeline scrolls it into view.
  virtual void FrameStarted(int /*frame*/) {}
  // Asked once per frame (the GUI takes one input event and tests for Esc,
  // the command line tests its Ctrl-C flag). True ends the current pass; its
  // tail hold is still written. A monitor that keeps answering true ends
  // every later pass at its first frame as well.
  virtual bool CancelRequested() { return false; }
  // A movie is about to be opened with the expected number of frames (the
  // GUI shows and repaints its Viewer here).
  virtual void MovieOpening(const std::string& /*path*/, int /*expectedFrames*/) {}
  // A hard stop (a second Ctrl-C, SIGTERM): unlike CancelRequested it also
  // ends the holds at once, and no later pass or movie starts.
  virtual bool StopRequested() { return false; }
  // The pass ended (the GUI restores the arrow cursor).
  virtual void SequenceEnded() {}
  // The render stands at `frame`: at the start and the end of each pass
  // (the GUI makes it its current frame and repaints).
  virtual void MovedTo(int /*frame*/) {}
  // A dialog closed over the windows (the GUI repaints them).
  virtual void Repaint() {}
};

// What render passes count as they go.
struct RenderTally {
  bool cancelled = false;     // a pass was ended by CancelRequested or StopRequested
  int64_t framesWritten = 0;  // frames the movie output took
};

// What one render pass works on.
struct RenderJob {
  Show& show;
  FrameComposer& composer;
  MovieOutput& movie;
  RenderMonitor& monitor;
  RenderTally* tally = nullptr;  // may be null
};

// Renders timeline frames from `from` towards `to` (exclusive, either
// direction) as `format` says into the open movie, with `hold` still copies
// of the first composed frame before and of the buffer after. False when a
// frame write failed.
bool RenderSequence(const RenderJob& job, CDib& buffer, const RenderFormat& format, int from,
                    int to, int hold);

// The format of a movie job's frames: the show's own format with the job's
// fields, filter and fit.
RenderFormat MovieRenderFormat(const Show& show, const MovieJob& job);

// Loads a show file of a batch into the show; false when it cannot be read
// or cannot be rendered with the job. It may fit `job`, the job for this
// show, to the show loaded: its frame size, say, to the show's shape.
using BatchShowLoader = std::function<bool(Show& show, const std::string& path, MovieJob& job)>;

enum class MakeMovieResult {
  kMade,         // "Movie file(s) successfully made"
  kCancelled,    // a dialog was cancelled; nothing shown
  kNoMemory,     // "Not Enough Memory to Make Movie"
  kOpenFailed,   // "Error Opening Movie File"; nothing stored
  kWriteFailed,  // "Error writing movie file": a frame or a file end failed
  kInterrupted,  // Esc ended a pass: CancelledMovieMessage; the movie is kept
};

// "Movie cancelled: 12 frames written".
std::string CancelledMovieMessage(int64_t framesWritten);

// What rendering a job came to.
struct MovieJobOutcome {
  MakeMovieResult result = MakeMovieResult::kMade;
  FileSpec lastOutput{};  // the file record of the last movie opened (or tried)
  int moviesOpened = 0;
  bool cancelled = false;     // a pass was cancelled (its movie is still closed and kept)
  int64_t framesWritten = 0;  // over every movie of the job
};

// Renders a job: one frame buffer (made again when a show of a batch takes
// another frame size), one movie per show (several in a batch, each named by
// BatchMoviePath, shows that `loadShow` cannot load skipped),
// each movie opened, rendered forwards (and backwards with reverse) and
// closed. Shows no message and stores nothing.
MovieJobOutcome RenderMovieJob(Show& show, const MovieJob& job, FrameComposer& composer,
                               MovieOutput& movie, RenderMonitor& monitor,
                               const BatchShowLoader& loadShow);

}  // namespace tavisk
