/*
 * Turns a sound file into one block of 16-bit little-endian PCM in memory and tells later whether
 * that block can be used again. DecodeSound notes the file's size and modification time, then
 * pulls float samples from a SoundDecoder piece by piece and packs them into bytes.
 * DecodedSoundIsCurrent compares that stored identity with the file on disk, so an unchanged file
 * need not be decoded twice.
 */
#include "core/sound/decoded_sound.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "core/sound/sound_decoder.h"

namespace tavisk {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

// On failure size and time keep their old values, so a DecodedSound for an unreadable file stays
// at fileSize -1.
bool FileIdentity(const std::string& path, int64_t& size, int64_t& time) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  size = int64_t(info.st_size);
  time = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
  return true;
}

}  // namespace

WaveFormat DecodedSoundFormat() {
  WaveFormat format;
  format.formatTag = 1;
  format.channels = kChannels;
  format.samplesPerSec = kRate;
  format.bitsPerSample = 16;
  format.blockAlign = kChannels * 2;
  format.avgBytesPerSec = kRate * kChannels * 2;
  return format;
}

bool DecodeSound(const std::string& path, int64_t maxFrames, DecodedSound& out,
                 std::string& error) {
  out = DecodedSound{};
  out.path = path;
  // Taken before decoding starts, so a file altered meanwhile no longer matches and is decoded
  // again.
  if (!FileIdentity(path, out.fileSize, out.fileTime)) {
    error = "cannot read the sound file " + path;
    return false;
  }
  SoundDecoder decoder;
  if (!decoder.Open(path, kRate, kChannels, error)) return false;
  constexpr int kPiece = 4096;
  std::vector<float> piece(size_t(kPiece) * kChannels);
  try {
    for (int64_t frames = 0;;) {
      // With maxFrames 10000 the reads ask for 4096, 4096 and 1808 frames, then want is 0 and the
      // loop ends with complete still false.
      const int want = int(std::min<int64_t>(kPiece, maxFrames - frames));
      if (want <= 0) break;
      const int got = decoder.Read(piece.data(), want);
      if (got <= 0) {
        out.complete = true;
        break;
      }
      const size_t at = out.pcm.size();
      out.pcm.resize(at + size_t(got) * kChannels * 2);
      uint8_t* bytes = out.pcm.data() + at;
      for (int i = 0; i < got * kChannels; ++i) {
        // The inverse of FFmpeg's 16-bit to float step, so 16-bit sources
        // come back bit for bit.
        const long scaled = std::lrint(double(piece[size_t(i)]) * 32768.0);
        // A sample of 1.0 scales to 32768, one more than int16_t holds; unclamped it would wrap to
        // -32768.
        const int16_t sample = int16_t(std::clamp<long>(scaled, -32768, 32767));
        bytes[2 * i] = uint8_t(uint16_t(sample));
        bytes[2 * i + 1] = uint8_t(uint16_t(sample) >> 8);
      }
      frames += got;
    }
  } catch (const std::bad_alloc&) {
    out.pcm = {};
    error = "not enough memory to decode the sound file " + path;
    return false;
  }
  return true;
}

bool DecodedSoundIsCurrent(const DecodedSound& sound, const std::string& path, int64_t frames) {
  int64_t size = 0, time = 0;
  if (sound.path != path || !FileIdentity(path, size, time)) return false;
  if (size != sound.fileSize || time != sound.fileTime) return false;
  // One stereo frame takes 4 bytes, so 192000 bytes cover a request for up to 48000 frames.
  return sound.complete || int64_t(sound.pcm.size() / 4) >= frames;
}

}  // namespace tavisk
