// The program's side of the Flash export, against a recording stand-in for
// the exporter library and against the real one.

#include "core/flash/flash_export.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/pictures/picture_file.h"
#include "core/settings/settings.h"
#include "core/util/messages.h"
#include "core/util/text.h"
#include "tests/flash/fake_exporter.h"
#include "tests/flash/flash_test_util.h"
#include "tests/flash/swf_reader.h"

namespace tavisk {
namespace {

// Puts the suite and test name into the file name, so tests sharing the temporary directory keep
// out of each other's files. Call it from a running test only: outside one, current_test_info() is
// null.
std::string TempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + info->test_suite_name() + "_" + info->name() + "_" + name;
}

// Catches the program's messages for as long as the object lives and then puts the earlier sink
// back. Scopes must nest, since each log restores the sink it found.
class MessageLog : public MessageSink {
 public:
  MessageLog() : previous_(SetMessageSink(this)) {}
  ~MessageLog() override { SetMessageSink(previous_); }
  void ShowMessage(const std::string& text, long code) override {
    texts.push_back(MessageText(text, code));
  }
  std::vector<std::string> texts;

 private:
  MessageSink* previous_;
};

FileSpec Spec(const std::string& path) {
  FileSpec spec;
  CopyToFixed(spec.path, path);
  return spec;
}

// Makes `image` picture `slot`: (40 + 8 * slot) x 30 pixels, the upper half
// red, the lower half blue (opaque at 32 bits).
bool MakeStriped(CDib& image, int slot, int bits) {
  // Each slot has its own width, 40, 48 or 56 pixels for slots 0 to 2, so a recorded call's image
  // width tells which picture it carries.
  if (!image.Create(40 + 8 * slot, 30, bits)) return false;
  // Sets the fourth byte of 32-bit pixels to 255, which the loop below leaves alone, and gives any
  // row padding a fixed value for whole-buffer comparisons.
  std::memset(image.Bits(), 255, image.ImageBytes());
  for (int y = 0; y < image.Height(); ++y) {
    const bool upper = y >= image.Height() / 2;  // rows count from the bottom
    for (int x = 0; x < image.Width(); ++x) {
      uint8_t* pixel = image.Row(y) + x * (bits / 8);
      pixel[0] = upper ? 0 : 200;  // blue
      pixel[1] = 0;
      pixel[2] = upper ? 200 : 0;  // red
    }
  }
  return true;
}

// A show of `pictures` striped pictures, written as Targa files and
// prepared as they are (no border, no level changes), each framed whole by
// one key.
std::unique_ptr<Show> MakeShow(int pictures, int bits = 24) {
  auto show = std::make_unique<Show>();
  ResetShow(*show);
  show->videoColors = false;
  show->ignoreAlpha = bits == 24;
  show->pictureCount = pictures;
  for (int i = 0; i < pictures; ++i) {
    show->files[i] = Spec(TempPath("picture" + std::to_string(i) + ".tga"));
    CDib image;
    EXPECT_TRUE(MakeStriped(image, i, bits) && SavePictureFile(image, show->files[i], true));
    CameraKey& key = show->keys[i][0];
    key.x = 20;
    key.y = 15;
    key.width = 40;
  }
  return show;
}

// What an export must leave as it found it.
struct ShowState {
  // Copies the keys of every slot as one run, counted or not, so a key written beyond a picture's
  // key count is noticed as well.
  explicit ShowState(const Show& show)
      : keys(&show.keys[0][0], &show.keys[0][0] + kPictureSlots * kMaxKeys),
        keyCounts(std::begin(show.keyCounts), std::end(show.keyCounts)),
        modified(show.modified) {}
  std::vector<CameraKey> keys;
  std::vector<int32_t> keyCounts;
  bool modified;
};

void ExpectUnchanged(const ShowState& before, const Show& show) {
  const ShowState after(show);
  EXPECT_EQ(0, std::memcmp(after.keys.data(), before.keys.data(),
                           before.keys.size() * sizeof(CameraKey)));
  EXPECT_EQ(after.keyCounts, before.keyCounts);
  EXPECT_EQ(after.modified, before.modified);
}

// Keeps the recording library loaded across the export's own load and
// unload, so its record survives.
class FakeExporter {
 public:
  // dlopen counts its users: the export's own dlopen of the same path gets this loaded copy, and
  // its dlclose does not unload it.
  explicit FakeExporter(const char* path = FAKE_KERBLOOM_PATH)
      : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    calls_ = reinterpret_cast<FakeFlashCallsEntry>(dlsym(handle_, "FakeFlashCalls"))();
    // The library may have stayed loaded since an earlier test, with that test's calls still in
    // its list.
    calls_->clear();
  }
  ~FakeExporter() {
    if (handle_) dlclose(handle_);
  }
  // False when the library could not be opened; Calls() and Commands() follow the pointer and need
  // this to be true.
  bool Loaded() const { return calls_ != nullptr; }
  const std::vector<FakeFlashCall>& Calls() const { return *calls_; }
  std::vector<int> Commands() const {
    std::vector<int> commands;
    for (const FakeFlashCall& call : *calls_) commands.push_back(call.command);
    return commands;
  }

