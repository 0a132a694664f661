/*
 * Turns a movie job into finished movies, one pass at a time. RenderMovieJob makes a 32-bit
 * buffer, opens a movie for each show it renders, runs RenderSequence forwards and, if asked,
 * backwards, then closes the movie. RenderSequence composes into that shared buffer and writes it,
 * so a hold is simply the same buffer written again. One RenderTally gathers the frame count and
 * the cancel flag over all passes, while write failures travel back as return values.
 */
#include "core/movie/render_loop.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/movie/make_movie.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// The folder numbers a batch's movies carry.
constexpr int32_t kBatchFolderNumber = 9991;

}  // namespace

uint32_t RenderMonitor::Ticks() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days. A tick of 0 becomes
  // 1 because a start tick of 0 means "no estimate".
  const uint32_t ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return ms == 0 ? 1 : ms;
}

ProgressFigures RenderProgressFigures(double fraction, uint32_t startTick, uint32_t now,
                                      int barWidth) {
  ProgressFigures figures;
  if (startTick != 0) {
    int64_t secs = 0;
    if (fraction > 0) {
      // Unsigned subtraction stays right across a wrap of the clock: start 0xFFFFFF00 and now
      // 0x100 give 512 ms.
      const int64_t elapsed = int64_t(uint32_t(now - startTick));
      // Assumes a steady pace: a quarter done after 30000 ms projects 120000 in all, leaves 90000
      // and shows "01:31".
      const int64_t projected = int64_t(double(elapsed) / fraction);
      const int64_t remaining = projected - elapsed;
      secs = remaining / 1000;
    }
    // The seconds are shown rounded up: 1 to 60.
    char text[64];
    std::snprintf(text, sizeof text, "Time to go: %02" PRId64 ":%02" PRId64, secs / 60,
                  secs % 60 + 1);
    figures.timeToGo = text;
  }
  char percent[32];
  std::snprintf(percent, sizeof percent, "%d%c", int(100.0 * fraction), '%');
  figures.percent = percent;
  figures.redLeft = int(double(barWidth) * fraction);
  return figures;
}

bool RenderSequence(const RenderJob& job, CDib& buffer, const RenderFormat& format, int from,
                    int to, int hold) {
  Show& show = job.show;
  job.monitor.MovedTo(from);
  const uint32_t startTick = job.monitor.Ticks();
  int current = from;
  // Widened before subtracting so that far-apart ends cannot overflow an int. From 10 to 4 gives 6
  // frames with step -1, numbers 10 down to 5.
  const int64_t count = std::llabs(int64_t(to) - from);
  const int step = to >= from ? 1 : -1;
  const int width = buffer.Width(), height = buffer.Height();
  bool result = true;
  const auto write = [&job, &buffer] {
    if (!job.movie.WriteMovieFrame(-1, buffer)) return false;
    if (job.tally) ++job.tally->framesWritten;
    return true;
  };
  // The buffer written `hold` times over; false when a write failed.
  const auto holdFrames = [&job, &write, hold] {
    // A hold of 0 or less writes nothing and succeeds. A stop also ends the hold with success,
    // since no write failed.
    for (int k = 0; k < hold; ++k) {
      if (job.monitor.StopRequested()) break;
      if (!write()) return false;
      job.monitor.DrawProgress(double(k) / double(hold), kHoldCaption, 0);
    }
    return true;
  };

  for (int64_t i = 0; i < count; ++i) {
    job.monitor.DrawProgress(double(i) / double(count), kRenderCaption, startTick);
    job.monitor.FrameStarted(current);
    // Tested before composing, so a cancelled frame costs no rendering. The result stays true;
    // only the tally tells a cancelled pass from a complete one.
    if (job.monitor.CancelRequested() || job.monitor.StopRequested()) {
      if (job.tally) job.tally->cancelled = true;
      break;
    }

    job.composer.ComposeFrame(show, format, {current, width, height}, buffer);

    // The leading hold has to wait until the first frame is in the buffer. With hold 3 and 10
    // frames, the pass writes 3 + 10 + 3 = 16 pictures; an empty range gets the tail hold alone.
    if (i == 0 && !holdFrames()) result = false;

    if (!write()) {
      result = false;
      break;
    }
    current += step;
  }

  // The tail hold repeats whatever the buffer holds last.
  if (!holdFrames()) result = false;

  // After a full pass this is `to` itself, one step past the last frame composed.
  job.monitor.MovedTo(current);
  job.monitor.SequenceEnded();
  return result;
}

