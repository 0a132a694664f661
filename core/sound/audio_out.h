#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavisk {

// The wave format record: the PCM layout of a WAV file's samples.
struct WaveFormat {
  uint16_t formatTag = 1;  // 1 = PCM
  uint16_t channels = 1;
  uint32_t samplesPerSec = 8000;
  uint32_t avgBytesPerSec = 8000;
  uint16_t blockAlign = 1;
  uint16_t bitsPerSample = 8;
  uint16_t extraSize = 0;
};

enum class AudioOpenStatus {
  kOk,
  kInUse,  // the device is held by another program
  kError,  // any other failure; errorCode tells which
};

// A wave output device: buffers are queued in order, played one after the
// other, and handed back one by one through the completion callback, which
// runs on the audio service's own thread. Reset drops every queued buffer at
// once; after Close returns no callback runs any more.
class AudioOut {
 public:
  virtual ~AudioOut() = default;
  // Opens the device for the file's own format. `bufferDone(index)` is called
  // on the audio thread when the buffer queued with that index has played.
  [[nodiscard]] virtual AudioOpenStatus Open(const WaveFormat& format,
                                             std::function<void(int index)> bufferDone,
                                             int& errorCode) = 0;
  // Queues `bytes` bytes at `data` (owned by the caller, untouched until
  // handed back) as buffer `index`.
  virtual bool Queue(int index, const uint8_t* data, size_t bytes) = 0;
  // Starts playing what is queued (a device opens silent, so the first
  // buffers can be queued before the first sample is asked for).
  virtual void Start() = 0;
  virtual void Reset() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// The SDL2 backend (audio subsystem only). The driver follows SDL's own
// choice, or SDL_AUDIODRIVER ("dummy" and "disk" serve tests).
std::unique_ptr<AudioOut> CreateSdlAudioOut();

}  // namespace tavisk
