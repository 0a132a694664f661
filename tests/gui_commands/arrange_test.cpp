// The commands on a show's pictures as a whole: Add Pictures, the
// Timeline's picture drag, Picture Durations, the sound track and Fit Show
// to Music, Relink Missing Pictures; each one undo step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program/arrange_commands.h"
#include "app/program/show_arrange.h"
#include "tests/gui_commands/app_fixture.h"

namespace tavisk::testing {
namespace {

class ArrangeTest : public AppTest {
 protected:
  // Pictures through File > Add Pictures, the dialog answered.
  void AddPictureFiles(const std::vector<std::string>& paths) {
    AddScriptedAnswer(OpenFiles(paths));
    ASSERT_TRUE(HandleCommand(kCmdAddPictures));
    Pump();
  }
  std::vector<std::string> ThreePictures() {
    // Large enough that each has room to move in a 1080-line movie.
    return {MakePicture("arr_a.tga", 1600, 1200, 0x0000FF),
            MakePicture("arr_b.tga", 1200, 1600, 0x00FF00),
            MakePicture("arr_c.tga", 2400, 900, 0xFF0000)};
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < show().pictureCount; ++i)
      names.push_back(std::filesystem::path(FixedText(show().files[i].path)).filename());
    return names;
  }
  void Drag(PlatformWindow& window, PlatformPoint from, PlatformPoint to) {
    InjectMouse(window, EventKind::kLeftDown, from.x, from.y);
    InjectMouse(window, EventKind::kMouseMove, (from.x + to.x) / 2, to.y);
    InjectMouse(window, EventKind::kMouseMove, to.x, to.y);
    InjectMouse(window, EventKind::kLeftUp, to.x, to.y);
    Pump();
  }
};

TEST_F(ArrangeTest, AddPicturesGoAfterTheShowEachWithAMoveAsOneUndoStep) {
  EXPECT_EQ(MenuItemShownText(mainWindow(), kCmdAddPictures), "Add Pictures\u2026");
  LoadPictureFile(MakePicture("arr_first.tga", 320, 240, 0x808080));
  ASSERT_EQ(show().pictureCount, 1);
  const int end = ShowEnd(show());
  const std::vector<std::string> added = ThreePictures();
  AddPictureFiles({added[0], added[1]});
  ASSERT_EQ(show().pictureCount, 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"arr_first.tga", "arr_a.tga", "arr_b.tga"}));
  EXPECT_EQ(PictureStart(show(), 1), end);
  EXPECT_GT(PictureStart(show(), 2), PictureStart(show(), 1));
  EXPECT_GT(show().keys[1][0].dissolve, 0.0f);
  for (int slot : {1, 2}) {
    // A move, not one still key.
    ASSERT_EQ(show().keyCounts[slot], 2) << slot;
    const CameraKey& a = show().keys[slot][0];
    const CameraKey& b = show().keys[slot][1];
    EXPECT_GT(b.time, 0) << slot;
    EXPECT_TRUE(a.x != b.x || a.y != b.y || a.width != b.width) << slot;
  }
  EXPECT_TRUE(show().modified);
  EXPECT_EQ(mainWindow().Menu().ItemFlags(kCmdUndo) & kMenuGreyed, 0);

  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(show().pictureCount, 1);
  EXPECT_EQ(ShowEnd(show()), end);
  ASSERT_TRUE(HandleCommand(kCmdRedo));
  EXPECT_EQ(show().pictureCount, 3);

  // More than the show has room for is said, and nothing changes.
  std::vector<std::string> many(size_t(kMaxPictures), added[2]);
  AddScriptedAnswer(OpenFiles(many));
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdAddPictures));
  Pump();
  EXPECT_EQ(show().pictureCount, 3);
  ASSERT_EQ(Asked(AnswerKind::kMessage).size(), 1u);
  EXPECT_EQ(Asked(AnswerKind::kMessage)[0].text, "The show has room for 61 more pictures.");
}

