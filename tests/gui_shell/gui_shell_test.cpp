// The main window, the Stage and the Timeline driven through injected input
// on the offscreen platform: what the mouse and the keys do to the show, the
// menu states, and a few pixels of what is drawn.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program/app.h"
#include "app/program/main_window.h"
#include "app/program/stage.h"
#include "app/program/startup.h"
#include "app/program/timeline.h"
#include "core/pictures/picture_file.h"
#include "core/pictures/picture_prep.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"
#include "core/showfile/show_file.h"
#include "core/util/text.h"
#include "platform/platform.h"
#include "platform/test_support.h"

// Fontconfig keeps a few blocks of its configuration until exit; they are
// not ours, and the sanitizer build would otherwise report them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace tavisk {
namespace {

namespace fs = std::filesystem;
namespace tt = tavisk::testing;

fs::path WorkFolder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() / ("tavisk_gui_shell_" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

// A flat picture file of one colour (0x00BBGGRR).
std::string MakePicture(const std::string& name, int width, int height, uint32_t colour) {
  CDib dib;
  EXPECT_TRUE(dib.Create(width, height, 24));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x + 0] = uint8_t(colour >> 16);
      row[3 * x + 1] = uint8_t(colour >> 8);
      row[3 * x + 2] = uint8_t(colour);
    }
  }
  const std::string path = (WorkFolder() / name).string();
  FileSpec spec{};
  CopyToFixed(spec.path, path);
  EXPECT_TRUE(SavePictureFile(dib, spec, false));
  return path;
}

bool gQuitSeen = false;

// Delivers injected input one event at a time and dispatches everything
// that follows from it.
void Pump() {
  PlatformEvent event;
  for (int guard = 0; guard < 100000 && TakeEvent(event); ++guard) {
    if (event.kind == EventKind::kQuit) {
      gQuitSeen = true;
      continue;
    }
    DispatchEvent(event);
  }
}

class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TAVISK_CONFIG_DIR", (WorkFolder() / "config").c_str(), 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    static char name[] = "tavisk_gui_shell_tests";
    static char* argv[] = {name, nullptr};
    PlatformStart(1, argv, "Tavisk", kIconResource);
    SetSettingsText("[Tavisk]\r\n");
    session_ = new EditorSession;
    CreateSession(*session_);
    AddObserver(*session_, AppSessionObserver());
    App().session = session_;
    App().show = &session_->show;
    pictures_ = new PictureCache;
    App().pictures = pictures_;
    main_ = new MainWindow(*session_);
    ASSERT_TRUE(main_->Create());
    Pump();
  }
  void TearDown() override {
    main_->Destroy();
    delete main_;
    App().pictures = nullptr;
    delete pictures_;
    App().show = nullptr;
    App().session = nullptr;
    delete session_;
    PlatformEnd();
    std::error_code ignored;
    fs::remove_all(WorkFolder(), ignored);
  }

 private:
  EditorSession* session_ = nullptr;
  PictureCache* pictures_ = nullptr;
  MainWindow* main_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tt::ClearEventQueues();
    gQuitSeen = false;
    show().autoAddKey = true;
    show().easeType = 0;
    ResetShow(show());
    ResetSessionEdits(session());
    stage().scale = 0.5f;
    stage().showCameraPath = false;
    stage().centrePicture = false;
    timeline().timeScale = 30;
    timeline().RecomputeExtent(show().length);
    SetCurrentFrame(session(), 0, true);
    Pump();
  }

  static Show& show() { return TheShow(); }
  static EditorSession& session() { return TheSession(); }
  static MainWindow& main() { return *App().mainWindow; }
  static StageWindow& stage() { return *App().stage; }
  static TimelineWindow& timeline() { return *App().timeline; }

  // Three 400 x 300 pictures starting at frames 0, 90 and 180; picture 0
  // has a second key at frame 40.
  void LoadThreePictures() {
    const uint32_t colours[3] = {0x3050A0, 0x20A040, 0xA03020};
    for (int i = 0; i < 3; ++i) {
      const std::string path =
          MakePicture("pic" + std::to_string(i) + ".bmp", 400, 300, colours[i]);
      FileSpec file{};
      CopyToFixed(file.path, path);
      ThePictures().Place(show(), i, file, 90 * i);
    }
    ASSERT_EQ(show().pictureCount, 3);
    CameraKey key{};
    ReadKey(show(), 0, 0, key);
    key.time = 40;
    key.x = 150;
    WriteKey(show(), 0, 1, key);
    show().modified = false;
    SetCurrentFrame(session(), 0, true);
    Pump();
  }

  // A left drag on a window: press, the moves, release.
  static void Drag(PlatformWindow& window, std::vector<PlatformPoint> path, long flags = 0) {
    tt::InjectMouse(window, EventKind::kLeftDown, path.front().x, path.front().y, flags);
    for (size_t i = 1; i < path.size(); ++i) {
      tt::InjectMouse(window, EventKind::kMouseMove, path[i].x, path[i].y, flags | kMouseLeft);
    }
    tt::InjectMouse(window, EventKind::kLeftUp, path.back().x, path.back().y, flags);
    Pump();
  }

  static int TimelineX(int frame) { return frame * 60 / 30 + 4; }
};

// ---------------------------------------------------------------------------
// Rules without windows

TEST(ShellRules, TitleUsesTheShowNameUpToItsFirstDot) {
  EXPECT_EQ(ShowTitleFor(""), "Tavisk");
  EXPECT_EQ(ShowTitleFor("C:\\Shows\\Trip.final.vrx"), "Tavisk - Trip");
  EXPECT_EQ(ShowTitleFor("/home/me/shows/Trip.final.vrx"), "Tavisk - Trip");
  EXPECT_EQ(ShowTitleFor("/home/me/NoDot"), "Tavisk - NoDot");
}

