#include "app/program/show_arrange.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace tavisk {
namespace {

int Count(const Show& show) {
  return std::clamp(show.pictureCount, 0, kMaxPictures);
}

int KeyCountOf(const Show& show, int slot) {
  return std::clamp(show.keyCounts[slot], 1, kMaxKeys);
}

int LastKeyTime(const Show& show, int slot) {
  return show.keys[slot][KeyCountOf(show, slot) - 1].time;
}

// Scales the key times of `slot` so its last key falls at `lastTime`,
// keeping them in order and apart.
void RetimeKeys(Show& show, int slot, int lastTime) {
  const int count = KeyCountOf(show, slot);
  const int old = LastKeyTime(show, slot);
  if (count < 2) {
    // A picture of one key holds it: a second key marks how long.
    if (lastTime <= 0) return;
    CameraKey hold = show.keys[slot][0];
    hold.start = 0;
    hold.dissolve = 0;
    hold.stamp = 0;
    hold.mark[0] = hold.mark[1] = 0;
    hold.time = lastTime;
    show.keys[slot][1] = hold;
    show.keyCounts[slot] = 2;
    return;
  }
  lastTime = std::max(lastTime, count - 1);
  int previous = show.keys[slot][0].time;
  for (int i = 1; i < count; ++i) {
    CameraKey& key = show.keys[slot][i];
    int t =
        old > 0 ? int(std::lround(double(key.time) * lastTime / old)) : lastTime * i / (count - 1);
    // Room for the keys still to come, one frame each.
    t = std::clamp(t, previous + 1, lastTime - (count - 1 - i));
    key.time = t;
    previous = t;
  }
}

// Starts each picture where the one before it ends its span, from the
// first picture's start; dissolves longer than the picture before them are
// shortened.
bool Restart(Show& show, const std::vector<int>& spans) {
  const int count = Count(show);
  int64_t start = PictureStart(show, 0);
  for (int slot = 0; slot < count; ++slot) {
    if (slot > 0) {
      start += spans[size_t(slot - 1)];
      CameraKey& first = show.keys[slot][0];
      first.dissolve = std::min(first.dissolve, float(std::max(0, spans[size_t(slot - 1)] - 1)));
    }
    if (start + spans[size_t(slot)] > show.length) return false;
    SetPictureStart(show, slot, int(start));
  }
  return true;
}

std::vector<int> Spans(const Show& show) {
  std::vector<int> spans;
  for (int slot = 0; slot < Count(show); ++slot) spans.push_back(PictureSpan(show, slot));
  return spans;
}

}  // namespace

int PictureSpan(const Show& show, int slot) {
  const int count = Count(show);
  if (slot < 0 || slot >= count) return 1;
  if (slot + 1 < count) return std::max(1, PictureStart(show, slot + 1) - PictureStart(show, slot));
  return std::max(1, LastKeyTime(show, slot));
}

bool MovePictureTo(Show& show, int from, int to) {
  const int count = Count(show);
  if (from < 0 || from >= count || to < 0 || to >= count || from == to) return false;
  std::vector<int> spans = Spans(show);
  std::vector<float> dissolves;
  for (int slot = 0; slot < count; ++slot) dissolves.push_back(show.keys[slot][0].dissolve);
  const int firstStart = PictureStart(show, 0);

  // Work on a copy so the slots can be read while they are rewritten.
  auto work = std::make_unique<Show>();
  *work = show;
  std::vector<int> order;
  for (int slot = 0; slot < count; ++slot)
    if (slot != from) order.push_back(slot);
  order.insert(order.begin() + to, from);
  std::vector<int> newSpans;
  for (int place = 0; place < count; ++place) {
    const int source = order[size_t(place)];
    for (int i = 0; i < kMaxKeys; ++i) show.keys[place][i] = work->keys[source][i];
    show.keyCounts[place] = work->keyCounts[source];
    show.files[place] = work->files[source];
    show.keys[place][0].dissolve = place == 0 ? 0.0f : dissolves[size_t(place)];
    newSpans.push_back(spans[size_t(source)]);
  }
  SetPictureStart(show, 0, firstStart);
  if (!Restart(show, newSpans)) {
    show = *work;
    return false;
  }
  return true;
}

bool SetPictureDurations(Show& show, int first, int last, int frames) {
  const int count = Count(show);
  first = std::max(first, 0);
  last = std::min(last, count - 1);
  if (frames < 2 || first > last) return false;
  auto work = std::make_unique<Show>();
  *work = show;
  std::vector<int> spans = Spans(show);
  for (int slot = first; slot <= last; ++slot) {
    // Keys past the span (those moving on through the next dissolve) keep
    // their share of it.
    const double scale = double(frames) / spans[size_t(slot)];
    RetimeKeys(show, slot, int(std::lround(LastKeyTime(show, slot) * scale)));
    spans[size_t(slot)] = frames;
  }
  if (last == count - 1) {
    // The last picture plays until its last key.
    RetimeKeys(show, last, frames);
  }
  if (!Restart(show, spans)) {
    show = *work;
    return false;
  }
  return true;
}

bool ApplyTiming(Show& show, const std::vector<int>& starts, const std::vector<int>& dissolves,
                 const std::vector<int>& lastKeys) {
  const int count = Count(show);
  if (int(starts.size()) < count || int(dissolves.size()) < count || int(lastKeys.size()) < count)
    return false;
  for (int slot = 0; slot < count; ++slot) {
    if (starts[size_t(slot)] < 0 ||
        int64_t(starts[size_t(slot)]) + lastKeys[size_t(slot)] > show.length)
      return false;
  }
  for (int slot = 0; slot < count; ++slot) {
    RetimeKeys(show, slot, lastKeys[size_t(slot)]);
    SetPictureStart(show, slot, starts[size_t(slot)]);
    show.keys[slot][0].dissolve = float(std::max(0, dissolves[size_t(slot)]));
  }
  return true;
}

}  // namespace tavisk
