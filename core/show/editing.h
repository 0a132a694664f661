#pragma once

#include <cstdint>

#include "core/show/show.h"

namespace tavisk {

// Edits of a show document. Slots and key indices out of range are ignored.
// The edits an editor can undo, and those that work on its current frame,
// live with the editor's session.

// Whether a slot holds one of the show's pictures (0..63).
bool IsPictureSlot(int slot);
// The key count of a slot as a safe loop bound, whatever a file put there:
// 0..64.
int KeyCount(const Show& show, int slot);

// SortKeys never moves a key with a time this large or larger forward.
inline constexpr int32_t kUnsortedTime = 268435455;

// Selection sort by time, ascending (not stable: ties may change order).
void SortKeys(Show& show, int slot);

// Rescales every key of `slot` from an old picture size to a new one: x and
// width by newWidth / oldWidth, y and height by newHeight / oldHeight.
// Nothing happens when an old size is 0.
void MatchMoves(Show& show, int slot, int oldWidth, int oldHeight, int newWidth, int newHeight);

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

}  // namespace tavisk
