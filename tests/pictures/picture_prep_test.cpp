#include "core/pictures/picture_prep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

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

TEST(PlacePicture, BorderDepthAndFirstKey) {
  const std::string dir = TempDir("place");
  auto show = MakeShow();
  show->borderSize = 10;
  PlacePicture(*show, 0, Spec(WritePicture(dir, "wide.tga", 1000, 600, 24, {10, 20, 30})), 77);
  EXPECT_EQ(show->pictureStatus, kLoadRead);
  EXPECT_EQ(show->currentImage.Width(), 1098);
  EXPECT_EQ(show->currentImage.Height(), 698);
  EXPECT_EQ(show->currentImage.BitsPerPixel(), 24);
  EXPECT_EQ(show->pictureCount, 1);
  EXPECT_EQ(show->currentImageSlot, 0);
  EXPECT_EQ(PictureStart(*show, 0), 0);  // slot 0 always starts at 0
  EXPECT_TRUE(show->modified);
  const testing::Rgba border = PixelAt(show->currentImage, 0, 0);
  EXPECT_EQ(border.r, 255);
  EXPECT_EQ(border.b, 0);
  const testing::Rgba inside = PixelAt(show->currentImage, 49, 49);
  EXPECT_EQ(inside.r, 30);
  EXPECT_EQ(inside.b, 10);
  EXPECT_FLOAT_EQ(show->keys[0][0].x, 549);
  EXPECT_FLOAT_EQ(show->keys[0][0].y, 349);
  EXPECT_FLOAT_EQ(show->keys[0][0].width, 1098);

  // Tall picture in slot 2 (above 63 would be 63): the frame holds its height.
  show->borderSize = 0;
  show->keys[2][0].rotation = 5;
  PlacePicture(*show, 2, Spec(WritePicture(dir, "tall.tga", 600, 800, 24, {1, 2, 3})), 300);
  EXPECT_EQ(show->pictureCount, 3);
  EXPECT_EQ(PictureStart(*show, 2), 300);
  EXPECT_FLOAT_EQ(show->keys[2][0].x, 300);
  EXPECT_FLOAT_EQ(show->keys[2][0].y, 400);
  EXPECT_FLOAT_EQ(show->keys[2][0].width, float(800 / double(0.75f)));
  EXPECT_EQ(show->keys[2][0].rotation, 0);

  // Slot 70 is slot 63. A picture with two keys keeps its first key.
  show->keyCounts[63] = 2;
  show->keys[63][0].x = 5;
  PlacePicture(*show, 70, Spec(dir + "/wide.tga"), 900);
  EXPECT_EQ(show->pictureCount, 64);
  EXPECT_EQ(show->currentImageSlot, 63);
  EXPECT_STREQ(show->files[63].path, (dir + "/wide.tga").c_str());
  EXPECT_EQ(show->keys[63][0].x, 5);
}

TEST(PlacePicture, AlphaIsKeptOnlyWhenAskedFor) {
  const std::string dir = TempDir("place-alpha");
  const std::string path = WritePicture(dir, "alpha.tga", 100, 50, 32, {10, 20, 30, 200});
  auto show = MakeShow();
  show->borderSize = 10;
  show->ignoreAlpha = false;
  PlacePicture(*show, 0, Spec(path), 0);
  ASSERT_EQ(show->currentImage.BitsPerPixel(), 32);
  EXPECT_EQ(PixelAt(show->currentImage, 1, 1).a, 0);      // border
  EXPECT_EQ(PixelAt(show->currentImage, 10, 10).a, 200);  // picture
  show->ignoreAlpha = true;
  PlacePicture(*show, 0, Spec(path), 0);
  EXPECT_EQ(show->currentImage.BitsPerPixel(), 24);
}

TEST(PlacePicture, FiltersFollowTheSettings) {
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
    show->borderSize = 20;
    show->borderColor = 0;
    show->contrastBrightness = c.contrastBrightness;
    show->videoColors = c.videoColors;
    PlacePicture(*show, 0, Spec(path), 0);
    ASSERT_EQ(show->currentImage.Width(), 58);
    EXPECT_EQ(PixelAt(show->currentImage, 25, 25).g, c.want);
  }
}

TEST(PlacePicture, UnreadablePictures) {
  const std::string dir = TempDir("place-bad");
  auto show = MakeShow();
  MessageRecorder messages;
  PlacePicture(*show, 0, Spec("ab"), 0);  // too short: nothing at all
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_EQ(show->pictureStatus, 1);
  EXPECT_FALSE(show->modified);

  PlacePicture(*show, 1, Spec(dir + "/missing.tga"), 10);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].first, "Can't open graphics file: missing.tga");
  EXPECT_EQ(show->pictureStatus, 0);
  EXPECT_EQ(show->pictureCount, 0);
  EXPECT_EQ(show->files[1].path[0], 0);

  show->showPicError = false;
  show->borderSize = 10;
  PlacePicture(*show, 1, Spec(dir + "/missing.tga"), 10);
  EXPECT_EQ(show->pictureStatus, 2);
  EXPECT_EQ(show->pictureCount, 2);
  EXPECT_EQ(show->currentImage.Width(), 160 + 2 * 7);
  EXPECT_EQ(show->currentImage.Height(), 120 + 2 * 7);

  // A picture that fits but not with its border: no image, a message.
  show->showPicError = true;
  messages.messages.clear();
  PlacePicture(*show, 0, Spec(WritePicture(dir, "huge.tga", 8000, 1, 24, {1, 1, 1})), 0);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].first, "Not Enough Memory to load Image");
  EXPECT_FALSE(show->currentImage.HasImage());
  EXPECT_EQ(show->currentImageSlot, 0);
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
  t.show->currentImageSlot = -1;
  t.show->borderSize = 20;
  t.show->alwaysUseRotation = false;
  return t;
}

