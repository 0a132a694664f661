#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/image/dib.h"
#include "core/show/file_spec.h"

namespace tavisk {

// One camera key: 14 four-byte fields. Field n is "channel n" of the camera
// path. Positions and sizes are in pixels of the picture's own image, y from
// the top. Key 0 of a picture also carries the picture's start frame and its
// dissolve length.
struct CameraKey {
  float x = 0;               // 0: horizontal centre
  float spare = 0;           // 1: never evaluated; format number in a show file
  float y = 0;               // 2: vertical centre
  float width = 0;           // 3: frame width; height is width * aspect
  float height = 0;          // 4: carried, scaled by Match Moves, never drawn
  float tiltV = 0;           // 5
  float tiltH = 0;           // 6
  float rotation = 0;        // 7: degrees
  float ease = 0;            // 8: ease code of the segment starting here (0 = show default)
  float start = 0;           // 9: key 0 only: the picture's start frame
  float dissolve = 0;        // 10: key 0 only: dissolve-in length in frames
  float stamp = 0;           // 11: key 0 only: written by the show-file writer
  int32_t time = 0;          // 12: frames from the picture's start
  int16_t mark[2] = {0, 0};  // 13: [1] != 0 draws the key as selected
};
static_assert(sizeof(CameraKey) == 56);
static_assert(offsetof(CameraKey, x) == 0);
static_assert(offsetof(CameraKey, spare) == 4);
static_assert(offsetof(CameraKey, y) == 8);
static_assert(offsetof(CameraKey, width) == 12);
static_assert(offsetof(CameraKey, height) == 16);
static_assert(offsetof(CameraKey, tiltV) == 20);
static_assert(offsetof(CameraKey, tiltH) == 24);
static_assert(offsetof(CameraKey, rotation) == 28);
static_assert(offsetof(CameraKey, ease) == 32);
static_assert(offsetof(CameraKey, start) == 36);
static_assert(offsetof(CameraKey, dissolve) == 40);
static_assert(offsetof(CameraKey, stamp) == 44);
static_assert(offsetof(CameraKey, time) == 48);
static_assert(offsetof(CameraKey, mark) == 52);

// The evaluated camera at one frame, laid out like a key so that it can be
// stored as one. The camera path fills x, y, width, rotation, tiltV, tiltH
// and ease; every other field is 0.
using Camera = CameraKey;

inline constexpr int kMaxPictures = 64;
inline constexpr int kPictureSlots = 65;  // slot 64 is scratch for exchanges
inline constexpr int kScratchSlot = 64;
inline constexpr int kMaxKeys = 64;
// A show's filter when no one has picked one (see ShowFormat).
inline constexpr int32_t kShowFilterByKind = 2;

// One picture of the show as a value: its file, key count and keys.
struct ShowPicture {
  FileSpec file;
  int32_t keyCount = 1;
  CameraKey keys[kMaxKeys];
};

// The show document as a value: pictures and their keys, sound track,
// preparation values, its format (aspect, frame rate, filter) and its file,
// plus the render preferences of the machine it is rendered on. The pixels
// of its pictures are not here: a PictureCache holds them. What an editor
// keeps while working on a show (current frame, undo ring, clipboard,
// selection) is not here either: the program keeps it beside the document.
// `modified` says whether the document differs from its file; the
// operations below that change, load or save a show keep it.
struct Show {
  bool modified = false;
  float aspect = 0.75f;
  int32_t aspectMode = 7500;
  int32_t easeType = 0;
  int32_t length = 17980;
  int32_t pictureCount = 0;
  CameraKey keys[kPictureSlots][kMaxKeys] = {};
  FileSpec files[kPictureSlots] = {};
  int32_t keyCounts[kPictureSlots] = {};
  int16_t showId = 0;
  FileSpec sound{};
  FileSpec showFile{};
  int32_t borderSize = 0;
  int32_t borderColor = 0;
  int32_t preBlur = 0;
  bool videoColors = true;
  int32_t contrastBrightness = 12850;
  FileSpec altImageFolder{};
  int32_t bitsPerPixel = 32;
  bool ignoreAlpha = true;
  int32_t renderFilter = kShowFilterByKind;  // the show's filter: see ShowFormat
  int32_t frameRate = 2997;                  // frames per second x 100