 private:
  void* handle_;
  std::vector<FakeFlashCall>* calls_ = nullptr;
};

// Looks only at the markers, FF D8 at the start and FF D9 at the end; it does not decode. The size
// check comes first so that the indexing stays in range.
bool IsJpeg(const std::vector<uint8_t>& data) {
  return data.size() > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[data.size() - 2] == 0xFF &&
         data.back() == 0xD9;
}

TEST(ExportFlash, OneKeyPictureGetsASecondKeyAndTheShowStaysAsItWas) {
  struct Case {
    int32_t frameRate;
    // Three seconds in frames, to the nearest: the rate is in hundredths, so 2997 gives 89.91 and
    // thus 90, and 2397 gives 71.91 and thus 72. Cutting off would give 89 and 71.
    int32_t secondKeyTime;
  };
  for (const Case c : {Case{2997, 90}, Case{2500, 75}, Case{2397, 72}}) {
    SCOPED_TRACE(c.frameRate);
    FakeExporter fake;
    ASSERT_TRUE(fake.Loaded());
    auto show = MakeShow(1);
    show->frameRate = c.frameRate;
    show->easeType = 18;
    show->aspect = 0.5625f;
    // The start must not enter the second key's time, which is expected to be the same three
    // seconds.
    SetPictureStart(*show, 0, 7);
    const ShowState before(*show);
    const std::string out = TempPath("out.swf");
    PictureCache cache;

    // The second export takes the picture the first one left in the cache.
    for (int run = 0; run < 2; ++run)
      EXPECT_EQ(ExportFlash(*show, cache, Spec(out), 60, 0x123456, 24, FAKE_KERBLOOM_PATH),
                kFlashDone);

    // Each run sends 1 to open, 2 for the picture and 3 to finish, so calls 1 and 4 are the same
    // picture in the two runs.
    ASSERT_EQ(fake.Commands(), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    const FakeFlashCall& begin = fake.Calls()[0];
    EXPECT_EQ(begin.colour, 0x123456u);
    EXPECT_EQ(begin.aspect, 0.5625f);
    // The last argument depends on the command: here it is the frame rate given to ExportFlash, on
    // command 2 the dissolve of the following picture.
    EXPECT_EQ(begin.last, 24);
    EXPECT_FALSE(begin.hasKeys);
    EXPECT_EQ(begin.path, "");

    const FakeFlashCall& picture = fake.Calls()[1];
    EXPECT_TRUE(IsJpeg(picture.data));
    EXPECT_EQ(picture.length, int32_t(picture.data.size()));
    EXPECT_EQ(picture.colour, 0x123456u);
    ASSERT_EQ(picture.keyCount, 2);
    EXPECT_EQ(picture.keys[1].time, c.secondKeyTime);
    EXPECT_EQ(picture.keys[1].x, 20);
    EXPECT_EQ(picture.keys[1].width, 40);
    EXPECT_EQ(picture.path, out);
    EXPECT_EQ(picture.easeFlags, 18);
    EXPECT_EQ(picture.imageWidth, 40);
    // The aspect travels with command 1; a picture's call has 0 there.
    EXPECT_EQ(picture.aspect, 0.0f);
    EXPECT_EQ(picture.last, 0);

    EXPECT_EQ(fake.Calls()[2].path, out);
    const FakeFlashCall& again = fake.Calls()[4];
    EXPECT_EQ(again.data, picture.data);
    ASSERT_EQ(again.keyCount, 2);
    EXPECT_EQ(0, std::memcmp(again.keys.data(), picture.keys.data(), 2 * sizeof(CameraKey)));
    ExpectUnchanged(before, *show);
  }
}

TEST(ExportFlash, PicturesInOrderWithTheFollowingDissolve) {
  FakeExporter fake;
  auto show = MakeShow(3);
  SetPictureStart(*show, 1, 100);
  SetPictureStart(*show, 2, 250);
  // Goes out with picture 0, whose call carries the dissolve into the next picture, cut to a whole
  // number: 12.7 becomes 12, not 13.
  show->keys[1][0].dissolve = 12.7f;
  show->keys[2][0].dissolve = 30;
  show->keyCounts[1] = 3;
  show->keys[1][1].time = 60;
  show->keys[1][2].time = 150;
  show->keyCounts[2] = 2;
  show->keys[2][1].time = 40;

  const ShowState before(*show);
  PictureCache cache;
  // The progress is told before each picture and before the file is
  // written, each time with the commands handed over so far.
  std::vector<std::string> progress;
  // Counts the recorded calls at the moment of each report: command 1 is already sent at 0/3, and
  // at 3/3 command 3 is still to come.
  const FlashProgress note = [&](int done, int total) {
    progress.push_back(std::to_string(done) + "/" + std::to_string(total) + " after " +
                       std::to_string(fake.Commands().size()));
  };
  EXPECT_EQ(
      ExportFlash(*show, cache, Spec(TempPath("out.swf")), 75, 0, 30, FAKE_KERBLOOM_PATH, note), 0);
  EXPECT_EQ(progress,
            (std::vector<std::string>{"0/3 after 1", "1/3 after 2", "2/3 after 3", "3/3 after 4"}));

  ASSERT_EQ(fake.Commands(), (std::vector<int>{1, 2, 2, 2, 3}));
  const FakeFlashCall* pictures = &fake.Calls()[1];
  // The one-key first picture runs to the next picture's start.
  EXPECT_EQ(pictures[0].keyCount, 2);
  EXPECT_EQ(pictures[0].keys[1].time, 100);
  EXPECT_EQ(pictures[0].last, 12);
  EXPECT_EQ(pictures[1].keyCount, 3);
  EXPECT_EQ(pictures[1].keys[2].time, 150);
  EXPECT_EQ(pictures[1].last, 30);
  EXPECT_EQ(pictures[2].keyCount, 2);
  EXPECT_EQ(pictures[2].last, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pictures[i].imageWidth, 40 + 8 * i);
    EXPECT_TRUE(IsJpeg(pictures[i].data));
  }
  ExpectUnchanged(before, *show);
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = TempPath(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// A tenth of a second of a quiet tone at 22050 samples per second.
std::vector<uint8_t> Wav(uint16_t formatTag, uint16_t channels, uint16_t bits) {
  // 2205 samples for each channel; 16-bit stereo, for example, takes 2205 * 2 * 2 = 8820 bytes.
  const size_t bytes = 2205 * channels * (bits / 8);
  std::vector<uint8_t> samples(bytes);
  for (size_t i = 0; i < bytes; ++i) samples[i] = uint8_t(i % 7 == 0 ? 9 : 0);
  return swftest::WavBytes(22050, channels, bits, samples, formatTag);
}

TEST(ExportFlash, SoundTrackChecks) {
  // What the exporter is given: no command 4 at all, command 4 with the track's own path, or
  // command 4 with the path of a temporary copy.
  enum class Sound { kNone, kAsItIs, kConverted };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // empty: no sound track
    const char* name;
    Sound sound;
    const char* message;  // start of the message said, "" for none
    int result = kFlashDone;
  };
  const std::vector<uint8_t> garbage(600, 0x5A);
  const Case cases[] = {
      {"no sound track", {}, "sound.wav", Sound::kNone, ""},
      {"16-bit mono PCM", Wav(1, 1, 16), "sound.wav", Sound::kAsItIs, ""},
      // Any other kind is decoded into a 16-bit mono copy the exporter takes.
      {"float mono", Wav(3, 1, 32), "sound.wav", Sound::kConverted, ""},
      {"16-bit stereo", Wav(1, 2, 16), "sound.wav", Sound::kConverted, ""},
      {"8-bit mono", Wav(1, 1, 8), "sound.wav", Sound::kConverted, ""},
      // A track nothing can decode is said plainly; the movie has no sound.
      {"not a sound", garbage, "sound.mp3", Sound::kNone, "The sound track ",
       kFlashDoneWithoutSound},
      // A track without samples is not handed on, and the result says so.
      {"no samples", swftest::WavBytes(22050, 1, 16, {}), "sound.wav", Sound::kNone, "",
       kFlashDoneWithoutSound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeExporter fake;
    MessageLog log;
    auto show = MakeShow(1);
    PictureCache cache;
    std::string wavPath;
    if (!c.bytes.empty()) {
      wavPath = WriteFile(c.name, c.bytes);
      CopyToFixed(show->sound.path, wavPath);
    }
    EXPECT_EQ(ExportFlash(*show, cache, Spec(TempPath("out.swf")), 75, 0, 30, FAKE_KERBLOOM_PATH),
              c.result);
    if (*c.message) {
      ASSERT_EQ(log.texts.size(), 1u);
      EXPECT_EQ(log.texts[0].rfind(c.message, 0), 0u) << log.texts[0];
      EXPECT_NE(log.texts[0].find("no sound"), std::string::npos) << log.texts[0];
    } else {
      EXPECT_TRUE(log.texts.empty()) << log.texts.front();
    }
    if (c.sound == Sound::kNone) {
      EXPECT_EQ(fake.Commands(), (std::vector<int>{1, 2, 3}));
      continue;
    }
    // The sound goes right after the opening command, before the first picture.
    ASSERT_EQ(fake.Commands(), (std::vector<int>{1, 4, 2, 3}));
    if (c.sound == Sound::kAsItIs) {
      EXPECT_EQ(fake.Calls()[1].path, wavPath);
    } else {
      EXPECT_NE(fake.Calls()[1].path, wavPath);
      // The copy is gone once the movie is written.
      EXPECT_FALSE(std::filesystem::exists(fake.Calls()[1].path));
    }
  }
}

TEST(ExportFlash, MissingLibraryOrEntry) {
  auto show = MakeShow(1);
  const ShowState before(*show);
  PictureCache cache;
  {
    MessageLog log;
    EXPECT_EQ(
        ExportFlash(*show, cache, Spec(TempPath("a.swf")), 75, 0, 30, "libkerbloom-absent.so"),
        kFlashLibraryMissing);
    EXPECT_EQ(log.texts, std::vector<std::string>{"libkerbloom-absent.so is not installed!"});
  }
  {
    MessageLog log;
    // A library that opens but has no entry is told by the result alone; the one that cannot be
    // opened also brings a message.
    EXPECT_EQ(ExportFlash(*show, cache, Spec(TempPath("b.swf")), 75, 0, 30, NO_ENTRY_LIBRARY_PATH),
              kFlashEntryMissing);
    EXPECT_TRUE(log.texts.empty());
  }
  ExpectUnchanged(before, *show);
  EXPECT_STREQ(FlashResultMessage(kFlashDone), "Flash file successfully made");
  EXPECT_STREQ(FlashResultMessage(kFlashDoneWithoutSound),
               "Flash file made without sound: no samples found");
  // Both failures share one text, so only the codes tell them apart.
  EXPECT_STREQ(FlashResultMessage(kFlashLibraryMissing), "Error making movie!");
  EXPECT_STREQ(FlashResultMessage(kFlashEntryMissing), "Error making movie!");
}

TEST(PaintFlashEdge, LastColumnAndBottomRow) {
  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    CDib image;
    ASSERT_TRUE(image.Create(3, 3, bits));
    std::memset(image.Bits(), 7, image.ImageBytes());
    // The colour has red in its lowest byte while pixels are stored blue first, so 255 must show
    // up in byte 2.
    PaintFlashEdge(image, 255);  // red
    const int size = bits / 8;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        const uint8_t* pixel = image.Row(y) + x * size;
        // Row 0 is the bottom one. Three pixels in each line with a shared corner make five edge
        // pixels out of nine.
        const bool edge = y == 0 || x == 2;
        EXPECT_EQ(pixel[0], edge ? 0 : 7) << x << "," << y;
        EXPECT_EQ(pixel[1], edge ? 0 : 7) << x << "," << y;
        EXPECT_EQ(pixel[2], edge ? 255 : 7) << x << "," << y;
        if (size == 4) {
          EXPECT_EQ(pixel[3], 7) << "the fourth byte is left alone";
        }
      }
    }
  }
}

