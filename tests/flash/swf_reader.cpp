/*
 * Turns raw SWF bytes into plain structs that tests can compare field by field. ParseMovie reads
 * the movie header and cuts the rest into tags, then the tag readers each run their own BitReader
 * over one tag's body, and DecodeSwfAdpcm does the same for sound data. Everything rests on the
 * shared bit position in BitReader, so the order of the read calls is the order of fields in the
 * format and cannot be rearranged. Reading beyond the end yields zero bits and sets a flag instead
 * of failing.
 */
#include "tests/flash/swf_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace swftest {

// Takes bits from the top of each byte down, so the byte 0xB4 (10110100) read as Bits(3) and then
// Bits(5) gives 5 and 20. The position advances past the end as well, where each bit counts as 0.
uint32_t BitReader::Bits(int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const size_t byte = bitPos_ / 8;
    uint32_t bit = 0;
    if (byte < size_) {
      bit = (data_[byte] >> (7 - bitPos_ % 8)) & 1u;
    } else {
      overrun_ = true;
    }
    value = value << 1 | bit;
    ++bitPos_;
  }
  return value;
}

int32_t BitReader::SignedBits(int count) {
  // A zero width is legal in the format and means the value 0; it must leave early because the
  // shift below would be by -1.
  if (count == 0) return 0;
  const uint32_t raw = Bits(count);
  const uint32_t sign = 1u << (count - 1);
  // Flipping the sign bit and subtracting it extends the sign: the five bits 11101 are 29, 29 ^ 16
  // is 13, and 13 - 16 is -3. At 32 bits the subtraction could overflow, so the value is converted
  // directly.
  return count == 32 ? int32_t(raw) : int32_t(raw ^ sign) - int32_t(sign);
}

uint32_t BitReader::U8() {
  // Byte fields start on a byte boundary, so unused bits of a partly read byte are skipped.
  Align();
  return Bits(8);
}
uint32_t BitReader::U16() {
  // The low byte is read in a statement of its own because the operands of | have no fixed
  // evaluation order. The bytes 34 12 give 0x1234.
  const uint32_t low = U8();
  return low | U8() << 8;
}
uint32_t BitReader::U32() {
  const uint32_t low = U16();
  return low | U16() << 16;
}

Rect ReadRect(BitReader& reader) {
  Rect rect;
  // One five-bit width serves all four coordinates. The closing Align drops the padding, so a
  // caller may go on with bit reads at the next byte.
  rect.bits = int(reader.Bits(5));
  rect.xMin = reader.SignedBits(rect.bits);
  rect.xMax = reader.SignedBits(rect.bits);
  rect.yMin = reader.SignedBits(rect.bits);
  rect.yMax = reader.SignedBits(rect.bits);
  reader.Align();
  return rect;
}

// Scale and rotation are optional, each behind one presence bit, and keep the Matrix defaults when
// absent: 65536, which is 1.0 in 16.16 fixed point, and 0. The translation has no presence bit and
// is read in every case.
Matrix ReadMatrix(BitReader& reader) {
  Matrix m;
  m.hasScale = reader.Bits(1) != 0;
  if (m.hasScale) {
    m.scaleBits = int(reader.Bits(5));
    m.scaleX = reader.SignedBits(m.scaleBits);
    m.scaleY = reader.SignedBits(m.scaleBits);
  }
  m.hasRotate = reader.Bits(1) != 0;
  if (m.hasRotate) {
    const int bits = int(reader.Bits(5));
    m.rotateSkew0 = reader.SignedBits(bits);
    m.rotateSkew1 = reader.SignedBits(bits);
  }
  m.translateBits = int(reader.Bits(5));
  m.translateX = reader.SignedBits(m.translateBits);
  m.translateY = reader.SignedBits(m.translateBits);
  reader.Align();
  return m;
}

