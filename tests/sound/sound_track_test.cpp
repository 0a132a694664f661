#include "core/sound/sound_track.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void PutId(std::vector<uint8_t>& v, const char* id) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(id[i]));
}

// A PCM WAV with an extra chunk before "data"; sample byte i is i * 7 + 3.
std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes,
                             uint32_t listBytes = 2500) {
  std::vector<uint8_t> v;
  PutId(v, "RIFF");
  Put32(v, 4 + 24 + 8 + listBytes + 8 + dataBytes);
  PutId(v, "WAVE");
  PutId(v, "fmt ");
  Put32(v, 16);
  Put16(v, 1);
  Put16(v, channels);
  Put32(v, rate);
  Put32(v, rate * channels * bits / 8);
  Put16(v, uint16_t(channels * bits / 8));
  Put16(v, bits);
  PutId(v, "LIST");
  Put32(v, listBytes);
  v.insert(v.end(), listBytes, 0xEE);
  PutId(v, "data");
  Put32(v, dataBytes);
  for (uint32_t i = 0; i < dataBytes; ++i) v.push_back(uint8_t(i * 7 + 3));
  return v;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path dir = fs::temp_directory_path() / "tavisk_sound_test";
  fs::create_directories(dir);
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p.string();
}

struct RecordingSink : MessageSink {
  std::vector<std::string> texts;
  void ShowMessage(const std::string& text, long) override { texts.push_back(text); }
};

// A device that records what is queued and hands buffers back when the test
// says so.
class FakeAudioOut : public AudioOut {
 public:
  struct Log {
    std::vector<size_t> queued;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<int> indexes;
    int resets = 0, closes = 0;
    AudioOpenStatus openStatus = AudioOpenStatus::kOk;
    std::vector<WaveFormat> opened;
  };
  explicit FakeAudioOut(Log* log) : log_(log) {}
  AudioOpenStatus Open(const WaveFormat& format, std::function<void(int)> done,
                       int& code) override {
    code = 7;
    log_->opened.push_back(format);
    if (log_->openStatus != AudioOpenStatus::kOk) return log_->openStatus;
    done_ = std::move(done);
    open_ = true;
    return AudioOpenStatus::kOk;
  }
  bool Queue(int index, const uint8_t* data, size_t n) override {
    log_->queued.push_back(n);
    log_->indexes.push_back(index);
    log_->bytes.emplace_back(data, data + n);
    return true;
  }
  void Start() override {}
  void Reset() override { ++log_->resets; }
  void Close() override {
    ++log_->closes;
    open_ = false;
  }
  bool IsOpen() const override { return open_; }
  void Finish(int index) { done_(index); }

 private:
  Log* log_;
  std::function<void(int)> done_;
  bool open_ = false;
};

