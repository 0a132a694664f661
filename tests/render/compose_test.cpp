#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_file.h"
#include "core/render/render.h"
#include "core/show/camera_path.h"
#include "core/util/text.h"
#include "tests/render/render_test_util.h"

namespace tavisk {
namespace {

using testing::FillRandom;
using testing::MakeTarget;
using testing::SameImage;
using testing::SameRow;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

CameraKey Key(int time, float x, float y, float width, float rotation = 0) {
  CameraKey key{};
  key.time = time;
  key.x = x;
  key.y = y;
  key.width = width;
  key.rotation = rotation;
  return key;
}

// Two 640 x 480 pictures: the first from frame 0 with keys at 0 and 50, the
// second from frame 100, dissolving in over 10 frames, keys at 0 and 50.
class ComposeFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    show_ = std::make_unique<Show>();
    Show& show = *show_;
    // The pictures are read from files; with neutral preparation values the
    // prepared pictures are the pictures themselves.
    show.videoColors = false;
    // ctest runs the tests of this fixture side by side: a file name of
    // their own for each process.
    const std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
    for (int slot = 0; slot < 2; ++slot) {
      FillRandom(pictures_[slot], 640, 480, 24, 101 * uint32_t(slot + 1));
      // A name of this process's own: ctest runs other cases of this
      // fixture at the same time, and rewriting a picture another process
      // is reading (mapped) would make that one fail.
      const std::string path =
          dir + "compose_" + std::to_string(getpid()) + "_" + std::to_string(slot) + ".tga";
      CopyToFixed(show.files[slot].path, path);
      ASSERT_TRUE(SavePictureFile(pictures_[slot], show.files[slot], true));
    }
    show.pictureCount = 2;
    show.aspect = 0.75f;
    show.easeType = 3;
    show.keyCounts[0] = 2;
    show.keys[0][0] = Key(0, 320, 240, 400, 0);
    show.keys[0][1] = Key(50, 200, 200, 300, 20);
    show.keyCounts[1] = 2;
    show.keys[1][0] = Key(0, 300, 250, 500, 0);
    show.keys[1][0].start = 100;
    show.keys[1][0].dissolve = 10;
    show.keys[1][1] = Key(50, 350, 230, 350, -10);
  }

  // What a frame of picture `slot` looks like with its last key at
  // `lastKeyTime`, rendered straight from the camera path.
  void Expected(int slot, int frame, bool secondField, int lastKeyTime, int quality, int rowCode,
                CDib& out) {
    Show& show = *show_;
    const int32_t saved = show.keys[slot][1].time;
    show.keys[slot][1].time = lastKeyTime;
    const Camera camera = EvaluateCamera(show, slot, frame, secondField);
    show.keys[slot][1].time = saved;
    RenderFromCamera(slot, camera, quality, rowCode, out);
  }

  void RenderFromCamera(int slot, const Camera& camera, int quality, int rowCode, CDib& out) {
    CDib& picture = pictures_[slot];
    picture.SetRotationFlag(true);
    if (!out.HasImage() || out.Width() != kWidth) MakeTarget(out, kWidth, kHeight);
    ASSERT_TRUE(RenderSplit(picture, &out, RegionForCamera(camera, show_->aspect, picture.Height()),
                            quality, rowCode, false, 0));
  }

  // The picture playing at the frame, or the outgoing one of a dissolve.
  bool Compose(int frame, int mode, CDib& out, bool keepOutgoing = true) {
    return ComposePart(frame, mode, out,
                       keepOutgoing ? FramePart::kOutgoing : FramePart::kIncoming);
  }
  bool ComposePart(int frame, int mode, CDib& out, FramePart part) {
    MakeTarget(out, kWidth, kHeight);
    RenderFormat format = format_;
    format.fieldsMode = mode;
    return ComposeFrame(*show_, format, cache_, {frame, kWidth, kHeight, part}, out);
  }

  void ExpectKeyTimesUnchanged() {
    EXPECT_EQ(show_->keys[0][1].time, 50);
    EXPECT_EQ(show_->keys[1][1].time, 50);
  }

  CDib pictures_[2];
  std::unique_ptr<Show> show_;
  RenderFormat format_;
  PictureCache cache_;
};

TEST_F(ComposeFrameTest, RejectsBadSizesAndLeavesTargetAlone) {
  CDib target;
  MakeTarget(target, kWidth, kHeight);
  const int sizes[][2] = {{0, 120}, {kMaxDibSide + 1, 120}, {160, 0}, {160, kMaxDibSide + 1}};
  for (const auto& size : sizes) {
    EXPECT_FALSE(ComposeFrame(*show_, format_, cache_, {10, size[0], size[1]}, target));
  }
  for (size_t i = 0; i < target.ImageBytes(); ++i) ASSERT_EQ(target.Bits()[i], 0xA5);
  EXPECT_EQ(cache_.Current().Width(), 8);  // no picture was read
}