TEST_F(ArrangeTest, DraggingAPictureByItsNameMovesItBeforeOrAfterAnother) {
  AddPictureFiles(ThreePictures());
  ASSERT_EQ(show().pictureCount, 3);
  timeline().timeScale = 120;  // half a pixel a frame: the whole show in view
  timeline().RecomputeExtent(show().length);
  timeline().Paint();
  const std::vector<int> spans = {PictureSpan(show(), 0), PictureSpan(show(), 1),
                                  PictureSpan(show(), 2)};
  const int firstStart = PictureStart(show(), 0);
  const auto label = [&](int slot) {
    return PlatformPoint{timeline().FrameToX(PictureStart(show(), slot)) + 24, 20};
  };
  const auto at = [&](int frame) { return PlatformPoint{timeline().FrameToX(frame), 20}; };
  ASSERT_EQ(timeline().PictureLabelHit(label(0).x, 20), 0);

  // Picture a dropped in the second half of c goes after it.
  Drag(timeline(), label(0), at(PictureStart(show(), 2) + spans[2] * 3 / 4));
  EXPECT_EQ(Names(), (std::vector<std::string>{"arr_b.tga", "arr_c.tga", "arr_a.tga"}));
  // Each keeps how long it plays; the show starts where it started.
  EXPECT_EQ(PictureStart(show(), 0), firstStart);
  EXPECT_EQ(PictureStart(show(), 1), firstStart + spans[1]);
  EXPECT_EQ(PictureStart(show(), 2), firstStart + spans[1] + spans[2]);
  EXPECT_TRUE(show().modified);

  // Picture a dropped in the first half of b goes before it.
  Drag(timeline(), label(2), at(PictureStart(show(), 0) + spans[1] / 4));
  EXPECT_EQ(Names(), (std::vector<std::string>{"arr_a.tga", "arr_b.tga", "arr_c.tga"}));

  // A press on the name without a drag only moves the playhead.
  InjectClick(timeline(), label(1).x, label(1).y);
  Pump();
  EXPECT_EQ(Names(), (std::vector<std::string>{"arr_a.tga", "arr_b.tga", "arr_c.tga"}));

  // Each drag is one undo step.
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(Names(), (std::vector<std::string>{"arr_b.tga", "arr_c.tga", "arr_a.tga"}));
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(Names(), (std::vector<std::string>{"arr_a.tga", "arr_b.tga", "arr_c.tga"}));
  // The windows still follow the show, and show the first picture again.
  const auto& observers = session().observers;
  EXPECT_NE(std::find(observers.begin(), observers.end(), &AppSessionObserver()), observers.end());
  SetCurrentFrame(session(), 1, true);
  EXPECT_EQ(ThePictures().Current().Width(), 1600);
}

TEST_F(ArrangeTest, PictureDurationsSetsTheCurrentOrEveryPicture) {
  AddPictureFiles(ThreePictures());
  ASSERT_EQ(show().pictureCount, 3);
  const std::vector<std::string> labels(std::begin(kDurationOptionItems),
                                        std::end(kDurationOptionItems));
  const DialogGeometry g(stage(), 50, 50, labels);
  const int fps = WholeFps(show().frameRate);
  const int dissolve = int(show().keys[2][0].dissolve);

  // The current picture (the second) plays 2 seconds; the others follow.
  SetCurrentFrame(session(), PictureStart(show(), 1) + 5, true);
  const int third = PictureSpan(show(), 2);
  Click(stage(), {g.ValueX(), g.RowY(0)});
  InjectText(stage(), "2");
  Click(stage(), g.Ok());
  ASSERT_TRUE(HandleCommand(kCmdPictureDurations));
  Pump();
  EXPECT_EQ(PictureSpan(show(), 1), int(std::lround(2 * show().frameRate / 100.0)));
  EXPECT_EQ(PictureStart(show(), 2), PictureStart(show(), 1) + PictureSpan(show(), 1));
  EXPECT_EQ(PictureSpan(show(), 2), third);
  // Its move still runs on through the next dissolve.
  EXPECT_GT(show().keys[1][1].time, PictureSpan(show(), 1));

  // Every picture plays 1 second: dissolves longer than that are cut.
  Click(stage(), {g.ValueX(), g.RowY(0)});
  InjectText(stage(), "1");
  Click(stage(), {g.ValueX(), g.RowY(2)});
  Click(stage(), g.Ok());
  ASSERT_TRUE(HandleCommand(kCmdPictureDurations));
  Pump();
  for (int slot = 0; slot < 3; ++slot) EXPECT_NEAR(PictureSpan(show(), slot), fps, 1) << slot;
  EXPECT_LE(show().keys[2][0].dissolve, float(std::max(dissolve, fps)));
  EXPECT_EQ(ShowEnd(show()), PictureStart(show(), 2) + PictureSpan(show(), 2));

  // Words instead of seconds are said, then Cancel changes nothing.
  const int end = ShowEnd(show());
  Click(stage(), {g.ValueX(), g.RowY(0)});
  InjectText(stage(), "long");
  Click(stage(), g.Ok());
  Click(stage(), g.Cancel());
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdPictureDurations));
  Pump();
  EXPECT_EQ(ShowEnd(show()), end);
  EXPECT_EQ(Asked(AnswerKind::kMessage).size(), 1u);

  // Two steps back: the durations as the pictures came.
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(PictureSpan(show(), 2), third);
  EXPECT_EQ(int(show().keys[2][0].dissolve), dissolve);
}

