// File > New Show from Pictures: the pictures, the options dialog on the
// Stage, the making behind its progress box, and the show taken over, or
// left alone on Cancel or a failure.
#include "core/smart/new_show.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/program/commands.h"
#include "app/program/new_show_dialog.h"
#include "tests/gui_commands/app_fixture.h"

namespace tavisk::testing {
namespace {

// Reads a pixel of a window when its private message comes, so a test can
// look at a window while a modal loop runs.
class PixelProbe : public PlatformWindow {
 public:
  static constexpr EventKind kProbe = UserEvent(78);
  explicit PixelProbe(PlatformWindow& window) : window_(window) {
    EXPECT_TRUE(CreatePlatformWindow(nullptr, kStylePopup));
  }
  ~PixelProbe() override { DestroyPlatformWindow(); }
  void Queue(int x, int y) { InjectPost(*this, kProbe, x, y); }
  long HandleEvent(const PlatformEvent& event) override {
    if (event.kind == kProbe)
      pixels.push_back(WindowPixel(window_, int(event.param1), int(event.param2)));
    return 0;
  }
  std::vector<uint32_t> pixels;

 private:
  PlatformWindow& window_;
};

class NewShowTest : public AppTest {
 protected:
  DialogGeometry Options() {
    return DialogGeometry(
        stage(), 50, 50,
        std::vector<std::string>(std::begin(kNewShowOptionItems), std::end(kNewShowOptionItems)));
  }
};

// A music file chosen among the pictures is the sound track, by its ending.
TEST(MusicAmongPictures, KnownByItsEnding) {
  EXPECT_TRUE(IsMusicFile("/a/Song.MP3"));
  EXPECT_TRUE(IsMusicFile("/a/b.flac"));
  EXPECT_FALSE(IsMusicFile("/a/b.mp4"));
  EXPECT_FALSE(IsMusicFile("/a/b.jpg"));
  EXPECT_FALSE(IsMusicFile(".wav"));
  EXPECT_EQ(PicturesAndMusicFilter("All Graphics Files|*.bmp;*.jpg|BMP Files|*.bmp|"),
            "Pictures and Music|*.bmp;*.jpg;*.wav;*.mp3;*.m4a;*.aac;*.ogg;*.oga;*.opus;*.flac;"
            "*.aif;*.aiff;*.wma|All Graphics Files|*.bmp;*.jpg|BMP Files|*.bmp|");
}

TEST_F(NewShowTest, MakesTheShowAsTheLibraryDoesAndLoadsItUntitledAndModified) {
  EXPECT_EQ(MenuItemShownText(mainWindow(), kCmdNewShowFromPictures),
            "New Show from Pictures\u2026\tCtrl+N");
  LoadPictureFile(MakePicture("old.tga", 200, 150, 0x00FF00));
  CopyToFixed(show().showFile.path, TestOutputDir() + "/old.vrx");
  const std::vector<std::string> pictures = {MakePicture("new_a.tga", 640, 480, 0x0000FF),
                                             MakePicture("new_b.tga", 480, 640, 0xFF0000),
                                             MakePicture("new_c.tga", 1600, 400, 0x00FFFF)};

  AddScriptedAnswer(YesNoCancel(0));  // the old show is not saved
  AddScriptedAnswer(OpenFiles(pictures));
  InjectKey(stage(), kVkReturn);  // the options as they are
  // While the show is made, the Stage shows the progress box: its grey
  // face and the bar's black frame.
  PixelProbe probe(stage());
  const PlatformRect& box = kNewShowProgressBox;
  probe.Queue(box.left + 6, box.bottom - 6);
  probe.Queue(box.left + 12, box.top + 60);
  ASSERT_TRUE(HandleCommand(kCmdNewShowFromPictures));
  Pump();
  EXPECT_EQ(probe.pixels, (std::vector<uint32_t>{0xC0C0C0, 0x000000}));

  const auto saveQuestion = Asked(AnswerKind::kYesNoCancel);
  ASSERT_EQ(saveQuestion.size(), 1u);
  EXPECT_EQ(saveQuestion[0].caption, "New Show from Pictures");
  // The pictures' dialog offers every picture kind the program reads, and
  // first the pictures with music.
  EXPECT_EQ(Asked(AnswerKind::kOpenFile).back().caption,
            PicturesAndMusicFilter(PictureFilter(true)));
  EXPECT_TRUE(Asked(AnswerKind::kMessage).empty());

  // The library's show for the same pictures and the dialog's defaults.
  auto expected = std::make_unique<Show>();
  CreateShow(*expected);
  std::string error;
  ASSERT_EQ(MakeNewShow(pictures, NewShowOptions(), *expected, error), NewShowResult::kMade)
      << error;
  ASSERT_EQ(show().pictureCount, 3);
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(FixedText(show().files[slot].path), pictures[size_t(slot)]);
    ASSERT_EQ(show().keyCounts[slot], 2);
    for (int k = 0; k < 2; ++k) {
      const CameraKey& got = show().keys[slot][k];
      const CameraKey& want = expected->keys[slot][k];
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.time, want.time);
      EXPECT_EQ(got.start, want.start);
      EXPECT_EQ(got.dissolve, want.dissolve);
    }
  }
  // Untitled and modified: closing asks to save it.
  EXPECT_TRUE(show().modified);
  EXPECT_EQ(FixedText(show().showFile.path), "");
  EXPECT_EQ(mainWindow().Title(), ShowTitleFor("") + kUnsavedTitleMark);
  EXPECT_EQ(session().currentFrame, 0);
  // The Stage shows the first picture.
  EXPECT_EQ(pictures_->CurrentSlot(), 0);
  EXPECT_EQ(pictures_->Current().Width(), 640);
  AddScriptedAnswer(YesNoCancel(-1));
  ASSERT_TRUE(HandleCommand(kCmdExit));
  EXPECT_EQ(Asked(AnswerKind::kYesNoCancel).size(), 2u);
}

