#include "app/program/app.h"

#include <algorithm>

#include "app/program/main_window.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"

namespace tavisk {
namespace {

// SetCurrentFrame's way into the windows: the evaluated camera goes to the
// Stage; a refresh repaints the Stage (which draws the Viewer's full
// preview), scrolls and repaints the Timeline and shows the timecode.
class ProgramShowView : public ShowView {
 public:
  void CameraChanged(const Camera& camera) override {
    StageWindow* stage = App().stage;
    if (stage) stage->camera = camera;
  }
  void Refresh() override {
    AppInstances& app = App();
    if (app.stage && app.stage->IsCreated()) {
      app.stage->Paint();
    } else {
      ViewerDrawPreview(false);
    }
    if (app.timeline && app.timeline->IsCreated()) app.timeline->Refresh();
    if (app.show) ViewerDrawTimecode(app.show->currentFrame);
  }
  void Beep() override { tavisk::Beep(0); }
};

}  // namespace

AppInstances& App() {
  static AppInstances instances;
  return instances;
}

Show& TheShow() {
  return *App().show;
}

int AppFps() {
  return App().show ? WholeFps(App().show->frameRate) : 30;
}

ShowView& AppShowView() {
  static ProgramShowView view;
  return view;
}

int ClampToInt(double value) {
  constexpr double kLimit = 1 << 28;
  if (!(value > -kLimit)) return value != value ? 0 : -(1 << 28);
  if (value > kLimit) return 1 << 28;
  return int(value);
}

int ClampToInt(int64_t value) {
  constexpr int64_t kLimit = int64_t(1) << 28;
  return int(std::clamp(value, -kLimit, kLimit));
}

WindowDrawScope::WindowDrawScope(const PlatformWindow& window) : previous_(CurrentDrawContext()) {
  SetDrawContext(window.Context());
}

WindowDrawScope::~WindowDrawScope() {
  SetDrawContext(previous_);
}

void SendEndDrag(PlatformWindow* window) {
  if (window && IsPlatformWindow(window)) SendPlatformEvent(window, kEndDragNotice, 0, 0);
}

}  // namespace tavisk