TEST(SoundTrack, StartOffsets) {
  struct Case {
    const char* what;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    int frame;
    int32_t frameRate;
    int32_t offset;
  };
  const Case cases[] = {
      {"one second at 29.97", 1, 44100, 16, 30, 2997, 88200},
      {"one second at 25", 1, 44100, 16, 25, 2500, 88200},
      {"stereo frame 1", 2, 44100, 16, 1, 2997, 5880},
      {"odd offset rounded down", 1, 11025, 8, 1, 2997, 366},
      {"frame 0", 1, 44100, 16, 0, 2997, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudioOut::Log log;
    SoundTrack track(std::make_unique<FakeAudioOut>(&log));
    CopyToFixed(track.file.path,
                WriteTemp("offset.wav", MakeWav(c.channels, c.rate, c.bits, 200000)));
    ASSERT_TRUE(track.OpenWave(c.frame, true, c.frameRate));
    EXPECT_EQ(track.Position(), c.offset);
    EXPECT_EQ(track.DataSize(), 200000);
    EXPECT_EQ(track.Format().samplesPerSec, c.rate);
    EXPECT_EQ(track.Format().bitsPerSample, c.bits);
    EXPECT_EQ(track.Format().channels, c.channels);
  }
}

// Headers whose data chunk and byte rate put the start beyond what 32-bit
// positions hold: the start is refused, never wrapped round.
TEST(SoundTrack, StartOffsetsOfHugeHeaders) {
  struct Case {
    const char* what;
    uint32_t byteRate;
    uint32_t dataSize;
    int frame;
    int32_t frameRate;
    bool opens;
    int32_t offset;
  };
  const Case cases[] = {
      {"start between 2 GB and the chunk's end", 0x2B000000, 0x94000000, 82, 2500, false, 0},
      {"start past the chunk", 0xFFFFFFFF, 0x94000000, 82, 2500, false, 0},
      {"largest frame and byte rate", 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 100, false, 0},
      {"negative frame", 8000, 0x94000000, -1, 2500, false, 0},
      {"start inside the first 2 GB", 8000, 0x94000000, 25, 2500, true, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> wav = MakeWav(1, 8000, 8, 16, 10);
    for (int i = 0; i < 4; ++i) {
      wav[28 + size_t(i)] = uint8_t(c.byteRate >> (8 * i));
      wav[wav.size() - 20 + size_t(i)] = uint8_t(c.dataSize >> (8 * i));
    }
    FakeAudioOut::Log log;
    SoundTrack track(std::make_unique<FakeAudioOut>(&log));
    track.showMessages = false;
    CopyToFixed(track.file.path, WriteTemp("huge-start.wav", wav));
    ASSERT_EQ(track.OpenWave(c.frame, false, c.frameRate), c.opens);
    if (!c.opens) continue;
    EXPECT_EQ(track.Position(), c.offset);
    EXPECT_EQ(track.DataSize(), 0x7FFFFFFF);
    // The file holds nothing at that offset: streaming stops there.
    EXPECT_FALSE(track.QueueNextBuffer());
    track.StopSound();
  }
}

TEST(SoundTrack, BufferProtocol) {
  FakeAudioOut::Log log;
  auto out = std::make_unique<FakeAudioOut>(&log);
  FakeAudioOut* device = out.get();
  SoundTrack track(std::move(out));
  const std::vector<uint8_t> wav = MakeWav(1, 8000, 8, 20000);
  CopyToFixed(track.file.path, WriteTemp("protocol.wav", wav));
  ASSERT_TRUE(track.PlaySound(0, 2997));
  EXPECT_TRUE(track.Playing());
  ASSERT_EQ(log.queued, (std::vector<size_t>{8192, 8192}));
  device->Finish(0);
  ASSERT_EQ(log.queued, (std::vector<size_t>{8192, 8192, 3616}));
  EXPECT_EQ(log.indexes, (std::vector<int>{0, 1, 0}));
  device->Finish(1);
  device->Finish(0);
  EXPECT_EQ(log.queued.size(), 3u);  // the data is used up
  // The bytes queued are the data chunk, in order.
  std::vector<uint8_t> played;
  for (const auto& b : log.bytes) played.insert(played.end(), b.begin(), b.end());
  ASSERT_EQ(played.size(), 20000u);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), wav.end() - 20000));

  track.StopSound();
  EXPECT_FALSE(track.Playing());
  EXPECT_EQ(log.resets, 1);
  EXPECT_EQ(log.closes, 1);
  device->Finish(1);  // a late completion after stop queues nothing
  EXPECT_EQ(log.queued.size(), 3u);
}

// Makes a sound file with ffmpeg from `input` arguments; empty when ffmpeg
// or its encoder is missing.
std::string MakeWithFfmpeg(const std::string& name, const std::string& input) {
  const fs::path dir = fs::temp_directory_path() / "tavisk_sound_test";
  fs::create_directories(dir);
  const fs::path p = dir / name;
  fs::remove(p);
  const std::string command =
      "ffmpeg -nostdin -v error -y " + input + " '" + p.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(p)) return "";
  return p.string();
}

// Plays the file from `frame` at 30 frames/s on a fake device until the data
// is used up; the bytes queued, and the format the device was last opened
// with.
std::vector<uint8_t> PlayAll(SoundTrack& track, FakeAudioOut* device, FakeAudioOut::Log& log,
                             const std::string& path, int frame) {
  log = FakeAudioOut::Log{};
  CopyToFixed(track.file.path, path);
  if (!track.PlaySound(frame, 3000)) return {};
  for (size_t done = 0; done < log.indexes.size() && done < 100000; ++done)
    device->Finish(log.indexes[done]);
  std::vector<uint8_t> played;
  for (const auto& b : log.bytes) played.insert(played.end(), b.begin(), b.end());
  track.StopSound();
  return played;
}

