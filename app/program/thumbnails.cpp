/*
 * Makes small pictures on a worker thread and hands them out by path. Get returns a finished image
 * or null, and queues a path it has not seen; Work takes the paths in order, reads and shrinks
 * each with the mutex released, stores the result and posts kThumbnailReady so the window can ask
 * again. The mutex guards the entries, the queue, the flags and the window to notify.
 */
#include "app/program/thumbnails.h"

#include <algorithm>
#include <cmath>

#include "app/program/app.h"
#include "core/pictures/picture_file.h"
#include "core/util/text.h"
#include "platform/platform.h"

namespace tavisk {
namespace {

// Blue, green, red of pixel x of a row, whatever the depth.
void PixelOf(const CDib& picture, const uint8_t* row, int x, int out[3]) {
  switch (picture.BitsPerPixel()) {
    case 8: {
      const int i = row[x];
      // An index past the colour table is taken as a grey level.
      if (i < picture.ColorTableEntries()) {
        const uint8_t* entry = picture.ColorTable() + 4 * i;
        out[0] = entry[0];
        out[1] = entry[1];
        out[2] = entry[2];
      } else {
        out[0] = out[1] = out[2] = i;
      }
      return;
    }
    case 24:
    case 32: {
      const uint8_t* p = row + x * picture.BytesPerPixel();
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      return;
    }
    default:
      out[0] = out[1] = out[2] = 0;
  }
}

}  // namespace

bool MakeThumbnail(const CDib& picture, CDib& out) {
  const int w = picture.Width();
  const int h = picture.Height();
  const int bits = picture.BitsPerPixel();
  if (w < 1 || h < 1 || (bits != 8 && bits != 24 && bits != 32)) return false;
  constexpr int kH = ThumbnailCache::kHeight;
  const int tw = std::clamp(int(std::lround(double(w) * kH / h)), ThumbnailCache::kMinWidth,
                            ThumbnailCache::kMaxWidth);
  if (!out.Create(tw, kH, 32)) return false;
  // Each thumbnail pixel averages a grid of up to 4 x 4 samples of its part
  // of the picture: enough against aliasing at this size, and quick.
  constexpr int kSamples = 4;
  for (int ty = 0; ty < kH; ++ty) {
    // Rows count from the bottom, so ty = 0, the top line, goes to row kH - 1; the source row is
    // turned the same way.
    uint8_t* dst = out.Row(kH - 1 - ty);
    for (int tx = 0; tx < tw; ++tx) {
      int sum[3] = {0, 0, 0};
      int n = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        const int y = int((int64_t(ty) * kSamples + sy) * h / (int64_t(kH) * kSamples));
        const uint8_t* row = picture.Row(h - 1 - std::min(y, h - 1));
        for (int sx = 0; sx < kSamples; ++sx) {
          // Spreads the samples evenly: with w = 1000 and tw = 50, tx = 10 and sx = 2 give 42 *
          // 1000 / 200 = 210. A small picture has pixels sampled more than once.
          const int x = int((int64_t(tx) * kSamples + sx) * w / (int64_t(tw) * kSamples));
          int px[3];
          PixelOf(picture, row, std::min(x, w - 1), px);
          for (int c = 0; c < 3; ++c) sum[c] += px[c];
          ++n;
        }
      }
      for (int c = 0; c < 3; ++c) dst[4 * tx + c] = uint8_t(sum[c] / n);
      dst[4 * tx + 3] = 255;
    }
  }
  return true;
}

ThumbnailCache::~ThumbnailCache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ThumbnailCache::SetNotify(PlatformWindow* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  notify_ = window;
}

const CDib* ThumbnailCache::Get(const std::string& path) {
  if (path.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(path);
  // The entry exists from the first request on, so a path is queued once; one that could not be
  // read stays done without an image and is not tried again.
  if (it != entries_.end()) return it->second.done ? it->second.image.get() : nullptr;
  entries_[path] = Entry{};
  queue_.push_back(path);
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  wake_.notify_one();
  return nullptr;
}

void ThumbnailCache::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: the last path has left it while it is still being read.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void ThumbnailCache::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::string path = queue_.front();
    queue_.pop_front();
    busy_ = true;
    // Released during the slow read, so Get does not wait for the disk.
    lock.unlock();
    // Read quietly: a file that cannot be read just has no thumbnail.
    std::unique_ptr<CDib> thumbnail;
    {
      CDib picture;
      FileSpec file{};
      CopyToFixed(file.path, path);
      auto small = std::make_unique<CDib>();
      if (LoadPictureFile(picture, file, nullptr, false) == kLoadRead &&
          MakeThumbnail(picture, *small)) {
        thumbnail = std::move(small);
      }
    }
    lock.lock();
    Entry& entry = entries_[path];
    entry.done = true;
    entry.image = std::move(thumbnail);
    busy_ = false;
    // Posted under the mutex, so once SetNotify(nullptr) returns, nothing more is sent to the old
    // window.
    if (notify_) PostEventFromWorker(notify_, kThumbnailReady, 0, 0);
    if (queue_.empty()) idle_.notify_all();
  }
}

ThumbnailCache& Thumbnails() {
  static ThumbnailCache cache;
  return cache;
}

}  // namespace tavisk
