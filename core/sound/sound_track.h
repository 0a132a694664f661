#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/show/show.h"
#include "core/sound/audio_out.h"

namespace tavisk {

// The sound-track player: streams a WAV file's PCM samples to the wave
// output device, double-buffered. PlaySound also takes any other sound file
// FFmpeg decodes (and WAVs of a kind the device does not take): it is
// decoded once, up front, to 16-bit stereo PCM at 48 kHz, kept while the
// file stays the same, and played from memory with the same start-offset
// rule. The interface thread calls PlaySound,
// StopSound and OpenWave; the device's completion callback refills the
// buffers on the audio thread. StopSound clears `playing` first, and closes
// the device before the file, so a late callback never reads a closed file.
struct DecodedSound;

class SoundTrack {
 public:
  static constexpr int32_t kBufferSize = 8192;
  // The most of a decoded track kept in memory when no show says how much
  // it needs (PlaySound alone).
  static constexpr int kMaxDecodedSeconds = 3600;

  // `out` is the device; null takes the SDL2 backend.
  explicit SoundTrack(std::unique_ptr<AudioOut> out = nullptr);
  ~SoundTrack();
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;

  // Parses the file's header. With headerOnly the file is closed again;
  // otherwise it stays open at the sample byte of `startFrame` and both
  // buffers are filled and queued. `frameRate` is fps x 100.
  bool OpenWave(int startFrame, bool headerOnly, int32_t frameRate);
  // Reads the next piece of the data chunk into the next buffer and queues it.
  bool QueueNextBuffer();
  bool PlaySound(int startFrame, int32_t frameRate);
  void StopSound();
  // The Viewer's calls: play the show's sound track from `frame` on.
  bool PlaySoundTrack(const Show& show, int frame);
  void StopSoundTrack() { StopSound(); }

  // The header's format (OpenWave with start 0, header only); false when the
  // file cannot be parsed.
  bool QuerySoundFormat(WaveFormat& format);

  // Puts another device in place (a test's); the current one is stopped and
  // closed first.
  void ReplaceOutput(std::unique_ptr<AudioOut> out);

  FileSpec file{};
  bool showMessages = true;
  // When set, a device that cannot be opened is reported here (with the
  // message's text) instead of in a message box, so that an editor can say
  // it once and keep playing in silence.
  std::function<void(const std::string&)> deviceErrorSink;

  bool Playing() const { return playing_.load(); }
  const WaveFormat& Format() const { return format_; }
  int32_t DataSize() const { return dataSize_; }
  int32_t Position() const;

 private:
  // OpenWave, or with `decodeOthers` the decoded path for a file the
  // device cannot take as it is stored.
  bool OpenSource(int startFrame, bool headerOnly, int32_t frameRate, bool decodeOthers);
  bool OpenDecoded(int startFrame, bool headerOnly, int32_t frameRate);
  // Opens the device for format_, with the messages of a failure.
  bool OpenDevice();
  void BufferDone(int index);
  void CloseFile();
  void Message(const char* text);

  std::unique_ptr<AudioOut> out_;
  WaveFormat format_;
  std::atomic<bool> playing_{false};
  int32_t dataSize_ = 0;
  int32_t position_ = 0;
  int nextBuffer_ = 0;
  std::FILE* openFile_ = nullptr;
  std::shared_ptr<const DecodedSound> decoded_;  // played from memory instead of openFile_
  std::shared_ptr<const DecodedSound> cache_;    // the last track decoded
  int64_t neededFrames_ = 0;  // of a decoded track, for the show being played; 0: the maximum
  std::unique_ptr<uint8_t[]> buffers_[2];
  mutable std::mutex fileMutex_;  // the file and position are shared with the audio thread
};

// The one player of the program, made on first use.
SoundTrack& TheSoundTrack();

}  // namespace tavisk
