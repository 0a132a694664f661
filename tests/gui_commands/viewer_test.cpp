#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/show/editing.h"
#include "core/sound/sound_track.h"
#include "core/util/text.h"
#include "tests/gui_commands/app_fixture.h"
#include "tests/wav_bytes.h"

namespace tavisk::testing {
namespace {

// Passes everything on to the program's view and notes each frame the show
// moves to, so a test can follow playback.
class FrameRecorder : public SessionObserver {
 public:
  explicit FrameRecorder(EditorSession& session) : session_(session) {}
  void FrameChanged(int slot, const Camera& camera) override {
    frames.push_back(session_.currentFrame);
    soundPositions.push_back(TheSoundTrack().Playing() ? TheSoundTrack().Position() : -1);
    AppSessionObserver().FrameChanged(slot, camera);
  }
  void Refresh() override { AppSessionObserver().Refresh(); }
  std::vector<int> frames;
  std::vector<int32_t> soundPositions;  // byte in the samples; -1 when silent

 private:
  EditorSession& session_;
};

std::string MakeWav(const std::string& name, int seconds);

class ViewerTest : public AppTest {
 protected:
  // One picture with keys at 0 and `lastKey`: playback forward ends there.
  void MakeShow(int lastKey) {
    LoadPictureFile(MakePicture("viewer_a.tga", 320, 240, 0x0000FF));
    SetCurrentFrame(session(), lastKey, true);
    (void)StoreCameraAsKey(session(), stage().camera);
    ASSERT_EQ(show().keyCounts[0], 2);
    ASSERT_EQ(show().keys[0][1].time, lastKey);
  }
  // Plays with the key given and returns the seconds the playback took.
  double Play(int virtualKey) {
    InjectKey(viewer(), virtualKey);
    const auto start = std::chrono::steady_clock::now();
    Pump();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  void Record() {
    recorder_ = std::make_unique<FrameRecorder>(session());
    session().observers = {recorder_.get()};
  }
  void TearDown() override {
    session().observers = {&AppSessionObserver()};
    AppTest::TearDown();
  }
  PlatformPoint ButtonCentre(int button) {
    const PlatformRect r = ViewerWindow::ButtonRect(viewer().ClientRect(), button);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  std::unique_ptr<FrameRecorder> recorder_;
};

TEST_F(ViewerTest, SpaceAtTheEndPlaysFromTheStartToTheEnd) {
  MakeShow(15);
  SetCurrentFrame(session(), 15, true);  // at the end frame
  Record();
  const double seconds = Play(kVkSpace);
  ASSERT_FALSE(recorder_->frames.empty());
  EXPECT_EQ(recorder_->frames.front(), 0);
  EXPECT_GE(seconds, 0.4);  // 15 frames at 29.97 take half a second
  EXPECT_GT(session().currentFrame, 15);
  EXPECT_LT(session().currentFrame, 60);
  EXPECT_EQ(viewer().PlaybackDirection(), 0);
  // Each frame is drawn once: while the clock has not reached the next one
  // the loop waits rather than drawing the same picture again. (The last
  // entry is the refresh after playback, on the frame it stopped at.)
  for (size_t i = 1; i + 1 < recorder_->frames.size(); ++i)
    EXPECT_GT(recorder_->frames[i], recorder_->frames[i - 1]) << i;
}

TEST_F(ViewerTest, BackwardFromTenStopsBelowZero) {
  MakeShow(300);
  SetCurrentFrame(session(), 10, true);
  Record();
  const double seconds = Play('R');
  ASSERT_FALSE(recorder_->frames.empty());
  EXPECT_EQ(recorder_->frames.front(), 10);
  EXPECT_EQ(session().currentFrame, 0);
  EXPECT_LT(seconds, 5.0);
  for (size_t i = 1; i < recorder_->frames.size(); ++i)
    EXPECT_LE(recorder_->frames[i], recorder_->frames[i - 1]);
}

TEST_F(ViewerTest, PlayBackwardButtonWhilePlayingForwardStops) {
  MakeShow(900);  // 30 seconds of show
  SetCurrentFrame(session(), 0, true);
  Record();
  const PlatformPoint back = ButtonCentre(0);
  InjectKey(viewer(), kVkSpace);
  InjectClick(viewer(), back.x, back.y);
  const auto start = std::chrono::steady_clock::now();
  Pump();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);
  EXPECT_EQ(viewer().PlaybackDirection(), 0);
  EXPECT_LT(session().currentFrame, 300);
  for (size_t i = 1; i < recorder_->frames.size(); ++i)
    EXPECT_GE(recorder_->frames[i], recorder_->frames[i - 1]);  // never reversed
}

TEST_F(ViewerTest, TimelineClickWhilePlayingJumpsAndPlaysOn) {
  MakeShow(900);
  CopyToFixed(show().sound.path, MakeWav("long.wav", 32));
  SetCurrentFrame(session(), 0, true);
  timeline().timeScale = 30;
  Record();
  InjectKey(viewer(), kVkSpace);
  const int x = timeline().FrameToX(880) - timeline().HScrollPos();
  InjectMouse(timeline(), EventKind::kLeftUp, x, 40);
  const auto start = std::chrono::steady_clock::now();
  Pump();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);  // without the jump this takes 30 seconds
  EXPECT_GT(session().currentFrame, 900);
  bool sawJump = false;
  for (int f : recorder_->frames) sawJump |= (f >= 875 && f <= 885);
  EXPECT_TRUE(sawJump);
  // The sound track was restarted at the new frame: 22050 samples of two
  // bytes a second, so frame 880 lies about 29 seconds in.
  int32_t furthest = -1;
  for (int32_t p : recorder_->soundPositions) furthest = std::max(furthest, p);
  EXPECT_GT(furthest, 28 * 44100);
}

TEST_F(ViewerTest, TypedTimecodes) {
  struct Typed {
    const char* text;
    int from;
    int expected;
  };
  const std::vector<Typed> cases = {
      {"+1:00", 100, 130}, {"1:00", 100, 30},      {"abc", 100, 100},
      {"-10", 100, 90},    {"00:00:02:00", 7, 60},
  };
  const PlatformRect box = ViewerWindow::TimecodeBoxRect(viewer().ClientRect());
  for (const Typed& t : cases) {
    SetCurrentFrame(session(), t.from, true);
    AddScriptedAnswer(TypedText(t.text));
    InjectMouse(viewer(), EventKind::kLeftDouble, box.right, box.top);  // edges count
    Pump();
    EXPECT_EQ(session().currentFrame, t.expected) << t.text;
  }
  const auto asked = Asked(AnswerKind::kText);
  ASSERT_EQ(asked.size(), cases.size());
  EXPECT_EQ(asked[0].caption, "Timecode");
  EXPECT_EQ(asked[0].text, "Type Timecode");
  // A single click on the box does nothing of its own.
  InjectClick(viewer(), box.left + 5, box.top + 5);
  Pump();
}

TEST_F(ViewerTest, LayoutFollowsTheAspectAndIsRemembered) {
  // A shape change lays the Viewer out to it.
  show().aspect = 0.5625f;
  viewer().Relayout();
  Pump();
  PlatformRect client = viewer().ClientRect();
  EXPECT_EQ(client.Height(), int(client.Width() * 0.5625) + 24);
  EXPECT_EQ(viewer().PreviewArea().Width(), client.Width());

  // A size the user gives is kept (moving it back would fight the window
  // manager's drag); the picture keeps the shape between black bars, and
  // the place is remembered as the client area's corner.
  const PlatformRect r = viewer().WindowRect();
  viewer().MoveWindow(r.left + 30, r.top + 20, r.left + 30 + 400, r.top + 20 + 400, false);
  Pump();
  EXPECT_EQ(viewer().WindowRect().Width(), 400);
  EXPECT_EQ(viewer().WindowRect().Height(), 400);
  const PlatformRect area = viewer().PreviewArea();
  client = viewer().ClientRect();
  EXPECT_EQ(area.Width(), client.Width());
  EXPECT_NEAR(area.Height(), client.Width() * 0.5625, 1.0);
  EXPECT_GT(area.top, 0);
  EXPECT_EQ(GetIntSetting("ViewerWidth", -1), viewer().ClientRect().Width());
  EXPECT_EQ(GetIntSetting("ViewerHeight", -1), viewer().ClientRect().Height());
  EXPECT_EQ(GetIntSetting("ViewerLeft", -1), viewer().ClientOrigin().x);
  EXPECT_EQ(GetIntSetting("ViewerTop", -1), viewer().ClientOrigin().y);
  // A tall shape in a wide window: bars left and right.
  show().aspect = 2.0f;
  const PlatformRect tall = viewer().PreviewArea();
  EXPECT_GT(tall.left, 0);
  EXPECT_NEAR(tall.Width(), tall.Height() / 2.0, 1.0);
}

// The close button of the Viewer's title bar hides it and nothing else:
// the program goes on with the show as it was, asks nothing, and the View
// menu or the V key bring the Viewer back.
TEST_F(ViewerTest, CloseHidesTheViewerWithoutQuitting) {
  LoadPictureFile(MakePicture("close_a.tga", 320, 240, 0x0000FF));
  ASSERT_TRUE(show().modified);
  ASSERT_TRUE(viewer().IsVisible());
  InjectPost(viewer(), EventKind::kClose);
  bool quit = false;
  for (int round = 0; round < 1000; ++round) {
    PlatformEvent event;
    if (TakeEvent(event)) {
      if (event.kind == EventKind::kQuit)
        quit = true;
      else
        DispatchEvent(event);
      continue;
    }
    if (PendingInjected() == 0) break;
  }
  EXPECT_FALSE(quit);
  EXPECT_FALSE(viewer().IsVisible());
  EXPECT_TRUE(show().modified);
  EXPECT_EQ(show().pictureCount, 1);
  EXPECT_TRUE(Asked(AnswerKind::kYesNoCancel).empty());
  EXPECT_EQ(mainWindow().Menu().ItemFlags(kCmdShowViewer) & kMenuChecked, 0);

  // A dialog opening and closing meanwhile leaves it closed.
  InjectKey(stage(), kVkEscape);
  ASSERT_TRUE(HandleCommand(kCmdSetViewerAspect));
  Pump();
  EXPECT_FALSE(viewer().IsVisible());

  ASSERT_TRUE(HandleCommand(kCmdShowViewer));
  Pump();
  EXPECT_TRUE(viewer().IsVisible());
  EXPECT_NE(mainWindow().Menu().ItemFlags(kCmdShowViewer) & kMenuChecked, 0);
  InjectText(stage(), "v");
  Pump();
  EXPECT_FALSE(viewer().IsVisible());
  InjectText(stage(), "V");
  Pump();
  EXPECT_TRUE(viewer().IsVisible());
}

TEST_F(ViewerTest, AddKeyButtonStoresTheStageCamera) {
  LoadPictureFile(MakePicture("viewer_b.tga", 320, 240, 0x00FF00));
  SetCurrentFrame(session(), 45, true);
  const PlatformPoint add = ButtonCentre(3);
  InjectClick(viewer(), add.x, add.y);
  Pump();
  ASSERT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][1].time, 45);
}

