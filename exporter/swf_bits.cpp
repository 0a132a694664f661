/*
 * Packs values into bytes and works out how many bits they need. The bit and byte writers share
 * the count of bits taken in the last byte, while the counting and conversion functions keep no
 * state and give callers the widths and integers to write.
 */
#include "exporter/swf_bits.h"

#include <cmath>
#include <limits>

namespace kerbloom {

// Bits of value above count are ignored, and a count of 0 writes nothing. New bytes start at 0, so
// bits skipped by Align stay 0.
void BitWriter::Bits(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (usedBits_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() |= uint8_t(0x80u >> usedBits_);
    usedBits_ = (usedBits_ + 1) & 7;
  }
}

void BitWriter::U8(uint32_t value) {
  Align();
  bytes_.push_back(uint8_t(value));
}

void BitWriter::U16(uint32_t value) {
  U8(value & 0xFF);
  U8((value >> 8) & 0xFF);
}

void BitWriter::U32(uint32_t value) {
  U16(value & 0xFFFF);
  U16(value >> 16);
}

void BitWriter::Append(const uint8_t* data, size_t count) {
  Align();
  bytes_.insert(bytes_.end(), data, data + count);
}

int SignedBitCount(std::initializer_list<int32_t> values) {
  int bits = 0;
  for (int32_t v : values) {
    if (v == 0) continue;
    // A negative value needs as many bits as its complement plus the sign.
    const uint32_t magnitude = v < 0 ? ~uint32_t(v) : uint32_t(v);
    // 256 needs 9 + 1 = 10 bits, while -256 has the complement 255 and needs 9.
    const int needed = UnsignedBitCount(magnitude) + 1;
    if (needed > bits) bits = needed;
  }
  return bits;
}

int UnsignedBitCount(uint32_t value) {
  int bits = 0;
  while (value != 0) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

int32_t TruncToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

int32_t Fix16(double value) {
  const double whole = std::trunc(value);
  // -1.5 becomes -65536 - 32768 = -98304. The sum is made in 64 bits so that 32768.0 saturates
  // instead of overflowing.
  const int64_t fixed =
      int64_t(TruncToInt(whole)) * 65536 + int64_t(TruncToInt((value - whole) * 65536.0));
  if (fixed > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (fixed < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(fixed);
}

}  // namespace kerbloom
