#include "core/pictures/picture_prep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_file.h"
#include "tests/pictures/picture_test_util.h"

namespace tavisk {
namespace {

using testing::MessageRecorder;
using testing::PixelAt;
using testing::Spec;
using testing::TempDir;
using testing::WriteBytes;

// A 24- or 32-bit buffer whose every channel byte is `value`.
void Fill(CDib& dib, uint8_t value) {
  for (int y = 0; y < dib.Height(); ++y) std::memset(dib.Row(y), value, size_t(dib.RowBytes()));
}

TEST(PictureBorder, UsesTheSinglePrecisionConstant) {
  struct Case {
    int borderSize, width, want;
  };
  const Case cases[] = {{10, 1000, 49}, {20, 1000, 99}, {100, 1000, 499},
                        {0, 1000, 0},   {10, 7, 0},     {50, 600, 149}};
  for (const Case& c : cases)
    EXPECT_EQ(PictureBorder(c.borderSize, c.width), c.want) << c.borderSize;
}

TEST(ContrastBrightnessFilter, MapsChannelsAndKeepsAlpha) {
  struct Case {
    int contrast, brightness, in, want;
  };
  const Case cases[] = {
      {100, 50, 100, 71}, {100, 50, 200, 255}, {50, 60, 128, 146},
      {0, 50, 200, 127},  {50, 0, 80, 0},      {50, 100, 200, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.contrast) + "/" + std::to_string(c.brightness));
    CDib dib;
    ASSERT_TRUE(dib.Create(3, 2, 32));
    Fill(dib, uint8_t(c.in));
    ContrastBrightnessFilter(dib, c.contrast, c.brightness);
    const uint8_t* p = dib.Row(1) + 4;
    EXPECT_EQ(p[0], c.want);
    EXPECT_EQ(p[1], c.want);
    EXPECT_EQ(p[2], c.want);
    EXPECT_EQ(p[3], c.in);
  }
}

TEST(VideoSafeFilter, RemapsEverythingWhenOneValueIsOutside) {
  CDib dib;
  ASSERT_TRUE(dib.Create(4, 3, 24));
  Fill(dib, 128);
  dib.Row(1)[0] = 0;
  dib.Row(1)[1] = 255;
  VideoSafeFilter(dib);  // 0 and 255 are outside 18..234
  EXPECT_EQ(dib.Row(1)[0], 15);
  EXPECT_EQ(dib.Row(1)[1], 234);
  EXPECT_EQ(dib.Row(0)[5], 125);

  // In range: untouched. One blue of 250 in the top row: all remapped.
  Fill(dib, 128);
  VideoSafeFilter(dib);
  EXPECT_EQ(dib.Row(0)[0], 128);
  dib.Row(2)[9] = 250;
  VideoSafeFilter(dib);
  EXPECT_EQ(dib.Row(0)[0], 125);
  EXPECT_EQ(dib.Row(2)[9], (86 * 250 + 1548) / 100);

  // Alpha is neither tested nor changed.
  CDib alpha;
  ASSERT_TRUE(alpha.Create(2, 2, 32));
  Fill(alpha, 100);
  alpha.Row(0)[3] = 255;
  VideoSafeFilter(alpha);
  EXPECT_EQ(alpha.Row(0)[0], 100);
  alpha.Row(0)[0] = 0;
  VideoSafeFilter(alpha);
  EXPECT_EQ(alpha.Row(0)[3], 255);
  EXPECT_EQ(alpha.Row(1)[3], 100);
  EXPECT_EQ(alpha.Row(1)[0], (86 * 100 + 1548) / 100);
}

TEST(PreBlurFilter, BlursInPlaceFromTheBottomLeft) {
  // 4 x 3 grey-ish picture, one channel worked by hand; the second centre
  // pixel sees the first one already blurred.
  CDib dib;
  ASSERT_TRUE(dib.Create(4, 3, 24));
  const int values[3][4] = {{0, 0, 0, 0}, {0, 160, 0, 0}, {0, 0, 0, 0}};  // [row from bottom][x]
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) dib.Row(y)[x * 3 + c] = uint8_t(values[y][x]);
  PreBlurFilter(dib);
  // Centre (1,1): 4 x 160 / 16 = 40. Centre (2,1): left neighbour now 40,
  // so 2 x 40 / 16 = 5.
  EXPECT_EQ(dib.Row(1)[3], 40);
  EXPECT_EQ(dib.Row(1)[6], 5);
  EXPECT_EQ(dib.Row(1)[0], 0);  // edges stay
  EXPECT_EQ(dib.Row(0)[3], 0);

