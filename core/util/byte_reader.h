#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavisk {

// Reads fields from a bounded buffer. Past the end it returns 0 and sets
// `failed`, so a parser reads a whole header and then checks once.
struct ByteReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  bool failed = false;

  explicit ByteReader(std::span<const uint8_t> data) : bytes(data) {}
  size_t Remaining() const { return failed || pos > bytes.size() ? 0 : bytes.size() - pos; }
  bool Has(size_t n) const { return !failed && pos <= bytes.size() && bytes.size() - pos >= n; }
  // Moves to an absolute offset; past the end sets `failed`.
  void Seek(size_t offset) {
    if (offset > bytes.size())
      failed = true;
    else
      pos = offset;
  }
  void Skip(size_t n) {
    if (!Has(n)) {
      failed = true;
      pos = bytes.size();
    } else
      pos += n;
  }
  const uint8_t* Take(size_t n) {
    if (!Has(n)) {
      failed = true;
      pos = bytes.size();
      return nullptr;
    }
    const uint8_t* p = bytes.data() + pos;
    pos += n;
    return p;
  }
};

inline uint8_t ReadU8(ByteReader& r) {
  const uint8_t* p = r.Take(1);
  return p ? p[0] : 0;
}
inline uint16_t ReadU16LE(ByteReader& r) {
  const uint8_t* p = r.Take(2);
  return p ? uint16_t(p[0] | (p[1] << 8)) : 0;
}
inline uint16_t ReadU16BE(ByteReader& r) {
  const uint8_t* p = r.Take(2);
  return p ? uint16_t((p[0] << 8) | p[1]) : 0;
}
inline uint32_t ReadU32LE(ByteReader& r) {
  const uint8_t* p = r.Take(4);
  return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0;
}
inline uint32_t ReadU32BE(ByteReader& r) {
  const uint8_t* p = r.Take(4);
  return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]) : 0;
}
inline uint16_t ReadU16(ByteReader& r, bool bigEndian) {
  return bigEndian ? ReadU16BE(r) : ReadU16LE(r);
}
inline uint32_t ReadU32(ByteReader& r, bool bigEndian) {
  return bigEndian ? ReadU32BE(r) : ReadU32LE(r);
}

// a * b in size_t, false on overflow.
inline bool CheckedMul(size_t a, size_t b, size_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace tavisk
