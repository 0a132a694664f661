#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavisk {

// Reads a sound file of any kind FFmpeg decodes (WAV of any PCM kind, MP3,
// AAC/M4A, FLAC, Ogg, Opus...) as interleaved float samples at the rate and
// channel count asked for. Damaged input ends the track early; it never
// reads or writes out of bounds.
class SoundDecoder {
 public:
  SoundDecoder();
  ~SoundDecoder();
  SoundDecoder(const SoundDecoder&) = delete;
  SoundDecoder& operator=(const SoundDecoder&) = delete;

  // False with `error` naming the file and the reason.
  [[nodiscard]] bool Open(const std::string& path, int sampleRate, int channels,
                          std::string& error);
  // Up to `frames` sample frames (each `channels` floats) into `out`; fewer
  // only at the end of the track. Returns how many were read.
  int Read(float* out, int frames);
  // Passes over `frames` sample frames; false when the track ends first.
  bool Skip(int64_t frames);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavisk
