#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_writer.h"

namespace tavisk {

// Renders and encodes in step: WriteMovieFrame converts the frame for the
// wrapped output (ConvertMovieFrame) or, where it converts nothing ahead,
// copies it, into one of a few buffers and returns, while a thread of its
// own hands the frames in order to the wrapped output. The conversion thus
// runs on the render thread, beside the encoder. The render loop blocks only when every buffer
// waits for the encoder. A failed write shows in the next WriteMovieFrame or
// in CloseMovie, which waits for every frame first.
class QueuedMovieOutput : public MovieOutput {
 public:
  // `depth` frame buffers (at least 1).
  QueuedMovieOutput(MovieOutput& target, int depth);
  ~QueuedMovieOutput() override;
  QueuedMovieOutput(const QueuedMovieOutput&) = delete;
  QueuedMovieOutput& operator=(const QueuedMovieOutput&) = delete;

  bool OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec, const CDib& frame,
                 int frameCount) override;
  bool WriteMovieFrame(int index, const CDib& frame) override;
  bool CloseMovie() override;
  bool QuickTimeSettings(float frameRate, int quality) override {
    return target_.QuickTimeSettings(frameRate, quality);
  }

 private:
  // A buffer: the frame converted for the target, or a copy of it.
  struct Item {
    int index = -1;
    bool converted = false;
    std::unique_ptr<ConvertedFrame> picture;
    std::unique_ptr<CDib> frame;
  };
  void Run();
  // Waits until every queued frame has been handed on.
  void Drain();

  MovieOutput& target_;
  int depth_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queued_;  // waiting for the encoder, in order
  std::vector<Item> free_;   // buffers ready for the next frame
  int buffersMade_ = 0;
  bool busy_ = false;    // the thread is writing a frame
  bool failed_ = false;  // a write failed since the movie was opened
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace tavisk
