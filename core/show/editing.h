#pragma once

#include <cstdint>

#include "core/show/show.h"

namespace tavisk {

// Every change to a Show goes through these operations. Slots and key indices
// out of range are ignored. After a command the caller moves the current frame
// with SetCurrentFrame, which refreshes the windows; the operations that say
// so below do that themselves.

// Undo entry codes besides 0..63 (key `code` of the picture was changed).
inline constexpr int kUndoKeyAdded = 96;
inline constexpr int kUndoKeyDeleted = 97;
inline constexpr int kUndoPicturesExchanged = 98;  // other slot in `time`

// StoreCameraAsKey adds no key to a picture that already has this many.
inline constexpr int kStoreKeyLimit = 63;
// SortKeys never moves a key with a time this large or larger forward.
inline constexpr int32_t kUnsortedTime = 268435455;

// Stores the Stage camera as a key of the picture at the current frame
// (clamped to length - 1): onto the first key within 5 frames, else as a new
// key. Records undo, sorts, sets `modified`, beeps through show.view and ends
// with SetCurrentFrame (one second later when Auto-Add is off and the key is
// new or key 0). Storing onto key 0 keeps the picture's start and dissolve.
// Returns true when a new key was added; false, silently and without moving
// the frame, when the picture already has kStoreKeyLimit keys.
bool StoreCameraAsKey(Show& show, const Camera& stageCamera);

// Removes key `index` of `slot` (recorded as deleted) and sets `modified`.
// Ignored for an index that holds no key, and never leaves a picture without
// its last key.
void DeleteKey(Show& show, int index, int slot);

// Selection sort by time, ascending (not stable: ties may change order).
void SortKeys(Show& show, int slot);

// The Timeline's Shift-drag: every key of the picture at `frame` lying after
// `frame` moves by `delta` (clamped to 0..length) and every later picture
// start moves by `delta`, as far as keeps the later pictures after the
// picture at `frame`. One undo entry per moved key and per moved start. The
// keys are not sorted again. Sets `modified`; returns true.
bool ShiftKeys(Show& show, int frame, int delta);

// Retimes keys 1.. of `slot` so the camera centre moves at one speed along
// its path; keeps the last key's span. Records one entry per retimed key;
// leaves `modified` and the key order alone.
void UniformSpeed(Show& show, int slot);

// Rescales every key of `slot` from an old picture size to a new one: x and
// width by newWidth / oldWidth, y and height by newHeight / oldHeight.
// Nothing happens when an old size is 0.
void MatchMoves(Show& show, int slot, int oldWidth, int oldHeight, int newWidth, int newHeight);

// The Timeline drops picture `slot`'s start at `frame`: moves the start, or
// exchanges the picture with the one playing at `frame`. Records undo, leaves
// `modified` alone. Returns true when something changed.
bool MovePictureStart(Show& show, int frame, int slot);

// Copies key count, keys and file of one slot into another; both must be in
// 0..64 (64 is scratch).
void CopyPicture(Show& show, int to, int from);
// Exchanges two pictures (keys, dissolve, file); the start frames stay with
// the slots. Forgets which pictures the two image buffers hold.
void SwapPictures(Show& show, int a, int b);
// Removes a picture; the following ones move up one slot each and take over
// their predecessor's start. The only picture resets the show. Ignored for a
// slot that holds no picture. Not recorded for undo.
void DeletePicture(Show& show, int slot);

// Cuts the show at frame `frames`: pictures starting after it are removed,
// and each remaining picture's keys past it are replaced by one key at that
// frame holding the camera reached there. Returns true (false for a negative
// length, which does nothing).
bool TrimToLength(Show& show, int frames);

// The 32-step undo ring. A record does not discard the steps still available
// to Redo: a Redo after a new record applies the entry that follows it.
void RecordUndo(Show& show, const CameraKey& snapshot, int code, int slot);
void Undo(Show& show);
void Redo(Show& show);
// Applies the entry at undoPos as an exchange, so applying it again reverses
// it. Used by Undo and Redo.
void ApplyUndoEntry(Show& show);

// Key clipboard commands on the selected key of the picture at the current
// frame. Copy works on any selected key; Cut and Delete never on key 0 and
// refresh and beep; Paste (when something was copied) stores the Stage camera
// first when no key is selected, then gives the key the clipboard's position,
// size, rotations and ease (keeping its start, dissolve, time and marks), and
// refreshes. Pasting onto an existing key records no undo.
void CopyKey(Show& show);
void CutKey(Show& show);
void DeleteCurrentKey(Show& show);
void PasteKey(Show& show, const Camera& stageCamera);

// Which Edit menu items are enabled.
struct EditMenuState {
  bool undo = false;
  bool redo = false;
  bool cut = false;
  bool copy = false;
  bool paste = false;
  bool deleteKey = false;
};
EditMenuState QueryEditMenuState(const Show& show);

// "Auto-Add Keys": toggles the flag and stores it as "AutoAddKey". Returns
// the new value (the menu item's check).
bool ToggleAutoAddKey(Show& show);

}  // namespace tavisk