// Notes whether the Viewer is shown each time its private message comes,
// so a test can look while a modal dialog is up.
class VisibilityProbe : public PlatformWindow {
 public:
  static constexpr EventKind kLook = EventKind(int(EventKind::kUser) + 78);
  VisibilityProbe() { EXPECT_TRUE(CreatePlatformWindow(nullptr, kStylePopup)); }
  ~VisibilityProbe() override { DestroyPlatformWindow(); }
  void Queue() { InjectPost(*this, kLook); }
  long HandleEvent(const PlatformEvent& event) override {
    if (event.kind == kLook) seen.push_back(TheViewer() && TheViewer()->IsVisible());
    return 0;
  }
  std::vector<bool> seen;
};

TEST_F(ViewerTest, HiddenWhileADialogIsOpenNotWhileAnotherApplicationIsActive) {
  // Kept above the main window only, it stays up while another program is
  // used: hiding it then would also end a window manager's drag of it.
  ASSERT_TRUE(viewer().IsVisible());
  InjectActivation(false);
  Pump();
  EXPECT_TRUE(viewer().IsVisible());
  InjectActivation(true);
  Pump();
  EXPECT_TRUE(viewer().IsVisible());

  // A dialog hides it while it is open, whatever the activation meanwhile.
  VisibilityProbe probe;
  probe.Queue();
  InjectActivation(false);
  probe.Queue();
  InjectActivation(true);
  InjectKey(stage(), kVkEscape);  // cancels the dialog
  ASSERT_TRUE(HandleCommand(kCmdSetViewerAspect));
  Pump();
  EXPECT_EQ(probe.seen, (std::vector<bool>{false, false}));
  EXPECT_TRUE(viewer().IsVisible());
}

