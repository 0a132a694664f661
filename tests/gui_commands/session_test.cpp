// A new user's session from start to finish, through the menus, keys and
// mouse, with every dialog answered the way a person would.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/program/movie_dialogs.h"
#include "core/movie/movie_writer.h"
#include "core/show/editing.h"
#include "tests/gui_commands/app_fixture.h"

namespace tavisk::testing {
namespace {

void SaveScreen(const std::vector<PlatformWindow*>& windows, const std::string& path);

// The program's view, plus pictures of every window once playback has
// passed `frame`.
class PlaybackCamera : public SessionObserver {
 public:
  PlaybackCamera(EditorSession& session, int frame) : session_(session), frame_(frame) {}
  void FrameChanged(int slot, const Camera& camera) override {
    AppSessionObserver().FrameChanged(slot, camera);
    ViewerWindow* viewer = TheViewer();
    if (taken_ || !viewer || viewer->PlaybackDirection() == 0 || session_.currentFrame < frame_)
      return;
    taken_ = true;
    const std::string dir = TestOutputDir() + "/";
    EXPECT_TRUE(SaveWindowImage(*App().mainWindow, dir + "playback_main.png"));
    EXPECT_TRUE(SaveWindowImage(*App().stage, dir + "playback_stage.png"));
    EXPECT_TRUE(SaveWindowImage(*App().timeline, dir + "playback_timeline.png"));
    EXPECT_TRUE(SaveWindowImage(*viewer, dir + "playback_viewer.png"));
    SaveScreen({App().mainWindow, App().stage, App().timeline, viewer},
               dir + "playback_screen.ppm");
  }
  void Refresh() override { AppSessionObserver().Refresh(); }
  bool Taken() const { return taken_; }

 private:
  EditorSession& session_;
  int frame_;
  bool taken_ = false;
};

// The windows' pictures put together where they stand on the screen, as a
// binary PPM file.
void SaveScreen(const std::vector<PlatformWindow*>& windows, const std::string& path) {
  int width = 0;
  int height = 0;
  for (PlatformWindow* w : windows) {
    const PlatformPoint o = w->ClientOrigin();
    const PlatformRect c = w->ClientRect();
    width = std::max(width, o.x + c.right);
    height = std::max(height, o.y + c.bottom);
  }
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return;
  std::vector<uint32_t> screen(size_t(width) * size_t(height), 0x404040);
  for (PlatformWindow* w : windows) {
    if (!w->IsVisible()) continue;
    const PlatformPoint o = w->ClientOrigin();
    const PlatformRect c = w->ClientRect();
    const std::vector<uint32_t> pixels = WindowPixels(*w);
    if (pixels.size() < size_t(c.right) * size_t(c.bottom)) continue;
    for (int y = 0; y < c.bottom; ++y)
      for (int x = 0; x < c.right; ++x)
        if (o.x + x >= 0 && o.y + y >= 0)
          screen[size_t(o.y + y) * size_t(width) + size_t(o.x + x)] =
              pixels[size_t(y) * size_t(c.right) + size_t(x)];
  }
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (uint32_t p : screen) {
    // Raw pixels are 0xAARRGGBB words.
    const char rgb[3] = {char((p >> 16) & 255), char((p >> 8) & 255), char(p & 255)};
    out.write(rgb, 3);
  }
}

class SessionTest : public AppTest {
 protected:
  void Menu(int command) { PostPlatformEvent(&mainWindow(), EventKind::kCommand, command, 0); }
  int TimelineX(int frame) { return timeline().FrameToX(frame) - timeline().HScrollPos(); }
};

TEST_F(SessionTest, NewUserMakesAShowAMovieAStillAndAFlashMovie) {
  const std::string dir = TestOutputDir() + "/session/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::string> pictures;
  const uint32_t accents[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  for (int i = 0; i < 3; ++i)
    pictures.push_back(
        MakePicture("session/picture" + std::to_string(i) + ".tga", 320, 240, accents[i]));
  SnapshotWindow snap;

  // Three pictures with Load Picture and Jump (the ~ key): each lands at the
  // current frame and moves it on three seconds.
  for (const std::string& path : pictures) {
    AddScriptedAnswer(OpenFiles({path}));
    InjectKey(mainWindow(), kVkTilde);
    Pump();
  }
  ASSERT_EQ(show().pictureCount, 3);
  EXPECT_EQ(PictureStart(show(), 0), 0);
  EXPECT_EQ(PictureStart(show(), 1), 90);
  EXPECT_EQ(PictureStart(show(), 2), 180);

  // A key on the first picture: click the Timeline at frame 60, drag the
  // camera frame on the Stage (Auto-Add stores it at the release).
  InjectClick(timeline(), TimelineX(60), 40);
  Pump();
  ASSERT_EQ(session().currentFrame, 60);
  const float startX = stage().camera.x;
  const StageFrameGeometry frame = stage().Geometry();
  InjectMouse(stage(), EventKind::kLeftDown, frame.cx, frame.cy);
  InjectMouse(stage(), EventKind::kMouseMove, frame.cx + 10, frame.cy + 5, kMouseLeft);
  InjectMouse(stage(), EventKind::kMouseMove, frame.cx + 20, frame.cy + 10, kMouseLeft);
  InjectMouse(stage(), EventKind::kLeftUp, frame.cx + 20, frame.cy + 10);
  Pump();
  ASSERT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][1].time, 60);
  EXPECT_NE(show().keys[0][1].x, startX);