TEST(ShellRules, CommandLineDropsOnlySurroundingQuotes) {
  EXPECT_EQ(ShowPathFromCommandLine("\"/tmp/a b.vrx\""), "/tmp/a b.vrx");
  EXPECT_EQ(ShowPathFromCommandLine("/tmp/plain.vrx"), "/tmp/plain.vrx");
  EXPECT_EQ(ShowPathFromCommandLine("\""), "\"");
  EXPECT_EQ(ShowPathFromCommandLine(""), "");
  char a0[] = "tavisk", a1[] = "/tmp/with", a2[] = "space.vrx";
  char* argv[] = {a0, a1, a2, nullptr};
  EXPECT_EQ(CommandLineText(3, argv), "/tmp/with space.vrx");
  EXPECT_EQ(CommandLineText(1, argv), "");
}

TEST(ShellRules, StatusLineListsTheActiveSettingsThenTheSoundName) {
  Show show;
  CreateShow(show);
  show.videoColors = false;
  EXPECT_EQ(StatusLineText(show), "");
  show.videoColors = true;
  CopyToFixed(show.sound.path, "C:\\Audio\\music.wav");
  EXPECT_EQ(StatusLineText(show), " / VS / Sound: music");
  show.draftRender = true;
  show.fieldSwap = true;
  show.blurFrames = 2;
  show.preBlur = 1;
  show.contrastBrightness = 50 | (52 << 8);
  EXPECT_EQ(
      StatusLineText(show),
      " / Draft Mode / Field order swapped / Motion Blur / Pre-Blur / Con / VS / Sound: music");
  show.contrastBrightness = 51 | (49 << 8);  // both inside 49..51: no " / Con"
  show.draftRender = show.fieldSwap = false;
  show.blurFrames = show.preBlur = 0;
  EXPECT_EQ(StatusLineText(show), " / VS / Sound: music");
}

TEST(ShellRules, TimelineScaleButtonsKeepWholeSecondsOrFives) {
  struct Case {
    int scale;
    bool enlarge;
    int rate;
    int expected;
  };
  const Case cases[] = {
      {30, true, 2997, 60},   // min(1920, 60) = 60 > 30: multiple of 30
      {30, false, 2997, 15},  // max(7, 15) = 15 <= 30: multiple of 5
      {10, false, 2500, 5},   // max(6, 5) = 6 -> 5
      {1920, true, 2997, 1920}, {45, true, 2997, 90},
      {7, false, 2997, 5},      {50, false, 2397, 24},  // max(6, 25) = 25 > 24 -> 24
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaledTimelineStep(c.scale, c.enlarge, c.rate), c.expected)
        << c.scale << (c.enlarge ? " enlarge" : " contract") << " at " << c.rate;
  }
}

TEST(ShellRules, FrameGeometryAndHitTest) {
  Camera camera{};
  camera.x = 300;
  camera.y = 200;
  camera.width = 200;
  // Scale 0.5, aspect 0.75: centre (150, 100), half sizes 50 and 37.
  StageFrameGeometry g = FrameGeometry(camera, 0.5f, 0.75f, 0, 0, 0, 0);
  EXPECT_EQ(g.cx, 150);
  EXPECT_EQ(g.cy, 100);
  EXPECT_EQ(g.halfWidth, 50);
  EXPECT_EQ(g.halfHeight, 37);
  // trunc(0.5 + d) rounds negative offsets toward the centre: -50 -> -49.
  EXPECT_EQ(g.corners[0].x, 101);
  EXPECT_EQ(g.corners[0].y, 64);
  EXPECT_EQ(g.corners[2].x, 200);
  EXPECT_EQ(g.corners[2].y, 137);

  // The move square uses the half height both ways; corners answer within
  // r / 6 = 8 pixels.
  EXPECT_EQ(HitTestFrame(g, 150 + 37, 100, false), kStageDragMove);
  EXPECT_EQ(HitTestFrame(g, 150 + 38, 100, false), kStageDragNone);
  EXPECT_EQ(HitTestFrame(g, 101 - 8, 64 - 8, false), kStageDragRotate);
  EXPECT_EQ(HitTestFrame(g, 101 - 9, 64, false), kStageDragNone);
  EXPECT_EQ(HitTestFrame(g, 101, 64, true), kStageDragTilt);
  EXPECT_EQ(HitTestFrame(g, 200, 63, true), kStageDragResize);
  EXPECT_EQ(HitTestFrame(g, 200 + 8, 137 + 8, false), kStageDragResize);

  // Scrolling and the picture origin shift the frame on screen.
  g = FrameGeometry(camera, 0.5f, 0.75f, 40, 10, 5, 0);
  EXPECT_EQ(g.cx, 115);
  EXPECT_EQ(g.cy, 90);

  // A tiny frame still has 4-pixel corner handles.
  camera.width = 20;
  g = FrameGeometry(camera, 0.5f, 0.75f, 0, 0, 0, 0);
  EXPECT_EQ(g.halfWidth, 5);
  EXPECT_EQ(HitTestFrame(g, g.corners[1].x + 4, g.corners[1].y - 4, false), kStageDragResize);
  EXPECT_EQ(HitTestFrame(g, g.corners[1].x + 5, g.corners[1].y - 5, false), kStageDragNone);

  // A quarter turn moves the top-left corner to the top right.
  camera.width = 200;
  camera.rotation = 90;
  g = FrameGeometry(camera, 0.5f, 0.75f, 0, 0, 0, 0);
  EXPECT_EQ(g.corners[0].x, 150 + 37);
  EXPECT_EQ(g.corners[0].y, 100 - 49);
}

// ---------------------------------------------------------------------------
// Main window

