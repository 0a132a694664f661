#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/show/show.h"

namespace tavisk {

// A key snapshot in the undo ring: the first 13 key fields, then the picture
// slot and the entry code (0..63 key changed, 96 added, 97 deleted,
// 98 pictures exchanged).
struct UndoEntry {
  float x = 0;
  float spare = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float tiltV = 0;
  float tiltH = 0;
  float rotation = 0;
  float ease = 0;
  float start = 0;
  float dissolve = 0;
  float stamp = 0;
  int32_t time = 0;
  int16_t slot = 0;
  int16_t code = 0;
};
static_assert(sizeof(UndoEntry) == 56);
static_assert(offsetof(UndoEntry, time) == 48);
static_assert(offsetof(UndoEntry, slot) == 52);
static_assert(offsetof(UndoEntry, code) == 54);

inline constexpr int kUndoSteps = 32;
inline constexpr int32_t kNothingCopied = -9999;  // clipboard.time when empty

// Undo entry codes besides 0..63 (key `code` of the picture was changed).
inline constexpr int kUndoKeyAdded = 96;
inline constexpr int kUndoKeyDeleted = 97;
inline constexpr int kUndoPicturesExchanged = 98;  // other slot in `time`

// StoreCameraAsKey adds no key to a picture that already has this many.
inline constexpr int kStoreKeyLimit = 63;

// What a window on the session hears: the current frame moved, the windows
// should repaint, or a command wants the user's attention.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // The current frame moved: `slot` is the picture playing there and
  // `camera` the camera evaluated at the frame.
  virtual void FrameChanged(int slot, const Camera& camera) = 0;
  // Repaint Stage, Viewer preview, Timeline and timecode box.
  virtual void Refresh() = 0;
  virtual void Beep() {}
};

// The editor's work on one show: the document, the current frame, the
// selected key, the key clipboard and the 32-step undo ring, and the windows
// that observe it. Every editing command goes through the functions below.
struct EditorSession {
  Show show;
  int32_t currentFrame = 0;
  int32_t selectedKey = -1;
  CameraKey clipboard{};
  int32_t undoPos = -1;
  int32_t undoCount = 0;
  int32_t redoCount = 0;
  UndoEntry undoRing[kUndoSteps] = {};
  // Not owned; each removes itself before it goes (RemoveObserver).
  std::vector<SessionObserver*> observers;
};

// Creation as at start-up: the show as CreateShow makes it, an empty
// clipboard, no undo steps.
void CreateSession(EditorSession& session);
// What a new, loaded or replaced document starts with: no undo or redo
// steps, key 0 selected. The clipboard stays.
void ResetSessionEdits(EditorSession& session);

void AddObserver(EditorSession& session, SessionObserver& observer);
void RemoveObserver(EditorSession& session, SessionObserver& observer);
// Tells every observer to repaint / to beep.
void RefreshObservers(EditorSession& session);
void BeepObservers(EditorSession& session);

// Moves the current frame (clamped to 0..length) and tells the observers the
// picture and camera there; with `refresh` they repaint.
void SetCurrentFrame(EditorSession& session, int frame, bool refresh);

// Stores the Stage camera as a key of the picture at the current frame
// (clamped to length - 1): onto the first key within 5 frames, else as a new
// key. Records undo, sorts, sets `modified`, beeps and ends with
// SetCurrentFrame (one second later when Auto-Add is off and the key is new
// or key 0). Storing onto key 0 keeps the picture's start and dissolve.
// Returns true when a new key was added; false, silently and without moving
// the frame, when the picture already has kStoreKeyLimit keys.
bool StoreCameraAsKey(EditorSession& session, const Camera& stageCamera);

// Removes key `index` of `slot` (recorded as deleted) and sets `modified`.
// Ignored for an index that holds no key, and never leaves a picture without
// its last key.
void DeleteKey(EditorSession& session, int index, int slot);

// The Timeline's Shift-drag: every key of the picture at `frame` lying after
// `frame` moves by `delta` (clamped to 0..length) and every later picture
// start moves by `delta`, as far as keeps the later pictures after the
// picture at `frame`. One undo entry per moved key and per moved start. The
// keys are not sorted again. Sets `modified`; returns true.
bool ShiftKeys(EditorSession& session, int frame, int delta);

// Retimes keys 1.. of `slot` so the camera centre moves at one speed along
// its path; keeps the last key's span. Records one entry per retimed key;
// leaves `modified` and the key order alone.
void UniformSpeed(EditorSession& session, int slot);

// The Timeline drops picture `slot`'s start at `frame`: moves the start, or
// exchanges the picture with the one playing at `frame`. Records undo, leaves
// `modified` alone. Returns true when something changed.
bool MovePictureStart(EditorSession& session, int frame, int slot);

// The 32-step undo ring. A record does not discard the steps still available
// to Redo: a Redo after a new record applies the entry that follows it.
void RecordUndo(EditorSession& session, const CameraKey& snapshot, int code, int slot);
void Undo(EditorSession& session);
void Redo(EditorSession& session);
// Applies the entry at undoPos as an exchange, so applying it again reverses
// it. Used by Undo and Redo.
void ApplyUndoEntry(EditorSession& session);

// Key clipboard commands on the selected key of the picture at the current
// frame. Copy works on any selected key; Cut and Delete never on key 0 and
// refresh and beep; Paste (when something was copied) stores the Stage camera
// first when no key is selected, then gives the key the clipboard's position,
// size, rotations and ease (keeping its start, dissolve, time and marks), and
// refreshes. Pasting onto an existing key records no undo.
void CopyKey(EditorSession& session);
void CutKey(EditorSession& session);
void DeleteCurrentKey(EditorSession& session);
void PasteKey(EditorSession& session, const Camera& stageCamera);

// Which Edit menu items are enabled.
struct EditMenuState {
  bool undo = false;
  bool redo = false;
  bool cut = false;
  bool copy = false;
  bool paste = false;
  bool deleteKey = false;
};
EditMenuState QueryEditMenuState(const EditorSession& session);

// "Auto-Add Keys": toggles the flag and stores it as "AutoAddKey". Returns
// the new value (the menu item's check).
bool ToggleAutoAddKey(EditorSession& session);

}  // namespace tavisk