  // A dissolve into the second picture: drag its handle 40 pixels (20
  // frames at the Timeline's scale of 30 frames per 60 pixels).
  ASSERT_EQ(timeline().timeScale, 30);
  const int handle = TimelineX(90);
  // The handle is drawn large enough to see: a green triangle 11 pixels
  // across above the bar (outlined in black).
  for (int dx = -3; dx <= 3; ++dx)
    EXPECT_EQ(WindowPixel(timeline(), handle + dx, 4), 0x00FF00u) << dx;
  InjectMouse(timeline(), EventKind::kLeftDown, handle, 8);
  InjectMouse(timeline(), EventKind::kMouseMove, handle + 20, 8, kMouseLeft);
  InjectMouse(timeline(), EventKind::kMouseMove, handle + 40, 8, kMouseLeft);
  InjectMouse(timeline(), EventKind::kLeftUp, handle + 40, 8);
  Pump();
  EXPECT_EQ(int(show().keys[1][0].dissolve), 20);

  // Keyframe Options from the key marker: choose the "In" ease.
  const int keyX = TimelineX(60);
  const PlatformRect own = timeline().WindowRect();
  const PlatformRect stageRect = stage().WindowRect();
  const DialogGeometry keyDialog(
      stage(), std::max((own.left - stageRect.left) + keyX - 250, 8),
      stageRect.bottom - 330 - stageRect.top,
      {"Horizontal Position", "Vertical Position", "Width", "Rotation", "@REases|Use Default",
       "@RIn & Out", "@RIn", "@ROut", "@RNone", "@SEase Speed", "@CNo Curves"});
  InjectMouse(timeline(), EventKind::kRightDown, keyX, 20);
  InjectMouse(timeline(), EventKind::kRightUp, keyX, 20);
  snap.Queue(stage(), "dialog_keyframe_options.png");
  Click(stage(), {keyDialog.ValueX(), keyDialog.RowY(6)});
  Click(stage(), keyDialog.Ok());
  Pump();
  const float easeIn = show().keys[0][1].ease;
  EXPECT_EQ(int(easeIn) / 1000, 2);

  // Undo and redo the ease change.
  InjectKey(mainWindow(), 'Z', false, true);
  Pump();
  EXPECT_NE(show().keys[0][1].ease, easeIn);
  InjectKey(mainWindow(), 'Y', false, true);
  Pump();
  EXPECT_EQ(show().keys[0][1].ease, easeIn);