TEST_F(GuiTest, MenuHasEveryCommandWithItsInitialState) {
  MenuBar& menu = main().Menu();
  const int ids[] = {1010, 1011, 1019, 2005, 2004, 2003, 1013, 1014, 1036, 1018, 2001, 9004,
                     9005, 9001, 9000, 9002, 9003, 1023, 1022, 1024, 1001, 1000, 1008, 1002,
                     1003, 1004, 1005, 1006, 1041, 1042, 1043, 1044, 1045, 1020, 1025};
  for (const int id : ids) EXPECT_GE(menu.ItemFlags(id), 0) << id;
  EXPECT_EQ(menu.ItemText(2004), "Load Show\tCtrl+O");
  EXPECT_EQ(menu.ItemText(1011), "Load Picture and Jump\tCtrl+~");
  // Defaults: Auto-Add on, path off, first ease, curves on, centring off.
  EXPECT_EQ(menu.ItemFlags(1001) & kMenuChecked, kMenuChecked);
  EXPECT_EQ(menu.ItemFlags(1000) & kMenuChecked, 0);
  EXPECT_EQ(menu.ItemFlags(1002) & kMenuChecked, kMenuChecked);
  EXPECT_EQ(menu.ItemFlags(1003) & kMenuChecked, 0);
  EXPECT_EQ(menu.ItemFlags(1006) & kMenuChecked, 0);
  EXPECT_EQ(menu.ItemFlags(1041) & kMenuChecked, 0);
  if (main().FlashAvailable()) {
    EXPECT_EQ(menu.ItemText(1018), "Make Flash SWF Movie");
    EXPECT_EQ(menu.ItemFlags(1018) & kMenuGreyed, 0);
  } else {
    EXPECT_EQ(menu.ItemText(1018), "Make Flash File");
    EXPECT_EQ(menu.ItemFlags(1018) & kMenuGreyed, kMenuGreyed);
  }
  EXPECT_EQ(main().Title(), "Tavisk");
}

TEST_F(GuiTest, EditMenuFollowsTheSelectedKeyClipboardAndUndo) {
  LoadThreePictures();
  MenuBar& menu = main().Menu();
  const auto greyed = [&](int id) { return (menu.ItemFlags(id) & kMenuGreyed) != 0; };

  SetCurrentFrame(session(), 40, true);  // on key 1 of picture 0
  EXPECT_EQ(session().selectedKey, 1);
  EXPECT_FALSE(greyed(kCmdCut));
  EXPECT_FALSE(greyed(kCmdCopy));
  EXPECT_FALSE(greyed(kCmdDelete));
  EXPECT_TRUE(greyed(kCmdPaste));

  SetCurrentFrame(session(), 0, true);  // key 0: Copy only
  EXPECT_EQ(session().selectedKey, 0);
  EXPECT_TRUE(greyed(kCmdCut));
  EXPECT_FALSE(greyed(kCmdCopy));
  EXPECT_TRUE(greyed(kCmdDelete));

  SetCurrentFrame(session(), 60, true);  // between keys
  EXPECT_EQ(session().selectedKey, -1);
  EXPECT_TRUE(greyed(kCmdCopy));
  EXPECT_TRUE(greyed(kCmdUndo));
  EXPECT_TRUE(greyed(kCmdRedo));

  session().clipboard.time = 0;
  RecordUndo(session(), show().keys[0][0], 0, 0);
  timeline().Paint();
  EXPECT_FALSE(greyed(kCmdPaste));
  EXPECT_FALSE(greyed(kCmdUndo));
  session().clipboard.time = kNothingCopied;
}

TEST_F(GuiTest, ZoomMarksSetTheStageScale) {
  const int b = main().ClientRect().bottom;
  struct Case {
    int y;
    float expected;
  };
  const Case cases[] = {{b - 77, 1.0f}, {b - 67, 0.5f}, {b - 57, 0.25f}, {b - 47, 0.1f}};
  for (const Case& c : cases) {
    stage().scale = 0.3f;
    tt::InjectClick(main(), 15, c.y);
    Pump();
    EXPECT_EQ(stage().scale, c.expected) << c.y;
    EXPECT_EQ(GetIntSetting(kSettingScale, 0), int(c.expected * 100.0f));
    // Exactly the chosen mark is filled in the status panel.
    for (int i = 0; i < 4; ++i) {
      const int centreY = b - 82 + 10 * i + 5;
      const bool filled = tt::WindowPixel(main(), 15, centreY) == 0x000000u;
      EXPECT_EQ(filled, b - 82 + 10 * i < c.y && c.y < b - 72 + 10 * i) << i;
    }
  }
  // On a band border the scale stays, but the setting is still written.
  stage().scale = 0.25f;
  SetIntSetting(kSettingScale, 1);
  tt::InjectClick(main(), 15, b - 72);
  Pump();
  EXPECT_EQ(stage().scale, 0.25f);
  EXPECT_EQ(GetIntSetting(kSettingScale, 0), 25);
}

TEST_F(GuiTest, TimelineScaleButtonsStoreTheScaleAndExtent) {
  const int b = main().ClientRect().bottom;
  tt::InjectClick(main(), 110, b - 20);  // enlarge
  Pump();
  EXPECT_EQ(timeline().timeScale, 60);
  EXPECT_EQ(GetIntSetting(kSettingTimeScale, 0), 60);
  EXPECT_EQ(timeline().extent, 17980 * 60 / 60 + 4);
  tt::InjectClick(main(), 90, b - 20);  // contract
  Pump();
  EXPECT_EQ(timeline().timeScale, 30);
  EXPECT_EQ(timeline().extent, std::min(17980 * 60 / 30 + 4, 32700));
}

TEST_F(GuiTest, KeyboardTableMovesTheCurrentFrame) {
  LoadThreePictures();
  // Tab (a character) goes to the next key after the current frame.
  main().HandleKeyCode(9, true);
  EXPECT_EQ(session().currentFrame, 40);
  main().HandleKeyCode(9, true);
  EXPECT_EQ(session().currentFrame, 90);
  main().HandleKeyCode(9, false);  // the key-down of Tab does nothing
  EXPECT_EQ(session().currentFrame, 90);
  // "+" and Insert step one frame.
  main().HandleKeyCode(43, true);
  EXPECT_EQ(session().currentFrame, 91);
  main().HandleKeyCode(45, false);
  main().HandleKeyCode(45, false);
  EXPECT_EQ(session().currentFrame, 89);
  // End: the last picture's last key; Home: frame 0. Through the Timeline,
  // which forwards its keys to the table.
  tt::InjectKey(timeline(), 35);
  Pump();
  EXPECT_EQ(session().currentFrame, 180);
  tt::InjectKey(timeline(), 36);
  Pump();
  EXPECT_EQ(session().currentFrame, 0);
  // Past the last key, Tab wraps to frame 0.
  SetCurrentFrame(session(), 500, true);
  main().HandleKeyCode(9, true);
  EXPECT_EQ(session().currentFrame, 0);
}

