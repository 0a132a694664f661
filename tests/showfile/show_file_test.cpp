/*
 * Checks the show file from both sides: shows are written to bytes or to disk, sizes and offsets
 * are compared with worked-out numbers, single fields are edited, and the result is read back into
 * a fresh show. The usual path is NewShow, AddPicture, SerializeShow, perhaps an edit, then
 * ApplyImage; PlaceShowPictures follows where the pictures themselves matter, and tests of real
 * files work in a TempFolder. The settings text is shared by the whole process and NewShow
 * replaces it, so a test that needs certain settings must set them after NewShow.
 */
#include "core/showfile/show_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "core/show/preferences.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

namespace fs = std::filesystem;

const std::string kShows = std::string(TAVISK_FIXTURES) + "/shows";
const std::string kTinyPicture = kShows + "/tiny.bmp";  // 4 x 3, 24 bits

// Collects messages instead of printing them.
class MessageLog : public MessageSink {
 public:
  // Installs itself and remembers the sink it replaced, which the destructor puts back. Nested
  // logs must therefore end in the reverse order of their creation, as local variables do.
  MessageLog() { previous_ = SetMessageSink(this); }
  ~MessageLog() override { SetMessageSink(previous_); }
  void ShowMessage(const std::string& text, long) override { texts.push_back(text); }
  std::vector<std::string> texts;

 private:
  MessageSink* previous_ = nullptr;
};

// Resets the settings to an empty section first, so that the show does not start from what an
// earlier test stored. The show lives on the heap because its key table alone holds 64 x 64 keys.
std::unique_ptr<Show> NewShow() {
  SetSettingsText("[Tavisk]\r\n");
  auto show = std::make_unique<Show>();
  CreateShow(*show);
  return show;
}

FileSpec Spec(const std::string& path) {
  FileSpec spec;
  CopyToFixed(spec.path, path);
  return spec;
}

// Appends a picture with `keyCount` keys, key k at time 10 k, to the show.
void AddPicture(Show& show, const std::string& path, int keyCount, int start) {
  // Takes the next free slot and raises the count in one step. Nothing is checked here: the caller
  // stays within kMaxPictures and kMaxKeys.
  const int slot = show.pictureCount++;
  show.files[slot] = Spec(path);
  show.keyCounts[slot] = keyCount;
  for (int k = 0; k < keyCount; ++k) {
    CameraKey& key = show.keys[slot][k];
    key = CameraKey{};
    key.x = 1.0f + float(k) * 0.25f;
    key.y = 2.0f + float(slot);
    key.width = 3.0f + float(k);
    key.rotation = float(k % 5);
    // Mixes keys that follow the show's default ease (0) with explicit codes: k = 1 gives 2002, k
    // = 2 gives 3004, k = 3 gives 0. Both kinds have to survive a round trip.
    key.ease = float(k % 3 == 0 ? 0 : 1000 * (k % 4 + 1) + 2 * (k % 50));
    key.time = 10 * k;
    key.mark[0] = int16_t(k);
  }
  // Only the first key carries the picture's start. It is set after the loop because the loop
  // clears each key before filling it.
  show.keys[slot][0].start = float(start);
}

// Copies the bytes instead of casting the pointer, so any offset works whatever its alignment. The
// value is taken in the machine's own byte order, as in the three helpers below.
int32_t I32At(const std::vector<uint8_t>& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}
float F32At(const std::vector<uint8_t>& bytes, size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}
void PutI32(std::vector<uint8_t>& bytes, size_t offset, int32_t v) {
  std::memcpy(bytes.data() + offset, &v, 4);
}
void PutF32(std::vector<uint8_t>& bytes, size_t offset, float v) {
  std::memcpy(bytes.data() + offset, &v, 4);
}

// ParseShow, then ApplyShow on `show`, as loading does before it places the
// pictures: the file's picture count, or -1 when the image is not a show.
int ApplyImage(Show& show, std::span<const uint8_t> bytes) {
  // Parsing fills a separate content object, and the show is touched only once that has succeeded.
  ShowFileContent content;
  if (!ParseShow(bytes, content)) return -1;
  ApplyShow(show, content);
  return int(content.pictures.size());
}

// Compares raw bytes, which is stricter than comparing fields: 0.0 and -0.0 count as different,
// and fields a test never mentions are covered too.
void ExpectSameKey(const CameraKey& a, const CameraKey& b) {
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(CameraKey)))
      << "x " << a.x << "/" << b.x << " time " << a.time << "/" << b.time;
}

// A folder of its own for each test that writes files.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/tavisk-showfile-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