  // Play: Space from the start, then a click near the end of the Timeline;
  // playback carries on from there and stops at the last key.
  SetCurrentFrame(session(), 0, true);
  PlaybackCamera camera(session(), 150);
  session().observers = {&camera};
  InjectKey(viewer(), kVkSpace);
  InjectMouse(timeline(), EventKind::kLeftUp, TimelineX(140), 40);
  Pump();
  session().observers = {&AppSessionObserver()};
  EXPECT_TRUE(camera.Taken());
  EXPECT_GT(session().currentFrame, 180);
  EXPECT_EQ(viewer().PlaybackDirection(), 0);

  // Save with Ctrl+S: the show has no file yet, so the save dialog asks.
  const std::string showPath = dir + "session.vrx";
  AddScriptedAnswer(SaveFile(showPath));
  InjectKey(mainWindow(), 'S', false, true);
  Pump();
  ASSERT_TRUE(std::filesystem::exists(showPath));
  EXPECT_EQ(mainWindow().Title(), "Tavisk - session");
  EXPECT_FALSE(show().modified);

  // Quick save again: no dialog.
  SetCurrentFrame(session(), 33, true);
  InjectKey(mainWindow(), 'S', false, true);
  Pump();
  EXPECT_EQ(session().currentFrame, 33);

  // A new show, then the saved one again with Ctrl+O.
  Menu(kCmdNewShow);
  Pump();
  EXPECT_EQ(show().pictureCount, 0);
  AddScriptedAnswer(OpenFiles({showPath}));
  InjectKey(mainWindow(), 'O', false, true);
  Pump();
  ASSERT_EQ(show().pictureCount, 3);
  EXPECT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][1].ease, easeIn);
  EXPECT_EQ(int(show().keys[1][0].dissolve), 20);
  EXPECT_EQ(mainWindow().Title(), "Tavisk - session");

  // Make Movie File: 320 x 240, whole frames, AVI with Motion JPEG.
  const DialogGeometry movieDialog(stage(), 50, 50, MovieOptionItems(show().aspect));
  const std::vector<EncoderInfo> encoders = AvailableEncoders(MovieContainer::kAvi);
  std::vector<std::string> encoderLabels;
  int mjpg = -1;
  for (size_t i = 0; i < encoders.size() && i < 16; ++i) {
    encoderLabels.push_back((i == 0 ? "@RCompressor|" : "@R") + encoders[i].description + " (" +
                            encoders[i].codecType + ")");
    if (encoders[i].codecType == "MJPG") mjpg = int(i);
  }
  ASSERT_GE(mjpg, 0);
  const DialogGeometry encoderDialog(stage(), 50, 50, encoderLabels);
  const std::string moviePath = dir + "session.avi";
  Menu(kCmdMakeMovie);
  snap.Queue(stage(), "dialog_make_movie_options.png");
  Click(stage(), {movieDialog.ValueX(), movieDialog.RowY(0)});
  InjectText(stage(), "320");
  Click(stage(), {movieDialog.ValueX(), movieDialog.RowY(1)});
  InjectText(stage(), "240");
  Click(stage(), {movieDialog.ValueX(), movieDialog.RowY(7)});  // fields off
  Click(stage(), movieDialog.Ok());
  AddScriptedAnswer(SaveFile(moviePath));
  AddScriptedAnswer(MessageOk());
  Click(stage(), {encoderDialog.ValueX(), encoderDialog.RowY(mjpg)});
  Click(stage(), encoderDialog.Ok());
  Pump();
  ASSERT_TRUE(std::filesystem::exists(moviePath));
  EXPECT_EQ(Asked(AnswerKind::kMessage).back().text, "Movie file(s) successfully made");
  EXPECT_EQ(GetTextSetting("CodecType", ""), "MJPG");
  EXPECT_EQ(GetTextSetting("MovieWid", ""), "320");
  EXPECT_EQ(GetIntSetting("MovieType", -1), 0);
  const std::string probe = CommandOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of default=nw=1 '" +
      moviePath + "'");
  EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=180"), std::string::npos) << probe;

  // A still of the current frame.
  const std::string stillPath = dir + "session.tga";
  AddScriptedAnswer(SaveFile(stillPath));
  AddScriptedAnswer(MessageOk());  // "Still image saved as ..."
  Menu(kCmdMakeStill);
  Pump();
  EXPECT_TRUE(std::filesystem::exists(stillPath));

  // A Flash movie with the default options.
  const std::string swfPath = dir + "session.swf";
  Menu(kCmdMakeFlash);
  snap.Queue(stage(), "dialog_flash_options.png");
  InjectKey(stage(), kVkReturn);
  AddScriptedAnswer(SaveFile(swfPath));
  AddScriptedAnswer(MessageOk());
  Pump();
  EXPECT_EQ(Asked(AnswerKind::kMessage).back().text, "Flash file successfully made");
  ASSERT_TRUE(std::filesystem::exists(swfPath));
  std::ifstream swf(swfPath, std::ios::binary);
  char magic[3] = {};
  swf.read(magic, 3);
  EXPECT_TRUE((magic[0] == 'F' || magic[0] == 'C') && magic[1] == 'W' && magic[2] == 'S');
  EXPECT_EQ(session().currentFrame, PictureStart(show(), 2) + 1);

  // Prep Pictures: Apply with Video Safe off, then Cancel puts it back.
  const DialogGeometry prep(
      stage(), 50, 50,
      {"@CVideo Safe Color", "@CPre-Blur", "@SBorder Size %", "@LBorder Color", "@SContrast",
       "@SBrightness", "@CIgnore Alpha Channel"});
  Menu(kCmdPrepPicture);
  Click(stage(), {prep.ValueX(), prep.RowY(0)});
  Click(stage(), prep.Apply());
  Click(stage(), prep.Cancel());
  Pump();
  EXPECT_TRUE(show().videoColors);

  // The Viewer in 16:9.
  const DialogGeometry aspect(stage(), 50, 50,
                              {"@RViewer Shape|Square", "@RVideo 4:3", "@RVideo 16:9", "@RImage",
                               "@RSpecify", "Specify aspect ratio here"});
  Menu(kCmdSetViewerAspect);
  Click(stage(), {aspect.ValueX(), aspect.RowY(2)});
  Click(stage(), aspect.Ok());
  Pump();
  EXPECT_EQ(show().aspectMode, 5625);
  EXPECT_TRUE(SaveWindowImage(viewer(), TestOutputDir() + "/viewer_16x9.png"));

  EXPECT_EQ(snap.saved.size(), 3u);
}