TEST_F(ComposeFrameTest, DissolveKeepsOutgoingPictureMoving) {
  CDib actual, expected;
  for (int frame = 100; frame <= 109; ++frame) {
    SCOPED_TRACE(frame);
    // The outgoing picture, its path stretched as if its last key were 10
    // frames later.
    ASSERT_TRUE(Compose(frame, 0, actual, true));
    EXPECT_EQ(cache_.CurrentSlot(), 0);
    Expected(0, frame, false, 60, 100, 0, expected);
    EXPECT_TRUE(SameImage(actual, expected));
    ExpectKeyTimesUnchanged();
    // The incoming picture, which the whole frame cross-fades in.
    ASSERT_TRUE(Compose(frame, 0, actual, false));
    EXPECT_EQ(cache_.CurrentSlot(), 1);
    Expected(1, frame, false, 50, 100, 0, expected);
    EXPECT_TRUE(SameImage(actual, expected));
    ExpectKeyTimesUnchanged();
  }
  ASSERT_TRUE(Compose(110, 0, actual, true));
  EXPECT_EQ(cache_.CurrentSlot(), 1);
  // Before the dissolve the first picture already runs on towards the next.
  ASSERT_TRUE(Compose(45, 0, actual, true));
  Expected(0, 45, false, 60, 100, 0, expected);
  EXPECT_TRUE(SameImage(actual, expected));
  ExpectKeyTimesUnchanged();
}

// Every output shows the same dissolve: the outgoing and the incoming
// picture cross-faded along a half cosine, over the dissolve's frames only.
TEST_F(ComposeFrameTest, WholeFrameCrossFadesTheDissolve) {
  for (int frame : {99, 100, 104, 109, 110}) {
    SCOPED_TRACE(frame);
    CDib whole, outgoing, incoming;
    ASSERT_TRUE(ComposePart(frame, 0, whole, FramePart::kWhole));
    ASSERT_TRUE(ComposePart(frame, 0, outgoing, FramePart::kOutgoing));
    ASSERT_TRUE(ComposePart(frame, 0, incoming, FramePart::kIncoming));
    if (frame >= 100 && frame < 110) {
      outgoing.CrossFade(incoming, 1.0 - double(frame - 100) / 10.0);
      EXPECT_FALSE(SameImage(whole, incoming));
    }
    EXPECT_TRUE(SameImage(whole, outgoing));
  }
}

// The render follows its format alone: the render preferences the show was
// created with do not reach it.
TEST_F(ComposeFrameTest, ShowsOwnPreferencesDoNotReachTheRender) {
  CDib plain, again;
  ASSERT_TRUE(Compose(30, 0, plain));
  show_->draftRender = true;
  show_->blurFrames = 1;
  show_->fieldSwap = true;
  show_->flopTopField = true;
  show_->multiProcess = true;
  ASSERT_TRUE(Compose(30, 0, again));
  EXPECT_TRUE(SameImage(again, plain));
  // The same values in the format do change it.
  format_.draft = true;
  ASSERT_TRUE(Compose(30, 0, again));
  EXPECT_FALSE(SameImage(again, plain));
}

TEST_F(ComposeFrameTest, LastPictureReachesItsLastKey) {
  // The last picture is not stretched by its own dissolve: at its last key
  // time the frame shows exactly that key.
  CDib actual, expected;
  ASSERT_TRUE(Compose(150, 0, actual));
  RenderFromCamera(1, Key(0, 350, 230, 350, -10), 100, 0, expected);
  EXPECT_TRUE(SameImage(actual, expected));
  ExpectKeyTimesUnchanged();
}

TEST_F(ComposeFrameTest, FieldModesTakeTheirFieldTimes) {
  // Mode 3 renders even rows at one field time and odd rows at the other;
  // fieldSwap exchanges the times.
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    format_.fieldSwap = swap;
    CDib fields, first, second;
    ASSERT_TRUE(Compose(20, 3, fields));
    Expected(0, 20, swap, 60, 100, 10, first);
    Expected(0, 20, !swap, 60, 100, 11, second);
    for (int y = 0; y < kHeight; ++y) {
      ASSERT_TRUE(SameRow(fields, y % 2 == 0 ? first : second, y)) << "row " << y;
    }
    EXPECT_FALSE(SameRow(first, second, 0));
    // Modes 0 and 2 render whole frames at the two field times.
    CDib whole;
    ASSERT_TRUE(Compose(20, 0, whole));
    for (int y = 0; y < kHeight; y += 2) ASSERT_TRUE(SameRow(whole, fields, y)) << y;
    ASSERT_TRUE(Compose(20, 2, whole));
    for (int y = 1; y < kHeight; y += 2) ASSERT_TRUE(SameRow(whole, fields, y)) << y;
  }
}