TEST_F(GuiTest, EnterStoresTheStageCameraAsAKey) {
  LoadThreePictures();
  SetCurrentFrame(session(), 60, true);
  stage().camera.x = 123;
  main().HandleKeyCode(13, true);  // the character does nothing
  EXPECT_EQ(show().keyCounts[0], 2);
  main().HandleKeyCode(13, false);
  ASSERT_EQ(show().keyCounts[0], 3);
  EXPECT_EQ(show().keys[0][2].time, 60);
  EXPECT_EQ(show().keys[0][2].x, 123.0f);
}

TEST_F(GuiTest, CloseRequestAsksToSaveOnlyAModifiedShow) {
  tt::BeginScriptedDialogs();
  SendPlatformEvent(&main(), EventKind::kClose, 0, 0);
  Pump();
  EXPECT_TRUE(tt::ScriptedQuestions().empty());
  EXPECT_TRUE(gQuitSeen);
  EXPECT_TRUE(tt::EndScriptedDialogs().empty());

  gQuitSeen = false;
  show().modified = true;
  tt::BeginScriptedDialogs({tt::YesNoCancel(0)});
  main().HandleKeyCode(17, true);  // Ctrl+Q
  Pump();
  ASSERT_EQ(tt::ScriptedQuestions().size(), 1u);
  EXPECT_EQ(tt::ScriptedQuestions()[0].text, "Do you want to save this show?");
  EXPECT_EQ(tt::ScriptedQuestions()[0].caption, "Exit Application");
  EXPECT_TRUE(gQuitSeen);
  EXPECT_TRUE(tt::EndScriptedDialogs().empty());
}

TEST_F(GuiTest, CommandLineShowIsLoadedAndTitled) {
  LoadThreePictures();
  const std::string path = (WorkFolder() / "Trip.final.vrx").string();
  ASSERT_TRUE(WriteShowFile(show(), path));
  ResetShow(show());
  LoadCommandLineShow("\"" + path + "\"");
  EXPECT_EQ(show().pictureCount, 3);
  EXPECT_EQ(main().Title(), "Tavisk - Trip");
  ResetShow(show());
  LoadCommandLineShow(path);  // unquoted, as the shell passes it
  EXPECT_EQ(show().pictureCount, 3);
  // A file that cannot be opened is ignored without a message.
  ResetShow(show());
  main().SetShowTitle("");
  tt::BeginScriptedDialogs();
  LoadCommandLineShow((WorkFolder() / "missing.vrx").string());
  EXPECT_TRUE(tt::EndScriptedDialogs().empty());
  EXPECT_EQ(show().pictureCount, 0);
  EXPECT_EQ(main().Title(), "Tavisk");
}

// ---------------------------------------------------------------------------
// Stage

class StageTest : public GuiTest {
 protected:
  // Picture 0 only, camera centred at (300, 200), 200 wide: on screen at
  // scale 0.5 the centre is (150, 100), the top-left corner (100, 63) and
  // the bottom-right corner (200, 137).
  void SetUp() override {
    GuiTest::SetUp();
    const std::string path = MakePicture("stage.bmp", 400, 300, 0x406080);
    FileSpec file{};
    CopyToFixed(file.path, path);
    ThePictures().Place(show(), 0, file, 0);
    CameraKey key{};
    ReadKey(show(), 0, 0, key);
    key.x = 300;
    key.y = 200;
    key.width = 200;
    WriteKey(show(), 0, 0, key);
    SetCurrentFrame(session(), 60, true);
    Pump();
  }
};

TEST_F(StageTest, MoveDragStoresAKeyWhenAutoAddIsOn) {
  Drag(stage(), {{150, 100}, {160, 105}, {170, 110}});
  EXPECT_EQ(stage().camera.x, 340.0f);
  EXPECT_EQ(stage().camera.y, 220.0f);
  EXPECT_EQ(stage().DragMode(), kStageDragNone);
  ASSERT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][1].time, 60);
  EXPECT_EQ(show().keys[0][1].x, 340.0f);
  EXPECT_EQ(show().keys[0][0].x, 300.0f);

  show().autoAddKey = false;
  SetCurrentFrame(session(), 120, true);
  Drag(stage(), {{170, 110}, {180, 110}});
  EXPECT_EQ(stage().camera.x, 360.0f);
  EXPECT_EQ(show().keyCounts[0], 2);
}

TEST_F(StageTest, ShiftMoveFollowsTheAxisMovedFarther) {
  show().autoAddKey = false;
  Drag(stage(), {{150, 100}, {180, 110}}, kMouseShift);
  EXPECT_EQ(stage().camera.x, 360.0f);
  EXPECT_EQ(stage().camera.y, 200.0f);
  Drag(stage(), {{180, 100}, {185, 130}}, kMouseShift);
  EXPECT_EQ(stage().camera.x, 360.0f);
  EXPECT_EQ(stage().camera.y, 260.0f);
}

TEST_F(StageTest, ShiftMoveMeasuresFromTheStartingCentreWhenScrolled) {
  show().autoAddKey = false;
  stage().SetHScrollPos(40);
  // The frame's centre is now at (110, 100) on screen.
  ASSERT_EQ(stage().Geometry().cx, 110);
  Drag(stage(), {{110, 100}, {118, 120}}, kMouseShift);
  EXPECT_EQ(stage().camera.x, 300.0f);
  EXPECT_EQ(stage().camera.y, 240.0f);
  stage().SetHScrollPos(0);
}

