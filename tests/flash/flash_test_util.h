/*
 * Loads the exporter library at run time and drives it through one C entry point, whose first
 * argument selects the operation. Exporter wraps operations 1 to 4 as methods that fill the unused
 * arguments with zeros, and Key builds the camera keys a picture takes. Calls go straight through
 * the loaded pointer, so Loaded() has to be true first.
 */
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exporter/flash_key.h"
#include "tests/wav_bytes.h"

namespace swftest {

using XFlashEntry = int32_t (*)(int32_t, const uint8_t*, int32_t, uint32_t, void*, int32_t,
                                const void*, int32_t, int32_t, uint8_t, float, int32_t);

// One load of the exporter library: a fresh movie state, freed on unload.
class Exporter {
 public:
  explicit Exporter(const char* path = KERBLOOM_PATH)
      : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)),
        entry_(handle_ ? reinterpret_cast<XFlashEntry>(dlsym(handle_, "xFlash")) : nullptr) {}
  ~Exporter() {
    if (handle_) dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  bool Loaded() const { return entry_ != nullptr; }
  int32_t Begin(uint32_t colour, float aspect, int32_t fps) {
    return entry_(1, nullptr, 0, colour, nullptr, 0, nullptr, 0, 0, 0, aspect, fps);
  }
  // keys is not const because the exporter lengthens the last key's time during the call and puts
  // it back before returning.
  int32_t AddPicture(const std::vector<uint8_t>& jpeg, std::vector<kerbloom::FlashKey>& keys,
                     int32_t easeFlags, int32_t width, int32_t nextDissolve) {
    return entry_(2, jpeg.data(), int32_t(jpeg.size()), 0, keys.data(), int32_t(keys.size()),
                  nullptr, easeFlags, width, 0, 0.0f, nextDissolve);
  }
  int32_t AddSound(const std::string& path) {
    const std::vector<uint8_t> spec = Spec(path);
    return entry_(4, nullptr, 0, 0, nullptr, 0, spec.data(), 0, 0, 0, 0.0f, 0);
  }
  int32_t Write(const std::string& path) {
    const std::vector<uint8_t> spec = Spec(path);
    return entry_(3, nullptr, 0, 0, nullptr, 0, spec.data(), 0, 0, 0, 0.0f, 0);
  }
  XFlashEntry Entry() const { return entry_; }

  // The program's 262-byte file record with the path at byte 6.
  static std::vector<uint8_t> Spec(const std::string& path) {
    std::vector<uint8_t> spec(262, 0);
    // At most 255 bytes go in at offset 6, so byte 261 stays zero and ends even the longest path.
    std::memcpy(spec.data() + 6, path.data(), std::min<size_t>(path.size(), 255));
    return spec;
  }

 private:
  // Must stay declared before entry_, whose initialiser reads it.
  void* handle_;
  XFlashEntry entry_;
};

inline kerbloom::FlashKey Key(float x, float y, float width, int32_t time, float rotation = 0,
                              float dissolve = 0, float ease = 0) {
  kerbloom::FlashKey key{};
  key.x = x;
  key.y = y;
  key.width = width;
  key.height = width * 0.75f;
  key.rotation = rotation;
  key.dissolve = dissolve;
  key.ease = ease;
  key.time = time;
  return key;
}

using tavisk::testing::Pcm16;
using tavisk::testing::WavBytes;

}  // namespace swftest
