#pragma once

#include <cstddef>
#include <cstdint>

namespace kerbloom {

// The program's 56-byte camera key as it arrives through xFlash: fourteen
// four-byte fields. The exporter reads x, y, width, rotation, ease,
// dissolve and time, and lengthens the last key's time during a call.
struct FlashKey {
  float x;
  float spare;
  float y;
  float width;
  float height;
  float tiltV;
  float tiltH;
  float rotation;
  float ease;
  float start;
  float dissolve;
  float stamp;
  int32_t time;
  int16_t mark[2];
};
static_assert(sizeof(FlashKey) == 56);
static_assert(offsetof(FlashKey, rotation) == 28);
static_assert(offsetof(FlashKey, dissolve) == 40);
static_assert(offsetof(FlashKey, time) == 48);

// Channel numbers are the key's field numbers.
enum FlashChannel : int {
  kChannelX = 0,
  kChannelY = 2,
  kChannelWidth = 3,
  kChannelRotation = 7,
  kChannelEase = 8,
};

// The field path of the program's own file record: the path starts at byte 6
// of 262 bytes and is not necessarily terminated.
inline constexpr size_t kFileSpecPathOffset = 6;
inline constexpr size_t kFileSpecPathBytes = 256;

}  // namespace kerbloom
