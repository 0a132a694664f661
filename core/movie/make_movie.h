#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_job.h"
#include "core/movie/movie_writer.h"
#include "core/render/frame_request.h"
#include "core/show/show.h"

namespace tavisk {

// The movie options as the options dialog edits them: texts of at most 63
// characters. A non-empty check-box text means checked.
struct MovieOptionTexts {
  std::string width;      // "MovieWid", default "720"
  std::string height;     // "MovieHgt", default "480"
  std::string start;      // "MovieStart", default "00:00:00"
  std::string end;        // not stored; default the show's end
  std::string hold;       // "MovieHold", default "00:00:00"
  std::string frameRate;  // "MovieFPS", default "29.97"
  std::string quality;    // "MovieQuality", default "100"
  std::string fields;     // "MovieFields", default "1"
  std::string reverse;    // "MovieReverse", default ""
  std::string sound;      // "MovieSound", default "1": the show's sound track goes in
  std::string filter;     // the show's filter: "1" High quality (or each kind's own), "" standard
};

// The texts from the settings with their defaults; the end is the show's end
// in the short timecode form and the filter the show's.
MovieOptionTexts ReadMovieOptionTexts(const Show& show);
// Derives the frame size, range, holds, rate, quality, fields and reverse
// of a job (output, codec, sound and batch left empty) and rewrites the start, end and hold texts
// in the short timecode form. `showEnd` is the base of a relative end text.
MovieJob DeriveMovieOptions(MovieOptionTexts& texts, int showEnd, int32_t timecodeRate);
// Stores the texts of every option but the end, each cut to 63 characters.
void StoreMovieOptionTexts(const MovieOptionTexts& texts);
// The filter of a movie of `kind` from the options' filter text: standard
// when it is "", High quality when it is "1" and the show has a filter of
// its own, else (kShowFilterByKind) the kind's own default
// (DefaultRenderFilter).
RenderFilter ChosenRenderFilter(int32_t showFilter, const MovieOptionTexts& texts, MovieKind kind);

// "MovieType" of an output path: a path ending in ".mp4" (or ".m4v") 4,
// ".mkv" 5, ".webm" 6; else ".dps" 2, else ".mov" 1, else ".rtv" 3, else 0
// (AVI), by substring search in that order.
int MovieTypeOfPath(const std::string& path);
// ".dps", ".mov", ".rtv", ".mp4", ".mkv", ".webm" or ".avi" for a "MovieType".
const char* MovieExtensionOf(int movieType);
// Filter list and default extension of the save dialog for a "MovieType".
const char* MovieFileFilter(int movieType);
// Output of one show of a batch: folder + the show's display name + "B" +
// extension, so Trip.vrx with "D:\Out\Any.avi" gives "D:\Out\TripB.avi".
std::string BatchMoviePath(const std::string& outputFolder, const std::string& showPath,
                           const char* extension);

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

// The save dialog's question.
struct MovieFileRequest {
  const char* filter = "";            // "AVI Files (*.avi)|*.avi|..."
  const char* defaultExtension = "";  // ".avi"
  std::string proposedName;           // the show's name without extension
  std::string folder;                 // "InitialFolder"
};

// The dialogs of a make-movie run (the GUI's); they fill the MovieJob.
class MovieDialogs {
 public:
  virtual ~MovieDialogs() = default;
  // Batch: the show files (full paths); false when cancelled. Only the
  // consecutive non-empty entries count, at most 64.
  virtual bool ChooseShowFiles(std::vector<std::string>& paths) = 0;
  // The options dialog over the texts; false when cancelled.
  virtual bool EditMovieOptions(MovieOptionTexts& texts) = 0;
  // The save dialog (asks before overwriting); false when cancelled.
  virtual bool ChooseMovieFile(const MovieFileRequest& request, std::string& path) = 0;
  // Loads a show file of a batch into `show` (reset first, settings not
  // applied); false when it cannot be read or parsed.
  virtual bool LoadBatchShow(Show& show, const std::string& path) = 0;
};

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

// The make-movie run of the GUI: the dialogs fill a MovieJob from the
// settings, RenderMovieJob renders it, and the options are stored for the
// next run. Messages go through ShowMessage. Before a ".mov" movie the
// output's QuickTimeSettings asks for the compressor.
MakeMovieResult MakeMovie(Show& show, bool batch, MovieDialogs& dialogs, RenderMonitor& monitor,
                          FrameComposer& composer, MovieOutput& movie);

}  // namespace tavisk
