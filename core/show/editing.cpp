#include "core/show/editing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/settings/settings.h"
#include "core/show/camera_path.h"
#include "core/show/preferences.h"

namespace tavisk {
namespace {

bool IsPictureSlot(int slot) {
  return slot >= 0 && slot < kMaxPictures;
}

// Key count of a slot, bounded by the table size whatever a file put there.
int KeyCount(const Show& show, int slot) {
  return std::clamp(show.keyCounts[slot], 0, kMaxKeys);
}

void Beep(Show& show) {
  if (show.view) show.view->Beep();
}

// The first 13 fields of a key (x .. time) travel through the undo ring; the
// marks stay with the key.
void CopyKeyFieldsToEntry(const CameraKey& key, UndoEntry& entry) {
  entry.x = key.x;
  entry.spare = key.spare;
  entry.y = key.y;
  entry.width = key.width;
  entry.height = key.height;
  entry.tiltV = key.tiltV;
  entry.tiltH = key.tiltH;
  entry.rotation = key.rotation;
  entry.ease = key.ease;
  entry.start = key.start;
  entry.dissolve = key.dissolve;
  entry.stamp = key.stamp;
  entry.time = key.time;
}

void CopyEntryFieldsToKey(const UndoEntry& entry, CameraKey& key) {
  key.x = entry.x;
  key.spare = entry.spare;
  key.y = entry.y;
  key.width = entry.width;
  key.height = entry.height;
  key.tiltV = entry.tiltV;
  key.tiltH = entry.tiltH;
  key.rotation = entry.rotation;
  key.ease = entry.ease;
  key.start = entry.start;
  key.dissolve = entry.dissolve;
  key.stamp = entry.stamp;
  key.time = entry.time;
}

// Removes key `index` of `slot`; the following keys move down one place.
void RemoveKey(Show& show, int slot, int index) {
  const int count = KeyCount(show, slot);
  for (int j = index; j + 1 < count; ++j) show.keys[slot][j] = show.keys[slot][j + 1];
  show.keyCounts[slot] = count - 1;
}

// Position of the camera centre of a key table at frame t of its picture.
struct Point {
  double x = 0;
  double y = 0;
};
Point CentreAt(const Show& show, int slot, int t) {
  const int count = KeyCount(show, slot);
  return {EvaluateChannel(count, show.keys[slot], 0, t, false, show.easeType),
          EvaluateChannel(count, show.keys[slot], 2, t, false, show.easeType)};
}

// Length of the centre's path through the points at frames from .. to.
double PathLength(const Show& show, int slot, int64_t from, int64_t to) {
  double sum = 0;
  if (to <= from) return sum;
  Point previous = CentreAt(show, slot, int(from));
  for (int t = int(from) + 1; t <= int(to); ++t) {
    const Point point = CentreAt(show, slot, t);
    sum += std::sqrt((point.x - previous.x) * (point.x - previous.x) +
                     (point.y - previous.y) * (point.y - previous.y));
    previous = point;
  }
  return sum;
}

int32_t ClampToInt32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void DeleteSelectedKey(Show& show, bool toClipboard) {
  const int k = show.selectedKey;
  const int p = PictureAt(show, show.currentFrame);
  if (k <= 0 || k >= KeyCount(show, p)) return;
  if (toClipboard) show.clipboard = show.keys[p][k];
  DeleteKey(show, k, p);
  SetCurrentFrame(show, show.currentFrame, true);
  Beep(show);
}

}  // namespace

bool StoreCameraAsKey(Show& show, const Camera& stageCamera) {
  show.currentFrame = std::min(show.currentFrame, show.length - 1);
  const int frame = show.currentFrame;
  const int p = PictureAt(show, frame);
  const CameraKey key0 = show.keys[p][0];
  const int64_t offset = int64_t(frame) - PictureStart(show, p);

  const int count = KeyCount(show, p);
  int index = -1;
  for (int i = 0; i < count; ++i) {
    const int64_t distance = offset - show.keys[p][i].time;
    if (distance > -5 && distance < 5) {
      index = i;
      break;
    }
  }
  const bool isNew = index < 0;
  if (isNew) {
    if (count >= kStoreKeyLimit) return false;
    index = count;
  }

  if (!show.autoAddKey || isNew) Beep(show);

  CameraKey key = stageCamera;
  key.time = index == 0 ? 0 : ClampToInt32(offset);
  key.mark[1] = 0;
  key.start = key0.start;
  if (index == 0) {
    // The camera carries no dissolve; the picture keeps the one set for it.
    key.dissolve = key0.dissolve;
  }
  if (isNew) {
    key.ease = 0;
    key.dissolve = 0;
  }

  if (isNew) {
    RecordUndo(show, key, kUndoKeyAdded, p);
    show.keyCounts[p] = count + 1;
  } else {
    RecordUndo(show, show.keys[p][index], index, p);
  }
  show.keys[p][index] = key;
  SortKeys(show, p);

  if ((isNew || index == 0) && !show.autoAddKey) {
    SetCurrentFrame(show, ClampToInt32(int64_t(frame) + WholeFps(show.frameRate)), true);
  } else {
    SetCurrentFrame(show, frame, true);
  }
  show.modified = true;
  return isNew;
}

void DeleteKey(Show& show, int index, int slot) {
  if (index < 0 || index >= kMaxKeys || !IsPictureSlot(slot)) return;
  const int count = KeyCount(show, slot);
  if (index >= count || count <= 1) return;
  RecordUndo(show, show.keys[slot][index], kUndoKeyDeleted, slot);
  RemoveKey(show, slot, index);
  show.modified = true;
}

void SortKeys(Show& show, int slot) {
  if (slot < 0 || slot >= kPictureSlots) return;
  CameraKey* keys = show.keys[slot];
  const int count = KeyCount(show, slot);
  for (int i = 0; i < count; ++i) {
    int smallest = i;
    for (int j = i + 1; j < count; ++j) {
      if (keys[j].time < keys[smallest].time && keys[j].time < kUnsortedTime) smallest = j;
    }
    if (smallest != i) std::swap(keys[i], keys[smallest]);
  }
}

bool ShiftKeys(Show& show, int frame, int delta) {
  const int p = PictureAt(show, frame);
  const int64_t after = int64_t(frame) - PictureStart(show, p);
  const int count = KeyCount(show, p);
  for (int j = 0; j < count; ++j) {
    CameraKey& key = show.keys[p][j];
    if (key.time <= after) continue;
    RecordUndo(show, key, j, p);
    key.time = int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(key.time) + delta, 0),
                                         std::max(show.length, 0)));
  }

  // Later pictures move by `delta`, but never so far back that the next
  // picture would start at or before the start of this one: the pictures must
  // stay in playing order.
  int64_t pictureDelta = delta;
  if (delta < 0 && p + 1 < show.pictureCount) {
    const int64_t room = int64_t(PictureStart(show, p)) + 1 - PictureStart(show, p + 1);
    pictureDelta = std::max(pictureDelta, std::min<int64_t>(room, 0));
  }
  for (int q = p + 1; q < std::min(show.pictureCount, kMaxPictures); ++q) {
    RecordUndo(show, show.keys[q][0], 0, q);
    SetPictureStart(show, q, ClampToInt32(PictureStart(show, q) + pictureDelta));
  }
  show.modified = true;
  return true;
}