TEST_F(StageTest, RotateAndTiltDragsWithTheirModifiers) {
  show().autoAddKey = false;
  // Top-left corner: rotation, turning the frame as far as the pointer
  // turned about its centre; Shift zeroes it.
  const StageFrameGeometry g = stage().Geometry();
  const auto angle = [&](int x, int y) {
    return std::atan2(double(y - g.cy), double(x - g.cx)) * 180.0 / M_PI;
  };
  tt::InjectMouse(stage(), EventKind::kLeftDown, 100, 63);
  tt::InjectMouse(stage(), EventKind::kMouseMove, 140, 63, kMouseLeft);
  Pump();
  EXPECT_EQ(stage().DragMode(), kStageDragRotate);
  EXPECT_NEAR(double(stage().camera.rotation), angle(140, 63) - angle(100, 63), 0.01);
  EXPECT_GT(stage().camera.rotation, 0.0f);
  EXPECT_TRUE(ThePictures().Current().RotationFlag());
  tt::InjectMouse(stage(), EventKind::kMouseMove, 150, 63, kMouseLeft | kMouseShift);
  tt::InjectMouse(stage(), EventKind::kLeftUp, 150, 63);
  Pump();
  EXPECT_EQ(stage().camera.rotation, 0.0f);

  // With Ctrl: tilt, clamped to 90; Shift at a step moves the other tilt.
  tt::InjectMouse(stage(), EventKind::kLeftDown, 100, 63, kMouseControl);
  tt::InjectMouse(stage(), EventKind::kMouseMove, 500, 63, kMouseLeft | kMouseControl);
  Pump();
  EXPECT_EQ(stage().DragMode(), kStageDragTilt);
  EXPECT_EQ(stage().camera.tiltH, 90.0f);
  EXPECT_EQ(stage().camera.tiltV, 0.0f);
  tt::InjectMouse(stage(), EventKind::kMouseMove, 60, 63, kMouseLeft | kMouseShift);
  tt::InjectMouse(stage(), EventKind::kMouseMove, -400, 63, kMouseLeft | kMouseShift);
  Pump();
  EXPECT_EQ(stage().camera.tiltV, -90.0f);
  EXPECT_EQ(stage().camera.tiltH, 90.0f);
  tt::InjectMouse(stage(), EventKind::kLeftUp, -400, 63);
  Pump();
  EXPECT_EQ(stage().DragMode(), kStageDragNone);
}

TEST_F(StageTest, ResizeDragSetsTheWidthFromTheRotatedPointer) {
  show().autoAddKey = false;
  Drag(stage(), {{200, 137}, {230, 150}});
  EXPECT_EQ(stage().camera.width, 320.0f);
  // Turned a quarter: the pointer's distance below the centre sets the width.
  stage().camera.rotation = 90;
  const StageFrameGeometry g = stage().Geometry();
  Drag(stage(), {{g.corners[2].x, g.corners[2].y}, {150, 100 + 60}});
  EXPECT_EQ(stage().camera.width, 240.0f);
}

TEST_F(StageTest, ClickInsideStoresTheCameraClickOutsideLeavesTheOutlineInverted) {
  const StageFrameGeometry g = stage().Geometry();
  const int edgeX = (g.corners[0].x + g.corners[1].x) / 2;
  const int edgeY = g.corners[0].y;
  const uint32_t before = tt::WindowPixel(stage(), edgeX, edgeY);
  tt::InjectClick(stage(), 350, 250);
  Pump();
  EXPECT_EQ(show().keyCounts[0], 1);
  EXPECT_EQ(tt::WindowPixel(stage(), edgeX, edgeY), (~before) & 0xFFFFFF);

  tt::InjectClick(stage(), 150, 100);
  Pump();
  ASSERT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][1].time, 60);
  EXPECT_EQ(show().keys[0][1].x, 300.0f);
  EXPECT_EQ(tt::WindowPixel(stage(), edgeX, edgeY), before);
}

TEST_F(StageTest, PathMarkerClickGoesToItsKey) {
  stage().showCameraPath = true;
  CameraKey key{};
  ReadKey(show(), 0, 0, key);
  key.time = 30;
  key.x = 600;  // marker on screen at (300, 200)
  key.y = 400;
  WriteKey(show(), 0, 1, key);
  SetCurrentFrame(session(), 0, true);
  Pump();
  tt::InjectMouse(stage(), EventKind::kMouseMove, 305, 195);
  Pump();
  EXPECT_EQ(CurrentCursorShape(), 2);
  tt::InjectMouse(stage(), EventKind::kMouseMove, 309, 200);
  Pump();
  EXPECT_EQ(CurrentCursorShape(), 1);
  tt::InjectClick(stage(), 307, 193);
  Pump();
  EXPECT_EQ(session().currentFrame, 30);
  EXPECT_EQ(show().keyCounts[0], 2);
}

TEST_F(StageTest, HoverCursorsFollowTheHitTest) {
  struct Case {
    int x, y;
    long flags;
    int cursor;
  };
  const Case cases[] = {{150, 100, 0, 13},
                        {100, 63, 0, 12},
                        {100, 63, kMouseControl, 14},
                        {200, 137, 0, 8},
                        {350, 250, 0, 1}};
  for (const Case& c : cases) {
    tt::InjectMouse(stage(), EventKind::kMouseMove, c.x, c.y, c.flags);
    Pump();
    EXPECT_EQ(CurrentCursorShape(), c.cursor) << c.x << "," << c.y;
  }
}

TEST_F(StageTest, KeysNudgeTheCameraWithoutStoringAKey) {
  // Auto-Add Keys off: a nudge moves the camera only (with it on, each
  // nudge is stored as a key, an undo step of its own).
  show().autoAddKey = false;
  const Camera start = stage().camera;
  struct Case {
    int key;
    bool control;
    float x, y, width;
  };
  // Picture 400 x 300, aspect 0.75.
  const Case cases[] = {
      {37, false, start.x - 1, start.y, start.width},
      {39, false, start.x + 1, start.y, start.width},
      {38, false, start.x, start.y - 1, start.width},
      {40, false, start.x, start.y + 1, start.width},
      {33, false, start.x, start.y, start.width + 1},
      {34, false, start.x, start.y, start.width - 1},
      {37, true, 100, start.y, start.width},
      {39, true, 300, start.y, start.width},
      {38, true, start.x, 75, start.width},
      {40, true, start.x, 225, start.width},
      {36, true, 200, 150, start.width},
      {34, true, start.x, start.y, 400},
      {33, true, start.x, start.y, 400},
  };
  for (const Case& c : cases) {
    stage().camera = start;
    tt::InjectKey(stage(), c.key, false, c.control);
    Pump();
    EXPECT_EQ(stage().camera.x, c.x) << c.key << (c.control ? " ctrl" : "");
    EXPECT_EQ(stage().camera.y, c.y) << c.key << (c.control ? " ctrl" : "");
    EXPECT_EQ(stage().camera.width, c.width) << c.key << (c.control ? " ctrl" : "");
  }
  EXPECT_EQ(show().keyCounts[0], 1);
  // Page Down stops at 4.
  stage().camera.width = 5;
  tt::InjectKey(stage(), 34);
  tt::InjectKey(stage(), 34);
  Pump();
  EXPECT_EQ(stage().camera.width, 4.0f);
  // Home without Ctrl is the main table's "go to frame 0".
  tt::InjectKey(stage(), 36);
  Pump();
  EXPECT_EQ(session().currentFrame, 0);
}