Movie ParseMovie(const std::vector<uint8_t>& file) {
  Movie movie;
  // Too short a file returns the default Movie with ok false. The check also makes the three-byte
  // signature copy valid.
  if (file.size() < 21) return movie;
  movie.signature.assign(file.begin(), file.begin() + 3);
  BitReader reader(file);
  // These two reads step over the signature bytes already copied above.
  reader.U16();
  reader.U8();
  movie.version = int(reader.U8());
  movie.fileLength = reader.U32();
  movie.frame = ReadRect(reader);
  movie.rateFraction = uint8_t(reader.U8());
  movie.rate = uint8_t(reader.U8());
  movie.frameCount = uint16_t(reader.U16());
  // Tags are byte aligned, so the loop works on plain offsets from here. Should a wide frame
  // rectangle have run past the end, pos exceeds the size, the loop is skipped and ok stays false.
  size_t pos = reader.BytePos();
  while (pos + 2 <= file.size()) {
    Tag tag;
    // The upper ten bits are the tag code and the lower six the length: the bytes 43 02 form
    // 0x0243, code 9 with 3 body bytes. A length field of 0x3F means that a 32-bit length follows.
    const uint32_t header = file[pos] | file[pos + 1] << 8;
    pos += 2;
    tag.code = uint16_t(header >> 6);
    uint32_t length = header & 0x3F;
    if (length == 0x3F) {
      if (pos + 4 > file.size()) return movie;
      length = file[pos] | file[pos + 1] << 8 | file[pos + 2] << 16 | uint32_t(file[pos + 3]) << 24;
      tag.longHeader = true;
      pos += 4;
    }
    // Comparing with the bytes left avoids adding a huge length to pos. A cut tag ends the parse
    // with the earlier tags kept and ok still false.
    if (length > file.size() - pos) return movie;
    tag.body.assign(file.begin() + pos, file.begin() + pos + length);
    pos += length;
    movie.tags.push_back(std::move(tag));
    // The local tag has been moved from, so the code is read from the stored copy.
    if (movie.tags.back().code == 0) break;
  }
  // Success needs the end tag, code 0, to finish exactly at the end of the file; trailing bytes
  // make it false.
  movie.ok = pos == file.size() && !movie.tags.empty() && movie.tags.back().code == 0;
  return movie;
}

// A file that cannot be opened gives an empty vector, which ParseMovie reports as not ok.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The flag bits decide which fields are present, and these follow in a fixed order. Absent ones
// keep the defaults from Place.
Place ReadPlaceObject2(const Tag& tag) {
  Place place;
  BitReader reader(tag.body);
  place.flags = uint8_t(reader.U8());
  place.depth = uint16_t(reader.U16());
  if (place.flags & 0x02) place.characterId = uint16_t(reader.U16());
  place.hasMatrix = (place.flags & 0x04) != 0;
  if (place.hasMatrix) place.matrix = ReadMatrix(reader);
  place.hasColorTransform = (place.flags & 0x08) != 0;
  if (place.hasColorTransform) {
    // The add flag comes first, but the multiply terms precede the add terms. All share one
    // four-bit width; a multiplier of 256 stands for 1.0.
    place.cxHasAdd = reader.Bits(1) != 0;
    place.cxHasMult = reader.Bits(1) != 0;
    const int bits = int(reader.Bits(4));
    if (place.cxHasMult) {
      place.redMult = reader.SignedBits(bits);
      place.greenMult = reader.SignedBits(bits);
      place.blueMult = reader.SignedBits(bits);
      place.alphaMult = reader.SignedBits(bits);
    }
    if (place.cxHasAdd) {
      for (int i = 0; i < 4; ++i) reader.SignedBits(bits);
    }
  }
  return place;
}

Shape ReadDefineShape(const Tag& tag) {
  Shape shape;
  BitReader reader(tag.body);
  shape.id = uint16_t(reader.U16());
  shape.bounds = ReadRect(reader);
  const uint32_t fillCount = reader.U8();
  for (uint32_t i = 0; i < fillCount; ++i) {
    FillStyle fill;
    fill.type = uint8_t(reader.U8());
    // Bitmap fills carry a bitmap id and a matrix after the type byte.
    if (fill.type >= 0x40 && fill.type <= 0x43) {
      fill.bitmapId = uint16_t(reader.U16());
      fill.matrix = ReadMatrix(reader);
    }
    shape.fills.push_back(fill);
  }
  shape.lineStyles = int(reader.U8());
  shape.fillBits = int(reader.Bits(4));
  shape.lineBits = int(reader.Bits(4));
  while (!reader.Overrun()) {
    if (reader.Bits(1) == 0) {
      // A record starting with 0 changes style, and five zero flags end the shape. The flags are
      // tested from the lowest bit up because the fields are stored in that order; a later record
      // overwrites the values of an earlier one.
      const uint32_t flags = reader.Bits(5);
      if (flags == 0) {
        shape.ended = true;
        break;
      }
      shape.styleFlags = flags;
      if (flags & 0x01) {
        const int bits = int(reader.Bits(5));
        shape.moveX = reader.SignedBits(bits);
        shape.moveY = reader.SignedBits(bits);
      }
      if (flags & 0x02) shape.fill0 = reader.Bits(shape.fillBits);
      if (flags & 0x04) shape.fill1 = reader.Bits(shape.fillBits);
      if (flags & 0x08) shape.line = reader.Bits(shape.lineBits);
      if (flags & 0x10) break;  // new styles are never written here
    } else {
      if (reader.Bits(1) == 0) break;  // curved edges are never written here
      // The stored width is two less than the real one, so widths run from 2 to 17 bits. The next
      // bit says whether both deltas follow; if not, one more bit picks vertical (1) or horizontal
      // (0), and the other delta stays 0.
      const int bits = int(reader.Bits(4)) + 2;
      Edge edge;
      if (reader.Bits(1)) {
        edge.dx = reader.SignedBits(bits);
        edge.dy = reader.SignedBits(bits);
      } else if (reader.Bits(1)) {
        edge.dy = reader.SignedBits(bits);
      } else {
        edge.dx = reader.SignedBits(bits);
      }
      shape.edges.push_back(edge);
    }
  }
  return shape;
}

SoundHeader ReadDefineSound(const Tag& tag) {
  SoundHeader sound;
  BitReader reader(tag.body);
  sound.id = uint16_t(reader.U16());
  sound.format = int(reader.Bits(4));
  sound.rate = int(reader.Bits(2));
  sound.size = int(reader.Bits(1));
  sound.type = int(reader.Bits(1));
  sound.sampleCount = reader.U32();
  // The fields above take 2 + 1 + 4 = 7 bytes, and the rest is sound data. The min keeps the start
  // inside a shorter body.
  sound.data.assign(tag.body.begin() + std::min<size_t>(7, tag.body.size()), tag.body.end());
  return sound;
}

namespace {

// Quantizer steps for indexes 0 to 88, the range to which the decoder clamps.
const int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Index adjustments by code size (2 to 5 bits), indexed by the magnitude.
const std::vector<int> kIndexTables[4] = {
    {-1, 2},
    {-1, -1, 2, 4},
    {-1, -1, -1, -1, 2, 4, 6, 8},
    {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16},
};

}  // namespace

// The stream opens with the code size, then comes in blocks of up to 4096 frames. Channels must be
// 1 or 2, the size of the state arrays. Short data decodes as zero bits, so the output still has
// sampleFrames * channels values.
std::vector<int16_t> DecodeSwfAdpcm(const std::vector<uint8_t>& data, int channels,
                                    size_t sampleFrames) {
  std::vector<int16_t> out;
  BitReader reader(data);
  const int bits = int(reader.Bits(2)) + 2;
  const std::vector<int>& indexTable = kIndexTables[bits - 2];
  const int magnitudeBits = bits - 1;
  const uint32_t signBit = 1u << magnitudeBits;
  int sample[2] = {0, 0};
  int index[2] = {0, 0};
  size_t frames = 0;
  while (frames < sampleFrames) {
    for (int c = 0; c < channels; ++c) {
      // Each block restarts every channel from a raw sample and a six-bit index. That index is at
      // most 63, so it fits the step table without a clamp.
      sample[c] = reader.SignedBits(16);
      index[c] = int(reader.Bits(6));
      out.push_back(int16_t(sample[c]));
    }
    ++frames;
    // Counting starts at 1 because the raw sample was the block's first frame.
    for (int n = 1; n < 4096 && frames < sampleFrames; ++n, ++frames) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t code = reader.Bits(bits);
        const int step = kSteps[index[c]];
        // Each magnitude bit j (from the top) weighs step / 2^j; half of
        // the lowest weight is always added.
        int difference = step >> magnitudeBits;
        // With 4-bit codes and step 16 the base is 16 >> 3 = 2; magnitude 5 (101) adds 16 and 4,
        // giving 22.
        for (int j = 0; j < magnitudeBits; ++j) {
          if (code & (1u << (magnitudeBits - 1 - j))) difference += step >> j;
        }
        sample[c] += (code & signBit) ? -difference : difference;
        sample[c] = std::clamp(sample[c], -32768, 32767);
        // The sign bit is masked off, since only the magnitude moves the index. The step was
        // fetched before this, so the new index takes effect with the channel's next code.
        index[c] = std::clamp(index[c] + indexTable[code & (signBit - 1)], 0, 88);
        out.push_back(int16_t(sample[c]));
      }
    }
  }
  return out;
}

}  // namespace swftest
