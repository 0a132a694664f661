#include "core/sound/sound_track.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/show/show.h"
#include "core/sound/decoded_sound.h"
#include "core/util/byte_reader.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// The PCM layouts the device plays as they are stored.
bool PlayableAsStored(const WaveFormat& format) {
  if (format.channels < 1 || format.channels > 8 || format.samplesPerSec == 0) return false;
  if (format.formatTag != 1) return false;
  if (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 32)
    return false;
  return format.blockAlign == format.channels * format.bitsPerSample / 8;
}

// The byte where playing from video frame `startFrame` begins: the frame's
// time (frameRate in hundredths of a frame a second, rounded to whole
// frames a second) times the byte rate, rounded down to a multiple of
// `align` (a power of two). False when it is negative or does not fit in 64
// bits (the byte rate is whatever the file says).
bool StartOffset(int startFrame, int32_t frameRate, uint32_t bytesPerSecond, int align,
                 int64_t& offset) {
  offset = 0;
  const int64_t fps = (int64_t(frameRate) + 10) / 100;
  if (fps <= 0) return true;
  int64_t bytes;
  if (__builtin_mul_overflow(int64_t(startFrame), int64_t(bytesPerSecond), &bytes)) return false;
  offset = bytes / fps & ~int64_t(std::max(align, 1) - 1);
  return offset >= 0;
}

// Opens a regular file for reading; nullptr for anything else. A FIFO is
// opened without waiting for a writer (and then refused), so a sound track
// path that names one never hangs the program.
std::FILE* OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

bool SameFormat(const WaveFormat& a, const WaveFormat& b) {
  return a.formatTag == b.formatTag && a.channels == b.channels &&
         a.samplesPerSec == b.samplesPerSec && a.bitsPerSample == b.bitsPerSample;
}

}  // namespace

SoundTrack::SoundTrack(std::unique_ptr<AudioOut> out) : out_(std::move(out)) {
  if (!out_) out_ = CreateSdlAudioOut();
  buffers_[0].reset(new uint8_t[kBufferSize]);
  buffers_[1].reset(new uint8_t[kBufferSize]);
}

SoundTrack::~SoundTrack() {
  StopSound();
  CloseFile();
}

void SoundTrack::Message(const char* text) {
  if (showMessages) ShowMessage(text);
}

void SoundTrack::CloseFile() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (openFile_) std::fclose(openFile_);
  openFile_ = nullptr;
  decoded_.reset();
}

bool SoundTrack::OpenWave(int startFrame, bool headerOnly, int32_t frameRate) {
  return OpenSource(startFrame, headerOnly, frameRate, false);
}

bool SoundTrack::OpenSource(int startFrame, bool headerOnly, int32_t frameRate, bool decodeOthers) {
  if (playing_.load()) StopSound();
  CloseFile();

  const std::string path = FixedText(file.path);
  std::FILE* f = path.empty() ? nullptr : OpenRegularFile(path);
  if (!f) return false;
  auto fail = [&]() {
    std::fclose(f);
    return false;
  };

  uint8_t riff[12];
  if (std::fread(riff, 1, 12, f) != 12) return fail();
  if (decodeOthers &&
      (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)) {
    std::fclose(f);
    return OpenDecoded(startFrame, headerOnly, frameRate);
  }
  if (std::memcmp(riff, "RIFF", 4) != 0) {
    Message("Not a valid RIFF file");
    return fail();
  }
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) {
    Message("Not a valid WAV file");
    return fail();
  }

  ByteReader header({riff, 12});
  header.Skip(4);
  int64_t remaining = ReadU32LE(header);
  uint8_t piece[1024];
  while (remaining >= 0) {
    uint8_t chunk[8];
    if (std::fread(chunk, 1, 8, f) != 8) break;
    ByteReader chunkReader({chunk, 8});
    chunkReader.Skip(4);
    const uint32_t size = ReadU32LE(chunkReader);
    remaining -= int64_t(size) + 8;

    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      const size_t n = std::min<size_t>(size, sizeof piece);
      if (std::fread(piece, 1, n, f) != n) return fail();
      // Only the fields the chunk actually holds are taken.
      ByteReader fmt({piece, n});
      const uint16_t tag = ReadU16LE(fmt);
      const uint16_t channels = ReadU16LE(fmt);
      const uint32_t rate = ReadU32LE(fmt);
      const uint32_t avg = ReadU32LE(fmt);
      const uint16_t align = ReadU16LE(fmt);
      if (fmt.pos >= 2) format_.formatTag = tag;
      if (fmt.pos >= 4) format_.channels = channels;
      if (fmt.pos >= 8) format_.samplesPerSec = rate;
      if (fmt.pos >= 12) format_.avgBytesPerSec = avg;
      if (fmt.pos >= 14) format_.blockAlign = align;
      if (tag == 1 && fmt.Has(2)) format_.bitsPerSample = ReadU16LE(fmt);
      format_.extraSize = 0;
    } else if (std::memcmp(chunk, "data", 4) != 0) {
      uint32_t left = size;
      while (left > 0) {
        const size_t n = std::min<size_t>(left, sizeof piece);
        if (std::fread(piece, 1, n, f) != n) return fail();
        left -= uint32_t(n);
      }
    } else {
      if (decodeOthers && !PlayableAsStored(format_)) {
        std::fclose(f);
        return OpenDecoded(startFrame, headerOnly, frameRate);
      }
      // Positions are 32-bit: a data chunk beyond 2 GB plays its first 2 GB,
      // and a start past those is past the end.
      const int32_t dataSize = int32_t(std::min<uint32_t>(size, 0x7FFFFFFF));
      int64_t offset = 0;
      if (startFrame != 0) {
        if (!StartOffset(startFrame, frameRate, format_.avgBytesPerSec, 2, offset) ||
            offset >= dataSize)
          return fail();
        if (std::fseek(f, long(offset), SEEK_CUR) != 0) return fail();
      }
      dataSize_ = dataSize;
      position_ = int32_t(offset);
      break;
    }
  }

  if (headerOnly) {
    std::fclose(f);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    openFile_ = f;
  }
  QueueNextBuffer();
  QueueNextBuffer();
  return true;
}

