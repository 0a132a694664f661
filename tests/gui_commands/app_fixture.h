#pragma once

// The program as it runs, made fresh for every test: platform started once
// offscreen with an empty settings folder, then per test a new Show, the main
// window with the Stage, the Timeline and the Viewer. Input is injected and
// dispatched through the platform's own queue; file dialogs and questions
// take scripted answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogkit/option_dialog.h"
#include "app/program/app.h"
#include "app/program/commands.h"
#include "app/program/main_window.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "core/image/dib.h"
#include "core/movie/movie_writer.h"
#include "core/pictures/picture_file.h"
#include "core/pictures/picture_prep.h"
#include "core/settings/settings.h"
#include "core/util/text.h"
#include "platform/platform.h"
#include "platform/test_support.h"

namespace tavisk::testing {

// What a shell command prints on its standard output (ffprobe and the like).
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

inline std::string TestOutputDir() {
  // ctest runs every test in a process of its own, side by side, so each
  // test gets a folder of its own, named by the test filter it runs ("all"
  // when it runs them all): tests writing files of the same name, or
  // starting the settings folder afresh, must not meet.
  std::string name = GTEST_FLAG_GET(filter);
  if (name.empty() || name == "*") name = "all";
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  const std::string dir = std::string(TAVISK_BINARY_DIR) + "/gui_commands_out/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

// Started once per test program: offscreen, settings in a folder of our own
// that starts empty, as for a new user.
class ProgramEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // sound plays without a device
    const std::string config = TestOutputDir() + "/config";
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    setenv("TAVISK_CONFIG_DIR", config.c_str(), 1);
    PlatformStart(0, nullptr, "Tavisk", kIconResource);
  }
  void TearDown() override { PlatformEnd(); }
};

// A 24-bit Targa picture of the given size: a colour ramp with a solid block
// of `accent` in the upper left quarter, so pictures tell apart.
inline std::string MakePicture(const std::string& name, int width, int height, uint32_t accent) {
  CDib dib;
  EXPECT_TRUE(dib.Create(width, height, 24));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.Row(y);
    for (int x = 0; x < width; ++x) {
      const bool block = x < width / 2 && y >= height / 2;
      uint8_t* p = row + 3 * x;
      if (block) {
        p[0] = uint8_t(accent >> 16);
        p[1] = uint8_t(accent >> 8);
        p[2] = uint8_t(accent);
      } else {
        p[0] = uint8_t(255 * x / width);
        p[1] = uint8_t(255 * y / height);
        p[2] = 128;
      }
    }
  }
  const std::string path = TestOutputDir() + "/" + name;
  FileSpec spec{};
  CopyToFixed(spec.path, path);
  EXPECT_TRUE(SavePictureFile(dib, spec, true));
  return path;
}

// Dispatches every queued and injected event, as the main loop would. The
// injected input is handed over one piece at a time, only when the queue is
// empty, so a modal loop opened by an event finds the input meant for it.
inline void Pump() {
  for (int round = 0; round < 100000; ++round) {
    PlatformEvent event;
    if (TakeEvent(event)) {
      if (event.kind != EventKind::kQuit) DispatchEvent(event);
      continue;
    }
    if (PendingInjected() == 0) return;
  }
}

// A hidden window that saves another window's picture when its private
// message arrives; modal loops dispatch private messages, so the picture is
// taken while a dialog is up.
class SnapshotWindow : public PlatformWindow {
 public:
  static constexpr EventKind kSnap = EventKind(int(EventKind::kUser) + 77);
  SnapshotWindow() { EXPECT_TRUE(CreatePlatformWindow(nullptr, kStylePopup)); }
  ~SnapshotWindow() override { DestroyPlatformWindow(); }
  // Queues a snapshot of `window` into `file` (under the output folder) in
  // the stream of injected input, so it is taken when the input injected
  // before it has been handled.
  void Queue(PlatformWindow& window, const std::string& file) {
    requests_.push_back({&window, TestOutputDir() + "/" + file});
    InjectPost(*this, kSnap, long(requests_.size() - 1), 0);
  }
  long HandleEvent(const PlatformEvent& event) override {
    if (event.kind == kSnap && event.param1 >= 0 && size_t(event.param1) < requests_.size()) {
      const auto& r = requests_[size_t(event.param1)];
      saved.push_back(r.path);
      EXPECT_TRUE(SaveWindowImage(*r.window, r.path)) << r.path;
    }
    return 0;
  }
  std::vector<std::string> saved;

 private:
  struct Request {
    PlatformWindow* window;
    std::string path;
  };
  std::vector<Request> requests_;
};