RenderFormat MovieRenderFormat(const Show& show, const MovieJob& job) {
  RenderFormat format = ShowRenderFormat(show);
  format.fieldsMode = job.fieldsMode;
  format.filter = job.filter;
  format.fit = job.fit;
  return format;
}

std::string CancelledMovieMessage(int64_t framesWritten) {
  return "Movie cancelled: " + std::to_string(framesWritten) +
         (framesWritten == 1 ? " frame written" : " frames written");
}

MovieJobOutcome RenderMovieJob(Show& show, const MovieJob& job, FrameComposer& composer,
                               MovieOutput& movie, RenderMonitor& monitor,
                               const BatchShowLoader& loadShow) {
  MovieJobOutcome outcome;
  CopyToFixed(outcome.lastOutput.path, job.output);
  CDib buffer;
  if (!buffer.Create(job.width, job.height, 32)) {
    outcome.result = MakeMovieResult::kNoMemory;
    return outcome;
  }
  // A batch list with a single entry counts as no batch: the show passed in is rendered and
  // loadShow is not called.
  const int showCount = int(job.batchShows.size()) > 1 ? int(job.batchShows.size()) : 1;
  const char* extension = MovieExtensionOf(MovieTypeOfPath(job.output));
  const std::string outputFolder = FolderOf(job.output);

  // A working copy, because the loader and the loop change its size, end and sound from show to
  // show. Such changes carry over to the next show unless set again.
  MovieJob current = job;
  RenderTally tally;
  RenderJob pass{show, composer, movie, monitor, &tally};
  bool written = true;
  for (int i = 0; i < showCount; ++i) {
    FileSpec& output = outcome.lastOutput;
    if (showCount > 1) {
      const std::string& showPath = job.batchShows[size_t(i)];
      if (!loadShow || !loadShow(show, showPath, current)) continue;
      // The buffer is made again only when the loader changed the size; OpenMovie takes the
      // movie's size from it.
      if ((current.width != buffer.Width() || current.height != buffer.Height()) &&
          !buffer.Create(current.width, current.height, 32)) {
        outcome.result = MakeMovieResult::kNoMemory;
        return outcome;
      }
      if (job.kind != MovieKind::kNull)
        CopyToFixed(output.path, BatchMoviePath(outputFolder, showPath, extension));
      output.vrefnum = kBatchFolderNumber;
      output.parId = kBatchFolderNumber;
      current.end = ShowEnd(show);
    }
    // The sound of the show being rendered, unless the job names its own;
    // its position follows the show's whole frames per second, as in the
    // Viewer's playback.
    current.sound.track = !job.sound.enabled        ? std::string()
                          : !job.sound.file.empty() ? job.sound.file
                                                    : FixedText(show.sound.path);
    // The rate is held in hundredths: 2997 gives 3007 / 100 = 30, and 2500 gives 25.
    current.sound.positionRate = (show.frameRate + 10) / 100;
    const int expected = current.ExpectedFrames();
    monitor.MovieOpening(FixedText(output.path), expected);

    // The compressor is asked for once per run, before its first movie.
    if (!movie.OpenMovie(current, outcome.moviesOpened != 0, output, buffer, expected)) {
      movie.CloseMovie();
      outcome.result = MakeMovieResult::kOpenFailed;
      return outcome;
    }
    ++outcome.moviesOpened;
    // Each show of a batch renders in its own format.
    const RenderFormat format = MovieRenderFormat(show, current);
    if (!RenderSequence(pass, buffer, format, current.start, current.end, current.hold))
      written = false;
    if (current.reverse && !monitor.StopRequested() &&
        !RenderSequence(pass, buffer, format, current.end, current.start, current.hold))
      written = false;
    // A failed close counts as a write failure, but the remaining shows of a batch are still
    // rendered.
    if (!movie.CloseMovie()) written = false;
    // Tested after the close, so that a stopped movie is finished too.
    if (monitor.StopRequested()) break;
  }
  // Cancelling does not change the result; the caller has to look at `cancelled` as well.
  outcome.result = written ? MakeMovieResult::kMade : MakeMovieResult::kWriteFailed;
  outcome.cancelled = tally.cancelled;
  outcome.framesWritten = tally.framesWritten;
  return outcome;
}

}  // namespace tavisk