TEST(EnsurePictureLoaded, ReadsAheadAndTakesTheReadAheadPicture) {
  ThreePictures t = MakeThreePictures("ensure");
  Show& show = *t.show;
  ASSERT_TRUE(EnsurePictureLoaded(show, 0));
  EXPECT_EQ(show.currentImageSlot, 0);
  EXPECT_EQ(show.currentImage.Width(), 20 + 2 * 1);  // 20 x 0.1 is just under 2
  EXPECT_EQ(show.nextImageSlot, 1);

  // Once the read-ahead is done, picture 1 no longer needs its file.
  WaitForReadAhead(show);
  std::filesystem::remove(t.dir + "/p1.tga");
  ASSERT_TRUE(EnsurePictureLoaded(show, 1));
  EXPECT_EQ(show.currentImage.Width(), 21 + 2 * 2);
  EXPECT_EQ(PixelAt(show.currentImage, 5, 5).b, 61);
  EXPECT_EQ(show.nextImageSlot, 2);

  // The last picture starts no read-ahead; the next image still holds it.
  ASSERT_TRUE(EnsurePictureLoaded(show, 2));
  EXPECT_EQ(PixelAt(show.currentImage, 5, 5).b, 62);
  EXPECT_EQ(show.nextImageSlot, 2);

  // Back to 1 without its file and without read-ahead: the placeholder,
  // bordered, read on this thread.
  ASSERT_TRUE(EnsurePictureLoaded(show, 1, true));
  EXPECT_EQ(show.currentImage.Width(), 160 + 2 * 15);
  EXPECT_EQ(show.nextImageSlot, 2);
  WaitForReadAhead(show);
}

TEST(EnsurePictureLoaded, SameSlotReturnsAtOnce) {
  ThreePictures t = MakeThreePictures("ensure-same");
  Show& show = *t.show;
  ASSERT_TRUE(EnsurePictureLoaded(show, 0, true));
  EXPECT_EQ(show.nextImageSlot, -1);
  show.currentImage.SetRotationFlag(true);
  show.currentImage.Row(0)[0] = 1;
  ASSERT_TRUE(EnsurePictureLoaded(show, 0));
  EXPECT_TRUE(show.currentImage.RotationFlag());
  EXPECT_EQ(show.currentImage.Row(0)[0], 1);
  EXPECT_EQ(show.nextImageSlot, -1);
  // A new picture decides the flag from its keys.
  show.keys[1][0].tiltV = 3;
  ASSERT_TRUE(EnsurePictureLoaded(show, 1, true));
  EXPECT_TRUE(show.currentImage.RotationFlag());
  ASSERT_TRUE(EnsurePictureLoaded(show, 2, true));
  EXPECT_FALSE(show.currentImage.RotationFlag());
  WaitForReadAhead(show);
}

TEST(EnsurePictureLoaded, PreparesLikePlacePicture) {
  // The quiet loader and its read-ahead apply the same filters as placing.
  ThreePictures t = MakeThreePictures("ensure-prep");
  Show& show = *t.show;
  show.preBlur = 1;
  show.contrastBrightness = 70 | 40 << 8;
  show.videoColors = true;
  PlacePicture(show, 1, show.files[1], 0);
  CDib placed;
  ASSERT_TRUE(show.currentImage.CopyTo(placed));

  show.currentImageSlot = -1;
  ASSERT_TRUE(EnsurePictureLoaded(show, 1, true));
  ASSERT_EQ(show.currentImage.ImageBytes(), placed.ImageBytes());
  EXPECT_EQ(std::memcmp(show.currentImage.Bits(), placed.Bits(), placed.ImageBytes()), 0);

  ASSERT_TRUE(EnsurePictureLoaded(show, 0));  // reads 1 ahead
  ASSERT_TRUE(EnsurePictureLoaded(show, 1));
  ASSERT_EQ(show.currentImage.ImageBytes(), placed.ImageBytes());
  EXPECT_EQ(std::memcmp(show.currentImage.Bits(), placed.Bits(), placed.ImageBytes()), 0);
  WaitForReadAhead(show);
}

TEST(EnsurePictureLoaded, TooLargeWithItsBorderLeavesNoImage) {
  ThreePictures t = MakeThreePictures("ensure-large");
  Show& show = *t.show;
  CopyToFixed(show.files[1].path, WritePicture(t.dir, "wide.tga", 8000, 1, 24, {1, 2, 3}));
  ASSERT_TRUE(EnsurePictureLoaded(show, 0, true));
  ASSERT_TRUE(EnsurePictureLoaded(show, 1, true));
  EXPECT_FALSE(show.currentImage.HasImage());
  WaitForReadAhead(show);
}

TEST(ShowPictureLoader, DrivesTheShowModel) {
  ThreePictures t = MakeThreePictures("loader");
  Show& show = *t.show;
  show.loader = &ShowPictureLoader();
  SetPictureStart(show, 1, 100);
  SetPictureStart(show, 2, 200);
  SetCurrentFrame(show, 150, false);
  EXPECT_EQ(show.currentImageSlot, 1);
  EXPECT_EQ(PixelAt(show.currentImage, 5, 5).b, 61);
  EXPECT_EQ(show.nextImageSlot, 2);
  SetCurrentFrame(show, 250, false);
  EXPECT_EQ(PixelAt(show.currentImage, 5, 5).b, 62);
  WaitForReadAhead(show);
}

}  // namespace
}  // namespace tavisk