TEST_F(SessionTest, EncoderChoiceListsTheEncodersAndStartsAtThePreset) {
  const std::vector<EncoderInfo> encoders = AvailableEncoders(MovieContainer::kAvi);
  ASSERT_GE(encoders.size(), 2u);
  std::vector<std::string> labels;
  for (size_t i = 0; i < encoders.size() && i < 16; ++i)
    labels.push_back((i == 0 ? "@RCompressor|" : "@R") + encoders[i].description + " (" +
                     encoders[i].codecType + ")");
  const DialogGeometry g(stage(), 50, 50, labels);
  SnapshotWindow snap;
  snap.Queue(stage(), "dialog_video_compression.png");
  Click(stage(), g.Ok());
  std::string chosen;
  ASSERT_TRUE(ChooseEncoderDialog(stage(), encoders, encoders[1].codecType, chosen));
  EXPECT_EQ(chosen, encoders[1].codecType);  // the preset, untouched
  EXPECT_EQ(snap.saved.size(), 1u);

  Click(stage(), {g.ValueX(), g.RowY(0)});
  Click(stage(), g.Ok());
  ASSERT_TRUE(ChooseEncoderDialog(stage(), encoders, "none", chosen));
  EXPECT_EQ(chosen, encoders[0].codecType);

  InjectKey(stage(), kVkEscape);
  chosen = "same";
  EXPECT_FALSE(ChooseEncoderDialog(stage(), encoders, "", chosen));
  EXPECT_EQ(chosen, "same");
}

}  // namespace
}  // namespace tavisk::testing
