#pragma once

#include <cstdint>
#include <string>

#include "core/image/dib.h"

// The outside component libraries behind the DPS and VideoToaster movie
// kinds. They are not ours: the program loads them by file name when such a
// movie is opened and calls them exactly as below. The encoder and DPS writer
// factories hand back C++ objects called through their virtual tables, slot
// by slot, so the two interfaces here fix the slot order and must not gain
// other virtual functions (not even a destructor: the components release
// themselves through their own slot).

namespace tavisk {

// The MJPEG encoder made by CreateTolvex (libtolvex.so).
class TolvexEncoder {
 public:
  // Slot 0. `byteCount` holds the bytes of frameIn on entry and the bytes of
  // frameOut on return. 0 = success.
  virtual int32_t Encode(const void* frameIn, void* frameOut, int32_t* byteCount) = 0;
  // Slot 1. quality 0..10000. 0 = success.
  virtual int32_t SetQuality(int32_t quality) = 0;
  // Slot 2. The object frees itself.
  virtual void Release() = 0;

 protected:
  ~TolvexEncoder() = default;
};

// The DPS movie writer made by CreateOrrinwell5 (liborrinwell5.so).
class Orrinwell5Writer {
 public:
  // Slot 0: one encoded frame. 0 = success.
  virtual int32_t WriteFrame(const void* frame, int32_t byteCount) = 0;
  // Slot 1: finishes the file; the object frees itself.
  virtual void Close() = 0;

 protected:
  ~Orrinwell5Writer() = default;
};

// Entry points, looked up by these names. Results: 0 = success for the two
// factories, non-zero = success for the VT calls.
extern "C" {
using CreateTolvexFn = int32_t (*)(int32_t lines, int32_t constant, TolvexEncoder** encoder);
using CreateOrrinwell5Fn = int32_t (*)(const char* path, int32_t lines, int32_t frameCount,
                                       int32_t constant, Orrinwell5Writer** writer);
using VTOpenFn = int32_t (*)(const char* path, int32_t width, int32_t height, int32_t bitsPerPixel);
using VTWriteFn = int32_t (*)(const char* path, int32_t index, int32_t width, int32_t height,
                              const void* pixels);
using VTCloseFn = int32_t (*)(const char* path);
}

inline constexpr char kTolvexLibrary[] = "libtolvex.so";
inline constexpr char kOrrinwell5Library[] = "liborrinwell5.so";
inline constexpr char kVitropeLibrary[] = "libvitrope.so";

// Component libraries are looked for first in this folder, then on the
// library path. Empty (the default) means the running executable's folder.
void SetComponentFolder(const std::string& folder);

// The DPS movie: frames go through the Tolvex encoder into the Orrinwell5
// writer.
class DpsWriter {
 public:
  static constexpr size_t kFrameInBytes = 720 * 600 * 4;
  static constexpr size_t kFrameOutBytes = 720 * 576 * 4;

  DpsWriter() = default;
  ~DpsWriter();  // closes
  DpsWriter(const DpsWriter&) = delete;
  DpsWriter& operator=(const DpsWriter&) = delete;

  // 0 when open, else 1..9 by the step that failed: 9/8 no memory for the
  // frame buffers, 7 libtolvex.so missing, 6 its factory missing, 5 the
  // factory failed, 4 liborrinwell5.so missing, 3 its factory missing,
  // 2 the quality was refused, 1 the writer factory failed. Close after
  // any result.
  [[nodiscard]] int Open(const std::string& path, int lines, int frameCount, int quality);
  // 0 on success, 2 when the encoder fails, 1 when the writer fails. The
  // frame must be 720 pixels wide, 32 bits per pixel, at most 600 rows.
  [[nodiscard]] int WriteFrame(const CDib& frame);
  // Releases whatever Open made, components first released through their
  // own slots.
  void Close();

 private:
  uint8_t* frameIn_ = nullptr;
  uint8_t* frameOut_ = nullptr;
  void* encoderLibrary_ = nullptr;
  void* writerLibrary_ = nullptr;
  TolvexEncoder* encoder_ = nullptr;
  Orrinwell5Writer* writer_ = nullptr;
};

// The VideoToaster movie through libvitrope.so; the output path names the
// movie in every call.
class RtvWriter {
 public:
  RtvWriter() = default;
  ~RtvWriter();  // closes
  RtvWriter(const RtvWriter&) = delete;
  RtvWriter& operator=(const RtvWriter&) = delete;

  // Shows "libvitrope.so is not installed!" when the library is missing.
  [[nodiscard]] bool Open(const std::string& path, const CDib& frame);
  // After a failed Open: whether libvitrope.so could not be loaded.
  bool LibraryMissing() const { return libraryMissing_; }
  [[nodiscard]] bool WriteFrame(int index, const CDib& frame);
  // False when nothing is open or VTClose reports failure.
  bool Close();

 private:
  void* library_ = nullptr;
  bool libraryMissing_ = false;
  char path_[256] = {};
};

}  // namespace tavisk
