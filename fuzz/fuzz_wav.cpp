// Feeds arbitrary bytes to the WAV header parser, as a file on disk (the
// player reads through a file handle), both header-only and streaming.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/sound/sound_track.h"
#include "core/util/text.h"

namespace {

class NullAudioOut : public tavisk::AudioOut {
 public:
  tavisk::AudioOpenStatus Open(const tavisk::WaveFormat&, std::function<void(int)>, int&) override {
    return tavisk::AudioOpenStatus::kOk;
  }
  bool Queue(int, const uint8_t*, size_t) override { return true; }
  void Start() override {}
  void Reset() override {}
  void Close() override {}
  bool IsOpen() const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tavisk_fuzz_wav_" + std::to_string(getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  tavisk::SoundTrack track(std::make_unique<NullAudioOut>());
  track.showMessages = false;
  tavisk::CopyToFixed(track.file.path, path);
  int frame = size > 0 ? data[0] : 0;
  (void)track.OpenWave(frame, true, 2997);
  if (track.OpenWave(frame, false, 2500)) {
    while (track.QueueNextBuffer()) {
    }
  }
  return 0;
}