  // Preferences read from the settings, never stored in a show file.
  bool fieldSwap = false;
  bool draftRender = false;
  bool flopTopField = false;
  bool jpegAvailable = true;
  int32_t blurFrames = 0;
  bool showPicError = true;
  bool autoAddKey = true;
  bool multiProcess = false;
  int32_t multiProcOffset = 0;
};

// The format a show keeps in its file: the shape of its frame (as the
// aspect, frame height / width), its frame rate and the filter of its
// renders. A show file from before the format was kept takes the one the
// settings give.
struct ShowFormat {
  float aspect = 0.5625f;
  int32_t frameRate = 2997;  // frames per second x 100
  // 0 standard, 1 High quality, 2 (kShowFilterByKind) none picked: each kind
  // of movie takes its own default (DefaultRenderFilter).
  int32_t renderFilter = kShowFilterByKind;
  bool operator==(const ShowFormat&) const = default;
};
// Aspects a show can have: from 100:1 to 1:100.
inline constexpr float kSmallestAspect = 0.01f;
inline constexpr float kLargestAspect = 100.0f;

// The shape of new shows: 16:9.
inline constexpr float kDefaultShowAspect = 0.5625f;

// A shape as the user writes it, "W:H" ("16:9", "4:3", "1:1", "9:16"),
// each side a whole number from 1 to 10000: the aspect H / W. False for any
// other text or an aspect beyond 1:100 .. 100:1.
bool ParseShape(const std::string& text, float& aspect);
// The aspect as "W:H" in the smallest whole numbers that give it exactly
// ("16:9"), or to four places ("1:0.6180") when none up to 1000 does.
std::string ShapeText(float aspect);
// The frame of `lines` lines on its short side at an aspect, each side
// even (video encoders want that): 1920 x 1080 at 16:9, 1080 x 1920 at 9:16.
void FrameSizeOfShape(float aspect, int lines, int& width, int& height);

ShowFormat ShowFormatOf(const Show& show);
// Makes the show's aspect (and the aspect mode with it), frame rate and
// filter the format's.
void ApplyShowFormat(Show& show, const ShowFormat& format);

// Whole frames per second of a rate held as fps x 100: 30, 25, 24.
inline int32_t WholeFps(int32_t frameRate) {
  return (frameRate + 50) / 100;
}

// Creation as at start-up: fixed initial values, ResetShow,
// the preferences read from the settings store, then
// bitsPerPixel 32 and length ten minutes of frames.
void CreateShow(Show& show);
// Reads the show preferences (EaseType ... IgnoreAlpha) from the settings.
void ReadShowPreferences(Show& show);
// The "New Show" state; preferences, aspect, easeType, length and the other
// preparation values are kept.
void ResetShow(Show& show);
// A slot as "New Show" leaves it: one key framing (200, 200) at width 100 and
// no file. Ignored outside 0..64.
void ResetSlot(Show& show, int slot);

int PictureAt(const Show& show, int frame);
int PictureStart(const Show& show, int slot);
// The frame after the show's last key: the last picture's start plus the
// time of its last key; 0 for an empty show.
int ShowEnd(const Show& show);
void SetPictureStart(Show& show, int slot, int frame);
int KeyAt(const Show& show, int frame);
// Copies key `index` of `slot` into `key`; leaves it untouched when the index
// is outside 0..63 or the slot above 63.
void ReadKey(const Show& show, int slot, int index, CameraKey& key);
void WriteKey(Show& show, int slot, int index, const CameraKey& key);

// HH:MM:SS:FF (11 characters) or MM:SS:FF (8) at `frameRate`; a negative
// count shows its magnitude with "." before the frames.
std::string FormatTimecode(int frames, bool shortForm, int32_t frameRate);
// Any text parses; a leading "+" or "-" makes it relative to `base`.
int ParseTimecode(const std::string& text, int base, int32_t frameRate);
// HH:MM:SS:FF that ParseTimecode reads back as exactly `frames` (0 up to 99
// hours): whole seconds of WholeFps frames, minutes of 60 seconds. Unlike
// FormatTimecode, which counts a minute at 29.97 as 1798 frames and drops
// the hours of its short form, this survives the trip through text.
std::string ParsableTimecode(int frames, int32_t frameRate);

}  // namespace tavisk