TEST(FlashOptions, FromAndToTheSettings) {
  // An empty section makes the reads below fall back to their defaults, whatever an earlier test
  // stored.
  SetSettingsText("[Tavisk]\r\n");
  FlashOptionTexts texts = ReadFlashOptionTexts();
  EXPECT_EQ(texts.colour, "0");
  EXPECT_EQ(texts.frameRate, "30");
  EXPECT_EQ(texts.quality, "75");

  SetTextSetting("FlashRed", "255");
  EXPECT_EQ(ReadFlashOptions().colour, 255u);
  // Green and blue are cut to their lowest byte, red is taken whole.
  SetTextSetting("FlashRed", "300");
  SetTextSetting("FlashGreen", "257");
  SetTextSetting("FlashBlue", "1");
  // 300 + 256 * (257 & 255) + 65536 * 1 = 300 + 256 + 65536 = 66092; the part of red above 255
  // carries into green's place.
  EXPECT_EQ(ReadFlashOptionTexts().colour, "66092");

  texts = {"16711935", "15", "80"};
  const FlashOptions options = StoreFlashOptionTexts(texts);
  EXPECT_EQ(options.colour, 0xFF00FFu);
  EXPECT_EQ(options.frameRate, 15);
  EXPECT_EQ(options.quality, 80);
  EXPECT_EQ(GetTextSetting("FlashRed", ""), "255");
  EXPECT_EQ(GetTextSetting("FlashGreen", ""), "0");
  EXPECT_EQ(GetTextSetting("FlashBlue", ""), "255");
  EXPECT_EQ(GetTextSetting("FlashFPS", ""), "15");
  EXPECT_EQ(GetTextSetting("FlashQuality", ""), "80");
}

