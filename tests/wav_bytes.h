#pragma once
// WAV files for tests, built byte by byte.
#include <cstdint>
#include <vector>

namespace tavisk::testing {

// A WAV image: "RIFF", "WAVE", "fmt " (16 bytes), "data". `declaredDataSize`
// other than 0xFFFFFFFF writes a "data" size that does not match the bytes.
inline std::vector<uint8_t> WavBytes(uint32_t rate, uint16_t channels, uint16_t bits,
                                     const std::vector<uint8_t>& data, uint16_t formatTag = 1,
                                     uint32_t declaredDataSize = 0xFFFFFFFF) {
  std::vector<uint8_t> out;
  auto u16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto id = [&](const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(text[i]));
  };
  id("RIFF");
  u32(uint32_t(36 + data.size()));
  id("WAVE");
  id("fmt ");
  u32(16);
  u16(formatTag);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(uint16_t(channels * bits / 8));
  u16(bits);
  id("data");
  u32(declaredDataSize == 0xFFFFFFFF ? uint32_t(data.size()) : declaredDataSize);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// 16-bit samples as little-endian bytes.
inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(uint8_t(uint16_t(s) & 0xFF));
    out.push_back(uint8_t(uint16_t(s) >> 8));
  }
  return out;
}

}  // namespace tavisk::testing