TEST(SerializeShow, EmptyShowIsHeaderTrailerAndReservedWord) {
  auto show = NewShow();
  show->borderColor = 0x102030;
  show->borderSize = 7;
  show->preBlur = 1;
  show->videoColors = true;
  show->contrastBrightness = 0x3C46;
  show->modified = true;

  const std::vector<uint8_t> bytes = SerializeShow(*show);
  // 8 bytes of header, 16 of trailer and 4 for the reserved word. A show without pictures gets no
  // format block.
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  int16_t id;
  std::memcpy(&id, &bytes[2], 2);
  EXPECT_EQ(id, show->showId);
  EXPECT_GE(id, 0);
  EXPECT_EQ(I32At(bytes, 4), 28);
  EXPECT_EQ(I32At(bytes, 8), 0x102030);
  EXPECT_EQ(I32At(bytes, 12), 7);
  EXPECT_EQ(I32At(bytes, 16), 1);
  EXPECT_EQ(bytes[20] | bytes[21] << 8, 1);
  // Two values share this word: 0x3C is 60 in the high byte and 0x46 is 70 in the low byte.
  EXPECT_EQ(bytes[22] | bytes[23] << 8, 0x3C46);
  EXPECT_EQ(I32At(bytes, 24), 0);
  // Serializing is not a read-only step: it clears the modified flag and writes the format number
  // into the first key of the show itself, even when there is no picture.
  EXPECT_FALSE(show->modified);
  EXPECT_EQ(show->keys[0][0].spare, kShowFormatNumber);
  // Given a span, the function returns the size of the image; an empty span still yields the full
  // 28.
  EXPECT_EQ(SerializeShow(*show, std::span<uint8_t>()), 28u);

  // Reading it back: no picture, so no format number and no trailer; the
  // preparation values fall back to no border, no pre-blur, 50/50.
  ShowFileContent content;
  ASSERT_TRUE(ParseShow(bytes, content));
  EXPECT_TRUE(content.pictures.empty());
  EXPECT_FALSE(content.hasTrailer);
  auto loaded = NewShow();
  // Values unlike the fallbacks, so that the checks below show they were really replaced. 12850 is
  // 50 * 256 + 50.
  loaded->borderSize = 33;
  loaded->preBlur = 1;
  loaded->contrastBrightness = 1;
  ApplyShow(*loaded, content);
  EXPECT_EQ(loaded->borderSize, 0);
  EXPECT_EQ(loaded->preBlur, 0);
  EXPECT_EQ(loaded->contrastBrightness, 12850);
  EXPECT_EQ(loaded->showId, show->showId);
}

TEST(SerializeShow, SoundRecordFollowsThePictures) {
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 1, 0);
  CopyToFixed(show->sound.path, "/music/track.wav");
  show->length = 900;

  const std::vector<uint8_t> bytes = SerializeShow(*show);
  // 8 header + 266 picture record + 56 for its one key + 266 sound record + 20 for trailer and
  // reserved word = 616. The format block adds 16, which gives the 632 stored in the header.
  ASSERT_EQ(bytes.size(), 616u + kShowFormatBlockBytes);
  EXPECT_EQ(I32At(bytes, 4), 632);
  EXPECT_EQ(I32At(bytes, 8 + 262), 1);
  EXPECT_EQ(F32At(bytes, 8 + 266 + 4), 120.0f);   // format number
  EXPECT_EQ(F32At(bytes, 8 + 266 + 44), 900.0f);  // stamp = length
  // The sound record has the same shape as a picture's: 2 + 4 bytes before the path, 256 bytes of
  // path, then the key count at 262. A count of 0 is what tells it from a picture.
  const size_t soundAt = 8 + 266 + 56;
  EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[soundAt + 6]), "/music/track.wav");
  EXPECT_EQ(I32At(bytes, soundAt + 262), 0);
  EXPECT_EQ(show->keys[0][0].stamp, 900.0f);

  ShowFileContent content;
  ASSERT_TRUE(ParseShow(bytes, content));
  ASSERT_EQ(content.pictures.size(), 1u);
  EXPECT_EQ(FixedText(content.pictures[0].file.path), kTinyPicture);
  EXPECT_TRUE(content.hasSound);
  auto loaded = NewShow();
  ApplyShow(*loaded, content);
  EXPECT_EQ(FixedText(loaded->sound.path), "/music/track.wav");
  EXPECT_EQ(FixedText(loaded->files[0].path), kTinyPicture);
}