void UniformSpeed(Show& show, int slot) {
  if (!IsPictureSlot(slot)) return;
  const int count = KeyCount(show, slot);
  if (count < 2) return;
  CameraKey* keys = show.keys[slot];
  const int last = keys[count - 1].time;
  // The editing operations keep key times within the timeline; a table that
  // is not (one from a damaged file) is left alone rather than walked for
  // billions of frames.
  const int64_t limit = std::max(show.length, 0);
  if (last <= 0 || last > limit) return;

  const double perFrame = PathLength(show, slot, 0, last - 1) / last;
  if (perFrame == 0) return;

  for (int j = 1; j < count; ++j) {
    // Measured on the table as already retimed for the earlier keys.
    const double sum =
        PathLength(show, slot, keys[j - 1].time, std::min(int64_t(keys[j].time) - 1, limit));
    RecordUndo(show, keys[j], j, slot);
    int32_t time = ClampToInt32(int64_t(keys[j - 1].time) + int64_t(sum / perFrame));
    if (time <= 0) time = 5;
    keys[j].time = time;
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

bool MovePictureStart(Show& show, int frame, int slot) {
  if (slot < 0 || slot >= std::min(show.pictureCount, kMaxPictures)) return false;
  const int t = PictureAt(show, frame);

  auto exchange = [&] {
    CameraKey snapshot = show.keys[slot][0];
    snapshot.time = t;
    RecordUndo(show, snapshot, kUndoPicturesExchanged, slot);
    SwapPictures(show, slot, t);
  };
  auto moveStart = [&] {
    RecordUndo(show, show.keys[slot][0], 0, slot);
    SetPictureStart(show, slot, frame);
  };

  if (slot == 0) {
    if (t == 0) return false;
    exchange();
  } else if (t == slot) {
    moveStart();
  } else if (t < slot) {
    if (int64_t(frame) - PictureStart(show, slot - 1) < 8) {
      exchange();
    } else {
      moveStart();
    }
  } else {
    exchange();
  }
  return true;
}

void CopyPicture(Show& show, int to, int from) {
  if (to < 0 || to >= kPictureSlots || from < 0 || from >= kPictureSlots || to == from) return;
  const int count = KeyCount(show, from);
  show.keyCounts[to] = count;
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
    camera.time = ClampToInt32(int64_t(frames) - start);
    if (j == 0) {
      camera.start = show.keys[q][0].start;
      camera.dissolve = show.keys[q][0].dissolve;
    }
    show.keys[q][j] = camera;
    show.keyCounts[q] = j + 1;
  }
  return true;
}

void RecordUndo(Show& show, const CameraKey& snapshot, int code, int slot) {
  if (slot < 0 || slot >= kMaxPictures) return;
  show.undoCount = std::min(show.undoCount + 1, kUndoSteps);
  show.undoPos = (show.undoPos + 1) % kUndoSteps;
  UndoEntry& entry = show.undoRing[show.undoPos];
  CopyKeyFieldsToEntry(snapshot, entry);
  entry.slot = int16_t(slot);
  entry.code = int16_t(code);
}

void Undo(Show& show) {
  if (show.undoCount <= 0) return;
  ApplyUndoEntry(show);
  show.undoPos = show.undoPos - 1 < 0 ? kUndoSteps - 1 : show.undoPos - 1;
  show.redoCount = std::min(show.redoCount + 1, kUndoSteps);
  show.undoCount = std::max(show.undoCount - 1, 0);
}

void Redo(Show& show) {
  if (show.redoCount <= 0) return;
  show.undoPos = (show.undoPos + 1) % kUndoSteps;
  ApplyUndoEntry(show);
  show.undoCount = std::min(show.undoCount + 1, kUndoSteps);
  show.redoCount = std::max(show.redoCount - 1, 0);
}

void ApplyUndoEntry(Show& show) {
  if (show.undoPos < 0 || show.undoPos >= kUndoSteps) return;
  UndoEntry& entry = show.undoRing[show.undoPos];
  const int slot = entry.slot;
  if (!IsPictureSlot(slot)) return;
  const int count = KeyCount(show, slot);

  if (entry.code >= 0 && entry.code < kMaxKeys) {
    CameraKey& key = show.keys[slot][entry.code];
    UndoEntry previous = entry;
    CopyKeyFieldsToEntry(key, entry);
    CopyEntryFieldsToKey(previous, key);
    key.mark[1] = 0;
  } else if (entry.code == kUndoKeyAdded) {
    // Key 0 is never an added key, and a picture keeps at least one key.
    for (int i = 1; i < count; ++i) {
      if (show.keys[slot][i].time != entry.time) continue;
      CopyKeyFieldsToEntry(show.keys[slot][i], entry);
      RemoveKey(show, slot, i);
      entry.code = kUndoKeyDeleted;
      break;
    }
  } else if (entry.code == kUndoKeyDeleted) {
    if (count >= kMaxKeys) return;
    CameraKey key;
    CopyEntryFieldsToKey(entry, key);
    show.keys[slot][count] = key;
    show.keyCounts[slot] = count + 1;
    SortKeys(show, slot);
    entry.code = kUndoKeyAdded;
  } else if (entry.code == kUndoPicturesExchanged) {
    SwapPictures(show, slot, entry.time);
  }
}

void CopyKey(Show& show) {
  const int k = show.selectedKey;
  const int p = PictureAt(show, show.currentFrame);
  if (k < 0 || k >= KeyCount(show, p)) return;
  show.clipboard = show.keys[p][k];
}

void CutKey(Show& show) {
  DeleteSelectedKey(show, true);
}

void DeleteCurrentKey(Show& show) {
  DeleteSelectedKey(show, false);
}

void PasteKey(Show& show, const Camera& stageCamera) {
  if (show.clipboard.time == kNothingCopied) return;
  int k = show.selectedKey;
  int frame = show.currentFrame;
  if (k < 0) {
    StoreCameraAsKey(show, stageCamera);
    // The key was stored at the (clamped) frame the command started at;
    // without Auto-Add the current frame has already moved on past it.
    frame = std::max(std::min(frame, show.length - 1), 0);
    k = KeyAt(show, frame);
  } else {
    Beep(show);
  }
  const int p = PictureAt(show, frame);
  if (k >= 0 && k < KeyCount(show, p)) {
    CameraKey key = show.keys[p][k];
    const CameraKey& from = show.clipboard;
    key.x = from.x;
    key.spare = from.spare;
    key.y = from.y;
    key.width = from.width;
    key.height = from.height;
    key.tiltV = from.tiltV;
    key.tiltH = from.tiltH;
    key.rotation = from.rotation;
    key.ease = from.ease;
    WriteKey(show, p, k, key);
  }
  SetCurrentFrame(show, show.currentFrame, true);
}

EditMenuState QueryEditMenuState(const Show& show) {
  EditMenuState state;
  state.copy = show.selectedKey >= 0;
  state.cut = state.deleteKey = show.selectedKey > 0;
  state.paste = show.clipboard.time != kNothingCopied;
  state.undo = show.undoCount > 0;
  state.redo = show.redoCount > 0;
  return state;
}

bool ToggleAutoAddKey(Show& show) {
  show.autoAddKey = !show.autoAddKey;
  SetIntSetting(kSettingAutoAddKey, show.autoAddKey ? 1 : 0);
  return show.autoAddKey;
}

}  // namespace tavisk
