#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/image/dib.h"
#include "core/show/show.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk::testing {

inline std::string Fixture(const std::string& name) {
  return std::string(TAVISK_FIXTURES) + "/pictures/" + name;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline FileSpec Spec(const std::string& path) {
  FileSpec spec;
  CopyToFixed(spec.path, path);
  return spec;
}

// A fresh folder under the build tree for files a test writes.
inline std::string TempDir(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::path(TAVISK_BINARY_DIR) / "pictures-test-files" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The 7 x 5 pattern of the fixtures (make_fixtures.py); y from the top.
constexpr int kPatternWidth = 7;
constexpr int kPatternHeight = 5;
struct Rgba {
  int r, g, b, a;
};
inline Rgba PatternRgb(int x, int y) {
  return {30 * x + 10, 40 * y + 20, (13 * x * y + 50) % 256, 0};
}
inline int PatternAlpha(int x, int y) {
  return 255 - 20 * x - 7 * y;
}
inline int PatternGrey(int x, int y) {
  return 20 * x + 25 * y + 5;
}

// Pixel (x, y) of a buffer with y counted from the top of the picture.
inline Rgba PixelAt(const CDib& dib, int x, int y) {
  const uint8_t* p = dib.Row(dib.Height() - 1 - y) + ptrdiff_t(x) * dib.BytesPerPixel();
  switch (dib.BitsPerPixel()) {
    case 8:
      return {p[0], p[0], p[0], 0};
    case 24:
      return {p[2], p[1], p[0], 0};
    case 32:
      return {p[2], p[1], p[0], p[3]};
    default:
      return {-1, -1, -1, -1};
  }
}

// Records every message instead of printing it.
class MessageRecorder : public MessageSink {
 public:
  MessageRecorder() { previous_ = SetMessageSink(this); }
  ~MessageRecorder() override { SetMessageSink(previous_); }
  void ShowMessage(const std::string& text, long code) override {
    messages.push_back({text, code});
  }
  void ShowNote(const std::string& text) override { notes.push_back(text); }
  std::vector<std::pair<std::string, long>> messages;
  std::vector<std::string> notes;

 private:
  MessageSink* previous_ = nullptr;
};

// A little-endian uncompressed Targa of `width` x `height` at `bits`, pixel
// bytes from `fill` (x, y from the bottom, byte index).
template <typename Fill>
std::vector<uint8_t> MakeTarga(int width, int height, int bits, Fill fill) {
  std::vector<uint8_t> file(18, 0);
  file[2] = 2;
  file[12] = uint8_t(width);
  file[13] = uint8_t(width >> 8);
  file[14] = uint8_t(height);
  file[15] = uint8_t(height >> 8);
  file[16] = uint8_t(bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < bits / 8; ++c) file.push_back(uint8_t(fill(x, y, c)));
  return file;
}

inline std::vector<uint8_t> MakeTarga(int width, int height, int bits) {
  return MakeTarga(width, height, bits, [](int x, int y, int c) { return x * 7 + y * 3 + c; });
}

}  // namespace tavisk::testing