int Peak16(const std::vector<uint8_t>& pcm) {
  int peak = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2)
    peak = std::max(peak, std::abs(int(int16_t(uint16_t(pcm[i] | pcm[i + 1] << 8)))));
  return peak;
}

// Sound tracks other than a PCM WAV the device takes are decoded to 16-bit
// stereo at 48 kHz and played with the WAV's start-offset rule; a lossless
// file comes back bit for bit.
TEST(SoundTrack, PlaysDecodedTracks) {
  FakeAudioOut::Log log;
  auto out = std::make_unique<FakeAudioOut>(&log);
  FakeAudioOut* device = out.get();
  SoundTrack track(std::move(out));
  track.showMessages = false;

  // One second of 16-bit stereo at 48 kHz, and the same as FLAC.
  const std::vector<uint8_t> wav = MakeWav(2, 48000, 16, 192000);
  const std::string wavPath = WriteTemp("source.wav", wav);
  const std::string flac = MakeWithFfmpeg("source.flac", "-i '" + wavPath + "' -c:a flac");
  if (flac.empty()) GTEST_SKIP() << "ffmpeg with FLAC is needed";
  const std::vector<uint8_t> data(wav.end() - 192000, wav.end());
  EXPECT_EQ(PlayAll(track, device, log, flac, 0), data);
  ASSERT_FALSE(log.opened.empty());
  EXPECT_EQ(log.opened.back().samplesPerSec, 48000u);
  EXPECT_EQ(log.opened.back().channels, 2);
  EXPECT_EQ(log.opened.back().bitsPerSample, 16);
  // Frame 15 at 30 frames/s: half a second in.
  EXPECT_EQ(PlayAll(track, device, log, flac, 15),
            std::vector<uint8_t>(data.begin() + 96000, data.end()));
  // At or past the end: nothing plays, as with a WAV.
  EXPECT_TRUE(PlayAll(track, device, log, flac, 30).empty());

  // Lossy and other kinds: a 440 Hz tone of one second at 44.1 kHz mono.
  const std::string tone = "-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100";
  const std::pair<const char*, const char*> kinds[] = {
      {"tone.mp3", "-c:a libmp3lame"},  {"tone.m4a", "-c:a aac"},
      {"tone.opus", "-c:a libopus"},    {"tone.ogg", "-c:a libvorbis"},
      {"tone24.wav", "-c:a pcm_s24le"}, {"float.wav", "-c:a pcm_f32le"},
      {"alaw.wav", "-c:a pcm_alaw"},
  };
  for (const auto& [name, codec] : kinds) {
    SCOPED_TRACE(name);
    const std::string path = MakeWithFfmpeg(name, tone + " " + codec);
    if (path.empty()) {
      ADD_FAILURE() << "ffmpeg could not make " << name;
      continue;
    }
    const std::vector<uint8_t> played = PlayAll(track, device, log, path, 0);
    ASSERT_FALSE(log.opened.empty());
    EXPECT_EQ(log.opened.back().samplesPerSec, 48000u);
    // About one second (encoders add a little padding), and the tone.
    EXPECT_GE(played.size(), 180000u);
    EXPECT_LE(played.size(), 200000u);
    EXPECT_GT(Peak16(played), 2000);  // the tone is at -18 dB, upmixed at -3 dB
  }

  // A PCM WAV the device takes keeps its own format, also on the first play
  // of a track of another format than the last.
  const std::string cd = WriteTemp("cd.wav", MakeWav(2, 44100, 16, 40000));
  EXPECT_EQ(PlayAll(track, device, log, cd, 0).size(), 40000u);
  ASSERT_FALSE(log.opened.empty());
  EXPECT_EQ(log.opened.back().samplesPerSec, 44100u);
  EXPECT_EQ(log.opened.back().bitsPerSample, 16);
}

