/*
 * Supplies a small show and two test doubles: a composer that paints a frame as one repeated byte,
 * and a movie output that keeps that byte instead of encoding it. Together they let a test read
 * back which frames were written and in what order. The records are public members without a lock,
 * so a test that writes from another thread has to read them after the close.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_writer.h"
#include "core/movie/render_loop.h"
#include "core/render/frame_request.h"
#include "core/show/show.h"
#include "core/util/text.h"

namespace tavisk {

// Two pictures: picture 1 starts at frame 10 and dissolves in over 4 frames;
// the show ends at 10 + 20 = 30.
inline std::unique_ptr<Show> MakeShow(int secondStart = 10, int lastKeyTime = 20) {
  auto show = std::make_unique<Show>();
  // Runs before the fields are set, so that the reset cannot undo them.
  ResetShow(*show);
  show->pictureCount = 2;
  show->keys[1][0].start = float(secondStart);
  show->keys[1][0].dissolve = 4;
  show->keyCounts[1] = 2;
  // The key's time counts from its picture's start, so MakeShow(12, 7) ends at 12 + 7 = 19.
  show->keys[1][1].time = lastKeyTime;
  return show;
}

// Fills the whole frame with 100 + frame.
class StubComposer : public FrameComposer {
 public:
  struct Call {
    int frame, fieldsMode, width, height;
    RenderFilter filter;
  };
  bool ComposeFrame(const Show&, const RenderFormat& format, const FrameRequest& request,
                    CDib& target) override {
    calls.push_back(
        {request.frame, format.fieldsMode, request.width, request.height, format.filter});
    EXPECT_EQ(request.part, FramePart::kWhole);
    // memset keeps only the low byte, so frames 0 to 155 give 100 to 255, and frame 156 would wrap
    // to 0.
    std::memset(target.Bits(), 100 + request.frame, target.ImageBytes());
    return true;
  }
  std::vector<Call> calls;
  std::vector<int> MainFrames() const {
    std::vector<int> frames;
    for (const Call& call : calls) frames.push_back(call.frame);
    return frames;
  }
};

// Records every writer call; each written frame as its first byte.
class RecordingMovie : public MovieOutput {
 public:
  struct Open {
    bool reuse;
    std::string path;
    int vrefnum, parId, width, height;
    float rate;
    int quality, frameCount;
  };
  bool OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec, const CDib& frame,
                 int frameCount) override {
    // Recorded even when openFails turns the call down, so a test can still see what was asked
    // for.
    opens.push_back({reuseSettings, FixedText(spec.path), spec.vrefnum, spec.parId, frame.Width(),
                     frame.Height(), job.frameRate, job.quality, frameCount});
    log.push_back("open " + FixedText(spec.path));
    return !openFails;
  }
  bool WriteMovieFrame(int index, const CDib& frame) override {
    EXPECT_EQ(index, -1);
    // Failed tries count too, so failWrite is a place in the order of calls, from 0 and with holds
    // included, not an index into written. The default of -1 matches no call.
    const int attempt = attempts++;
    if (attempt == failWrite || failAllWrites) return false;
    written.push_back(frame.Bits()[0]);
    return true;
  }
  bool CloseMovie() override {
    log.push_back("close");
    return closeResult;
  }
  bool QuickTimeSettings(float frameRate, int quality) override {
    // std::to_string prints a float with six decimals, so a rate of 25 and quality 80 are logged
    // as "settings 25.000000 80".
    log.push_back("settings " + std::to_string(frameRate) + " " + std::to_string(quality));
    return quickTimeAnswer;
  }

  std::vector<Open> opens;
  std::vector<std::string> log;
  std::vector<int> written;
  int attempts = 0;
  int failWrite = -1;
  bool failAllWrites = false;
  bool openFails = false;
  bool closeResult = true;
  bool quickTimeAnswer = true;
};

}  // namespace tavisk