bool SoundTrack::QueueNextBuffer() {
  int index;
  int32_t n;
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (!openFile_ && !decoded_) return false;
    n = std::min(kBufferSize, dataSize_ - position_);
    if (n <= 0) return false;
    if (decoded_)
      std::memcpy(buffers_[nextBuffer_].get(), decoded_->pcm.data() + position_, size_t(n));
    else if (std::fread(buffers_[nextBuffer_].get(), 1, size_t(n), openFile_) != size_t(n))
      return false;
    position_ += n;
    index = nextBuffer_;
    nextBuffer_ = 1 - nextBuffer_;
  }
  // Queued outside the lock: the device takes its own lock to start, and the
  // audio thread holds that one when it calls back into us. Only one thread
  // queues at a time: the interface thread before `playing` is set, the audio
  // thread after.
  out_->Queue(index, buffers_[index].get(), size_t(n));
  return true;
}

int32_t SoundTrack::Position() const {
  std::lock_guard<std::mutex> lock(fileMutex_);
  return position_;
}

void SoundTrack::BufferDone(int /*index*/) {
  if (playing_.load()) QueueNextBuffer();
}

bool SoundTrack::OpenDevice() {
  int errorCode = 0;
  const AudioOpenStatus status = out_->Open(
      format_, [this](int index) { BufferDone(index); }, errorCode);
  if (status == AudioOpenStatus::kOk) return true;
  StopSound();
  char text[64];
  if (status == AudioOpenStatus::kInUse) {
    std::snprintf(text, sizeof text, "The sound device is in use by another program");
  } else {
    std::snprintf(text, sizeof text, "Error opening wave output device %d\n", errorCode);
  }
  if (deviceErrorSink) {
    deviceErrorSink(text);
  } else {
    Message(text);
  }
  return false;
}

bool SoundTrack::OpenDecoded(int startFrame, bool headerOnly, int32_t frameRate) {
  const std::string path = FixedText(file.path);
  const WaveFormat format = DecodedSoundFormat();
  const int64_t frames =
      neededFrames_ > 0 ? neededFrames_ : int64_t(kMaxDecodedSeconds) * format.samplesPerSec;
  if (!cache_ || !DecodedSoundIsCurrent(*cache_, path, frames)) {
    cache_.reset();  // its memory goes before the next is made
    auto sound = std::make_shared<DecodedSound>();
    std::string error;
    if (!DecodeSound(path, frames, *sound, error)) {
      Message(("Cannot play the sound track: " + error).c_str());
      return false;
    }
    cache_ = std::move(sound);
  }
  format_ = format;
  const int64_t size =
      std::min<int64_t>(int64_t(cache_->pcm.size()), 0x7FFFFFFF) & ~int64_t(format.blockAlign - 1);
  int64_t offset = 0;
  // The WAV rule, in whole sample frames.
  if (startFrame != 0 &&
      (!StartOffset(startFrame, frameRate, format.avgBytesPerSec, format.blockAlign, offset) ||
       offset >= size))
    return false;
  dataSize_ = int32_t(size);
  position_ = int32_t(offset);
  if (headerOnly) return true;
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    decoded_ = cache_;
  }
  QueueNextBuffer();
  QueueNextBuffer();
  return true;
}

bool SoundTrack::PlaySound(int startFrame, int32_t frameRate) {
  StopSound();
  if (!OpenDevice()) return false;
  if (file.path[0] == 0) {
    Message("No clip to play!");
    return false;
  }
  // The device was opened for the format known so far; the file's own
  // (read here, a decoded track made here) may differ.
  const WaveFormat opened = format_;
  if (!OpenSource(startFrame, true, frameRate, true)) return false;
  if (!SameFormat(opened, format_)) {
    out_->Close();
    if (!OpenDevice()) return false;
  }
  if (!OpenSource(startFrame, false, frameRate, true)) return false;
  playing_ = true;
  out_->Start();
  return true;
}

void SoundTrack::ReplaceOutput(std::unique_ptr<AudioOut> out) {
  StopSound();
  if (out) out_ = std::move(out);
}

void SoundTrack::StopSound() {
  const bool wasPlaying = playing_.exchange(false);
  if (out_->IsOpen()) {
    out_->Reset();
    out_->Close();
  }
  if (wasPlaying) CloseFile();
  std::lock_guard<std::mutex> lock(fileMutex_);
  nextBuffer_ = 0;
  position_ = 0;
}

bool SoundTrack::PlaySoundTrack(const Show& show, int frame) {
  file = show.sound;
  if (file.path[0] == 0) return false;
  // A decoded track is needed up to the show's end, and a little beyond.
  const int64_t fps = std::max<int64_t>(1, (int64_t(show.frameRate) + 10) / 100);
  const int64_t rate = DecodedSoundFormat().samplesPerSec;
  neededFrames_ = (int64_t(ShowEnd(show)) + 1) * rate / fps + 2 * rate;
  const bool ok = PlaySound(frame, show.frameRate);
  neededFrames_ = 0;
  return ok;
}

bool SoundTrack::QuerySoundFormat(WaveFormat& format) {
  if (!OpenWave(0, true, 2997)) return false;
  format = format_;
  return true;
}

SoundTrack& TheSoundTrack() {
  static SoundTrack track;
  return track;
}

}  // namespace tavisk