// Clicks `period` seconds apart, made by FFmpeg.
bool MakeClickTrack(const std::string& path, double period, double seconds) {
  char filter[256];
  std::snprintf(filter, sizeof filter,
                "aevalsrc='0.8*sin(2*PI*1500*t)*exp(-60*mod(t,%g))':s=44100:d=%g", period, seconds);
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i \"" + std::string(filter) +
                              "\" '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(ArrangeTest, ASoundTrackChangeIsUndoneAndTheShowFitsItsMusic) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string music = TestOutputDir() + "/clicks.wav";
  ASSERT_TRUE(MakeClickTrack(music, 0.5, 24));
  AddPictureFiles(ThreePictures());
  ASSERT_EQ(show().pictureCount, 3);
  const int end = ShowEnd(show());
  const double fps = show().frameRate / 100.0;

  // Loading the track offers the fit; No keeps the show's timing.
  AddScriptedAnswer(OpenFiles({music}));
  AddScriptedAnswer(YesNo(0));
  ASSERT_TRUE(HandleCommand(kCmdLoadSoundTrack));
  Pump();
  EXPECT_EQ(FixedText(show().sound.path), music);
  ASSERT_EQ(Asked(AnswerKind::kYesNo).size(), 1u);
  EXPECT_EQ(Asked(AnswerKind::kYesNo)[0].caption, kFitToMusicCaption);
  EXPECT_EQ(ShowEnd(show()), end);
  EXPECT_EQ(ShowLengthText(show()),
            "Length " + FormatTimecode(end, true, show().frameRate) + " (music " +
                FormatTimecode(int(std::lround(24 * fps)), true, show().frameRate) + ")");

  // Undo takes the track away again, Redo brings it back.
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(FixedText(show().sound.path), "");
  ASSERT_TRUE(HandleCommand(kCmdRedo));
  EXPECT_EQ(FixedText(show().sound.path), music);

  // Fit Show to Music: the show lasts as the track, the changes in order.
  ASSERT_TRUE(HandleCommand(kCmdFitToMusic));
  Pump();
  EXPECT_NEAR(ShowEnd(show()), 24 * fps, fps / 2);
  EXPECT_LT(PictureStart(show(), 1), PictureStart(show(), 2));
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(ShowEnd(show()), end);
  EXPECT_EQ(FixedText(show().sound.path), music);
}

TEST_F(ArrangeTest, RelinkFindsMissingPicturesByNameInTheChosenFolder) {
  const std::vector<std::string> pictures = ThreePictures();
  AddPictureFiles(pictures);
  ASSERT_EQ(show().pictureCount, 3);
  // a and b move to another folder; c stays; b's copy there is gone too.
  const std::filesystem::path moved = std::filesystem::path(TestOutputDir()) / "moved";
  std::filesystem::create_directories(moved);
  std::filesystem::rename(pictures[0], moved / "arr_a.tga");
  std::filesystem::remove(pictures[1]);

  AddScriptedAnswer(OpenFiles({(moved / "arr_a.tga").string()}));
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdRelinkPictures));
  Pump();
  EXPECT_EQ(FixedText(show().files[0].path), (moved / "arr_a.tga").string());
  EXPECT_EQ(FixedText(show().files[1].path), pictures[1]);
  EXPECT_EQ(FixedText(show().files[2].path), pictures[2]);
  ASSERT_EQ(Asked(AnswerKind::kMessage).size(), 1u);
  EXPECT_EQ(Asked(AnswerKind::kMessage)[0].text,
            "1 picture found in " + moved.string() + "/.\nStill missing:\narr_b.tga");

  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(FixedText(show().files[0].path), pictures[0]);
}