  // Two pixels wide: nothing changes.
  CDib narrow;
  ASSERT_TRUE(narrow.Create(2, 5, 32));
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < 8; ++i) narrow.Row(y)[i] = uint8_t(y * 40 + i * 9);
  CDib before;
  ASSERT_TRUE(narrow.CopyTo(before));
  PreBlurFilter(narrow);
  EXPECT_EQ(std::memcmp(narrow.Bits(), before.Bits(), narrow.ImageBytes()), 0);
}

// A show on the heap with the "New Show" state and no messages in tests.
std::unique_ptr<Show> MakeShow() {
  auto show = std::make_unique<Show>();
  ResetShow(*show);
  show->borderColor = 0x0000FF;  // red
  show->videoColors = false;
  return show;
}

// Writes a 24- or 32-bit Targa of uniform colour (b, g, r[, a]) and
// returns its path.
std::string WritePicture(const std::string& dir, const std::string& name, int width, int height,
                         int bits, std::vector<uint8_t> pixel) {
  const std::string path = dir + "/" + name;
  WriteBytes(path, testing::MakeTarga(width, height, bits,
                                      [&](int, int, int c) { return pixel[size_t(c)]; }));
  return path;
}

bool SameBytes(const CDib& a, const CDib& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         a.BitsPerPixel() == b.BitsPerPixel() &&
         std::memcmp(a.Bits(), b.Bits(), a.ImageBytes()) == 0;
}

TEST(PictureCachePlace, BorderDepthAndFirstKey) {
  const std::string dir = TempDir("place");
  auto show = MakeShow();
  PictureCache cache;
  show->borderSize = 10;
  cache.Place(*show, 0, Spec(WritePicture(dir, "wide.tga", 1000, 600, 24, {10, 20, 30})), 77);
  EXPECT_EQ(cache.LastPlaced(), PlacedPicture::kRead);
  EXPECT_EQ(cache.Current().Width(), 1098);
  EXPECT_EQ(cache.Current().Height(), 698);
  EXPECT_EQ(cache.Current().BitsPerPixel(), 24);
  EXPECT_EQ(show->pictureCount, 1);
  EXPECT_EQ(cache.CurrentSlot(), 0);
  EXPECT_EQ(PictureStart(*show, 0), 0);  // slot 0 always starts at 0
  EXPECT_TRUE(show->modified);
  const testing::Rgba border = PixelAt(cache.Current(), 0, 0);
  EXPECT_EQ(border.r, 255);
  EXPECT_EQ(border.b, 0);
  const testing::Rgba inside = PixelAt(cache.Current(), 49, 49);
  EXPECT_EQ(inside.r, 30);
  EXPECT_EQ(inside.b, 10);
  EXPECT_FLOAT_EQ(show->keys[0][0].x, 549);
  EXPECT_FLOAT_EQ(show->keys[0][0].y, 349);
  EXPECT_FLOAT_EQ(show->keys[0][0].width, 1098);

  // Tall picture in slot 2: the frame holds its height.
  show->borderSize = 0;
  show->keys[2][0].rotation = 5;
  cache.Place(*show, 2, Spec(WritePicture(dir, "tall.tga", 600, 800, 24, {1, 2, 3})), 300);
  EXPECT_EQ(show->pictureCount, 3);
  EXPECT_EQ(PictureStart(*show, 2), 300);
  EXPECT_FLOAT_EQ(show->keys[2][0].x, 300);
  EXPECT_FLOAT_EQ(show->keys[2][0].y, 400);
  EXPECT_FLOAT_EQ(show->keys[2][0].width, float(800 / double(0.75f)));
  EXPECT_EQ(show->keys[2][0].rotation, 0);

  // Slot 70 is slot 63. A picture with two keys keeps its first key.
  show->keyCounts[63] = 2;
  show->keys[63][0].x = 5;
  cache.Place(*show, 70, Spec(dir + "/wide.tga"), 900);
  EXPECT_EQ(show->pictureCount, 64);
  EXPECT_EQ(cache.CurrentSlot(), 63);
  EXPECT_STREQ(show->files[63].path, (dir + "/wide.tga").c_str());
  EXPECT_EQ(show->keys[63][0].x, 5);
}