TEST_F(ComposeFrameTest, FlopTopFieldShiftsOnlyBlurPartnerModes) {
  struct Case {
    int mode;
    bool secondField;
    bool shifted;
  };
  const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, true}, {3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CDib off, on, expected;
    format_.flopTopField = false;
    ASSERT_TRUE(Compose(20, c.mode, off));
    format_.flopTopField = true;
    ASSERT_TRUE(Compose(20, c.mode, on));
    EXPECT_EQ(SameImage(off, on), !c.shifted);
    if (c.mode != 3) {
      Expected(0, 20, c.secondField, 60, 100, c.shifted ? 1 : 0, expected);
      EXPECT_TRUE(SameImage(on, expected));
    }
  }
}

TEST_F(ComposeFrameTest, MotionBlurMixesHalfAFrameEarlier) {
  struct Case {
    int frame, mode;
    int partnerFrame, partnerMode;
  };
  const Case cases[] = {{0, 0, 0, 2},   {-3, 0, 0, 2},  {30, 0, 29, 2},
                        {30, 1, 29, 2}, {30, 2, 30, 1}, {30, 3, 30, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " mode " << c.mode);
    format_.blurFrames = 0;
    CDib main, partner, blurred;
    ASSERT_TRUE(Compose(c.frame, c.mode, main));
    ASSERT_TRUE(Compose(c.partnerFrame, c.partnerMode, partner));
    main.CrossFade(partner, 0.5);
    format_.blurFrames = 1;
    ASSERT_TRUE(Compose(c.frame, c.mode, blurred));
    EXPECT_TRUE(SameImage(blurred, main));
    EXPECT_EQ(format_.blurFrames, 1);
    ExpectKeyTimesUnchanged();
  }
}

TEST_F(ComposeFrameTest, DraftRenderUsesNearestNeighbour) {
  format_.draft = true;
  CDib actual, draft, smooth;
  ASSERT_TRUE(Compose(20, 0, actual));
  Expected(0, 20, false, 60, 0, 0, draft);
  Expected(0, 20, false, 60, 100, 0, smooth);
  EXPECT_TRUE(SameImage(actual, draft));
  EXPECT_FALSE(SameImage(actual, smooth));
}

bool TestPlaceholder(CDib& picture) {
  if (!picture.Create(16, 12, 24)) return false;
  for (size_t i = 0; i < picture.ImageBytes(); ++i) picture.Bits()[i] = uint8_t(i * 7);
  return true;
}

TEST_F(ComposeFrameTest, PlaceholderFillsFrameWhenPictureErrorsAreQuiet) {
  SetPlaceholderFunction(TestPlaceholder);
  show_->showPicError = false;  // the cache puts the placeholder in quietly
  format_.placeholderFrame = true;
  // The last picture placed could not be read: its placeholder stands in.
  const FileSpec second = show_->files[1];
  FileSpec missing{};
  CopyToFixed(missing.path,
              ::testing::TempDir() + std::to_string(getpid()) + "_compose_missing.tga");
  cache_.Place(*show_, 1, missing, 100);
  ASSERT_EQ(cache_.LastPlaced(), PlacedPicture::kPlaceholder);
  show_->files[1] = second;
  CDib actual, expected, placeholder;
  ASSERT_TRUE(Compose(20, 0, actual));
  ASSERT_TRUE(TestPlaceholder(placeholder));
  MakeTarget(expected, kWidth, kHeight);
  ASSERT_TRUE(placeholder.ConvertInto(expected, 0, 0));
  EXPECT_TRUE(SameImage(actual, expected));
  EXPECT_EQ(cache_.CurrentSlot(), 1);  // nothing else was read
  // With picture errors shown, the frame goes through the camera as usual.
  format_.placeholderFrame = false;
  ASSERT_TRUE(Compose(20, 0, actual));
  EXPECT_FALSE(SameImage(actual, expected));
  EXPECT_EQ(cache_.CurrentSlot(), 0);
  // By default the frame shows the built-in placeholder picture.
  SetPlaceholderFunction(nullptr);
  format_.placeholderFrame = true;
  ASSERT_TRUE(Compose(20, 0, actual));
  ASSERT_TRUE(LoadPlaceholderPicture(placeholder));
  ASSERT_TRUE(placeholder.ConvertInto(expected, 0, 0));
  EXPECT_TRUE(SameImage(actual, expected));
}

}  // namespace
}  // namespace tavisk
