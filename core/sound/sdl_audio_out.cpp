#include <SDL.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "core/sound/audio_out.h"

namespace tavisk {
namespace {

// SDL pulls samples through its callback; the player pushes whole buffers and
// wants each one back when it has played. The queue bridges the two: the
// callback copies from the front buffer and, once a buffer is used up, hands
// its index back (outside the queue's lock, since the player queues the
// refilled buffer from inside that call).
class SdlAudioOut final : public AudioOut {
 public:
  ~SdlAudioOut() override { Close(); }

  AudioOpenStatus Open(const WaveFormat& format, std::function<void(int)> bufferDone,
                       int& errorCode) override {
    Close();
    errorCode = 0;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      errorCode = 2;  // no device driver at all
      return AudioOpenStatus::kError;
    }
    SDL_AudioSpec want{};
    if (!SdlFormat(format, want.format)) {
      errorCode = 32;  // the format is not supported
      return AudioOpenStatus::kError;
    }
    want.freq = int(format.samplesPerSec);
    want.channels = uint8_t(format.channels);
    want.samples = 2048;
    want.callback = &SdlAudioOut::Callback;
    want.userdata = this;
    bufferDone_ = std::move(bufferDone);
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to the hardware itself, so the bytes we
    // queue are the file's own samples.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      const char* error = SDL_GetError();
      bufferDone_ = nullptr;
      if (error && (std::strstr(error, "busy") || std::strstr(error, "in use")))
        return AudioOpenStatus::kInUse;
      errorCode = 1;
      return AudioOpenStatus::kError;
    }
    silence_ = have.silence;
    return AudioOpenStatus::kOk;
  }

  bool Queue(int index, const uint8_t* data, size_t bytes) override {
    if (device_ == 0) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(Pending{index, data, bytes, 0});
    }
    return true;
  }

  void Start() override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }

  void Reset() override {
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
    }
    SDL_UnlockAudioDevice(device_);
  }

  void Close() override {
    if (device_ == 0) return;
    // Returns only after the callback has finished for good.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    bufferDone_ = nullptr;
  }

  bool IsOpen() const override { return device_ != 0; }

 private:
  struct Pending {
    int index;
    const uint8_t* data;
    size_t bytes;
    size_t used;
  };

  static bool SdlFormat(const WaveFormat& format, SDL_AudioFormat& out) {
    if (format.channels < 1 || format.channels > 8 || format.samplesPerSec == 0) return false;
    if (format.formatTag == 1) {
      switch (format.bitsPerSample) {
        case 8:
          out = AUDIO_U8;
          return true;
        case 16:
          out = AUDIO_S16LSB;
          return true;
        case 32:
          out = AUDIO_S32LSB;
          return true;
        default:
          return false;
      }
    }
    if (format.formatTag == 3 && format.bitsPerSample == 32) {
      out = AUDIO_F32LSB;
      return true;
    }
    return false;
  }

  static void Callback(void* userdata, Uint8* stream, int len) {
    static_cast<SdlAudioOut*>(userdata)->Fill(stream, size_t(len));
  }

  void Fill(uint8_t* stream, size_t len) {
    size_t filled = 0;
    while (filled < len) {
      int finished = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) break;
        Pending& front = queue_.front();
        const size_t n = std::min(len - filled, front.bytes - front.used);
        std::memcpy(stream + filled, front.data + front.used, n);
        front.used += n;
        filled += n;
        if (front.used == front.bytes) {
          finished = front.index;
          queue_.pop_front();
        }
      }
      if (finished >= 0 && bufferDone_) bufferDone_(finished);
    }
    if (filled < len) std::memset(stream + filled, silence_, len - filled);
  }

  SDL_AudioDeviceID device_ = 0;
  uint8_t silence_ = 0;
  std::function<void(int)> bufferDone_;
  std::mutex mutex_;
  std::deque<Pending> queue_;
};

}  // namespace

std::unique_ptr<AudioOut> CreateSdlAudioOut() {
  return std::make_unique<SdlAudioOut>();
}

}  // namespace tavisk
