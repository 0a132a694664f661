#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/sound/audio_out.h"

namespace tavisk {

// A sound track that the player cannot stream as it is stored (MP3, AAC,
// FLAC, Ogg, Opus, a WAV of a kind the device does not take...), decoded
// through FFmpeg to the PCM the player plays: DecodedSoundFormat().
struct DecodedSound {
  std::string path;
  int64_t fileSize = -1;
  int64_t fileTime = 0;   // the file's modification time, in nanoseconds
  bool complete = false;  // the whole track, not only its first part
  std::vector<uint8_t> pcm;
};

// 16-bit stereo PCM at 48 kHz.
WaveFormat DecodedSoundFormat();

// Decodes `path` from its start, up to `maxFrames` sample frames (the rest
// is left out, and `complete` stays false). False with `error` saying why
// when the file cannot be decoded at all; a file damaged part way ends the
// track there.
[[nodiscard]] bool DecodeSound(const std::string& path, int64_t maxFrames, DecodedSound& out,
                               std::string& error);

// True when `sound` holds `path` as it is on disk now, decoded at least up
// to `frames` sample frames (or completely).
bool DecodedSoundIsCurrent(const DecodedSound& sound, const std::string& path, int64_t frames);

}  // namespace tavisk