TEST(PictureCachePlace, AlphaIsKeptOnlyWhenAskedFor) {
  const std::string dir = TempDir("place-alpha");
  const std::string path = WritePicture(dir, "alpha.tga", 100, 50, 32, {10, 20, 30, 200});
  auto show = MakeShow();
  PictureCache cache;
  show->borderSize = 10;
  show->ignoreAlpha = false;
  cache.Place(*show, 0, Spec(path), 0);
  ASSERT_EQ(cache.Current().BitsPerPixel(), 32);
  EXPECT_EQ(PixelAt(cache.Current(), 1, 1).a, 0);      // border
  EXPECT_EQ(PixelAt(cache.Current(), 10, 10).a, 200);  // picture
  show->ignoreAlpha = true;
  cache.Place(*show, 0, Spec(path), 0);
  EXPECT_EQ(cache.Current().BitsPerPixel(), 24);
}

TEST(PictureCachePlace, FiltersFollowTheSettings) {
  const std::string dir = TempDir("place-filters");
  // 50 pixels wide: a border of 4 at 20 %.
  const std::string path = WritePicture(dir, "grey.tga", 50, 50, 24, {128, 128, 128});
  struct Case {
    const char* what;
    int32_t contrastBrightness;
    bool videoColors;
    int want;
  };
  const Case cases[] = {
      {"neutral", 50 | 50 << 8, false, 128},
      {"within 49..51 is skipped", 50 | 51 << 8, false, 128},
      {"brightness 60", 50 | 60 << 8, false, 146},
      // The picture alone is in range; the black border is not.
      {"video safe after the border", 50 | 50 << 8, true, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto show = MakeShow();
    PictureCache cache;
    show->borderSize = 20;
    show->borderColor = 0;
    show->contrastBrightness = c.contrastBrightness;
    show->videoColors = c.videoColors;
    cache.Place(*show, 0, Spec(path), 0);
    ASSERT_EQ(cache.Current().Width(), 58);
    EXPECT_EQ(PixelAt(cache.Current(), 25, 25).g, c.want);
  }
}

// Preparing a picture that is no longer needed takes its pixels instead of
// copying them where nothing changes size or depth; the result is the same
// either way, filters included.
TEST(PreparePicture, TakingThePictureGivesTheSameResultAsCopyingIt) {
  struct Case {
    const char* what;
    int depth;
    PrepSettings prep;
  };
  auto prep = [](int borderSize, int bitDepth, bool preBlur, int32_t contrastBrightness,
                 bool videoColors) {
    PrepSettings p;
    p.borderSize = borderSize;
    p.borderColor = 0x204060;
    p.bitDepth = bitDepth;
    p.preBlur = preBlur;
    p.contrastBrightness = contrastBrightness;
    p.videoColors = videoColors;
    return p;
  };
  const Case cases[] = {
      {"plain 24-bit", 24, prep(0, 32, false, 50 | 50 << 8, false)},
      {"32-bit kept", 32, prep(0, 32, false, 50 | 50 << 8, false)},
      {"32-bit to 24", 32, prep(0, 24, false, 50 | 50 << 8, false)},
      {"every filter", 24, prep(0, 32, true, 70 | 40 << 8, true)},
      {"with a border", 24, prep(20, 32, true, 50 | 60 << 8, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDib picture;
    ASSERT_TRUE(picture.Create(40, 30, c.depth));
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.RowBytes(); ++x) picture.Row(y)[x] = uint8_t(x * 7 + y * 13);
    CDib copied, taken;
    ASSERT_TRUE(PreparePicture(picture, copied, c.prep));
    ASSERT_TRUE(PreparePicture(std::move(picture), taken, c.prep));
    ASSERT_EQ(taken.Width(), copied.Width());
    ASSERT_EQ(taken.Height(), copied.Height());
    ASSERT_EQ(taken.BitsPerPixel(), copied.BitsPerPixel());
    EXPECT_TRUE(SameBytes(taken, copied));
  }
}

TEST(PictureCachePlace, UnreadablePictures) {
  const std::string dir = TempDir("place-bad");
  auto show = MakeShow();
  PictureCache cache;
  MessageRecorder messages;
  cache.Place(*show, 0, Spec("ab"), 0);  // too short: nothing at all
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_EQ(cache.LastPlaced(), PlacedPicture::kRead);
  EXPECT_FALSE(show->modified);

  // With messages on, the show and the cache stay as they were.
  cache.Place(*show, 1, Spec(dir + "/missing.tga"), 10);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].first,
            dir + "/missing.tga: Can't open graphics file (No such file or directory)");
  EXPECT_EQ(cache.LastPlaced(), PlacedPicture::kFailed);
  EXPECT_EQ(show->pictureCount, 0);
  EXPECT_EQ(show->files[1].path[0], 0);
  EXPECT_EQ(cache.CurrentSlot(), 0);
  EXPECT_EQ(cache.Current().Width(), 8);

  // Told not to show it, Place only returns what it would have shown.
  messages.messages.clear();
  const PlaceResult quiet = cache.Place(*show, 1, Spec(dir + "/missing.tga"), 10, false);
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_EQ(quiet.placed, PlacedPicture::kFailed);
  EXPECT_EQ(quiet.message,
            dir + "/missing.tga: Can't open graphics file (No such file or directory)");
  EXPECT_EQ(show->pictureCount, 0);

  show->showPicError = false;
  show->borderSize = 10;
  cache.Place(*show, 1, Spec(dir + "/missing.tga"), 10);
  EXPECT_EQ(cache.LastPlaced(), PlacedPicture::kPlaceholder);
  EXPECT_EQ(show->pictureCount, 2);
  EXPECT_EQ(cache.CurrentSlot(), 1);
  EXPECT_EQ(cache.Current().Width(), 160 + 2 * 7);
  EXPECT_EQ(cache.Current().Height(), 120 + 2 * 7);

  // The widest picture that can be read still fits with its border.
  show->showPicError = true;
  messages.messages.clear();
  cache.Place(*show, 0, Spec(WritePicture(dir, "huge.tga", kMaxPictureSide, 1, 24, {1, 1, 1})), 0);
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_EQ(cache.Current().Width(), kMaxPictureSide + 2 * 819);
  EXPECT_EQ(cache.CurrentSlot(), 0);
}

