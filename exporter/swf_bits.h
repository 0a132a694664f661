#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kerbloom {

// Writes SWF fields into a growing byte buffer. Bit fields are packed most
// significant bit first; the byte-sized writers align to the next byte
// first, as every byte field of the format starts on a byte boundary.
class BitWriter {
 public:
  void Bits(uint32_t value, int count);
  void SignedBits(int32_t value, int count) { Bits(uint32_t(value), count); }
  void Align() { usedBits_ = 0; }
  void U8(uint32_t value);
  void U16(uint32_t value);
  void U32(uint32_t value);
  void Append(const uint8_t* data, size_t count);

  std::vector<uint8_t>& Bytes() { return bytes_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int usedBits_ = 0;  // bits taken in the last byte, 0 when aligned
};

// The smallest bit count that holds every value as a signed number
// (0 when every value is 0).
int SignedBitCount(std::initializer_list<int32_t> values);
// The same for unsigned values.
int UnsignedBitCount(uint32_t value);

// Truncation toward zero into int32, saturating at the ends of the range
// (NaN gives 0), so hostile key values cannot make the conversion undefined.
int32_t TruncToInt(double value);

// 16.16 fixed point: whole part and fraction each truncated toward zero.
int32_t Fix16(double value);

}  // namespace kerbloom
