#include "core/sound/sound_track.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
  };
  explicit FakeAudioOut(Log* log) : log_(log) {}
  AudioOpenStatus Open(const WaveFormat&, std::function<void(int)> done, int& code) override {
    code = 7;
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
  EXPECT_FALSE(track.PlaySoundTrack(*show));  // no sound track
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