TEST_F(ViewerTest, QuickPreviewShowsTheDissolve) {
  LoadPictureFile(MakePicture("dissolve_a.tga", 320, 240, 0x0000FF));
  SetCurrentFrame(session(), 60, true);
  LoadPictureFile(MakePicture("dissolve_b.tga", 320, 240, 0x00FF00));
  ASSERT_EQ(show().pictureCount, 2);
  const int s = PictureStart(show(), 1);
  show().keys[1][0].dissolve = 20;
  const PlatformRect area = viewer().PreviewArea();
  auto pixelAt = [&](int frame) {
    session().currentFrame = frame;
    SetCurrentFrame(session(), frame, false);
    viewer().QuickFramePreview(frame);
    return WindowPixel(viewer(), area.Width() / 4, area.Height() / 4);
  };
  const uint32_t outgoing = pixelAt(s - 1);
  const uint32_t incoming = pixelAt(s + 25);
  const uint32_t middle = pixelAt(s + 10);
  EXPECT_NE(outgoing, incoming);
  EXPECT_NE(middle, outgoing);
  EXPECT_NE(middle, incoming);
}

class ViewerPlacementTest : public ViewerTest {
 protected:
  void BeforeStart() override {
    SetIntSetting("ViewerTop", 10);
    SetIntSetting("ViewerLeft", 5);
    SetIntSetting("ViewerWidth", -5);
    SetIntSetting("ShowTVSafe", 1);
  }
};