TEST(ParseShow, BigEndianFileReadsLikeTheSameShowInLittleEndian) {
  // Built by hand in make_fixtures.py; its pictures are named relative to
  // the fixture folder.
  const fs::path previous = fs::current_path();
  // Placing the pictures opens them by their relative names, so the working folder has to stay
  // here until PlaceShowPictures is done.
  fs::current_path(kShows);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadShowFileBytes("big_endian.vrx", bytes));
  auto show = NewShow();
  // Fixes the default ease code at 1000, which decides which of the file's codes turn into 0
  // below.
  show->easeType = 0;
  PictureCache cache;
  MessageLog log;
  const int count = ApplyImage(*show, bytes);
  PlaceShowPictures(*show, cache, count);
  // Put back before the next ASSERT, because a failing ASSERT leaves the test at once and later
  // tests would run in the fixture folder.
  fs::current_path(previous);
  ASSERT_EQ(count, 2);
  EXPECT_TRUE(log.texts.empty());

  EXPECT_EQ(show->showId, 0x0102);
  ASSERT_EQ(show->pictureCount, 2);
  // FileSpec bytes are taken as they stand: the big-endian 7 and 42 are not
  // turned back into numbers.
  const uint8_t vrefnum[2] = {0x00, 0x07};
  const uint8_t parId[4] = {0x00, 0x00, 0x00, 0x2a};
  EXPECT_EQ(0, std::memcmp(&show->files[0].vrefnum, vrefnum, 2));
  EXPECT_EQ(0, std::memcmp(&show->files[0].parId, parId, 4));
  EXPECT_EQ(FixedText(show->files[1].path), "tiny.bmp");

  ASSERT_EQ(show->keyCounts[0], 2);
  EXPECT_EQ(show->keys[0][0].x, 1.5f);
  EXPECT_EQ(show->keys[0][0].y, 2.25f);
  EXPECT_EQ(show->keys[0][0].ease, 2040.0f);
  EXPECT_EQ(show->keys[0][0].mark[0], 1);
  EXPECT_EQ(show->keys[0][1].rotation, 12.5f);
  EXPECT_EQ(show->keys[0][1].ease, 0.0f);  // 1000 is the default of easeType 0
  EXPECT_EQ(show->keys[0][1].time, 45);
  EXPECT_EQ(show->keys[0][1].mark[1], 3);
  EXPECT_EQ(PictureStart(*show, 1), 120);
  EXPECT_EQ(show->keys[1][0].dissolve, 15.0f);
  EXPECT_EQ(show->keys[1][1].tiltV, -4.0f);
  EXPECT_EQ(show->keys[1][1].ease, 3001.0f);
  EXPECT_EQ(show->keys[1][1].time, 60);
  EXPECT_EQ(FixedText(show->sound.path), "sound.wav");
  EXPECT_EQ(show->borderColor, 0x00FF8040);
  EXPECT_EQ(show->borderSize, 10);
  EXPECT_EQ(show->preBlur, 1);
  EXPECT_TRUE(show->videoColors);
  EXPECT_EQ(show->contrastBrightness, 60 * 256 + 70);

  // Written again in our own order and read back, the tables are identical.
  std::vector<uint8_t> again = SerializeShow(*show);
  // The fixture has no format block, while a show with pictures is always written with one, hence
  // the 16 extra bytes.
  EXPECT_EQ(again.size(), bytes.size() + kShowFormatBlockBytes);  // a file of format 110
  auto reread = NewShow();
  ASSERT_EQ(ApplyImage(*reread, again), 2);
  for (int slot = 0; slot < 2; ++slot) {
    ASSERT_EQ(reread->keyCounts[slot], show->keyCounts[slot]);
    for (int k = 0; k < show->keyCounts[slot]; ++k)
      ExpectSameKey(reread->keys[slot][k], show->keys[slot][k]);
    EXPECT_EQ(0, std::memcmp(&reread->files[slot], &show->files[slot], sizeof(FileSpec)));
  }
}