TEST_F(StageTest, PaintShowsPictureMarginGridAndCentring) {
  stage().Paint();
  // The picture (400 x 300 at 0.5) then grey margin ruled every 24 pixels.
  EXPECT_EQ(tt::WindowPixel(stage(), 20, 140), 0x406080u);
  EXPECT_EQ(tt::WindowPixel(stage(), 217, 10), 0xC0C0C0u);
  EXPECT_EQ(tt::WindowPixel(stage(), 216, 10), 0xA0A0A0u);
  EXPECT_EQ(tt::WindowPixel(stage(), 10, 168), 0xA0A0A0u);

  stage().centrePicture = true;
  stage().Paint();
  const PlatformRect client = stage().ClientRect();
  EXPECT_EQ(stage().originX, (client.Width() - 200) / 2);
  EXPECT_EQ(stage().originY, std::max(0, (client.Height() - 150) / 2));
  // A picture larger than the client area is never placed at a negative origin.
  stage().scale = 8.0f;
  stage().Paint();
  EXPECT_EQ(stage().originX, 0);
  EXPECT_EQ(stage().originY, 0);
}

// ---------------------------------------------------------------------------
// Timeline

class TimelineTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    LoadThreePictures();
  }
};

TEST_F(TimelineTest, FrameAndPixelConversions) {
  EXPECT_EQ(timeline().FrameToX(0), 4);
  EXPECT_EQ(timeline().FrameToX(30), 64);
  EXPECT_EQ(timeline().XToFrame(64), 30);
  EXPECT_EQ(timeline().XToFrame(0), 0);
  EXPECT_EQ(timeline().XToFrame(5), 0);
  timeline().timeScale = 0;
  timeline().RecomputeExtent(60);  // shorter than three seconds: scale 5
  EXPECT_EQ(timeline().timeScale, 5);
  EXPECT_EQ(timeline().extent, 60 * 60 / 5 + 4);
  timeline().timeScale = 1;
  timeline().RecomputeExtent(17980);
  EXPECT_EQ(timeline().extent, 32700);
}

TEST_F(TimelineTest, KeyDragMovesTheKeyAndRecordsUndo) {
  Drag(timeline(), {{TimelineX(40), 22}, {TimelineX(50), 22}, {TimelineX(60), 22}});
  EXPECT_EQ(show().keys[0][1].time, 60);
  EXPECT_EQ(session().currentFrame, 60);
  EXPECT_EQ(session().undoCount, 1);
  EXPECT_TRUE(show().modified);
}

TEST_F(TimelineTest, KeyDroppedNearThePictureStartIsDeleted) {
  Drag(timeline(), {{TimelineX(40), 22}, {TimelineX(4), 22}});
  EXPECT_EQ(show().keyCounts[0], 1);
  // Five frames from the start is far enough.
  CameraKey key = show().keys[0][0];
  key.time = 40;
  WriteKey(show(), 0, 1, key);
  Drag(timeline(), {{TimelineX(40), 22}, {TimelineX(5), 22}});
  ASSERT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][1].time, 5);
}

TEST_F(TimelineTest, KeyDroppedOnAnotherPictureStays) {
  Drag(timeline(), {{TimelineX(40), 22}, {TimelineX(120), 22}});
  EXPECT_EQ(show().keys[0][1].time, 40);
  EXPECT_EQ(show().keyCounts[1], 1);
  EXPECT_EQ(session().currentFrame, 120);
}

TEST_F(TimelineTest, ShiftKeyDragShiftsTheLaterPictures) {
  Drag(timeline(), {{TimelineX(40), 22}, {TimelineX(50), 22}}, kMouseShift);
  EXPECT_EQ(show().keys[0][1].time, 50);
  EXPECT_EQ(PictureStart(show(), 1), 100);
  EXPECT_EQ(PictureStart(show(), 2), 190);
}

TEST_F(TimelineTest, BoundaryDragMovesThePictureStart) {
  // Key 0 of picture 1 sits at frame 90.
  Drag(timeline(), {{TimelineX(90), 22}, {TimelineX(100), 22}, {TimelineX(120), 22}});
  EXPECT_EQ(PictureStart(show(), 1), 120);
  EXPECT_EQ(PictureStart(show(), 0), 0);
  EXPECT_EQ(session().currentFrame, 120);
  // Marked as a change, so that leaving the program offers to save it.
  EXPECT_TRUE(show().modified);
  EXPECT_EQ(session().undoCount, 1);
}

TEST_F(TimelineTest, PressOnTheFirstPictureKeyZeroOnlyMovesTheFrame) {
  Drag(timeline(), {{TimelineX(1), 22}, {TimelineX(30), 22}});
  EXPECT_EQ(PictureStart(show(), 0), 0);
  EXPECT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][0].time, 0);
  EXPECT_EQ(session().currentFrame, 30);
}

TEST_F(TimelineTest, DissolveDragStopsBeforeTheNextPicture) {
  Drag(timeline(), {{TimelineX(91), 8}, {TimelineX(95), 8}, {TimelineX(100), 8}});
  EXPECT_EQ(show().keys[1][0].dissolve, 10.0f);
  EXPECT_EQ(session().undoCount, 1);
  Drag(timeline(), {{TimelineX(100), 8}, {TimelineX(400), 8}});
  EXPECT_EQ(show().keys[1][0].dissolve, 89.0f);
  // The last picture has no next one to stop at. (Back to frame 0 first, so
  // the Timeline scrolls back to its start.)
  SetCurrentFrame(session(), 0, true);
  ASSERT_EQ(timeline().HScrollPos(), 0);
  Drag(timeline(), {{TimelineX(181), 8}, {TimelineX(500), 8}});
  EXPECT_EQ(show().keys[2][0].dissolve, 320.0f);
  EXPECT_EQ(PictureStart(show(), 1), 90);
}