TEST_F(NewShowTest, CancelAnywhereOrAFailureLeavesTheShowAsItWas) {
  const std::string kept = MakePicture("kept.tga", 200, 150, 0x00FF00);
  const std::string picture = MakePicture("fresh.tga", 320, 240, 0x0000FF);
  const std::string cut = TestOutputDir() + "/cut.tga";
  std::ofstream(cut, std::ios::binary) << "not a targa";
  const DialogGeometry g = Options();
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string says;  // the message box's text, when one is shown
  };
  const Case cases[] = {
      {"no pictures chosen", [&] { AddScriptedAnswer(OpenFiles({})); }, ""},
      {"options cancelled",
       [&] {
         AddScriptedAnswer(OpenFiles({picture}));
         InjectKey(stage(), kVkEscape);
       },
       ""},
      {"shortest above longest, then cancelled",
       [&] {
         AddScriptedAnswer(OpenFiles({picture}));
         Click(stage(), {g.ValueX(), g.RowY(2)});
         InjectText(stage(), "20");
         Click(stage(), g.Ok());
         AddScriptedAnswer(MessageOk());
         InjectKey(stage(), kVkEscape);
       },
       "Shortest and longest seconds are numbers from 0.5 to 600, the shortest no more than the "
       "longest."},
      {"Esc in the progress box",
       [&] {
         AddScriptedAnswer(OpenFiles({picture, picture}));
         InjectKey(stage(), kVkReturn);
         InjectKey(stage(), kVkEscape);
       },
       ""},
      {"an unreadable picture",
       [&] {
         AddScriptedAnswer(OpenFiles({picture, cut}));
         InjectKey(stage(), kVkReturn);
         AddScriptedAnswer(MessageOk());
       },
       "The show could not be made: cannot read picture " + cut},
      {"sound file dialog cancelled",
       [&] {
         AddScriptedAnswer(OpenFiles({picture}));
         Click(stage(), {g.ValueX(), g.RowY(6)});
         InjectKey(stage(), kVkReturn);
         AddScriptedAnswer(OpenFiles({}));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetShow(show());
    LoadPictureFile(kept);
    show().modified = false;  // no offer to save
    const size_t messagesBefore = Asked(AnswerKind::kMessage).size();
    c.script();
    ASSERT_TRUE(HandleCommand(kCmdNewShowFromPictures));
    Pump();
    EXPECT_EQ(show().pictureCount, 1);
    EXPECT_EQ(FixedText(show().files[0].path), kept);
    EXPECT_FALSE(show().modified);
    const auto messages = Asked(AnswerKind::kMessage);
    if (c.says.empty()) {
      EXPECT_EQ(messages.size(), messagesBefore);
    } else {
      ASSERT_EQ(messages.size(), messagesBefore + 1);
      EXPECT_EQ(messages.back().text.rfind(c.says, 0), 0u) << messages.back().text;
    }
  }
  // The choices made in the dialog are kept for the next time: the sound
  // box ticked in the last case stays ticked.
  AddScriptedAnswer(OpenFiles({picture}));
  InjectKey(stage(), kVkReturn);
  AddScriptedAnswer(OpenFiles({}));
  ASSERT_TRUE(HandleCommand(kCmdNewShowFromPictures));
  Pump();
  EXPECT_EQ(Asked(AnswerKind::kOpenFile).back().caption, kSoundTrackFilter);
}

}  // namespace
}  // namespace tavisk::testing