TEST(ShowFile, DefaultEaseIsWrittenExplicitlyAndDroppedOnReading) {
  auto show = NewShow();
  show->easeType = 2 | 16;  // Slow-out, No Curves
  AddPicture(*show, kTinyPicture, 3, 0);
  show->keys[0][0].ease = 0;
  show->keys[0][1].ease = 3001;
  show->keys[0][2].ease = 2040;
  EXPECT_EQ(DefaultEaseCode(show->easeType), 3001);

  const std::vector<uint8_t> bytes = SerializeShow(*show);
  // The first key starts at 274 and keys are 56 bytes apart. The ease sits 32 bytes into each, so
  // the three codes are at 274 + 32, + 88 and + 144.
  const size_t keysAt = 8 + 266;
  EXPECT_EQ(F32At(bytes, keysAt + 32), 3001.0f);
  EXPECT_EQ(F32At(bytes, keysAt + 56 + 32), 3001.0f);
  EXPECT_EQ(F32At(bytes, keysAt + 112 + 32), 2040.0f);
  EXPECT_EQ(show->keys[0][0].ease, 0.0f);  // the show itself keeps its 0

  struct Case {
    int32_t readerEase;
    float want[3];
  };
  const Case cases[] = {
      {2 | 16, {0, 0, 2040}},   // same default: both 3001 keys follow it again
      {0, {3001, 3001, 2040}},  // another default: the codes stay explicit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readerEase);
    auto loaded = NewShow();
    // Must be set before the image is applied, since the codes are compared with the reader's
    // default at that moment.
    loaded->easeType = c.readerEase;
    ASSERT_EQ(ApplyImage(*loaded, bytes), 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(loaded->keys[0][k].ease, c.want[k]) << k;
  }
}

TEST(ParseShow, FormatNumberDecidesWhichTrailerFieldsAreRead) {
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 2, 0);
  show->borderColor = 0x123456;
  show->borderSize = 150;  // read back as 100
  show->preBlur = 1;
  show->videoColors = false;
  show->contrastBrightness = 0x3C46;
  const std::vector<uint8_t> written = SerializeShow(*show);

  // Expected values after reading. For format 90 the colour and the videoColors flag stay as the
  // reader had them, while border size, pre-blur and contrast/brightness go to their fallbacks.
  // Format 105 adds all of the trailer but the contrast/brightness word, and 110 adds that too.
  struct Case {
    float format;
    int32_t borderColor, borderSize, preBlur;
    bool videoColors;
    int32_t contrastBrightness;
  };
  const Case cases[] = {
      {90, 0x777777, 0, 0, true, 12850},  // no trailer: values of a file without one
      {105, 0x123456, 100, 1, false, 12850},
      {110, 0x123456, 100, 1, false, 0x3C46},
      {120, 0x123456, 100, 1, false, 0x3C46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<uint8_t> bytes = written;
    // Overwrites the format number in the first key and nothing else. The trailer and format block
    // stay in the image, so differences in the result come from the number alone.
    PutF32(bytes, 8 + 266 + 4, c.format);
    auto loaded = NewShow();
    loaded->borderColor = 0x777777;
    loaded->videoColors = true;
    ASSERT_EQ(ApplyImage(*loaded, bytes), 1);
    EXPECT_EQ(loaded->borderColor, c.borderColor);
    EXPECT_EQ(loaded->borderSize, c.borderSize);
    EXPECT_EQ(loaded->preBlur, c.preBlur);
    EXPECT_EQ(loaded->videoColors, c.videoColors);
    EXPECT_EQ(loaded->contrastBrightness, c.contrastBrightness);
  }

  // A negative contrast/brightness word is sign-extended, and a border
  // below 1 reads as none.
  std::vector<uint8_t> bytes = written;
  // Counted from the end: 4 bytes reserved word, 16 format block, 16 trailer. Within the trailer
  // the border size is at 4 and the contrast/brightness word at 14.
  const size_t trailer = bytes.size() - 20 - kShowFormatBlockBytes;
  PutI32(bytes, trailer + 4, -5);
  bytes[trailer + 14] = 0xff;
  bytes[trailer + 15] = 0xff;
  auto loaded = NewShow();
  ASSERT_EQ(ApplyImage(*loaded, bytes), 1);
  EXPECT_EQ(loaded->borderSize, 0);
  EXPECT_EQ(loaded->contrastBrightness, -1);
}

TEST(ShowFile, LargestShowRoundTripsThroughAFile) {
  auto show = NewShow();
  // Long enough that no key is trimmed: the last picture starts at 63000 and its last key is at
  // 630.
  show->length = 100000;
  for (int i = 0; i < kMaxPictures; ++i) AddPicture(*show, kTinyPicture, kMaxKeys, i * 1000);
  show->keys[63][5].mark[1] = 1;
  show->keys[17][0].dissolve = 30;
  CopyToFixed(show->sound.path, "/music/long.wav");
  show->borderSize = 20;
  show->contrastBrightness = 0x4030;

  TempFolder folder;
  const std::string path = folder.File("big.vrx");
  ASSERT_TRUE(SaveShowFile(*show, Spec(path)));
  // 64 * (266 + 64 * 56) = 246400 for the pictures, plus 8 header, 266 sound record and 20 for
  // trailer and reserved word = 246694, before the format block.
  EXPECT_EQ(fs::file_size(path), kLargestShowFile);
  // 64 pictures of 64 keys, a sound record and the show's format.
  EXPECT_EQ(kLargestShowFile, 246694u + kShowFormatBlockBytes);

  auto loaded = NewShow();
  // Loading trims keys against the length the reader already has, so it is set before the load and
  // matches the writer's.
  loaded->length = 100000;
  PictureCache cache;
  ASSERT_EQ(LoadShowFile(*loaded, cache, Spec(path)), LoadShowStatus::kLoaded);
  ASSERT_EQ(loaded->pictureCount, kMaxPictures);
  for (int slot = 0; slot < kMaxPictures; ++slot) {
    ASSERT_EQ(loaded->keyCounts[slot], kMaxKeys) << slot;
    for (int k = 0; k < kMaxKeys; ++k) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " key " << k);
      CameraKey want = show->keys[slot][k];
      // Writing stores the format number in this field of the very first key, so this is the one
      // key that does not simply hold what AddPicture gave it.
      if (slot == 0 && k == 0) want.spare = kShowFormatNumber;
      ExpectSameKey(loaded->keys[slot][k], want);
    }
  }
  EXPECT_EQ(FixedText(loaded->sound.path), "/music/long.wav");
  EXPECT_EQ(loaded->borderSize, 20);
  EXPECT_EQ(loaded->contrastBrightness, 0x4030);
  EXPECT_EQ(FixedText(loaded->showFile.path), path);
  EXPECT_FALSE(loaded->modified);
}