// Three pictures of different colours and sizes in slots 0..2.
struct ThreePictures {
  std::string dir;
  std::unique_ptr<Show> show;
};

ThreePictures MakeThreePictures(const char* name) {
  ThreePictures t{TempDir(name), MakeShow()};
  for (int slot = 0; slot < 3; ++slot) {
    const std::string path = WritePicture(t.dir, "p" + std::to_string(slot) + ".tga", 20 + slot, 10,
                                          24, {uint8_t(60 + slot), 70, 80});
    CopyToFixed(t.show->files[slot].path, path);
  }
  t.show->pictureCount = 3;
  t.show->borderSize = 20;
  return t;
}

TEST(PictureCacheEnsure, ReadsAheadAndTakesTheReadAheadPicture) {
  ThreePictures t = MakeThreePictures("ensure");
  Show& show = *t.show;
  PictureCache cache;
  cache.Ensure(show, 0);
  EXPECT_EQ(cache.CurrentSlot(), 0);
  EXPECT_EQ(cache.Current().Width(), 20 + 2 * 1);  // 20 x 0.1 is just under 2
  EXPECT_EQ(cache.NextSlot(), 1);

  // Once the read-ahead is done, picture 1 no longer needs its file.
  std::filesystem::remove(t.dir + "/p1.tga");
  cache.Ensure(show, 1);
  EXPECT_EQ(cache.CurrentSlot(), 1);
  EXPECT_EQ(cache.Current().Width(), 21 + 2 * 2);
  EXPECT_EQ(PixelAt(cache.Current(), 5, 5).b, 61);
  EXPECT_EQ(cache.NextSlot(), 2);

  // The last picture starts no read-ahead.
  cache.Ensure(show, 2);
  EXPECT_EQ(PixelAt(cache.Current(), 5, 5).b, 62);
  EXPECT_EQ(cache.NextSlot(), -1);

  // Back to 1 without its file and without read-ahead: the placeholder,
  // bordered, read on this thread, and picture 2 is not read again.
  cache.Ensure(show, 1, false);
  EXPECT_EQ(cache.Current().Width(), 160 + 2 * 15);
  EXPECT_EQ(cache.NextSlot(), -1);
}

TEST(PictureCacheEnsure, SameSlotReturnsAtOnce) {
  ThreePictures t = MakeThreePictures("ensure-same");
  Show& show = *t.show;
  PictureCache cache;
  cache.Ensure(show, 0, false);
  EXPECT_EQ(cache.NextSlot(), -1);
  cache.Current().SetRotationFlag(true);
  cache.Current().Row(0)[0] = 1;
  cache.Ensure(show, 0);
  EXPECT_TRUE(cache.Current().RotationFlag());
  EXPECT_EQ(cache.Current().Row(0)[0], 1);
  EXPECT_EQ(cache.NextSlot(), -1);
  // Slots outside 0..64 change nothing.
  for (int slot : {-1, 65}) {
    cache.Ensure(show, slot);
    EXPECT_EQ(cache.CurrentSlot(), 0);
    EXPECT_EQ(cache.Current().Row(0)[0], 1);
  }
  // Every picture the cache brings in takes the rotating resampler, turned
  // keys or not.
  cache.Current().SetRotationFlag(false);
  for (int slot : {1, 2}) {
    cache.Ensure(show, slot, false);
    EXPECT_TRUE(cache.Current().RotationFlag());
  }
}