// A file FFmpeg cannot decode says so once and plays nothing; the Flash
// export's format query still reads WAVs only.
TEST(SoundTrack, UndecodableTrackSaysWhy) {
  RecordingSink sink;
  MessageSink* previous = SetMessageSink(&sink);
  FakeAudioOut::Log log;
  SoundTrack track(std::make_unique<FakeAudioOut>(&log));
  std::vector<uint8_t> junk(5000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 131 + 7);
  CopyToFixed(track.file.path, WriteTemp("junk.mp3", junk));
  EXPECT_FALSE(track.PlaySound(0, 2997));
  EXPECT_FALSE(track.Playing());
  EXPECT_TRUE(log.queued.empty());
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0].rfind("Cannot play the sound track: ", 0), 0u) << sink.texts[0];

  sink.texts.clear();
  const std::string mp3 =
      MakeWithFfmpeg("query.mp3", "-f lavfi -i sine=duration=0.2 -c:a libmp3lame");
  if (!mp3.empty()) {
    CopyToFixed(track.file.path, mp3);
    WaveFormat format;
    EXPECT_FALSE(track.QuerySoundFormat(format));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "Not a valid RIFF file");
  }
  SetMessageSink(previous);
}

TEST(SoundTrack, FailuresAndMessages) {
  RecordingSink sink;
  MessageSink* previous = SetMessageSink(&sink);
  FakeAudioOut::Log log;
  SoundTrack track(std::make_unique<FakeAudioOut>(&log));

  const std::vector<uint8_t> wav = MakeWav(1, 8000, 8, 1000);
  std::vector<uint8_t> notRiff = wav;
  notRiff[0] = 'X';
  std::vector<uint8_t> notWave = wav;
  notWave[8] = 'X';
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int frame;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"short file", std::vector<uint8_t>(wav.begin(), wav.begin() + 4), 0, false, nullptr},
      {"not RIFF", notRiff, 0, false, "Not a valid RIFF file"},
      {"not WAVE", notWave, 0, false, "Not a valid WAV file"},
      {"start beyond the end", wav, 30, false, nullptr},
      {"no data chunk", std::vector<uint8_t>(wav.begin(), wav.begin() + 36), 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink.texts.clear();
    CopyToFixed(track.file.path, WriteTemp("bad.wav", c.bytes));
    EXPECT_EQ(track.OpenWave(c.frame, true, 2997), c.ok);
    if (c.message) {
      ASSERT_EQ(sink.texts.size(), 1u);
      EXPECT_EQ(sink.texts[0], c.message);
    } else {
      EXPECT_TRUE(sink.texts.empty());
    }
  }

  // Missing file: false, no message. Messages off: nothing shown.
  sink.texts.clear();
  CopyToFixed(track.file.path, "/nonexistent/x.wav");
  EXPECT_FALSE(track.OpenWave(0, true, 2997));
  track.showMessages = false;
  CopyToFixed(track.file.path, WriteTemp("bad.wav", notRiff));
  EXPECT_FALSE(track.OpenWave(0, true, 2997));
  EXPECT_TRUE(sink.texts.empty());
  track.showMessages = true;

  // No clip, device in use, device error.
  track.file = FileSpec{};
  EXPECT_FALSE(track.PlaySound(0, 2997));
  ASSERT_FALSE(sink.texts.empty());
  EXPECT_EQ(sink.texts.back(), "No clip to play!");
  CopyToFixed(track.file.path, WriteTemp("ok.wav", wav));
  log.openStatus = AudioOpenStatus::kInUse;
  EXPECT_FALSE(track.PlaySound(0, 2997));
  EXPECT_EQ(sink.texts.back(), "The sound device is in use by another program");
  log.openStatus = AudioOpenStatus::kError;
  EXPECT_FALSE(track.PlaySound(0, 2997));
  EXPECT_EQ(sink.texts.back(), "Error opening wave output device 7\n");

  auto show = std::make_unique<Show>();
  EXPECT_FALSE(track.PlaySoundTrack(*show, 0));  // no sound track
  SetMessageSink(previous);
}