// The rows of the AVI compressor dialog, as the program labels them.
inline std::vector<std::string> AviCompressorLabels() {
  const std::vector<EncoderInfo> encoders = AvailableEncoders(MovieContainer::kAvi);
  std::vector<std::string> labels;
  for (size_t i = 0; i < encoders.size() && i < 16; ++i)
    labels.push_back((i == 0 ? "@RCompressor|" : "@R") + encoders[i].description + " (" +
                     encoders[i].codecType + ")");
  return labels;
}

// Where an option dialog opened at (x, y) of the Stage puts its rows and
// buttons, from the same labels the dialog is given.
struct DialogGeometry {
  int x = 0;
  int y = 0;
  int count = 0;
  int labelWidth = 0;
  // Measured in the dialogs' 10-pixel font on the window they open in.
  DialogGeometry(PlatformWindow& window, int left, int top, const std::vector<std::string>& labels)
      : x(left), y(top), count(int(labels.size())) {
    std::vector<OptionSlot> items(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) CopyToFixed(items[i], kOptionSlot, labels[i]);
    DrawContext* previous = CurrentDrawContext();
    SetDrawContext(window.Context());
    const DrawStyle saved = CurrentDrawStyle();
    SelectTextStyle(kFont10, -1, -1);
    labelWidth = OptionLabelWidth(count, items.data());
    right = OptionDialogRight(x, count, items.data());
    RestoreDrawStyle(saved);
    SetDrawContext(previous);
  }
  int right = 0;
  int Right() const { return right; }
  int RowY(int row) const { return y + 36 + 20 * row + 8; }
  // The value column of a row (check boxes, radios, text fields, sliders).
  int ValueX() const { return x + labelWidth + 22; }
  // The slider value a press at mx gives.
  int SliderValueAt(int mx) const {
    const int span = std::max(1, labelWidth - 34);
    const double fraction = double(mx - (x + labelWidth) - 16) / double(span);
    return int(std::clamp(fraction, 0.0, 1.0) * 100);
  }
  PlatformPoint Ok() const { return {Right() - 38, RowY(count)}; }
  PlatformPoint Cancel() const { return {Right() - 38, RowY(count + 1)}; }
  PlatformPoint Apply() const { return {x + 30, RowY(count + 1)}; }
};

inline void Click(PlatformWindow& window, PlatformPoint p) {
  InjectClick(window, p.x, p.y);
}

class AppTest : public ::testing::Test {
 protected:
  // Settings a test wants in place before the windows are made.
  virtual void BeforeStart() {}

  void SetUp() override {
    SetSettingsText("");
    BeforeStart();
    session_ = std::make_unique<EditorSession>();
    CreateSession(*session_);
    AddObserver(*session_, AppSessionObserver());
    App().session = session_.get();
    App().show = &session_->show;
    pictures_ = std::make_unique<PictureCache>();
    App().pictures = pictures_.get();
    main_ = std::make_unique<MainWindow>(*session_);
    ASSERT_TRUE(main_->Create());
    ASSERT_NE(App().stage, nullptr);
    ASSERT_NE(App().timeline, nullptr);
    ASSERT_NE(App().viewer, nullptr);
    SetInjectionMode(true);
    Pump();
    ClearEventQueues();
    (void)TakeInjectionFailures();
    BeginScriptedDialogs();
  }

  void TearDown() override {
    const std::vector<std::string> failures = EndScriptedDialogs();
    EXPECT_TRUE(failures.empty()) << failures.front();
    const std::vector<std::string> injection = TakeInjectionFailures();
    EXPECT_TRUE(injection.empty()) << injection.front();
    SetInjectionMode(false);
    ClearEventQueues();
    main_->Destroy();
    main_.reset();
    App().pictures = nullptr;
    pictures_.reset();
    App().show = nullptr;
    App().session = nullptr;
    session_.reset();
  }

  Show& show() { return session_->show; }
  EditorSession& session() { return *session_; }
  StageWindow& stage() { return *App().stage; }
  TimelineWindow& timeline() { return *App().timeline; }
  ViewerWindow& viewer() { return *App().viewer; }
  MainWindow& mainWindow() { return *main_; }

  // Loads a picture through File > Load Picture with the file dialog
  // answered.
  void LoadPictureFile(const std::string& path) {
    AddScriptedAnswer(OpenFiles({path}));
    ASSERT_TRUE(HandleCommand(kCmdLoadPicture));
  }

  // The questions asked since the script began, of one kind.
  static std::vector<ScriptedQuestion> Asked(AnswerKind kind) {
    std::vector<ScriptedQuestion> out;
    for (const ScriptedQuestion& q : ScriptedQuestions())
      if (q.kind == kind) out.push_back(q);
    return out;
  }

  std::unique_ptr<EditorSession> session_;
  std::unique_ptr<PictureCache> pictures_;
  std::unique_ptr<MainWindow> main_;
};

}  // namespace tavisk::testing