TEST_F(ViewerPlacementTest, PlacementIsKeptOnScreenAndTvSafeIsDrawn) {
  // A saved place off the screen's top left and a negative width come back
  // on the screen at the smallest width that holds the buttons.
  const PlatformRect screen = WorkArea();
  const PlatformRect r = viewer().WindowRect();
  EXPECT_GE(viewer().ClientOrigin().x, screen.left);
  EXPECT_GE(viewer().ClientOrigin().y, screen.top + 24);
  EXPECT_EQ(viewer().ClientRect().Width(), 180);

  // A wider Viewer so the safe frames are clear of each other.
  show().aspect = 0.75f;
  viewer().MoveWindow(r.left, r.top, r.left + 400, r.top + 100, false);
  viewer().Relayout();
  Pump();
  LoadPictureFile(MakePicture("tvsafe.tga", 320, 240, 0x0000FF));
  viewer().DrawPreview(false);
  const PlatformRect area = viewer().PreviewArea();
  const int aw = area.Width();
  const int ah = area.Height();
  EXPECT_EQ(WindowPixel(viewer(), area.left + int(0.048 * aw), area.top + ah / 2), 0xFFFFFFu);
  EXPECT_EQ(WindowPixel(viewer(), area.left + aw / 2, area.top + int(0.048 * ah)), 0xFFFFFFu);
  EXPECT_EQ(WindowPixel(viewer(), area.left + aw / 2, area.top + int(0.096 * ah)), 0xFFFFFFu);
  EXPECT_NE(WindowPixel(viewer(), area.left + aw / 2, area.top + ah / 2), 0xFFFFFFu);
  EXPECT_TRUE(SaveWindowImage(viewer(), TestOutputDir() + "/viewer_tv_safe.png"));
}

class ViewerSavedPlaceTest : public ViewerTest {
 protected:
  void BeforeStart() override {
    SetIntSetting("ViewerTop", 140);
    SetIntSetting("ViewerLeft", 300);
    SetIntSetting("ViewerWidth", 320);
  }
};

// The place saved by the last run comes back as it was, not cut down to
// the main window's first small size.
TEST_F(ViewerSavedPlaceTest, SavedPlaceAndSizeComeBack) {
  const PlatformRect screen = WorkArea();
  ASSERT_GE(screen.right, 300 + 320);
  EXPECT_EQ(viewer().ClientOrigin().x, 300);
  EXPECT_EQ(viewer().ClientOrigin().y, 140);
  EXPECT_EQ(viewer().ClientRect().Width(), 320);
  // Without a saved height it takes the show's shape; with one, that size.
  EXPECT_EQ(viewer().ClientRect().Height(), int(320 * show().aspect) + 24);
  SetIntSetting("ViewerHeight", 400);
  mainWindow().Destroy();
  ASSERT_TRUE(mainWindow().Create());
  Pump();
  EXPECT_EQ(viewer().ClientOrigin().x, 300);
  EXPECT_EQ(viewer().ClientRect().Width(), 320);
  EXPECT_EQ(viewer().ClientRect().Height(), 400);
}

