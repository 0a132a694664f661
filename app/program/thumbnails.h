#pragma once

// Small pictures of the show's picture files for the Timeline's bars. They
// are made on a worker thread of their own and kept for the run, so that
// drawing the Timeline never waits for a picture file to be read.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/image/dib.h"

namespace tavisk {

class PlatformWindow;

class ThumbnailCache {
 public:
  // Thumbnails are this many pixels high and keep their picture's shape,
  // between kMinWidth and kMaxWidth wide.
  static constexpr int kHeight = 14;
  static constexpr int kMinWidth = 8;
  static constexpr int kMaxWidth = 40;

  ThumbnailCache() = default;
  ~ThumbnailCache();  // stops the worker
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // The thumbnail of a picture file (32 bits), or null when it is not made
  // yet (it is then asked of the worker) or the file cannot be read. Never
  // waits. When one is made, `notify` (if set) gets kThumbnailReady.
  const CDib* Get(const std::string& path);
  void SetNotify(PlatformWindow* window);
  // Waits until every thumbnail asked for so far is made (for tests).
  void WaitIdle();

 private:
  struct Entry {
    bool done = false;
    std::unique_ptr<CDib> image;  // null: could not be read
  };
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::map<std::string, Entry> entries_;
  std::thread worker_;
  bool busy_ = false;
  bool stop_ = false;
  PlatformWindow* notify_ = nullptr;
};

// The program's one cache.
ThumbnailCache& Thumbnails();

// A thumbnail of `picture` kThumbnailHeight high (box-averaged), in `out`.
bool MakeThumbnail(const CDib& picture, CDib& out);

}  // namespace tavisk