TEST(SoundTrack, HostileHeadersStayInBounds) {
  FakeAudioOut::Log log;
  SoundTrack track(std::make_unique<FakeAudioOut>(&log));
  track.showMessages = false;
  const std::vector<uint8_t> wav = MakeWav(2, 44100, 16, 3000, 10);
  for (size_t cut = 0; cut < wav.size(); cut += 3) {
    std::vector<uint8_t> bytes(wav.begin(), wav.begin() + long(cut));
    CopyToFixed(track.file.path, WriteTemp("cut.wav", bytes));
    (void)track.OpenWave(5, true, 2997);
  }
  // A fmt chunk claiming 4 GB: only its first 1024 bytes are read, and the
  // RIFF size runs out after it, so no data chunk is found.
  std::vector<uint8_t> huge = wav;
  huge[16] = huge[17] = huge[18] = huge[19] = 0xFF;
  CopyToFixed(track.file.path, WriteTemp("huge.wav", huge));
  EXPECT_TRUE(track.OpenWave(0, true, 2997));
  EXPECT_EQ(track.Format().channels, 2);
  // A data chunk larger than the file: streaming stops at the short read.
  std::vector<uint8_t> longData = wav;
  const size_t sizeAt = longData.size() - 3000 - 4;
  longData[sizeAt + 3] = 0x7F;
  CopyToFixed(track.file.path, WriteTemp("long.wav", longData));
  EXPECT_TRUE(track.OpenWave(0, false, 2997));
  EXPECT_FALSE(track.QueueNextBuffer());
  // A fmt chunk of two bytes: the rest of it reads as the next chunk header.
  std::vector<uint8_t> tiny = wav;
  tiny[16] = 2;
  CopyToFixed(track.file.path, WriteTemp("tiny.wav", tiny));
  (void)track.OpenWave(0, false, 2997);
  track.StopSound();
}

// A sound track path naming a FIFO or a device is refused without waiting
// for a writer or reading without end.
TEST(SoundTrack, OnlyRegularFilesAreOpened) {
  const std::string fifo = WriteTemp("pipe.wav", {});
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    FakeAudioOut::Log log;
    SoundTrack track(std::make_unique<FakeAudioOut>(&log));
    track.showMessages = false;
    CopyToFixed(track.file.path, path);
    EXPECT_FALSE(track.OpenWave(0, true, 2997));
    EXPECT_FALSE(track.OpenWave(0, false, 2997));
  }
  std::remove(fifo.c_str());
}

// The real SDL path with the disk driver: the bytes the device receives from
// a start frame are exactly the file's bytes from the computed offset.
TEST(SdlAudioOut, DiskDriverPlaysExactBytes) {
  const fs::path out = fs::temp_directory_path() / "tavisk_sound_test" / "disk.raw";
  fs::create_directories(out.parent_path());
  fs::remove(out);
  SDL_setenv("SDL_AUDIODRIVER", "disk", 1);
  SDL_setenv("SDL_DISKAUDIOFILE", out.string().c_str(), 1);
  SDL_setenv("SDL_DISKAUDIODELAY", "0", 1);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);

  const std::vector<uint8_t> wav = MakeWav(1, 8000, 8, 30000);
  const int64_t offset = 800;  // frame 3: 3 * 8000 / 30
  {
    SoundTrack track;
    CopyToFixed(track.file.path, WriteTemp("disk.wav", wav));
    if (!track.PlaySound(3, 2997)) GTEST_SKIP() << "no SDL disk audio driver";
    for (int i = 0; i < 500 && track.Position() < track.DataSize(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    track.StopSound();
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);

  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  // The driver writes silence (0x80 for 8-bit) while the device opens
  // paused; the samples follow it unchanged.
  size_t lead = 0;
  while (lead < written.size() && written[lead] == 0x80) ++lead;
  const size_t expected = 30000 - size_t(offset);
  ASSERT_GE(written.size(), lead + expected);
  EXPECT_EQ(lead % 2048, 0u);  // whole device periods only
  EXPECT_TRUE(std::equal(written.begin() + long(lead), written.begin() + long(lead + expected),
                         wav.end() - 30000 + offset));
  SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// Start and stop at random moments on the real SDL path: no late callback may
// read a closed file (the sanitizer build checks it).
TEST(SdlAudioOut, StopStartRace) {
  SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  const std::vector<uint8_t> wav = MakeWav(2, 48000, 16, 400000);
  int started = 0;
  {
    SoundTrack track;
    CopyToFixed(track.file.path, WriteTemp("race.wav", wav));
    for (int i = 0; i < 16; ++i) {
      if (track.PlaySound(i % 7, 2997)) ++started;
      std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 9)));
      track.StopSound();
    }
    EXPECT_FALSE(track.Playing());
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (started == 0) GTEST_SKIP() << "no SDL dummy audio driver";
}

}  // namespace
}  // namespace tavisk