TEST_F(ViewerTest, PreviewShowsTheStageCameraInBothModes) {
  // A 320 x 240 picture whose upper left quarter is pure red.
  LoadPictureFile(MakePicture("preview_a.tga", 320, 240, 0x0000FF));
  const PlatformRect area = viewer().PreviewArea();
  auto centre = [&]() { return WindowPixel(viewer(), area.Width() / 2, area.Height() / 2); };
  auto reddish = [](uint32_t p) {
    const int r = int(p & 255), g = int((p >> 8) & 255), b = int((p >> 16) & 255);
    return r > 200 && g < 40 && b < 40;
  };
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "full");
    stage().camera.x = 80;  // inside the red quarter
    stage().camera.y = 60;
    stage().camera.width = 100;
    viewer().DrawPreview(fast);
    EXPECT_TRUE(reddish(centre())) << std::hex << centre();
    stage().camera.x = 240;  // the lower right quarter: the colour ramp
    stage().camera.y = 180;
    viewer().DrawPreview(fast);
    EXPECT_FALSE(reddish(centre())) << std::hex << centre();
  }
  // Rotated, the fast mode takes the full renderer too: the centre stays.
  stage().camera.x = 80;
  stage().camera.y = 60;
  stage().camera.rotation = 30;
  viewer().DrawPreview(true);
  EXPECT_TRUE(reddish(centre())) << std::hex << centre();
}

// A 16-bit mono PCM WAV file of `seconds` of silence.
std::string MakeWav(const std::string& name, int seconds) {
  const std::string path = TestOutputDir() + "/" + name;
  const uint32_t rate = 22050;
  const std::vector<uint8_t> wav =
      WavBytes(rate, 1, 16, std::vector<uint8_t>(size_t(rate) * 2 * size_t(seconds), 0));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (!f) return path;
  std::fwrite(wav.data(), 1, wav.size(), f);
  std::fclose(f);
  return path;
}

// Notes at every frame of playback whether the sound track is playing.
class SoundWatcher : public SessionObserver {
 public:
  void FrameChanged(int slot, const Camera& camera) override {
    playing.push_back(TheSoundTrack().Playing());
    AppSessionObserver().FrameChanged(slot, camera);
  }
  void Refresh() override { AppSessionObserver().Refresh(); }
  std::vector<bool> playing;
};

TEST_F(ViewerTest, SoundTrackPlaysForwardOnlyAndStopsWithPlayback) {
  MakeShow(20);
  CopyToFixed(show().sound.path, MakeWav("track.wav", 3));
  SoundWatcher watcher;
  session().observers = {&watcher};

  SetCurrentFrame(session(), 0, false);
  (void)Play(kVkSpace);
  ASSERT_GT(watcher.playing.size(), 2u);
  EXPECT_TRUE(watcher.playing[1]);
  EXPECT_FALSE(TheSoundTrack().Playing());

  watcher.playing.clear();
  SetCurrentFrame(session(), 15, false);
  watcher.playing.clear();
  (void)Play('R');
  ASSERT_GT(watcher.playing.size(), 2u);
  for (bool on : watcher.playing) EXPECT_FALSE(on);
}

// No sound device: playback goes on in silence and in time, and the
// failure is said once, in the status line, never in a box (the fixture
// fails on any box nobody answered).
class NoDevice : public AudioOut {
 public:
  AudioOpenStatus Open(const WaveFormat&, std::function<void(int)>, int& errorCode) override {
    errorCode = 2;
    return AudioOpenStatus::kError;
  }
  bool Queue(int, const uint8_t*, size_t) override { return false; }
  void Start() override {}
  void Reset() override {}
  void Close() override {}
  bool IsOpen() const override { return false; }
};

TEST_F(ViewerTest, MissingSoundDeviceIsSaidOnceInTheStatusLine) {
  TheSoundTrack().ReplaceOutput(std::make_unique<NoDevice>());
  MakeShow(15);
  CopyToFixed(show().sound.path, MakeWav("silent.wav", 2));
  for (int round = 0; round < 2; ++round) {
    SetCurrentFrame(session(), 0, true);
    const double seconds = Play(kVkSpace);
    EXPECT_GE(seconds, 0.4) << round;  // 15 frames at 29.97, not cut short
    EXPECT_GT(session().currentFrame, 15) << round;
    EXPECT_LT(session().currentFrame, 60) << round;
  }
  TheSoundTrack().ReplaceOutput(CreateSdlAudioOut());
  EXPECT_TRUE(Asked(AnswerKind::kMessage).empty());
  EXPECT_EQ(mainWindow().StatusNote(),
            "No sound: Error opening wave output device 2, playing in silence");
}

}  // namespace
}  // namespace tavisk::testing
