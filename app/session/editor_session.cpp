/*
 * Edits the camera keys and picture starts of a show and keeps the session's current frame,
 * clipboard and undo ring in step with them. Edits that change the key table directly first save a
 * snapshot through RecordUndo; PasteKey writes through WriteKey instead. Undo and Redo walk the
 * same ring in opposite directions, and ApplyUndoEntry turns the entry it applies into its own
 * reverse, so one entry serves both. SetCurrentFrame is the route by which observers learn of a
 * new frame or a changed camera.
 */
#include "app/session/editor_session.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/settings/settings.h"
#include "core/show/camera_path.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"

namespace tavisk {
namespace {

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

// The reverse of CopyKeyFieldsToEntry. Both lists must name the same fields, or an undo followed
// by a redo would lose the one left out.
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
  // Expects an index inside the table, since the count drops by one regardless. With 5 keys,
  // removing key 1 moves keys 2 to 4 down to 1 to 3. No undo entry is made here, because
  // ApplyUndoEntry uses this too.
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
  // Adds up the straight steps between neighbouring frames, both ends included, so the cost grows
  // with the number of frames. An empty or reversed range has length 0.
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

// Saturates instead of wrapping, so frame sums are formed in 64 bits and then narrowed here.
int32_t ClampToInt32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void DeleteSelectedKey(EditorSession& session, bool toClipboard) {
  Show& show = session.show;
  const int k = session.selectedKey;
  const int p = PictureAt(show, session.currentFrame);
  // Key 0 cannot be cut or deleted from the menu, and a negative selection means no key is
  // selected.
  if (k <= 0 || k >= KeyCount(show, p)) return;
  // The copy has to come before DeleteKey, which moves the following keys down over this place.
  if (toClipboard) session.clipboard = show.keys[p][k];
  DeleteKey(session, k, p);
  SetCurrentFrame(session, session.currentFrame, true);
  BeepObservers(session);
}

}  // namespace

void CreateSession(EditorSession& session) {
  CreateShow(session.show);
  session.clipboard = CameraKey{};
  // An empty clipboard is marked by this special time; PasteKey and QueryEditMenuState test for
  // it.
  session.clipboard.time = kNothingCopied;
  ResetSessionEdits(session);
}

void ResetSessionEdits(EditorSession& session) {
  session.redoCount = 0;
  session.undoCount = 0;
  // RecordUndo advances before it writes, so -1 puts the first entry at position 0. Old entries
  // stay in the ring but the zero counts keep them out of reach.
  session.undoPos = -1;
  session.selectedKey = 0;
}

// Adding the same observer twice has no effect, so it is notified once per event. The list holds
// plain pointers: an observer must be removed before it is destroyed, and must not add or remove
// observers from inside a notification, as the loops walk this list directly.
void AddObserver(EditorSession& session, SessionObserver& observer) {
  if (std::find(session.observers.begin(), session.observers.end(), &observer) ==
      session.observers.end())
    session.observers.push_back(&observer);
}

void RemoveObserver(EditorSession& session, SessionObserver& observer) {
  std::erase(session.observers, &observer);
}

void RefreshObservers(EditorSession& session) {
  for (SessionObserver* observer : session.observers) observer->Refresh();
}

void BeepObservers(EditorSession& session) {
  for (SessionObserver* observer : session.observers) observer->Beep();
}

void SetCurrentFrame(EditorSession& session, int frame, bool refresh) {
  const Show& show = session.show;
  // The upper limit is applied first, so a negative length still ends at frame 0. The frame equal
  // to the length is allowed here, one past what StoreCameraAsKey accepts.
  if (frame > show.length) frame = show.length;
  if (frame < 0) frame = 0;
  session.currentFrame = frame;

  if (session.observers.empty()) return;
  const int slot = PictureAt(show, frame);
  const Camera camera = EvaluateCamera(show, slot, frame, false);
  // Every observer receives the new camera before the first one is asked to refresh.
  for (SessionObserver* observer : session.observers) observer->FrameChanged(slot, camera);
  if (refresh) RefreshObservers(session);
}

// Replaces a key close to the current frame or adds a new one. False means either that a key was
// replaced or that the table was full and nothing was stored.
bool StoreCameraAsKey(EditorSession& session, const Camera& stageCamera) {
  Show& show = session.show;
  session.currentFrame = std::min(session.currentFrame, show.length - 1);
  const int frame = session.currentFrame;
  const int p = PictureAt(show, frame);
  const CameraKey key0 = show.keys[p][0];
  const int64_t offset = int64_t(frame) - PictureStart(show, p);

  const int count = KeyCount(show, p);
  int index = -1;
  for (int i = 0; i < count; ++i) {
    const int64_t distance = offset - show.keys[p][i].time;
    // A key less than 5 frames away is replaced, and the first match wins. With a key at 50,
    // offset 54 replaces it and moves it to 54, while offset 55 adds a new key.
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

  if (!show.autoAddKey || isNew) BeepObservers(session);

  CameraKey key = stageCamera;
  // Key 0 stays at the picture's own start even when the camera was stored up to 4 frames later.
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
    // The snapshot is the new key itself, because undoing an addition looks the key up by its
    // time. For a replacement it is the old key, so it must be taken before the table is written.
    RecordUndo(session, key, kUndoKeyAdded, p);
    show.keyCounts[p] = count + 1;
  } else {
    RecordUndo(session, show.keys[p][index], index, p);
  }
  show.keys[p][index] = key;
  // A new key was appended at the end, and sorting moves it to its place in time.
  SortKeys(show, p);

  // Without Auto-Add the frame moves on by one second, ready for the next key: at 24 frames per
  // second, from 48 to 72. SetCurrentFrame stops it at the show's end.
  if ((isNew || index == 0) && !show.autoAddKey) {
    SetCurrentFrame(session, ClampToInt32(int64_t(frame) + WholeFps(show.frameRate)), true);
  } else {
    SetCurrentFrame(session, frame, true);
  }
  show.modified = true;
  return isNew;
}

void DeleteKey(EditorSession& session, int index, int slot) {
  Show& show = session.show;
  if (index < 0 || index >= kMaxKeys || !IsPictureSlot(slot)) return;
  const int count = KeyCount(show, slot);
  // A picture keeps at least one key, so a request to delete its last one is ignored.
  if (index >= count || count <= 1) return;
  RecordUndo(session, show.keys[slot][index], kUndoKeyDeleted, slot);
  RemoveKey(show, slot, index);
  show.modified = true;
}

bool ShiftKeys(EditorSession& session, int frame, int delta) {
  Show& show = session.show;
  const int p = PictureAt(show, frame);
  const int64_t after = int64_t(frame) - PictureStart(show, p);
  const int count = KeyCount(show, p);
  for (int j = 0; j < count; ++j) {
    CameraKey& key = show.keys[p][j];
    // Key times count from the picture's start, so the frame is converted first. Keys exactly at
    // the frame stay where they are.
    if (key.time <= after) continue;
    // Each moved key takes its own ring entry, as does each moved picture below.
    RecordUndo(session, key, j, p);
    key.time = int32_t(std::min<int64_t>(std::max<int64_t>(int64_t(key.time) + delta, 0),
                                         std::max(show.length, 0)));
  }

  // Later pictures move by `delta`, but never so far back that the next
  // picture would start at or before the start of this one: the pictures must
  // stay in playing order.
  int64_t pictureDelta = delta;
  if (delta < 0 && p + 1 < show.pictureCount) {
    // With this picture starting at 100, the next at 150 and a delta of -80, room is -49, so the
    // later pictures move back by 49 and the next one starts at 101. Using one delta for them
    // keeps the gaps between them.
    const int64_t room = int64_t(PictureStart(show, p)) + 1 - PictureStart(show, p + 1);
    pictureDelta = std::max(pictureDelta, std::min<int64_t>(room, 0));
  }
  for (int q = p + 1; q < std::min(show.pictureCount, kMaxPictures); ++q) {
    RecordUndo(session, show.keys[q][0], 0, q);
    SetPictureStart(show, q, ClampToInt32(PictureStart(show, q) + pictureDelta));
  }
  show.modified = true;
  return true;
}

// Retimes keys 1 onward so that the camera centre covers about the same distance in each frame.
// Only the centre's path counts; zoom, tilt and rotation do not.
void UniformSpeed(EditorSession& session, int slot) {
  Show& show = session.show;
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

  // Average distance per frame. It is zero when the centre stands still, and the division below
  // would then be undefined.
  const double perFrame = PathLength(show, slot, 0, last - 1) / last;
  if (perFrame == 0) return;

  for (int j = 1; j < count; ++j) {
    // Measured on the table as already retimed for the earlier keys.
    const double sum =
        PathLength(show, slot, keys[j - 1].time, std::min(int64_t(keys[j].time) - 1, limit));
    RecordUndo(session, keys[j], j, slot);
    // The leg's length divided by the average gives its number of frames, rounded down. A leg of
    // 100 at 5 per frame takes 20 frames, so after a key at 30 this one goes to 50.
    int32_t time = ClampToInt32(int64_t(keys[j - 1].time) + int64_t(sum / perFrame));
    // A first leg without movement would put this key at time 0, on top of key 0.
    if (time <= 0) time = 5;
    keys[j].time = time;
  }
}

// Applies a picture start dropped at `frame`: depending on the picture found there, either the
// start moves or the two pictures change places.
bool MovePictureStart(EditorSession& session, int frame, int slot) {
  Show& show = session.show;
  if (slot < 0 || slot >= std::min(show.pictureCount, kMaxPictures)) return false;
  const int t = PictureAt(show, frame);

  auto exchange = [&] {
    CameraKey snapshot = show.keys[slot][0];
    // The time field carries the partner's slot here, not a time; ApplyUndoEntry reads it back as
    // the second picture to swap.
    snapshot.time = t;
    RecordUndo(session, snapshot, kUndoPicturesExchanged, slot);
    SwapPictures(show, slot, t);
  };
  auto moveStart = [&] {
    RecordUndo(session, show.keys[slot][0], 0, slot);
    SetPictureStart(show, slot, frame);
  };

  // The first picture's start is not moved; it can only trade places with a later picture.
  if (slot == 0) {
    if (t == 0) return false;
    exchange();
  } else if (t == slot) {
    moveStart();
  } else if (t < slot) {
    // Less than 8 frames after the previous picture's start, or before it, counts as an exchange.
    // If that start is 100, frame 107 exchanges and frame 108 moves the start there.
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

// `code` is a key index for a changed key, or one of the kUndo constants. Once the ring is full
// the count stays at its limit and the oldest entry is overwritten.
void RecordUndo(EditorSession& session, const CameraKey& snapshot, int code, int slot) {
  if (slot < 0 || slot >= kMaxPictures) return;
  session.undoCount = std::min(session.undoCount + 1, kUndoSteps);
  session.undoPos = (session.undoPos + 1) % kUndoSteps;
  UndoEntry& entry = session.undoRing[session.undoPos];
  CopyKeyFieldsToEntry(snapshot, entry);
  entry.slot = int16_t(slot);
  entry.code = int16_t(code);
}

void Undo(EditorSession& session) {
  if (session.undoCount <= 0) return;
  ApplyUndoEntry(session);
  // Undo applies and then steps back, while Redo steps forward and then applies. After undoing an
  // entry at position 0 the position wraps to the last place, and Redo wraps it to 0 again.
  session.undoPos = session.undoPos - 1 < 0 ? kUndoSteps - 1 : session.undoPos - 1;
  session.redoCount = std::min(session.redoCount + 1, kUndoSteps);
  session.undoCount = std::max(session.undoCount - 1, 0);
}

void Redo(EditorSession& session) {
  if (session.redoCount <= 0) return;
  session.undoPos = (session.undoPos + 1) % kUndoSteps;
  ApplyUndoEntry(session);
  session.undoCount = std::min(session.undoCount + 1, kUndoSteps);
  session.redoCount = std::max(session.redoCount - 1, 0);
}

void ApplyUndoEntry(EditorSession& session) {
  Show& show = session.show;
  if (session.undoPos < 0 || session.undoPos >= kUndoSteps) return;
  UndoEntry& entry = session.undoRing[session.undoPos];
  const int slot = entry.slot;
  if (!IsPictureSlot(slot)) return;
  const int count = KeyCount(show, slot);

  if (entry.code >= 0 && entry.code < kMaxKeys) {
    CameraKey& key = show.keys[slot][entry.code];
    // Key and entry trade contents, so the entry now holds the state that the opposite command
    // needs.
    UndoEntry previous = entry;
    CopyKeyFieldsToEntry(key, entry);
    CopyEntryFieldsToKey(previous, key);
    key.mark[1] = 0;
  } else if (entry.code == kUndoKeyAdded) {
    // Key 0 is never an added key, and a picture keeps at least one key.
    for (int i = 1; i < count; ++i) {
      // Sorting may have moved the key since it was added, so it is found by time rather than by
      // index.
      if (show.keys[slot][i].time != entry.time) continue;
      CopyKeyFieldsToEntry(show.keys[slot][i], entry);
      RemoveKey(show, slot, i);
      // The removed key's current fields are in the entry now, so applying it again puts the key
      // back.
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
    // The entry stays as it is, since the same swap is applied in both directions.
    SwapPictures(show, slot, entry.time);
  }
}

void CopyKey(EditorSession& session) {
  Show& show = session.show;
  const int k = session.selectedKey;
  const int p = PictureAt(show, session.currentFrame);
  if (k < 0 || k >= KeyCount(show, p)) return;
  session.clipboard = show.keys[p][k];
}

void CutKey(EditorSession& session) {
  DeleteSelectedKey(session, true);
}

void DeleteCurrentKey(EditorSession& session) {
  DeleteSelectedKey(session, false);
}

void PasteKey(EditorSession& session, const Camera& stageCamera) {
  Show& show = session.show;
  if (session.clipboard.time == kNothingCopied) return;
  int k = session.selectedKey;
  int frame = session.currentFrame;
  // Without a selected key, the Stage camera is first stored as a key, which then receives the
  // copied fields.
  if (k < 0) {
    StoreCameraAsKey(session, stageCamera);
    // The key was stored at the (clamped) frame the command started at;
    // without Auto-Add the current frame has already moved on past it.
    frame = std::max(std::min(frame, show.length - 1), 0);
    k = KeyAt(show, frame);
  } else {
    BeepObservers(session);
  }
  const int p = PictureAt(show, frame);
  if (k >= 0 && k < KeyCount(show, p)) {
    // Starts from the existing key so that its time, start, dissolve and marks survive; the
    // clipboard supplies only position, size, tilt, rotation and ease.
    CameraKey key = show.keys[p][k];
    const CameraKey& from = session.clipboard;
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
  SetCurrentFrame(session, session.currentFrame, true);
}

EditMenuState QueryEditMenuState(const EditorSession& session) {
  EditMenuState state;
  state.copy = session.selectedKey >= 0;
  // Stricter than copy, because key 0 can be copied but not removed.
  state.cut = state.deleteKey = session.selectedKey > 0;
  state.paste = session.clipboard.time != kNothingCopied;
  state.undo = session.undoCount > 0;
  state.redo = session.redoCount > 0;
  return state;
}

bool ToggleAutoAddKey(EditorSession& session) {
  Show& show = session.show;
  show.autoAddKey = !show.autoAddKey;
  // Stored in the settings as well as in the show.
  SetIntSetting(kSettingAutoAddKey, show.autoAddKey ? 1 : 0);
  return show.autoAddKey;
}

}  // namespace tavisk