// With 64 pictures the trailer and the format are found from the end of the
// file, whatever follows the last picture: 20 bytes before the end in a
// file without the format, 36 with it.
TEST(ParseShow, TrailerOfAFullTableIsFoundFromTheEnd) {
  auto show = NewShow();
  for (int i = 0; i < kMaxPictures; ++i) AddPicture(*show, kTinyPicture, 2, i * 10);
  show->borderColor = 0xABCDEF;
  show->preBlur = 1;
  ApplyShowFormat(*show, {0.5f, 2500, 1});
  const std::vector<uint8_t> written = SerializeShow(*show);

  for (const bool withFormat : {true, false}) {
    SCOPED_TRACE(withFormat);
    std::vector<uint8_t> bytes = written;
    // Turns the image into one of format 110: the number is lowered and the 16 bytes of the block
    // are cut out, while the last 4 bytes, the reserved word, stay.
    if (!withFormat) {
      PutF32(bytes, 8 + 266 + 4, 110.0f);
      bytes.erase(bytes.end() - 20, bytes.end() - 4);
    }
    // Where the trailer begins. The 37 filler bytes go in just before it, so a reader that took
    // the trailer right after the last picture would read 0x5a5a5a5a as the border colour.
    const size_t afterPictures = bytes.size() - 20 - (withFormat ? kShowFormatBlockBytes : 0);
    bytes.insert(bytes.begin() + ptrdiff_t(afterPictures), 37, uint8_t(0x5a));
    // The header's size has to follow the insertion; otherwise the image would end too early for a
    // reader that relies on it.
    PutI32(bytes, 4, int32_t(bytes.size()));

    auto loaded = NewShow();
    ASSERT_EQ(ApplyImage(*loaded, bytes), kMaxPictures);
    EXPECT_EQ(loaded->borderColor, 0xABCDEF);
    EXPECT_EQ(loaded->preBlur, 1);
    // Without the block the format comes from the settings, which NewShow has just emptied, and
    // that must differ from the 0.5, 2500, 1 of the written show.
    EXPECT_EQ(ShowFormatOf(*loaded) == ShowFormatOf(*show), withFormat);
  }
}

// The same image in the other byte order: every number swapped, FileSpec
// bytes left as they stand.
std::vector<uint8_t> SwappedImage(const std::vector<uint8_t>& bytes) {
  // Expects an image in the machine's own order. Lengths and key counts are read from the
  // untouched input, never from the copy, where they may already be reversed.
  std::vector<uint8_t> out = bytes;
  auto swap = [&out](size_t at, size_t n) {
    std::reverse(out.begin() + ptrdiff_t(at), out.begin() + ptrdiff_t(at + n));
  };
  swap(0, 2);
  swap(2, 2);
  swap(4, 4);
  size_t pos = 8;
  // A further record needs more than 262 bytes. After the last picture of a show without sound
  // only trailer, block and reserved word remain, 36 bytes at most, so the loop ends there.
  while (pos + 262 < bytes.size()) {
    const int32_t keys = I32At(bytes, pos + 262);
    swap(pos + 262, 4);
    pos += 266;
    for (int k = 0; k < keys; ++k, pos += 56) {
      // A key is 13 numbers of 4 bytes followed by two marks of 2 bytes, 56 in all.
      for (size_t field = 0; field < 13; ++field) swap(pos + 4 * field, 4);
      swap(pos + 52, 2);
      swap(pos + 54, 2);
    }
    // A count of 0 means the sound record, which is the last one, so pos now stands at the
    // trailer.
    if (keys == 0) break;
  }
  for (size_t at : {0, 4, 8}) swap(pos + at, 4);
  swap(pos + 12, 2);
  swap(pos + 14, 2);
  // What is left is made of 4-byte words: the format block, if there is one, and the reserved
  // word.
  for (size_t at = pos + 16; at < bytes.size(); at += 4) swap(at, 4);
  return out;
}