TEST(PictureCacheEnsure, ReloadsWhenTheFileOrAPreparationValueChanged) {
  using Edit = void (*)(Show&);
  struct Case {
    const char* what;
    Edit edit;
    bool reloads;
  };
  const Case cases[] = {
      {"keys only", [](Show& s) { s.keys[0][0].x = s.keys[1][0].x = 3; }, false},
      {"border size", [](Show& s) { s.borderSize = 40; }, true},
      {"border colour", [](Show& s) { s.borderColor = 0x00FF00; }, true},
      {"pre-blur", [](Show& s) { s.preBlur = 1; }, true},
      {"contrast and brightness", [](Show& s) { s.contrastBrightness = 70 | 40 << 8; }, true},
      {"video colours", [](Show& s) { s.videoColors = true; }, true},
      {"depth", [](Show& s) { s.ignoreAlpha = !s.ignoreAlpha; }, true},
      {"file", [](Show& s) { s.files[0] = s.files[1] = s.files[2]; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreePictures t = MakeThreePictures("ensure-reload");
    Show& show = *t.show;

    // The current picture: a mark in its buffer survives only when nothing
    // that made it changed; a new reading uses the new values.
    PictureCache cache;
    PictureCache fresh;
    cache.Ensure(show, 0);  // reads picture 1 ahead with the old values
    cache.Current().Row(0)[0] = 77;
    c.edit(show);
    cache.Ensure(show, 0, false);
    EXPECT_EQ(cache.Current().Row(0)[0] == 77, !c.reloads);
    if (c.reloads) {
      fresh.Ensure(show, 0, false);
      EXPECT_TRUE(SameBytes(cache.Current(), fresh.Current()));
    }

    // The read-ahead picture is taken only when it still matches the show.
    cache.Ensure(show, 1, false);
    fresh.Ensure(show, 1, false);
    EXPECT_TRUE(SameBytes(cache.Current(), fresh.Current()));
  }
}

TEST(PictureCacheEnsure, AShowWithoutPicturesIsSeenThroughABlackPicture) {
  ThreePictures t = MakeThreePictures("ensure-empty");
  Show& show = *t.show;
  PictureCache cache;
  cache.Ensure(show, 1);
  show.pictureCount = 0;
  cache.Ensure(show, 1);
  EXPECT_EQ(cache.CurrentSlot(), 0);
  ASSERT_EQ(cache.Current().Width(), 8);
  ASSERT_EQ(cache.Current().Height(), 8);
  ASSERT_EQ(cache.Current().BitsPerPixel(), 24);
  const std::vector<uint8_t> black(cache.Current().ImageBytes(), 0);
  EXPECT_EQ(std::memcmp(cache.Current().Bits(), black.data(), black.size()), 0);

  // The black picture does not stand for picture 0 once the show has one.
  show.pictureCount = 3;
  cache.Ensure(show, 0);
  EXPECT_EQ(cache.Current().Width(), 20 + 2 * 1);
}

TEST(PictureCacheEnsure, PreparesLikePlacing) {
  // The quiet loader and its read-ahead apply the same filters as placing.
  ThreePictures t = MakeThreePictures("ensure-prep");
  Show& show = *t.show;
  show.preBlur = 1;
  show.contrastBrightness = 70 | 40 << 8;
  show.videoColors = true;
  PictureCache placing;
  placing.Place(show, 1, show.files[1], 0);

  PictureCache cache;
  cache.Ensure(show, 1, false);
  EXPECT_TRUE(SameBytes(cache.Current(), placing.Current()));
  cache.Ensure(show, 0);  // reads 1 ahead
  cache.Ensure(show, 1);
  EXPECT_TRUE(SameBytes(cache.Current(), placing.Current()));
}

TEST(PictureCacheEnsure, WidestPictureFitsWithItsBorder) {
  ThreePictures t = MakeThreePictures("ensure-large");
  Show& show = *t.show;
  show.borderSize = 10;
  CopyToFixed(show.files[1].path,
              WritePicture(t.dir, "wide.tga", kMaxPictureSide, 1, 24, {1, 2, 3}));
  PictureCache cache;
  cache.Ensure(show, 0, false);
  cache.Ensure(show, 1, false);
  ASSERT_TRUE(cache.Current().HasImage());
  EXPECT_EQ(cache.Current().Width(), kMaxPictureSide + 2 * 819);
}

}  // namespace
}  // namespace tavisk
