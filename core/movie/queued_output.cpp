/*
 * Moves frames through a small ring of buffers between the calling thread and one worker thread.
 * WriteMovieFrame takes a buffer from free_, or makes one up to depth_, fills it without the lock
 * and queues it; Run writes it to the target and puts it back in free_. One mutex guards the two
 * lists and the flags, and one condition variable announces their changes. OpenMovie and
 * CloseMovie drain first, so the worker is idle while the target opens or closes.
 */
#include "core/movie/queued_output.h"

#include <cstring>

namespace tavisk {

QueuedMovieOutput::QueuedMovieOutput(MovieOutput& target, int depth)
    : target_(target), depth_(depth < 1 ? 1 : depth) {
  // Started in the body, when the members that Run reads are already built.
  thread_ = std::thread([this] { Run(); });
}

QueuedMovieOutput::~QueuedMovieOutput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that Run cannot miss it between its test and its sleep. Run leaves
    // only on an empty queue, so frames still queued are handled before the join returns.
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void QueuedMovieOutput::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || !queued_.empty(); });
    if (queued_.empty()) return;  // quit with nothing left
    Item item = std::move(queued_.front());
    queued_.pop_front();
    // After a failure the frames still queued are dropped, as the render
    // loop would not have written them.
    const bool skip = failed_;
    // The item is in neither list while it is written; without this flag Drain would return too
    // early.
    busy_ = true;
    lock.unlock();
    const bool ok = skip || (item.converted ? target_.WriteConvertedFrame(item.index, *item.picture)
                                            : target_.WriteMovieFrame(item.index, *item.frame));
    lock.lock();
    busy_ = false;
    if (!ok) failed_ = true;
    free_.push_back(std::move(item));
    changed_.notify_all();
  }
}

void QueuedMovieOutput::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
}

bool QueuedMovieOutput::OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec,
                                  const CDib& frame, int frameCount) {
  Drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = false;
  }
  return target_.OpenMovie(job, reuseSettings, spec, frame, frameCount);
}

bool QueuedMovieOutput::WriteMovieFrame(int index, const CDib& frame) {
  Item item;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    // With depth 2, the first two calls make buffers and a third waits until Run returns one or a
    // write fails.
    if (free_.empty() && buffersMade_ >= depth_)
      changed_.wait(lock, [this] { return !free_.empty() || failed_; });
    if (failed_) return false;
    if (!free_.empty()) {
      item = std::move(free_.back());
      free_.pop_back();
    } else {
      ++buffersMade_;
    }
  }
  item.index = index;
  item.converted = target_.ConvertMovieFrame(frame, item.picture);
  if (!item.converted) {
    CDib* buffer = item.frame.get();
    if (!buffer || buffer->Width() != frame.Width() || buffer->Height() != frame.Height() ||
        buffer->BitsPerPixel() != frame.BitsPerPixel()) {
      if (!buffer) {
        item.frame = std::make_unique<CDib>();
        buffer = item.frame.get();
      }
      if (!buffer->Create(frame.Width(), frame.Height(), frame.BitsPerPixel())) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The buffer goes back even after a failure, because buffersMade_ still counts it.
        free_.push_back(std::move(item));
        return false;
      }
    }
    std::memcpy(buffer->Bits(), frame.Bits(), frame.ImageBytes());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(item));
  }
  changed_.notify_all();
  return true;
}

bool QueuedMovieOutput::CloseMovie() {
  Drain();
  bool ok = target_.CloseMovie();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) ok = false;
  return ok;
}

}  // namespace tavisk