// A show keeps its format in its file: files written now load back exactly,
// in either byte order, whatever the reader's settings say; files from
// before take the settings' format, as they always did.
TEST(ShowFile, KeepsTheShowsFormat) {
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 2, 0);
  AddPicture(*show, kTinyPicture, 3, 40);
  CopyToFixed(show->sound.path, "/music/track.wav");
  const ShowFormat formats[] = {
      {0.5625f, 2997, 0}, {16.0f / 9.0f, 2500, 1}, {0.6180339f, 3000, 1}, {1.0f, 2397, 0}};
  for (const ShowFormat& format : formats) {
    SCOPED_TRACE(format.aspect);
    ApplyShowFormat(*show, format);
    const std::vector<uint8_t> bytes = SerializeShow(*show);
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(swapped);
      auto loaded = NewShow();
      // Set after NewShow, which would wipe it. None of the formats above matches these settings,
      // so a reader that took its format from them would be noticed.
      SetSettingsText("[Tavisk]\r\nAspectMode=7500\r\nFrameRate=2997\r\nRenderFilter=0\r\n");
      ASSERT_EQ(ApplyImage(*loaded, swapped ? SwappedImage(bytes) : bytes), 2);
      EXPECT_EQ(ShowFormatOf(*loaded), format);
      // The setting is the aspect in ten-thousandths, rounded: 0.5625 gives 5625 and 16 / 9 gives
      // 17778.
      EXPECT_EQ(loaded->aspectMode, int32_t(double(format.aspect) * 10000 + 0.5));
      EXPECT_EQ(FixedText(loaded->sound.path), "/music/track.wav");
      ExpectSameKey(loaded->keys[1][2], show->keys[1][2]);
    }
  }

  // A file of format 110 has no format: the settings give it, as before.
  std::vector<uint8_t> old = SerializeShow(*show);
  PutF32(old, 8 + 266 + 4, 110.0f);
  old.erase(old.end() - 20, old.end() - 4);
  PutI32(old, 4, int32_t(old.size()));
  auto loaded = NewShow();
  SetSettingsText("[Tavisk]\r\nAspectMode=5625\r\nFrameRate=2500\r\nRenderFilter=1\r\n");
  // Starts the reader on a format unlike both the settings and the written show, so the result
  // below can only have come from the settings.
  ApplyShowFormat(*loaded, {1.0f, 3000, 0});
  for (const bool swapped : {false, true}) {
    ASSERT_EQ(ApplyImage(*loaded, swapped ? SwappedImage(old) : old), 2);
    EXPECT_EQ(ShowFormatOf(*loaded), (ShowFormat{0.5625f, 2500, 1}));
    EXPECT_EQ(loaded->aspectMode, 5625);
  }

  // A format the program cannot render makes the file no show.
  const std::vector<uint8_t> good = SerializeShow(*show);
  // The block lies just before the reserved word: aspect as a float at 0, frame rate as an integer
  // at 4, filter as an integer at 8. The pairs below hold an offset and a bad value, converted to
  // an integer except at offset 0.
  const size_t block = good.size() - 20;
  for (const auto& [at, value] : std::vector<std::pair<size_t, float>>{
           {0, 0.0f}, {0, -1.0f}, {0, NAN}, {0, 1000.0f}, {4, 0.0f}, {8, 3.0f}}) {
    std::vector<uint8_t> bad = good;
    if (at == 0)
      PutF32(bad, block, value);
    else
      PutI32(bad, block + at, int32_t(value));
    ShowFileContent content;
    EXPECT_FALSE(ParseShow(bad, content)) << at << " " << value;
  }
}

TEST(PlaceShowPictures, PicturesAreFramedAnewOnlyWhenTheyHaveASingleKey) {
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 1, 0);
  AddPicture(*show, kTinyPicture, 2, 50);
  // A position and rotation that must not come back, because framing anew replaces them, and a
  // dissolve that must.
  show->keys[0][0].x = 77;
  show->keys[0][0].rotation = 9;
  show->keys[0][0].dissolve = 4;
  const CameraKey twoKeyPicture = show->keys[1][0];
  const std::vector<uint8_t> bytes = SerializeShow(*show);

  auto loaded = NewShow();
  PictureCache cache;
  // The image is applied first, as the argument, and yields the number of pictures to place.
  // Placing relies on the keys and paths that step has put into the show.
  PlaceShowPictures(*loaded, cache, ApplyImage(*loaded, bytes));
  ASSERT_EQ(loaded->pictureCount, 2);
  EXPECT_FALSE(loaded->modified);
  // The whole 4 x 3 picture at aspect 0.75.
  EXPECT_EQ(loaded->keys[0][0].x, 2.0f);
  EXPECT_EQ(loaded->keys[0][0].y, 1.5f);
  EXPECT_EQ(loaded->keys[0][0].width, 4.0f);
  EXPECT_EQ(loaded->keys[0][0].rotation, 0.0f);
  // Framing anew changes the view only; the picture's dissolve is kept.
  EXPECT_EQ(loaded->keys[0][0].dissolve, 4.0f);
  EXPECT_EQ(loaded->keys[1][0].x, twoKeyPicture.x);
  EXPECT_EQ(loaded->keys[1][0].width, twoKeyPicture.width);
  EXPECT_EQ(PictureStart(*loaded, 1), 50);
}

TEST(PlaceShowPictures, KeepsPicturesUpToTheLastReadableOne) {
  struct Case {
    bool readable[3];
    int wantCount;
  };
  // A gap in the middle is kept, since a readable picture follows it; only the unreadable tail is
  // dropped. With nothing readable the show ends up empty.
  const Case cases[] = {
      {{true, false, true}, 3},
      {{true, true, false}, 2},
      {{false, false, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantCount);
    auto show = NewShow();
    for (int i = 0; i < 3; ++i)
      AddPicture(*show, c.readable[i] ? kTinyPicture : kShows + "/missing.bmp", 2, i * 100);
    const std::vector<uint8_t> bytes = SerializeShow(*show);
    auto loaded = NewShow();
    loaded->showPicError = true;
    MessageLog log;
    const int count = ApplyImage(*loaded, bytes);
    ASSERT_EQ(count, 3);
    EXPECT_TRUE(log.texts.empty()) << "applying reads no picture";
    PictureCache cache;
    PlaceShowPictures(*loaded, cache, count);
    EXPECT_EQ(loaded->pictureCount, c.wantCount);
    EXPECT_FALSE(log.texts.empty());
    // Dropped slots are empty again.
    for (int slot = c.wantCount; slot < 3; ++slot) {
      // An empty slot holds one key and no path; its key count is not 0.
      EXPECT_EQ(loaded->keyCounts[slot], 1);
      EXPECT_EQ(loaded->files[slot].path[0], 0);
    }
  }
}

TEST(LoadShowFile, TrimsKeysPastTheShowLength) {
  TempFolder folder;
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 2, 0);
  // Far past the reader's length of 100 set below. The key is not removed but pulled back to 100,
  // so the count stays 2.
  show->keys[0][1].time = 400;
  const std::string path = folder.File("long.vrx");
  ASSERT_TRUE(WriteShowFile(*show, path));

  auto loaded = NewShow();
  // The length is the reader's own and has to be in place before loading.
  loaded->length = 100;
  PictureCache cache;
  ASSERT_EQ(LoadShowFile(*loaded, cache, Spec(path)), LoadShowStatus::kLoaded);
  ASSERT_EQ(loaded->keyCounts[0], 2);
  EXPECT_EQ(loaded->keys[0][1].time, 100);
}