TEST_F(TimelineTest, ScrubbingMovesTheCurrentFrame) {
  tt::InjectMouse(timeline(), EventKind::kLeftDown, TimelineX(68), 22);
  tt::InjectMouse(timeline(), EventKind::kMouseMove, TimelineX(75), 22, kMouseLeft);
  Pump();
  EXPECT_TRUE(timeline().Scrubbing());
  EXPECT_EQ(session().currentFrame, 75);
  tt::InjectMouse(timeline(), EventKind::kMouseMove, TimelineX(150), 22, kMouseLeft);
  tt::InjectMouse(timeline(), EventKind::kLeftUp, TimelineX(150), 22);
  Pump();
  EXPECT_FALSE(timeline().Scrubbing());
  EXPECT_EQ(session().currentFrame, 150);
  EXPECT_EQ(show().keyCounts[0], 2);
}

TEST_F(TimelineTest, EndDragNoticeFromTheMainWindowDropsADrag) {
  tt::InjectMouse(timeline(), EventKind::kLeftDown, TimelineX(40), 22);
  Pump();
  EXPECT_EQ(timeline().KeyDrag(), 1);
  tt::InjectMouse(main(), EventKind::kLeftUp, 300, 10);
  tt::InjectMouse(timeline(), EventKind::kLeftUp, TimelineX(70), 22);
  Pump();
  EXPECT_EQ(timeline().KeyDrag(), -1);
  EXPECT_EQ(show().keys[0][1].time, 40);
}

TEST_F(TimelineTest, HoverCursors) {
  struct Case {
    int frame, y, cursor;
  };
  const Case cases[] = {{40, 22, 9}, {90, 22, 13}, {60, 22, 1}, {90, 8, 9}};
  for (const Case& c : cases) {
    tt::InjectMouse(timeline(), EventKind::kMouseMove, TimelineX(c.frame), c.y);
    Pump();
    EXPECT_EQ(CurrentCursorShape(), c.cursor) << c.frame << "," << c.y;
  }
}

// Counts pixels of one colour in a rectangle of a window's image.
int CountColour(const PlatformWindow& window, const PlatformRect& r, uint32_t colour) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) n += tt::WindowPixel(window, x, y) == colour;
  }
  return n;
}

TEST_F(TimelineTest, PaintDrawsBarsDissolvesMarkersAndRings) {
  CameraKey key0 = show().keys[1][0];
  key0.dissolve = 15;
  WriteKey(show(), 1, 0, key0);
  SetCurrentFrame(session(), 40, true);
  // Bars: cyan for picture 0, yellow for picture 1 (after its green dissolve).
  EXPECT_EQ(tt::WindowPixel(timeline(), TimelineX(20), 18), 0xFFFF00u);
  EXPECT_EQ(tt::WindowPixel(timeline(), TimelineX(92), 15), 0x00FF00u);
  EXPECT_EQ(tt::WindowPixel(timeline(), TimelineX(150), 15), 0x00FFFFu);
  // Ruler: light and dark cells.
  const int bottom = timeline().ClientRect().bottom;
  EXPECT_EQ(tt::WindowPixel(timeline(), 20, bottom - 20 > 30 ? bottom - 20 : 30), 0xC0C0C0u);
  EXPECT_EQ(tt::WindowPixel(timeline(), 70, 8), 0x808080u);
  // The selected key (at the cursor) is drawn with a red disc, others black.
  const int selectedLeft = TimelineX(40) - 6;
  EXPECT_GT(CountColour(timeline(), {selectedLeft, 16, selectedLeft + 12, 28}, 0x0000FFu), 0);
  EXPECT_EQ(session().selectedKey, 1);
  SetCurrentFrame(session(), 60, true);
  EXPECT_EQ(CountColour(timeline(), {selectedLeft, 16, selectedLeft + 12, 28}, 0x0000FFu), 0);

  // Two markers within 4 pixels: a red ring around the later one.
  CameraKey near = show().keys[0][1];
  near.time = 41;
  near.x = 99;
  WriteKey(show(), 0, 2, near);
  SetCurrentFrame(session(), 60, true);
  const int ringLeft = TimelineX(41) - 6 - 6;
  EXPECT_GT(CountColour(timeline(), {ringLeft, 10, ringLeft + 3, 34}, 0x0000FFu), 0);
}

TEST_F(TimelineTest, HoldsBetweenIdenticalKeys) {
  // Picture 2 gets three identical keys in a row: two holds.
  CameraKey key = show().keys[2][0];
  key.dissolve = 0;
  for (int i = 1; i <= 2; ++i) {
    key.time = 60 * i;
    WriteKey(show(), 2, i, key);
  }
  key.dissolve = show().keys[2][0].dissolve;
  SetCurrentFrame(session(), 0, true);
  const int left = TimelineX(180 + 60) + 8;
  const int right = TimelineX(180 + 120) - 8;
  EXPECT_GT(CountColour(timeline(), {left, 22, right, 23}, 0x000000u), 0);
}

