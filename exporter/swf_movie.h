#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "exporter/flash_key.h"
#include "exporter/swf_bits.h"

namespace kerbloom {

enum SwfTagCode : uint16_t {
  kTagEnd = 0,
  kTagShowFrame = 1,
  kTagDefineShape = 2,
  kTagRemoveObject = 5,
  kTagSetBackgroundColor = 9,
  kTagDefineSound = 14,
  kTagStartSound = 15,
  kTagSoundStreamHead = 18,
  kTagDefineBitsJpeg2 = 21,
  kTagPlaceObject2 = 26,
};

// The movie's tags in file order, each with its record header, plus the
// count of ShowFrame tags and the next free character id.
struct TagList {
  std::vector<uint8_t> bytes;
  uint16_t frameCount = 0;
  uint16_t nextCharacterId = 1;
};

void AppendTag(TagList& tags, uint16_t code, const std::vector<uint8_t>& body);

struct SwfMatrix {
  int32_t scaleX = 0;
  int32_t scaleY = 0;
  int32_t rotateSkew0 = 0;
  int32_t rotateSkew1 = 0;
  int32_t translateX = 0;
  int32_t translateY = 0;
};

// Scale always written; the rotate-skew pair only when not both 0.
void WriteMatrix(BitWriter& out, const SwfMatrix& matrix);

// One move of the outgoing picture, held back during a dissolve.
struct QueuedPlacement {
  SwfMatrix matrix;
  int depth = 0;
  float alpha = 1.0f;
};

inline constexpr size_t kPlacementQueueLimit = 2048;

// The sound definition read from a WAV file.
struct SoundDefinition {
  uint16_t id = 0;
  uint8_t rate = 0;  // 0 = 5.5 kHz, 1 = 11, 2 = 22, 3 = 44
  uint8_t size = 0;  // 1 = 16 bits
  uint8_t type = 0;  // channels - 1
  uint32_t sampleCount = 0;
  std::vector<int16_t> samples;  // interleaved, 16-bit
};

// Reads a WAV image the way the exporter takes it: "RIFF" size "WAVE", a
// "fmt " chunk with format tag 1 and a rate of 5.5, 11, 22 or 44 kHz
// (sample rate / 5000 in 1, 2, 4, 8), then the "data" chunk. Whatever stops
// the reading leaves the fields read so far and no samples. Reads only
// within `bytes`.
SoundDefinition ReadSoundDefinition(const std::vector<uint8_t>& bytes);

// The state the library keeps between the calls of one export.
struct FlashExport {
  int32_t frameWidth = 9600;
  int32_t frameHeight = 6400;
  float aspect = 0.75f;
  int32_t frameRate = 30;
  int32_t nextDepth = 10;
  uint16_t previousShapeId = 0xFFFF;
  TagList tags;
  std::deque<QueuedPlacement> placementQueue;
  bool hasSound = false;
  SoundDefinition sound;
};

void AppendBackground(FlashExport& movie, uint32_t colour);
void AddSound(FlashExport& movie, const std::string& path);
// `keys` is lengthened by `nextDissolve` frames at its last key during the
// call and restored before it returns.
void AddPicture(FlashExport& movie, const uint8_t* jpeg, int32_t jpegLength, FlashKey* keys,
                int32_t keyCount, int32_t easeFlags, int32_t imageWidth, int32_t depth,
                int32_t nextDissolve);
void PlaceFrame(FlashExport& movie, float x, float y, float w, float r, int32_t imageWidth,
                int32_t depth, float alpha, bool tail);
// The complete file image: 21-byte header, the tags, End.
std::vector<uint8_t> MovieFile(const FlashExport& movie);
// Writes MovieFile to `path`, under a temporary name that is renamed over it
// once the whole file is written. 0, or the errno of what failed (the path
// then keeps what it held before and nothing else is left).
int WriteMovie(const FlashExport& movie, const std::string& path);

}  // namespace kerbloom
