/*
 * Changes a show in place by sorting, rescaling, copying, swapping, removing and trimming the keys
 * and pictures in its slots. Pictures move between slots through CopyPicture, and because a
 * picture's start frame lives in its key 0, swapping and removing save the starts first and write
 * them back afterwards. Trimming relies on pictures ordered by start and keys ordered by time, and
 * takes the camera at the cut from EvaluateCamera.
 */
#include "core/show/editing.h"

#include <algorithm>
#include <cstdint>

#include "core/show/camera_path.h"

namespace tavisk {

bool IsPictureSlot(int slot) {
  return slot >= 0 && slot < kMaxPictures;
}

int KeyCount(const Show& show, int slot) {
  return std::clamp(show.keyCounts[slot], 0, kMaxKeys);
}

namespace {

int32_t ClampToInt32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

void SortKeys(Show& show, int slot) {
  if (slot < 0 || slot >= kPictureSlots) return;
  CameraKey* keys = show.keys[slot];
  const int count = KeyCount(show, slot);
  for (int i = 0; i < count; ++i) {
    int smallest = i;
    for (int j = i + 1; j < count; ++j) {
      // Equal times never cause a swap by themselves, and a key at kUnsortedTime or later is never
      // chosen, though a smaller key can still push it back.
      if (keys[j].time < keys[smallest].time && keys[j].time < kUnsortedTime) smallest = j;
    }
    if (smallest != i) std::swap(keys[i], keys[smallest]);
  }
}

void MatchMoves(Show& show, int slot, int oldWidth, int oldHeight, int newWidth, int newHeight) {
  if (!IsPictureSlot(slot) || oldWidth == 0 || oldHeight == 0) return;
  const double sx = double(newWidth) / oldWidth;
  const double sy = double(newHeight) / oldHeight;
  const int count = KeyCount(show, slot);
  for (int i = 0; i < count; ++i) {
    CameraKey& key = show.keys[slot][i];
    key.x = float(key.x * sx);
    key.width = float(key.width * sx);
    key.y = float(key.y * sy);
    key.height = float(key.height * sy);
  }
}

void CopyPicture(Show& show, int to, int from) {
  if (to < 0 || to >= kPictureSlots || from < 0 || from >= kPictureSlots || to == from) return;
  const int count = KeyCount(show, from);
  show.keyCounts[to] = count;
  // Entries past `count` in the target keep their old contents, so the key count has to travel
  // with the keys.
  for (int i = 0; i < count; ++i) show.keys[to][i] = show.keys[from][i];
  show.files[to] = show.files[from];
}

void SwapPictures(Show& show, int a, int b) {
  if (!IsPictureSlot(a) || !IsPictureSlot(b)) return;
  const int startA = PictureStart(show, a);
  const int startB = PictureStart(show, b);
  CopyPicture(show, kScratchSlot, b);
  CopyPicture(show, b, a);
  CopyPicture(show, a, kScratchSlot);
  SetPictureStart(show, a, startA);
  SetPictureStart(show, b, startB);
}

void DeletePicture(Show& show, int slot) {
  if (!IsPictureSlot(slot) || slot >= show.pictureCount) return;
  if (show.pictureCount == 1) {
    ResetShow(show);
    return;
  }
  const int count = std::min(show.pictureCount, kMaxPictures) - 1;
  show.pictureCount = count;
  // With four pictures and slot 1 removed, count is 3: slot 2 goes to 1, slot 3 to 2, and slot 3
  // is reset below.
  for (int s = slot; s < count; ++s) {
    const int start = PictureStart(show, s);
    CopyPicture(show, s, s + 1);
    SetPictureStart(show, s, start);
  }
  ResetSlot(show, count);
}

bool TrimToLength(Show& show, int frames) {
  if (frames < 0) return false;
  const int count = std::clamp(show.pictureCount, 0, kMaxPictures);
  int kept = 0;
  while (kept < count && PictureStart(show, kept) <= frames) ++kept;
  if (kept < count) {
    for (int s = kept; s < count; ++s) ResetSlot(show, s);
    show.pictureCount = kept;
  }

  for (int q = 0; q < kept; ++q) {
    const int start = PictureStart(show, q);
    const int keyCount = KeyCount(show, q);
    int j = 0;
    while (j < keyCount && int64_t(start) + show.keys[q][j].time <= frames) ++j;
    if (j == keyCount) continue;
    Camera camera = EvaluateCamera(show, q, frames, false);
    // A picture starting at 80 with keys at 0 and 30, cut at 100, ends its second key at show
    // frame 110; that key is replaced by one at time 20.
    camera.time = ClampToInt32(int64_t(frames) - start);
    // The evaluated camera has 0 in both fields, so replacing key 0 would otherwise lose the
    // picture's start and dissolve length.
    if (j == 0) {
      camera.start = show.keys[q][0].start;
      camera.dissolve = show.keys[q][0].dissolve;
    }
    show.keys[q][j] = camera;
    show.keyCounts[q] = j + 1;
  }
  return true;
}

}  // namespace tavisk
