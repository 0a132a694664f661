/*
 * Checks how a show gets its defaults and preferences, what a reset clears, how frames map to
 * pictures and keys, and how frame counts turn into timecode and back. CreateShow takes
 * preferences from the process-wide settings text, so a test puts that text in place first and
 * then builds its show. From there the tests set fields directly and call free functions on the
 * show, which keeps each case independent of any window or file. The timecode tests need no show,
 * since the frame rate is passed in with each call.
 */
#include "core/show/show.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "core/show/camera_path.h"
#include "core/show/preferences.h"

namespace tavisk {
namespace {

// The settings text is replaced before CreateShow runs, as the new show takes its preferences from
// it; the other order would let an earlier test's keys through.
std::unique_ptr<Show> NewShow(const std::string& settings = "[Tavisk]\r\n") {
  SetSettingsText(settings);
  auto show = std::make_unique<Show>();
  CreateShow(*show);
  return show;
}

// A show with pictures starting at the given frames, each with one key.
std::unique_ptr<Show> ShowWithStarts(const std::vector<int>& starts) {
  // The count is set by hand and the starts are stored as given, with no sorting, so a case can
  // also begin after frame 0.
  auto show = NewShow();
  show->pictureCount = int(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) SetPictureStart(*show, int(i), starts[i]);
  return show;
}

TEST(CreateShow, DefaultsFromAnEmptyStore) {
  auto show = NewShow();
  EXPECT_EQ(show->length, 17980);
  EXPECT_EQ(show->frameRate, 2997);
  EXPECT_EQ(show->easeType, 0);
  EXPECT_EQ(show->aspectMode, 7500);
  // 7500 / 10000. Both 0.75 and the 0.5625 used further down are exact in binary, so comparing
  // floats for equality is sound here.
  EXPECT_EQ(show->aspect, 0.75f);
  EXPECT_TRUE(show->jpegAvailable);
  EXPECT_TRUE(show->videoColors);
  EXPECT_TRUE(show->showPicError);
  EXPECT_TRUE(show->autoAddKey);
  EXPECT_TRUE(show->ignoreAlpha);
  EXPECT_FALSE(show->fieldSwap);
  EXPECT_FALSE(show->multiProcess);
  EXPECT_EQ(show->bitsPerPixel, 32);
  EXPECT_EQ(show->contrastBrightness, 12850);
  // Packed fields are copied out before comparing (no misaligned references).
  EXPECT_EQ(int(show->altImageFolder.vrefnum), 9991);
  EXPECT_EQ(int(show->altImageFolder.parId), 9991);
  EXPECT_STREQ(show->altImageFolder.path, "");
}

TEST(CreateShow, ReadsPreferencesThenFixesLength) {
  struct Case {
    int frameRate, length, timeScale, picJump;
  };
  // Each length is about 600 seconds at its rate, for example 17980 / 29.97. The time scale is the
  // rate to the nearest whole frame and the picture jump three times that: 30 and 90, 25 and 75,
  // 24 and 72.
  const Case cases[] = {{2997, 17980, 30, 90}, {2500, 15000, 25, 75}, {2397, 14380, 24, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameRate);
    auto show = NewShow(
        "[Tavisk]\r\nAlwaysUseRotation=0\r\nFrameRate=" + std::to_string(c.frameRate) + "\r\n");
    EXPECT_EQ(show->length, c.length);
    EXPECT_EQ(DefaultTimeScale(show->frameRate), c.timeScale);
    EXPECT_EQ(DefaultPicJump(show->frameRate), c.picJump);
  }
}

TEST(ReadShowPreferences, EveryShowKey) {
  SetSettingsText(
      "[Tavisk]\r\nEaseType=19\r\nAspectMode=5625\r\nFieldSwap=1\r\nMultiProcess=1\r\n"
      "DraftRender=1\r\nFlopTopField=1\r\nFrameRate=2500\r\nBlurFrames=1\r\n"
      "AltImageFolder=/srv/pictures/\r\nPreBlur=1\r\nMatteColor=255\r\nVideoColors=0\r\n"
      "ShowPicError=0\r\nMultiProcOffset=-7\r\nAutoAddKey=0\r\nIgnoreAlpha=0\r\n"
      "AlwaysUseRotation=0\r\n");
  // CreateShow is left out, so the preferences are read on their own and no later step of it can
  // alter the result.
  auto show = std::make_unique<Show>();
  ReadShowPreferences(*show);
  EXPECT_EQ(show->easeType, 19);
  EXPECT_EQ(show->aspectMode, 5625);
  EXPECT_EQ(show->aspect, 0.5625f);
  EXPECT_TRUE(show->fieldSwap);
  EXPECT_TRUE(show->multiProcess);
  EXPECT_TRUE(show->draftRender);
  EXPECT_TRUE(show->flopTopField);
  EXPECT_EQ(show->frameRate, 2500);
  EXPECT_EQ(show->blurFrames, 1);
  EXPECT_STREQ(show->altImageFolder.path, "/srv/pictures/");
  EXPECT_EQ(show->preBlur, 1);
  // The key is named MatteColor, but its value is kept in borderColor.
  EXPECT_EQ(show->borderColor, 255);
  EXPECT_FALSE(show->videoColors);
  EXPECT_FALSE(show->showPicError);
  EXPECT_EQ(show->multiProcOffset, -7);
  EXPECT_FALSE(show->autoAddKey);
  EXPECT_FALSE(show->ignoreAlpha);
}

TEST(ResetShow, NewShowStateKeepsPreparation) {
  auto show = NewShow("[Tavisk]\r\nEaseType=2\r\n");
  // Changed after the preferences were read. A reset that read them again would bring back 0.75,
  // so the value surviving shows that it does not.
  show->aspect = 0.5625f;
  show->length = 1234;
  show->contrastBrightness = 999;
  show->preBlur = 1;
  show->pictureCount = 5;
  show->keyCounts[4] = 7;
  show->keys[4][3].x = 5;
  // The scratch slot sits in the same arrays as the pictures, yet its keys and count must outlive
  // the reset.
  show->keys[kScratchSlot][0].x = 77;
  show->keyCounts[kScratchSlot] = 3;
  std::strcpy(show->files[4].path, "/a.bmp");
  std::strcpy(show->sound.path, "/s.wav");
  std::strcpy(show->showFile.path, "/s.vrx");
  show->modified = true;
  show->borderSize = 10;
  show->showId = 9;

  ResetShow(*show);
  EXPECT_EQ(show->pictureCount, 0);
  // A cleared picture slot is not empty: it holds one key with default values, while the keys
  // after it are zero.
  EXPECT_EQ(show->keyCounts[4], 1);
  EXPECT_EQ(show->keys[4][3].x, 0);
  EXPECT_EQ(show->keys[4][0].x, 200);
  EXPECT_EQ(show->keys[4][0].y, 200);
  EXPECT_EQ(show->keys[4][0].width, 100);
  // This slot was never filled and lies past the picture count, so the default key has to reach
  // unused slots too.
  EXPECT_EQ(show->keys[63][0].x, 200);
  EXPECT_STREQ(show->files[4].path, "");
  EXPECT_STREQ(show->sound.path, "");
  EXPECT_STREQ(show->showFile.path, "");
  EXPECT_FALSE(show->modified);
  EXPECT_EQ(show->borderSize, 0);
  EXPECT_EQ(show->showId, 0);
  // Kept.
  EXPECT_EQ(show->aspect, 0.5625f);
  EXPECT_EQ(show->easeType, 2);
  EXPECT_EQ(show->length, 1234);
  EXPECT_EQ(show->contrastBrightness, 999);
  EXPECT_EQ(show->preBlur, 1);
  EXPECT_EQ(show->keys[kScratchSlot][0].x, 77);
  EXPECT_EQ(show->keyCounts[kScratchSlot], 3);
}

TEST(PictureAt, FindsThePicturePlaying) {
  struct Case {
    std::vector<int> starts;
    int frame, want;
  };
  // A picture plays from its start up to the frame before the next start: with 0, 300 and 600,
  // frame 299 gives 0 and frame 300 gives 1. A show without pictures also answers 0, so the result
  // alone does not prove that a picture exists.
  const Case cases[] = {
      {{}, 0, 0},
      {{}, 5000, 0},
      {{0}, 5000, 0},
      {{0, 300, 600}, 0, 0},
      {{0, 300, 600}, 299, 0},
      {{0, 300, 600}, 300, 1},
      {{0, 300, 600}, 599, 1},
      {{0, 300, 600}, 5000, 2},
      {{10, 300, 600}, 5, 2},  // before the first start: the last picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.starts.size() << " pictures, frame " << c.frame);
    auto show = ShowWithStarts(c.starts);
    EXPECT_EQ(PictureAt(*show, c.frame), c.want);
  }
}

TEST(PictureStart, TruncatesAndIgnoresBadSlots) {
  auto show = NewShow();
  // The fraction is cut toward zero, so -3.7 becomes -3 and not -4.
  show->keys[2][0].start = 12.9f;
  show->keys[3][0].start = -3.7f;
  show->keys[kScratchSlot][0].start = 50;
  EXPECT_EQ(PictureStart(*show, 2), 12);
  EXPECT_EQ(PictureStart(*show, 3), -3);
  // The scratch slot really holds 50, so the 0 shows that the slot was refused rather than read.
  EXPECT_EQ(PictureStart(*show, kScratchSlot), 0);
  EXPECT_EQ(PictureStart(*show, -1), 0);

  SetPictureStart(*show, 5, 321);
  EXPECT_EQ(show->keys[5][0].start, 321.0f);
  SetPictureStart(*show, kScratchSlot, 9);
  SetPictureStart(*show, -1, 9);
  EXPECT_EQ(show->keys[kScratchSlot][0].start, 50);

  // A damaged start from a file saturates instead of overflowing.
  show->keys[6][0].start = 1e30f;
  EXPECT_EQ(PictureStart(*show, 6), INT_MAX);
}

TEST(KeyAt, WithinThreeFramesOfAKey) {
  auto show = ShowWithStarts({0, 300});
  show->keyCounts[1] = 2;
  // Key times count from the start of their picture: 300 + 100 puts this key at frame 400, and
  // frames 397 to 403 find it. The result is the key's index within its picture, not a picture
  // number.
  show->keys[1][1].time = 100;
  struct Case {
    int frame, want;
  };
  // Frames before 300 belong to picture 0, whose only key sits at frame 0.
  const Case cases[] = {{396, -1}, {397, 1}, {400, 1}, {403, 1}, {404, -1},
                        {297, -1}, {300, 0}, {303, 0}, {304, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(KeyAt(*show, c.frame), c.want);
  }
  // Keys beyond the key count are not keys.
  show->keys[1][2].time = 200;
  EXPECT_EQ(KeyAt(*show, 500), -1);
}

TEST(ReadWriteKey, BoundsCountAndModified) {
  auto show = NewShow();
  CameraKey key;
  key.x = 1;
  key.time = 30;

  WriteKey(*show, 2, 0, key);
  EXPECT_EQ(show->keyCounts[2], 1);
  EXPECT_TRUE(show->modified);

  show->modified = false;
  // An index equal to the count appends a key, whereas index 0 above overwrote the existing one
  // and left the count at 1.
  WriteKey(*show, 2, 1, key);
  EXPECT_EQ(show->keyCounts[2], 2);
  WriteKey(*show, 2, 5, key);  // past the end: the count rises by one only
  EXPECT_EQ(show->keyCounts[2], 3);
  EXPECT_TRUE(show->modified);

  show->modified = false;
  // One index too high or too low for the slot and for the key in turn. A refused write must not
  // mark the show as modified either.
  for (auto [slot, index] : {std::pair{kScratchSlot, 0}, {-1, 0}, {2, 64}, {2, -1}}) {
    WriteKey(*show, slot, index, key);
  }
  EXPECT_FALSE(show->modified);
  EXPECT_EQ(show->keys[kScratchSlot][0].x, 0);

  CameraKey out;
  // A marker value: a refused read leaves the caller's key as it was instead of clearing it.
  out.x = 99;
  for (auto [slot, index] : {std::pair{kScratchSlot, 0}, {-1, 0}, {2, 64}, {2, -1}}) {
    ReadKey(*show, slot, index, out);
  }
  EXPECT_EQ(out.x, 99);
  // The count is 3, yet index 5 can be read back. Reading is bounded by the array and not by the
  // key count, so callers have to check the count themselves.
  ReadKey(*show, 2, 5, out);
  EXPECT_EQ(out.x, 1);
  EXPECT_EQ(out.time, 30);
}

TEST(FormatTimecode, LongShortAndNegative) {
  struct Case {
    int frames;
    bool shortForm;
    int32_t rate;
    const char* want;
  };
  // Minutes use the true rate cut to whole frames, 1798 at 29.97 and 1438 at 23.97, but seconds
  // are counted in 30 or 24 frames. So 1438 + 49 is one minute, two seconds of 24 and one frame. A
  // negative count is marked by a point before the frames.
  const Case cases[] = {
      {0, false, 2997, "00:00:00:00"},
      {1799, false, 2997, "00:01:00:01"},
      {1798, false, 2997, "00:01:00:00"},
      {30, true, 2997, "00:01:00"},
      {-35, true, 2997, "00:01.05"},
      {-35, false, 2997, "00:00:01.05"},
      {107892 + 65, false, 2997, "01:00:02:05"},
      // Hours wrap at 12 without taking the 12 hours off the rest.
      {12 * 107892 + 1, false, 2997, "00:00:16:25"},
      {1500, false, 2500, "00:01:00:00"},
      {1438 + 49, false, 2397, "00:01:02:01"},
      {INT_MIN, false, 2997, nullptr},
      {12345, false, 0, nullptr},  // a nonsense rate must not divide by zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " at " << c.rate);
    const std::string text = FormatTimecode(c.frames, c.shortForm, c.rate);
    // The width is fixed even for the cases without an expected text. INT_MIN is among them
    // because its positive counterpart does not fit an int.
    EXPECT_EQ(text.size(), c.shortForm ? 8u : 11u);
    if (c.want) {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST(ParseTimecode, PairsOfDigitsFromTheRight) {
  struct Case {
    const char* text;
    int base;
    int32_t rate;
    int want;
  };
  // Digits are grouped in pairs from the right, and any other character ends a group: "12345" is
  // 1, 23 and 45. A leading sign makes the value relative to the base, which is otherwise ignored.
  // Minutes here are 1800 frames at 29.97 while FormatTimecode uses 1798, so text does not survive
  // a round trip: "00:01:00:00" gives 1800, which formats as "00:01:00:02". The point of a
  // negative timecode is read as a plain separator.
  const Case cases[] = {
      {"00:01:00:00", 0, 2997, 1800},  // minutes are 60 whole seconds here
      {"00:01:00:01", 7, 2997, 1801},
      {"+10", 50, 2997, 60},
      {"-10", 50, 2997, 40},
      {"1:2", 0, 2997, 32},
      {"01:02:03:04", 0, 2997, 4 + 3 * 30 + 2 * 1800 + 108000},
      {"01:02:03:04", 0, 2500, 4 + 3 * 25 + 2 * 1500 + 90000},
      {"12345", 0, 2997, 45 + 23 * 30 + 1800},
      {"1:2:3:4:5", 0, 2997, 5 + 4 * 30 + 3 * 1800 + 2 * 108000},  // a fifth value is ignored
      {"00:00:01.05", 0, 2997, 35},
      {"x7y", 0, 2997, 7},
      // No digits at all: stay at the base, whatever the sign.
      {"", 50, 2997, 50},
      {"abc", 50, 2997, 50},
      {"+", 50, 2997, 50},
      {"-", 50, 2997, 50},
      {"+99:99:99:99", INT_MAX, 2997, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTimecode(c.text, c.base, c.rate), c.want);
  }
}

}  // namespace
}  // namespace tavisk
