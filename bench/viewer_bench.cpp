// Playback in the Viewer: how many frames actually reach the window per
// second, and where the time of one frame goes. Runs the program's own
// windows; give it a display (tools/bench_viewer.sh starts Xvfb) or it runs
// offscreen, where "the copy to the window" costs nothing.
//
// The picture is a 6000 x 4000 JPEG made with ImageMagick at run time; the
// show is the standard move (the whole picture to a 2000-pixel window over
// 300 frames) at 29.97 frames/s and 16:9.
//
// Cases, each at a 1280 x 720 preview and at a 1920 x 1080 one:
//   Playback  real playback for a few seconds: shown_fps counts the frames
//             whose picture reached the window, played_fps the frames the
//             loop drew, target_fps the show's rate, skipped the frames
//             between the first and the last that were never drawn.
//   Render    the picture resampled into the preview buffer.
//   Convert   the preview buffer copied into the window's image.
//   Present   the window's image drawn by the toolkit and sent to the
//             display (a synchronous repaint of the client area).
// and the Timeline drawn again with its cursor on the frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/program/app.h"
#include "app/program/commands.h"
#include "app/program/main_window.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "core/pictures/picture_cache.h"
#include "core/render/render.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "platform/platform.h"
#include "platform/test_support.h"

namespace tavisk {
namespace {

constexpr int kFrameRate = 2997;  // hundredths of a frame per second
constexpr int kLastFrame = 299;

struct Program {
  std::unique_ptr<EditorSession> session;
  std::unique_ptr<PictureCache> pictures;
  std::unique_ptr<MainWindow> main;
};

Program& TheProgram() {
  static Program program;
  return program;
}

std::string WorkDir() {
  const std::string dir = (std::filesystem::temp_directory_path() / "tavisk_viewer_bench").string();
  std::filesystem::create_directories(dir);
  return dir;
}

// Photo-like detail is enough as a plasma at a quarter size, enlarged.
std::string MakePhoto() {
  const std::string path = WorkDir() + "/photo_6000x4000.jpg";
  if (std::filesystem::exists(path)) return path;
  const std::string command =
      "convert -size 1500x1000 -seed 7 plasma:fractal -resize '6000x4000!' "
      "-sampling-factor 4:2:0 -quality 92 '" +
      path + "'";
  if (std::system(command.c_str()) != 0 || !std::filesystem::exists(path)) {
    std::fprintf(stderr, "ImageMagick's convert could not make %s\n", path.c_str());
    std::exit(2);
  }
  return path;
}

void Pump() {
  for (int round = 0; round < 100000; ++round) {
    PlatformEvent event;
    if (TakeEvent(event)) {
      if (event.kind != EventKind::kQuit) DispatchEvent(event);
      continue;
    }
    if (testing::PendingInjected() == 0) return;
  }
}

bool StartProgram() {
  Program& p = TheProgram();
  const std::string config = WorkDir() + "/config";
  std::filesystem::remove_all(config);
  std::filesystem::create_directories(config);
  setenv("TAVISK_CONFIG_DIR", config.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  PlatformStart(0, nullptr, "Tavisk", kIconResource);
  SetSettingsText("");
  p.session = std::make_unique<EditorSession>();
  CreateSession(*p.session);
  AddObserver(*p.session, AppSessionObserver());
  p.session->show.frameRate = kFrameRate;
  App().session = p.session.get();
  App().show = &p.session->show;
  p.pictures = std::make_unique<PictureCache>();
  App().pictures = p.pictures.get();
  p.main = std::make_unique<MainWindow>(*p.session);
  if (!p.main->Create()) return false;
  testing::SetInjectionMode(true);
  Pump();
  testing::ClearEventQueues();
  testing::BeginScriptedDialogs({testing::OpenFiles({MakePhoto()})});
  if (!HandleCommand(kCmdLoadPicture)) return false;
  Pump();
  Show& show = p.session->show;
  if (show.pictureCount != 1) return false;
  show.aspect = 0.5625f;
  show.aspectMode = 5625;
  // The standard move: from the whole width at (3000, 2000) to 2000 pixels
  // at (4000, 1500).
  show.keys[0][0].x = 3000;
  show.keys[0][0].y = 2000;
  show.keys[0][0].width = 6000;
  SetCurrentFrame(*p.session, kLastFrame, true);
  Camera end = App().stage->camera;
  end.x = 4000;
  end.y = 1500;
  end.width = 2000;
  (void)StoreCameraAsKey(*p.session, end);
  SetCurrentFrame(*p.session, 0, true);
  Pump();
  return show.keyCounts[0] == 2;
}

// Sizes the Viewer so that its preview area is width x about width * 9 / 16.
PlatformRect SizeViewer(int width) {
  ViewerWindow& viewer = *App().viewer;
  const PlatformRect outer = viewer.WindowRect();
  const PlatformRect client = viewer.ClientRect();
  const int extraW = outer.Width() - client.Width();
  viewer.MoveWindow(0, 0, width + extraW, outer.Height(), true);
  viewer.Relayout();
  Pump();
  return viewer.PreviewArea();
}

void Label(benchmark::State& state, const PlatformRect& area) {
  state.SetLabel(std::to_string(area.Width()) + "x" + std::to_string(area.Height()));
}

void BM_Playback(benchmark::State& state) {
  EditorSession& session = *TheProgram().session;
  ViewerWindow& viewer = *App().viewer;
  const PlatformRect area = SizeViewer(int(state.range(0)));
  Label(state, area);
  double shown = 0;
  double played = 0;
  double seconds = 0;
  double skipped = 0;
  for (auto _ : state) {
    SetCurrentFrame(session, 0, true);
    Pump();
    // Counts the frames the loop draws.
    struct Counter : SessionObserver {
      int frames = 0;
      int first = -1;
      int last = -1;
      void FrameChanged(int slot, const Camera& camera) override {
        const int now = App().session->currentFrame;
        if (now != last) ++frames;
        if (first < 0) first = now;
        last = now;
        AppSessionObserver().FrameChanged(slot, camera);
      }
      void Refresh() override { AppSessionObserver().Refresh(); }
    } counter;
    session.observers = {&counter};
    const uint64_t paintsBefore = testing::WindowPaintCount(viewer);
    const auto start = std::chrono::steady_clock::now();
    // Playback runs inside this call until the show's end (about 10 s of
    // show); injected input would stop it early, so none is queued.
    viewer.SetPlaybackDirection(1);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session.observers = {&AppSessionObserver()};
    const uint64_t paints = testing::WindowPaintCount(viewer) - paintsBefore;
    shown += double(std::min<uint64_t>(paints, uint64_t(counter.frames)));
    played += counter.frames;
    skipped += double(std::max(0, counter.last - counter.first + 1 - counter.frames));
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["shown_fps"] = shown / seconds;
  state.counters["played_fps"] = played / seconds;
  state.counters["target_fps"] = kFrameRate / 100.0;
  state.counters["skipped"] = skipped;
}

// Sizes the Viewer for the benchmark's argument and makes a preview buffer
// of its picture area; false (the benchmark skipped) without memory.
bool SizedPreview(benchmark::State& state, PlatformRect& area, CDib& preview) {
  area = SizeViewer(int(state.range(0)));
  Label(state, area);
  if (preview.Create(area.Width(), area.Height(), 32)) return true;
  state.SkipWithError("no memory for the preview");
  return false;
}

void BM_Render(benchmark::State& state) {
  Show& show = TheProgram().session->show;
  PlatformRect area;
  CDib preview;
  if (!SizedPreview(state, area, preview)) return;
  SetCurrentFrame(*TheProgram().session, 150, false);
  const RenderRegion region =
      RegionForCamera(App().stage->camera, show.aspect, ThePictures().Current().Height());
  for (auto _ : state) {
    RenderSplit(ThePictures().Current(), &preview, region, show.draftRender ? 0 : 100, 0,
                show.multiProcess, show.multiProcOffset);
    benchmark::DoNotOptimize(preview.Bits());
  }
}

void BM_Convert(benchmark::State& state) {
  ViewerWindow& viewer = *App().viewer;
  PlatformRect area;
  CDib preview;
  if (!SizedPreview(state, area, preview)) return;
  for (auto _ : state) {
    DrawDib(viewer.Context(), preview, area, {0, 0, area.Width(), area.Height()});
  }
  Pump();
}

void BM_Present(benchmark::State& state) {
  ViewerWindow& viewer = *App().viewer;
  const PlatformRect area = SizeViewer(int(state.range(0)));
  Label(state, area);
  for (auto _ : state) testing::RepaintNow(viewer);
  Pump();
}

// The Timeline's cursor follows every frame shown.
void BM_TimelineFollow(benchmark::State& state) {
  for (auto _ : state) App().timeline->Refresh();
  Pump();
}

BENCHMARK(BM_TimelineFollow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Present)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Playback)
    ->Arg(1280)
    ->Arg(1920)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavisk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!tavisk::StartProgram()) {
    std::fprintf(stderr, "the show could not be set up\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  tavisk::testing::SetInjectionMode(false);
  tavisk::TheProgram().main->Destroy();
  tavisk::PlatformEnd();
  benchmark::Shutdown();
  return 0;
}
