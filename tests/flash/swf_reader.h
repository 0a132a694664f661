#pragma once

// A small reader for the SWF files the exporter writes, written from the
// file format alone so that it checks the writer rather than repeating it.

#include <cstdint>
#include <string>
#include <vector>

namespace swftest {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit BitReader(const std::vector<uint8_t>& bytes) : BitReader(bytes.data(), bytes.size()) {}
  uint32_t Bits(int count);
  int32_t SignedBits(int count);
  void Align() { bitPos_ = (bitPos_ + 7) / 8 * 8; }
  uint32_t U8();
  uint32_t U16();
  uint32_t U32();
  size_t BytePos() const { return (bitPos_ + 7) / 8; }
  bool Overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t bitPos_ = 0;
  bool overrun_ = false;
};

struct Rect {
  int bits = 0;
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};
Rect ReadRect(BitReader& reader);

struct Matrix {
  bool hasScale = false, hasRotate = false;
  int32_t scaleX = 65536, scaleY = 65536;
  int32_t rotateSkew0 = 0, rotateSkew1 = 0;
  int32_t translateX = 0, translateY = 0;
  int scaleBits = 0, translateBits = 0;
};
Matrix ReadMatrix(BitReader& reader);

struct Tag {
  uint16_t code = 0;
  bool longHeader = false;
  std::vector<uint8_t> body;
};

struct Movie {
  std::string signature;
  int version = 0;
  uint32_t fileLength = 0;
  Rect frame;
  uint8_t rateFraction = 0, rate = 0;
  uint16_t frameCount = 0;
  std::vector<Tag> tags;
  bool ok = false;  // every tag read within the file
};
Movie ParseMovie(const std::vector<uint8_t>& file);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

struct Place {
  uint8_t flags = 0;
  uint16_t depth = 0;
  uint16_t characterId = 0;
  bool hasMatrix = false;
  Matrix matrix;
  bool hasColorTransform = false;
  bool cxHasAdd = false, cxHasMult = false;
  int32_t redMult = 256, greenMult = 256, blueMult = 256, alphaMult = 256;
};
Place ReadPlaceObject2(const Tag& tag);

struct FillStyle {
  uint8_t type = 0;
  uint16_t bitmapId = 0;
  Matrix matrix;
};
struct Edge {
  int32_t dx = 0, dy = 0;
};
struct Shape {
  uint16_t id = 0;
  Rect bounds;
  std::vector<FillStyle> fills;
  int lineStyles = 0;
  int fillBits = 0, lineBits = 0;
  // The style change record that opens the outline.
  uint32_t styleFlags = 0;  // the five state bits, StateNewStyles first
  int32_t moveX = 0, moveY = 0;
  uint32_t fill0 = 0, fill1 = 0, line = 0;
  std::vector<Edge> edges;
  bool ended = false;
};
Shape ReadDefineShape(const Tag& tag);

struct SoundHeader {
  uint16_t id = 0;
  int format = 0, rate = 0, size = 0, type = 0;
  uint32_t sampleCount = 0;
  std::vector<uint8_t> data;
};
SoundHeader ReadDefineSound(const Tag& tag);

// Decodes SWF ADPCM data into interleaved 16-bit samples.
std::vector<int16_t> DecodeSwfAdpcm(const std::vector<uint8_t>& data, int channels,
                                    size_t sampleFrames);

}  // namespace swftest
