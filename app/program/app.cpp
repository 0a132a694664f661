#include "app/program/app.h"

#include <algorithm>

#include "app/program/main_window.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"

namespace tavisk {
namespace {

// SetCurrentFrame's way into the windows: the picture playing at the frame
// is brought into the cache and the evaluated camera goes to the Stage; a
// refresh repaints the Stage (which draws the Viewer's full
// preview), scrolls and repaints the Timeline and shows the timecode.
class ProgramObserver : public SessionObserver {
 public:
  void FrameChanged(int slot, const Camera& camera) override {
    AppInstances& app = App();
    if (app.pictures && app.show) app.pictures->Ensure(*app.show, slot);
    if (app.stage) app.stage->camera = camera;
  }
  void Refresh() override {
    AppInstances& app = App();
    if (app.stage && app.stage->IsCreated()) {
      app.stage->Paint();
    } else {
      ViewerDrawPreview(false);
    }
    if (app.timeline && app.timeline->IsCreated()) app.timeline->Refresh();
    if (app.session) ViewerDrawTimecode(app.session->currentFrame);
  }
  void Beep() override { tavisk::Beep(0); }
};

}  // namespace

AppInstances& App() {
  static AppInstances instances;
  return instances;
}

EditorSession& TheSession() {
  return *App().session;
}

Show& TheShow() {
  return *App().show;
}

PictureCache& ThePictures() {
  return *App().pictures;
}

int AppFps() {
  return App().show ? WholeFps(App().show->frameRate) : 30;
}

SessionObserver& AppSessionObserver() {
  static ProgramObserver observer;
  return observer;
}

int ClampToWindowInt(double value) {
  constexpr double kLimit = 1 << 28;
  if (!(value > -kLimit)) return value != value ? 0 : -(1 << 28);
  if (value > kLimit) return 1 << 28;
  return int(value);
}

int ClampToWindowInt(int64_t value) {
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