// Near a colour in B, G, R order, allowing for JPEG's losses.
void ExpectNear(const uint8_t* pixel, int blue, int green, int red, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(pixel[0], blue, 40);
  EXPECT_NEAR(pixel[1], green, 40);
  EXPECT_NEAR(pixel[2], red, 40);
}

TEST(ExportFlash, RealExporterWritesTheShow) {
  auto show = MakeShow(1, 32);
  const ShowState before(*show);
  PictureCache cache;
  const std::string out = TempPath("show.swf");
  // A file left by an earlier run must not pass for this one's output.
  std::remove(out.c_str());
  FlashOptions options;
  // Neither stripe has any green, so the painted edge can be told from the picture by that channel
  // alone.
  options.colour = 0x00FF00;  // green
  options.frameRate = 30;
  ASSERT_EQ(ExportFlash(*show, cache, out, options), kFlashDone);

  const swftest::Movie movie = swftest::ParseMovie(swftest::ReadFileBytes(out));
  ASSERT_TRUE(movie.ok);
  EXPECT_EQ(movie.frameCount, 90) << "the one key held for three seconds";
  // The first tag is the background colour, stored red, green, blue.
  EXPECT_EQ(movie.tags[0].body, (std::vector<uint8_t>{0, 255, 0}));
  // Code 21 is DefineBitsJPEG2: a two-byte character id followed by the JPEG data.
  ASSERT_EQ(movie.tags[1].code, 21);
  const std::vector<uint8_t>& body = movie.tags[1].body;
  ASSERT_GT(body.size(), 8u);
  // An end marker and a start marker stand before the picture's own data, which begins at byte 6.
  EXPECT_EQ(std::vector<uint8_t>(body.begin() + 2, body.begin() + 6),
            (std::vector<uint8_t>{0xFF, 0xD9, 0xFF, 0xD8}));
  EXPECT_EQ(body[body.size() - 4], 0xFF);
  EXPECT_EQ(body[body.size() - 3], 0xD9);
  EXPECT_EQ(body[body.size() - 2], 0xFF);
  EXPECT_EQ(body[body.size() - 1], 0xD9) << "two end markers";

  // The picture inside: upright, in its own colours, with the bottom row
  // and the right column in the background colour.
  CDib decoded;
  // Leaves out the id and the leading marker pair, 6 bytes, and the extra end marker, 2 bytes, so
  // the decoder gets one plain JPEG.
  ASSERT_EQ(ReadJpeg(decoded, std::span<const uint8_t>(body.data() + 6, body.size() - 8)),
            ReadStatus::kOk);
  ASSERT_EQ(decoded.Width(), 40);
  ASSERT_EQ(decoded.Height(), 30);
  const int size = decoded.BitsPerPixel() / 8;
  // Rows count from the bottom, so 27 lies in the red half; a picture stored upside down would
  // give blue here.
  ExpectNear(decoded.Row(27) + 5 * size, 0, 0, 200, "upper half red");
  ExpectNear(decoded.Row(5) + 5 * size, 200, 0, 0, "lower half blue");
  // One-pixel lines lose their chroma to subsampling; their green shows.
  EXPECT_GT(decoded.Row(0)[20 * size + 1], 150) << "bottom row";
  EXPECT_GT(decoded.Row(20)[39 * size + 1], 150) << "right column";
  // Column 38 can share its chroma with the green column 39, so the check goes one further in.
  EXPECT_LT(decoded.Row(20)[37 * size + 1], 40) << "inside";

  // The cached picture is the picture as read: no edge, not turned over.
  CDib striped;
  ASSERT_TRUE(MakeStriped(striped, 0, 32));
  // Depth and size are checked first so that the memcmp stays within both buffers.
  ASSERT_EQ(cache.Current().BitsPerPixel(), 32);
  ASSERT_EQ(cache.Current().ImageBytes(), striped.ImageBytes());
  EXPECT_EQ(0, std::memcmp(cache.Current().Bits(), striped.Bits(), striped.ImageBytes()));
  ExpectUnchanged(before, *show);
}

}  // namespace
}  // namespace tavisk