TEST(ShellScreens, SaveScreenshotsOfALoadedShow) {
  // Written for a person to look at; the checks above cover the content.
  Show& show = TheShow();
  ResetShow(show);
  const uint32_t colours[3] = {0x3050A0, 0x20A040, 0xA03020};
  for (int i = 0; i < 3; ++i) {
    const std::string path = MakePicture("shot" + std::to_string(i) + ".bmp", 640, 480, colours[i]);
    FileSpec file{};
    CopyToFixed(file.path, path);
    ThePictures().Place(show, i, file, 90 * i);
  }
  CameraKey key = show.keys[0][0];
  key.x = 200;
  key.y = 160;
  key.width = 300;
  key.time = 40;
  key.ease = 2000;
  WriteKey(show, 0, 1, key);
  key.time = 70;
  WriteKey(show, 0, 2, key);
  key.x = 420;
  key.time = 85;
  WriteKey(show, 0, 3, key);
  CameraKey dissolving = show.keys[1][0];
  dissolving.dissolve = 20;
  WriteKey(show, 1, 0, dissolving);
  App().stage->showCameraPath = true;
  SetCurrentFrame(TheSession(), 40, true);
  Pump();
  const std::string folder = TAVISK_BINARY_DIR;
  EXPECT_TRUE(tt::SaveWindowImage(*App().mainWindow, folder + "/gui_shell_main.png"));
  EXPECT_TRUE(tt::SaveWindowImage(*App().stage, folder + "/gui_shell_stage.png"));
  EXPECT_TRUE(tt::SaveWindowImage(*App().timeline, folder + "/gui_shell_timeline.png"));
  App().stage->showCameraPath = false;
}

// Values a show file may carry (up to 1e9) and a zoom from a hand-edited
// settings file are drawn and hit-tested without overflowing; the sanitizer
// build checks the arithmetic.
TEST_F(TimelineTest, ExtremeKeyValuesDrawAndHitTest) {
  CameraKey key = show().keys[1][0];
  key.x = 1e9f;
  key.y = -1e9f;
  key.width = 1e9f;
  key.tiltH = 1e9f;
  key.rotation = 1e9f;
  key.ease = 1e9f;
  key.dissolve = 1e9f;
  WriteKey(show(), 1, 0, key);
  key.time = 2000000000;
  WriteKey(show(), 1, 1, key);
  stage().showCameraPath = true;
  stage().scale = 100.0f;
  SetCurrentFrame(session(), 95, true);
  Pump();
  tt::InjectMouse(stage(), EventKind::kMouseMove, 50, 50);
  tt::InjectMouse(timeline(), EventKind::kMouseMove, TimelineX(95), 8);
  tt::InjectMouse(timeline(), EventKind::kMouseMove, TimelineX(95), 22);
  Pump();
  main().HandleKeyCode(35, false);  // End: the last picture's last key
  main().HandleKeyCode(9, true);
  EXPECT_GE(session().currentFrame, 0);
  EXPECT_LE(session().currentFrame, show().length);
  stage().showCameraPath = false;
}

TEST_F(TimelineTest, RefreshKeepsTheCurrentFrameInViewAndScrollsByLines) {
  const int width = timeline().ClientRect().Width();
  SetCurrentFrame(session(), 1000, true);
  const int x = TimelineX(1000);
  EXPECT_EQ(timeline().HScrollPos(), std::max(0, x - width / 2));
  // A frame already in view leaves the scroll position alone.
  const int pos = timeline().HScrollPos();
  SetCurrentFrame(session(), 1000 + 10, true);
  EXPECT_EQ(timeline().HScrollPos(), pos);
  SendPlatformEvent(&timeline(), EventKind::kHScroll, kScrollLineDown, 0);
  EXPECT_EQ(timeline().HScrollPos(), pos + 60);
  // Mouse positions count from the scrolled origin.
  tt::InjectClick(timeline(), 100, 40);
  Pump();
  EXPECT_EQ(session().currentFrame, (pos + 60 + 100 - 4) * 30 / 60);
}

TEST_F(StageTest, ScrollingShiftsTheFrameAndThePicture) {
  SendPlatformEvent(&stage(), EventKind::kHScroll, kScrollLineDown, 0);
  SendPlatformEvent(&stage(), EventKind::kVScroll, kScrollLineDown, 0);
  EXPECT_EQ(stage().HScrollPos(), 60);
  EXPECT_EQ(stage().VScrollPos(), 60);
  EXPECT_EQ(stage().Geometry().cx, 150 - 60);
  EXPECT_EQ(stage().Geometry().cy, 100 - 60);
  // The picture's right edge (canvas x 200) is now at window x 140.
  EXPECT_EQ(tt::WindowPixel(stage(), 139, 85), 0x406080u);
  EXPECT_NE(tt::WindowPixel(stage(), 141, 85), 0x406080u);
  EXPECT_NE(tt::WindowPixel(stage(), 139, 91), 0x406080u);
  stage().SetHScrollPos(0);
  stage().SetVScrollPos(0);
}

// A right click on the frame opens the key options for a copy of the Stage
// camera; Enter confirms, and the copy (position cut to whole pixels)
// replaces the camera. Elsewhere a right click opens nothing.
TEST_F(StageTest, RightClickOpensKeyOptionsForTheCamera) {
  tt::SetInjectionMode(true);
  stage().camera.x = 300.75f;
  tt::InjectMouse(stage(), EventKind::kRightUp, 150, 100);
  tt::InjectKey(stage(), kVkReturn);
  Pump();
  EXPECT_EQ(stage().camera.x, 300.0f);
  stage().camera.x = 300.75f;
  tt::InjectMouse(stage(), EventKind::kRightUp, 600, 400);
  Pump();
  EXPECT_EQ(stage().camera.x, 300.75f);
  EXPECT_EQ(show().keyCounts[0], 1);
  EXPECT_TRUE(tt::TakeInjectionFailures().empty());
  tt::SetInjectionMode(false);
}

// On the Timeline the dialog edits the key itself, recorded for undo, and
// the clicked frame becomes current.
TEST_F(TimelineTest, RightClickOnAKeyEditsItWithUndo) {
  CameraKey key = show().keys[0][1];
  key.y = 99.5f;
  WriteKey(show(), 0, 1, key);
  tt::SetInjectionMode(true);
  tt::InjectMouse(timeline(), EventKind::kRightUp, TimelineX(42), 22);
  tt::InjectKey(timeline(), kVkReturn);
  Pump();
  EXPECT_EQ(show().keys[0][1].y, 99.0f);
  EXPECT_EQ(session().undoCount, 1);
  EXPECT_EQ(session().currentFrame, 42);
  EXPECT_TRUE(tt::TakeInjectionFailures().empty());
  tt::SetInjectionMode(false);
}

}  // namespace
}  // namespace tavisk