TEST(ParseShow, RejectsFilesThatBreakTheLimits) {
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 2, 0);
  AddPicture(*show, kTinyPicture, 1, 40);
  CopyToFixed(show->sound.path, "/music/a.wav");
  const std::vector<uint8_t> good = SerializeShow(*show);
  const size_t firstCount = 8 + 262;
  const size_t firstKeys = 8 + 266;

  using Edit = void (*)(std::vector<uint8_t>&);
  // Edit is a plain function pointer, so the lambdas cannot capture. They may still use firstCount
  // and firstKeys, because those are constants with constant initializers and are passed by value.
  struct Case {
    const char* what;
    Edit edit;
  };
  // The good image is 1010 bytes: 8, then 378 and 322 for the pictures, 266 for the sound and 36
  // at the end. A size of 686 leaves 300 bytes after the first picture, where the second needs
  // 322. A size of 996 leaves 22 bytes after the sound, where 36 are needed.
  const Case cases[] = {
      {"wrong magic", [](std::vector<uint8_t>& b) { b[0] = 0x35; }},
      {"shorter than a header", [](std::vector<uint8_t>& b) { b.resize(5); }},
      {"size beyond the bytes", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
      {"size below a header", [](std::vector<uint8_t>& b) { PutI32(b, 4, 3); }},
      {"negative size", [](std::vector<uint8_t>& b) { PutI32(b, 4, -600); }},
      {"65 keys", [](std::vector<uint8_t>& b) { PutI32(b, firstCount, 65); }},
      {"negative key count", [](std::vector<uint8_t>& b) { PutI32(b, firstCount, -1); }},
      {"keys past the size", [](std::vector<uint8_t>& b) { PutI32(b, firstCount, 40); }},
      {"record past the size",
       [](std::vector<uint8_t>& b) { PutI32(b, 4, int32_t(8 + 266 + 112 + 300)); }},
      {"trailer cut off", [](std::vector<uint8_t>& b) { PutI32(b, 4, int32_t(b.size() - 14)); }},
      {"not a number", [](std::vector<uint8_t>& b) { PutF32(b, firstKeys + 56, std::nanf("")); }},
      {"infinite start", [](std::vector<uint8_t>& b) { PutF32(b, firstKeys + 36, INFINITY); }},
      {"start out of range", [](std::vector<uint8_t>& b) { PutF32(b, firstKeys + 36, 3e9f); }},
      {"time out of range",
       [](std::vector<uint8_t>& b) { PutI32(b, firstKeys + 56 + 48, INT32_MIN); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    ShowFileContent content;
    // The output is marked beforehand to show that a failed parse leaves it exactly as it was,
    // even when the fault lies late in the image, after pictures have been read.
    content.showId = 77;
    content.pictures.resize(1);
    content.borderSize = 42;
    ASSERT_FALSE(ParseShow(bytes, content));
    EXPECT_EQ(content.showId, 77);
    EXPECT_EQ(content.pictures.size(), 1u);
    EXPECT_FALSE(content.hasSound);
    EXPECT_EQ(content.borderSize, 42);
  }
}

TEST(ParseShow, PathWithoutTerminatorIsCutInsideItsRecord) {
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 2, 0);
  std::vector<uint8_t> bytes = SerializeShow(*show);
  // Fills all 256 path bytes, which start 6 bytes into the record, and so overwrites the
  // terminator. The last byte must become the terminator on reading, leaving 255 characters.
  std::memset(bytes.data() + 8 + 6, 'a', 256);
  auto loaded = NewShow();
  ASSERT_EQ(ApplyImage(*loaded, bytes), 1);
  EXPECT_EQ(std::strlen(loaded->files[0].path), 255u);
}

TEST(LoadShowFile, FilesItCannotOpenOrReadChangeNothing) {
  TempFolder folder;
  const std::string junk = folder.File("junk.vrx");
  // The stream is a temporary and closes at the end of this statement, so the text is on disk
  // before the file is loaded.
  std::ofstream(junk) << "not a show at all";
  struct Case {
    std::string path;
    LoadShowStatus want;
  };
  const Case cases[] = {
      {folder.File("none.vrx"), LoadShowStatus::kCannotOpen},
      {junk, LoadShowStatus::kNotAShow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto show = NewShow();
    PictureCache cache;
    // Gives the show a picture and the cache a current image, so that any change made by the
    // failed load would show.
    cache.Place(*show, 0, Spec(kTinyPicture), 0);
    show->showFile = Spec("/shows/earlier.vrx");
    ASSERT_EQ(LoadShowFile(*show, cache, Spec(c.path)), c.want);
    EXPECT_EQ(show->pictureCount, 1);
    EXPECT_EQ(FixedText(show->showFile.path), "/shows/earlier.vrx");
    EXPECT_EQ(cache.Current().Width(), 4);  // still the tiny picture
  }
  EXPECT_EQ(std::string(kNotValidShowMessage), "Not a valid show file");
}

TEST(LoadShowFile, LeavesTheSettingsToTheCaller) {
  TempFolder folder;
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 2, 0);
  show->borderColor = 0x00AA00;
  show->preBlur = 1;
  const std::string path = folder.File("prep.vrx");
  ASSERT_TRUE(WriteShowFile(*show, path));

  auto loaded = NewShow();  // fresh settings text
  PictureCache cache;
  ASSERT_EQ(LoadShowFile(*loaded, cache, Spec(path)), LoadShowStatus::kLoaded);
  // The default of -1 coming back means the key is absent: loading has filled the show but not the
  // settings.
  EXPECT_EQ(GetIntSetting("MatteColor", -1), -1);
  EXPECT_EQ(GetIntSetting("PreBlur", -1), -1);
  StoreShowPrepSettings(*loaded);
  EXPECT_EQ(GetIntSetting("MatteColor", -1), 0x00AA00);
  EXPECT_EQ(GetIntSetting("PreBlur", -1), 1);
}

TEST(SaveShowFile, ReplacesTheTargetWholeAndKeepsItWhenWritingFails) {
  TempFolder folder;
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 3, 0);
  show->modified = true;

  const std::string path = folder.File("trip.vrx");
  // Longer than the new file, so leftover bytes would show in the size check. The unusual
  // permissions below must pass to the replacement.
  std::ofstream(path) << std::string(5000, 'x');
  chmod(path.c_str(), 0640);
  FileSpec chosen = Spec(path);
  chosen.vrefnum = 9991;
  chosen.parId = 12;
  ASSERT_TRUE(SaveShowFile(*show, chosen));
  EXPECT_EQ(fs::file_size(path), 28u + kShowFormatBlockBytes + 266u + 3u * 56u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(show->modified);
  // A successful save also remembers the folder, with its closing slash, and the two numbers of
  // the chosen FileSpec.
  EXPECT_EQ(GetTextSetting("InitialFolder", ""), folder.path + "/");
  EXPECT_EQ(GetIntSetting("InitialVrefnum", 0), 9991);
  EXPECT_EQ(GetIntSetting("InitialParID", 0), 12);

  // A target that cannot be replaced: the save fails, the target keeps what
  // it held, no temporary file stays behind, and the show still takes the
  // chosen name.
  const std::string blocked = folder.File("blocked.vrx");
  // A folder with something in it cannot be replaced by a file, which makes the save fail at the
  // target itself, whatever rights the test runs with.
  fs::create_directory(blocked);
  std::ofstream(blocked + "/inside") << "keep";
  EXPECT_FALSE(SaveShowFile(*show, Spec(blocked)));
  EXPECT_TRUE(fs::exists(blocked + "/inside"));
  EXPECT_EQ(FixedText(show->showFile.path), blocked);
  EXPECT_FALSE(SaveShowFile(*show, Spec(folder.File("no/such/folder.vrx"))));
  // Counts what is left in the folder; a temporary file from either failed save would raise the
  // number.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(folder.path)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // trip.vrx and blocked.vrx
}

TEST(QuickSaveShow, SavesToTheShowsFile) {
  TempFolder folder;
  auto show = NewShow();
  AddPicture(*show, kTinyPicture, 2, 0);
  // The show has no file name yet, so there is nowhere to save without asking.
  EXPECT_EQ(QuickSaveShow(*show), QuickSaveStatus::kNeedsDialog);

  const std::string path = folder.File("quick.vrx");
  show->showFile = Spec(path);
  ASSERT_EQ(QuickSaveShow(*show), QuickSaveStatus::kSaved);
  EXPECT_EQ(fs::file_size(path), 28u + kShowFormatBlockBytes + 266u + 2u * 56u);

  // The folder does not exist. Having a name, the show no longer needs the dialog, and the failure
  // is reported as one.
  show->showFile = Spec(folder.File("missing/quick.vrx"));
  EXPECT_EQ(QuickSaveShow(*show), QuickSaveStatus::kFailed);
}

}  // namespace
}  // namespace tavisk