TEST_F(ArrangeTest, TheRotateHandleFollowsThePointerAroundTheFrameCentre) {
  LoadPictureFile(MakePicture("rotate.tga", 2000, 1500, 0x0000FF));
  stage().scale = 0.5f;
  stage().camera.x = 1000;
  stage().camera.y = 750;
  stage().camera.width = 800;
  stage().camera.rotation = 0;
  stage().Paint();
  for (const double turn : {30.0, -45.0}) {
    const StageFrameGeometry g = stage().Geometry();
    const double start = double(stage().camera.rotation);
    const PlatformPoint corner = g.corners[0];
    const PlatformPoint to = RotateAbout(g.cx, g.cy, corner.x - g.cx, corner.y - g.cy, turn);
    InjectMouse(stage(), EventKind::kLeftDown, corner.x, corner.y);
    InjectMouse(stage(), EventKind::kMouseMove, to.x, to.y, kMouseLeft);
    Pump();
    ASSERT_EQ(stage().DragMode(), kStageDragRotate);
    EXPECT_NEAR(double(stage().camera.rotation), start + turn, 0.5) << turn;
    InjectMouse(stage(), EventKind::kLeftUp, to.x, to.y);
    Pump();
  }
}

TEST_F(ArrangeTest, ZoomToFitEnlargesASmallPicture) {
  LoadPictureFile(MakePicture("small.tga", 100, 75, 0x0000FF));
  stage().scale = 0.5f;
  ASSERT_TRUE(HandleCommand(kCmdStageZoomFit));
  const PlatformRect client = stage().ClientRect();
  EXPECT_GT(stage().scale, 1.0f);
  EXPECT_LE(100 * stage().scale, client.Width());
  EXPECT_LE(75 * stage().scale, client.Height());
  // Zoom In never makes it smaller.
  const float fit = stage().scale;
  ASSERT_TRUE(HandleCommand(kCmdStageZoomIn));
  EXPECT_EQ(stage().scale, fit);
}

TEST_F(ArrangeTest, ABorderKeepsTheFramingOfEveryPictureAndUndoesAsOneStep) {
  LoadPictureFile(MakePicture("border.tga", 400, 300, 0x0000FF));
  CameraKey second = show().keys[0][0];
  second.x = 150;
  second.y = 100;
  second.width = 120;
  second.start = 0;
  second.time = 60;
  show().keys[0][1] = second;
  show().keyCounts[0] = 2;
  const CameraKey first = show().keys[0][0];
  const DialogGeometry g(stage(), 50, 50,
                         {"@CVideo Safe Color", "@CPre-Blur", "@SBorder Size %", "@LBorder Color",
                          "@SContrast", "@SBrightness", "@CIgnore Alpha Channel"});
  const int x = g.ValueX() + 20;
  const int percent = g.SliderValueAt(x);
  ASSERT_GT(percent, 0);
  Click(stage(), {x, g.RowY(2)});
  Click(stage(), g.Ok());
  ASSERT_TRUE(HandleCommand(kCmdPrepPicture));
  Pump();
  ASSERT_EQ(show().borderSize, percent);
  const int border = PictureBorder(percent, 400);
  ASSERT_GT(border, 0);
  SetCurrentFrame(session(), 0, true);
  EXPECT_EQ(ThePictures().Current().Width(), 400 + 2 * border);
  // The same part of the picture stays framed: every key moved with it.
  EXPECT_EQ(show().keys[0][0].x, first.x + border);
  EXPECT_EQ(show().keys[0][0].y, first.y + border);
  EXPECT_EQ(show().keys[0][1].x, 150.0f + border);
  EXPECT_EQ(show().keys[0][1].y, 100.0f + border);
  EXPECT_EQ(show().keys[0][1].width, 120.0f);

  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(show().borderSize, 0);
  EXPECT_EQ(show().keys[0][1].x, 150.0f);
  EXPECT_EQ(show().keys[0][0].x, first.x);
}

}  // namespace
}  // namespace tavisk::testing
