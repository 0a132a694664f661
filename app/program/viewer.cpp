#include "app/program/viewer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/program/app.h"
#include "app/program/main_window.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "core/movie/movie_job.h"
#include "core/render/render.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"
#include "core/sound/sound_track.h"

namespace tavisk {
namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kDarkGrey = 0x808080;
constexpr int kStripHeight = 24;    // the button strip below the picture
constexpr int kPreviewMargin = 25;  // what the preview leaves free at the bottom

enum Button : int { kButtonBackward = 0, kButtonStop = 1, kButtonForward = 2, kButtonAddKey = 3 };
constexpr int kButtonCount = 4;
constexpr int kButtonLeft[kButtonCount] = {4, 28, 52, 161};
// Bitmaps by state: normal, pressed, active (0: none).
constexpr int kButtonBitmaps[kButtonCount][3] = {
    {105, 106, 107}, {102, 109, 110}, {108, 103, 104}, {111, 112, 0}};

Camera StageCamera() {
  StageWindow* stage = App().stage;
  return stage ? stage->camera : Camera{};
}

PlatformWindow* StageWindowOf() {
  return App().stage;
}
PlatformWindow* TimelineWindowOf() {
  return App().timeline;
}

bool HasShow() {
  return App().show != nullptr;
}

void ClearImage(CDib& dib) {
  if (dib.HasImage()) std::memset(dib.Bits(), 0, dib.ImageBytes());
}

// The frame where playback forward stops: the show's length, or the last
// picture's last key when that comes sooner.
int PlaybackEndFrame(const Show& show) {
  int end = show.length;
  const int last = show.pictureCount - 1;
  if (last >= 0 && show.keyCounts[last] > 0) {
    const int lastKey = PictureStart(show, last) + show.keys[last][show.keyCounts[last] - 1].time;
    end = std::min(end, lastKey);
  }
  return end;
}

}  // namespace

ViewerWindow::~ViewerWindow() {
  if (App().viewer == this) App().viewer = nullptr;
}

bool ViewerWindow::Create(PlatformWindow& owner) {
  Show& show = TheShow();
  tvSafe_ = GetIntSetting(kSettingShowTVSafe, kDefaultShowTVSafe) != 0;
  direction_ = 0;
  // Fixed once with the frame rate in force at start-up.
  ticksPerFrame_ = (PreciseFrequency() * 100) / std::max<int64_t>(1, show.frameRate);
  if (ticksPerFrame_ < 1) ticksPerFrame_ = 1;

  if (!CreatePlatformWindow(&owner, kStylePopup | kStyleCaption | kStyleSizingFrame)) return false;
  App().viewer = this;
  // Without a sound device playback goes on in silence and in time: the
  // failure is said once, in the status line, rather than in a box at every
  // play that would hold the clock up behind it.
  TheSoundTrack().deviceErrorSink = [](const std::string& text) {
    MainWindow* main = App().mainWindow;
    if (!main || !main->StatusNote().empty()) return;
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    main->SetStatusNote("No sound: " + reason + ", playing in silence");
  };
  PlaceAbove(nullptr, true);

  const PlatformRect m = owner.WindowRect();
  const int f = std::max(220, (m.right - m.left) / 8);
  int top = GetIntSetting(kSettingViewerTop, m.top + 80);
  if (top < 32) top = 32;
  if (top > m.bottom - 64) top = m.bottom - 64;
  int left = GetIntSetting(kSettingViewerLeft, m.right - f - 40);
  if (left < 32) left = 32;
  if (left > m.right - 64) left = m.right - 64;
  int width = GetIntSetting(kSettingViewerWidth, f);
  if (width < 0) width = 0;
  int right = std::min(left + width, m.right - 64);
  right = std::max(right, left + 80);
  // The saved place is the client area's corner (see Relayout); the frame
  // known so far goes above and left of it.
  const PlatformRect outerNow = WindowRect();
  const PlatformPoint originNow = ClientOrigin();
  const int frameLeft = std::max(0, originNow.x - outerNow.left);
  const int frameTop = std::max(0, originNow.y - outerNow.top);
  MoveWindow(left - frameLeft, top - frameTop, right - frameLeft, m.bottom, false);
  SetTitle("Viewer");

  // Laid out once at a fixed shape first so that the window always changes
  // size at least once and gets its size notice.
  Relayout(0.5f);
  Relayout();
  return true;
}

void ViewerWindow::Destroy() {
  TheSoundTrack().deviceErrorSink = nullptr;
  preview_.Release();
  DestroyPlatformWindow();
}

void ViewerWindow::Relayout() {
  if (!IsCreated() || !HasShow()) return;
  Relayout(TheShow().aspect);
}

void ViewerWindow::Relayout(float aspect) {
  if (!IsCreated() || !HasShow()) return;
  // The picture area keeps the aspect: its height follows the client width,
  // and the window's frame (whatever height the window manager gives its
  // title bar, none without one) comes on top of that.
  const PlatformRect outer = WindowRect();
  const PlatformRect client = ClientRect();
  const int frameHeight = std::max(0, outer.Height() - client.Height());
  const int height = int(double(client.Width()) * double(aspect)) + kStripHeight + frameHeight;
  if (outer.Height() != height)
    MoveWindow(outer.left, outer.top, outer.right, outer.top + height, true);
  // The place is kept as the client area's corner: a frame the window
  // manager adds after the window is placed then cannot move it on each
  // start.
  const PlatformPoint origin = ClientOrigin();
  SetIntSetting(kSettingViewerTop, origin.y);
  SetIntSetting(kSettingViewerLeft, origin.x);
  SetIntSetting(kSettingViewerWidth, outer.Width());
}

PlatformRect ViewerWindow::ButtonRect(const PlatformRect& client, int button) {
  const int left = kButtonLeft[std::clamp(button, 0, kButtonCount - 1)];
  return {left, client.bottom - 21, left + 19, client.bottom - 2};
}

PlatformRect ViewerWindow::TimecodeBoxRect(const PlatformRect& client) {
  return {76, client.bottom - 21, 156, client.bottom - 2};
}

PlatformRect ViewerWindow::PreviewArea() const {
  PlatformRect area = ClientRect();
  area.bottom = std::max(area.top, area.bottom - kPreviewMargin);
  return area;
}

int ViewerWindow::ButtonAt(int x, int y) const {
  const PlatformRect client = ClientRect();
  for (int b = 0; b < kButtonCount; ++b) {
    const PlatformRect r = ButtonRect(client, b);
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return b;
  }
  return -1;
}

void ViewerWindow::DrawButton(int button, int state) {
  if (!IsCreated()) return;
  const int bitmap = kButtonBitmaps[button][state];
  if (bitmap == 0) return;
  const PlatformRect r = ButtonRect(ClientRect(), button);
  SetDrawContext(Context());
  DrawResourceBitmap(r.left, r.top, bitmap, kRopCopy);
}

void ViewerWindow::DrawTransportButtons() {
  DrawButton(kButtonBackward, direction_ == -1 ? 2 : 0);
  DrawButton(kButtonStop, 0);
  DrawButton(kButtonForward, direction_ == 1 ? 2 : 0);
}

void ViewerWindow::Paint() {
  if (!IsCreated()) return;
  SetDrawContext(Context());
  const PlatformRect client = ClientRect();
  DrawBox(kDarkGrey, {client.left - 1, client.top - 1, client.right + 1, client.bottom + 1});
  DrawBox(kBlack, {client.left, client.top, client.right, client.bottom - kStripHeight});
  DrawTransportButtons();
  DrawButton(kButtonAddKey, 0);
  if (HasShow()) {
    DrawTimecode(TheShow().currentFrame);
    DrawPreview(false);
  }
}

void ViewerWindow::DrawTimecode(int frame) {
  if (!IsCreated() || !HasShow()) return;
  SetDrawContext(Context());
  const PlatformRect box = TimecodeBoxRect(ClientRect());
  DrawRoundBox(kWhite, box, 6);
  DrawRoundFrame(kBlack, box, 6, 1, kPenSolid);
  const DrawStyle saved = CurrentDrawStyle();
  SelectTextStyle(kFont12, long(kWhite), kBackTransparent);
  DrawString(kBlack, FormatTimecode(frame, false, TheShow().frameRate), (box.left + box.right) / 2,
             box.bottom - 17, kAlignCenter);
  RestoreDrawStyle(saved);
}

void ViewerWindow::DrawPreview(bool fast) {
  if (!IsCreated() || !HasShow()) return;
  Show& show = TheShow();
  const PlatformRect area = PreviewArea();
  if (area.Width() < 1 || area.Height() < 1) return;
  if (!preview_.Create(area.Width(), area.Height(), 32)) return;

  const Camera camera = StageCamera();
  const RenderRegion region =
      RegionForCamera(camera, show.aspect, ThePictures().Current().Height());
  bool drawn = false;
  if (show.pictureCount > 0 && ThePictures().Current().HasImage()) {
    if (!fast || camera.rotation != 0) {
      // The full-quality preview shows the filter movies are made with.
      const RenderFilter filter =
          !fast && GetIntSetting(kRenderFilterSetting, kRenderFilterSettingDefault) == 1
              ? RenderFilter::kHighQuality
              : RenderFilter::kStandard;
      const PicturePyramid* pyramid =
          filter == RenderFilter::kHighQuality ? ThePictures().CurrentPyramid() : nullptr;
      drawn = RenderSplit(ThePictures().Current(), &preview_, region, show.draftRender ? 0 : 100, 0,
                          show.multiProcess, show.multiProcOffset, filter, pyramid);
    } else {
      RenderPass pass;
      pass.quality = 0;
      drawn = RenderStraight(ThePictures().Current(), &preview_, region, pass);
    }
  }
  if (!drawn) ClearImage(preview_);

  SetDrawContext(Context());
  DrawDib(preview_, area);
  if (tvSafe_) {
    const int aw = area.Width();
    const int ah = area.Height();
    const int ix = int(0.048 * aw);
    const int iy = int(0.048 * ah);
    DrawFrame(kWhite, {area.left + ix, area.top + iy, area.right - ix, area.bottom - iy}, 1,
              kPenSolid);
    const int jx = int(0.096 * aw);
    const int jy = int(0.096 * ah);
    DrawRoundFrame(kWhite, {area.left + jx, area.top + jy, area.right - jx, area.bottom - jy},
                   int(0.1 * aw), 1, kPenSolid);
  }
}

void ViewerWindow::QuickFramePreview(int frame) {
  if (!IsCreated() || !HasShow()) return;
  Show& show = TheShow();
  const PlatformRect area = PreviewArea();
  if (area.Width() < 1 || area.Height() < 1) return;
  CDib image;
  if (!image.Create(area.Width(), area.Height(), 32)) return;
  ClearImage(image);
  if (show.pictureCount > 0) {
    (void)ComposeFrame(show, ThePictures(), {frame, 0, image.Width(), image.Height(), true}, image);
    const int p = PictureAt(show, show.currentFrame);
    if (p >= 0 && p < kMaxPictures) {
      const int v = int(show.keys[p][0].dissolve);
      const int start = PictureStart(show, p);
      if (v != 0 && start <= show.currentFrame && show.currentFrame < start + v) {
        CDib incoming;
        if (incoming.Create(image.Width(), image.Height(), 32) &&
            ComposeFrame(show, ThePictures(), {frame, 0, incoming.Width(), incoming.Height()},
                         incoming)) {
          image.CrossFade(incoming, 1.0 - double(frame - start) / double(v));
        }
      }
    }
  }
  SetDrawContext(Context());
  DrawDib(image, area);
}

void ViewerWindow::TypeTimecode() {
  Show& show = TheShow();
  std::string text = FormatTimecode(show.currentFrame, false, show.frameRate);
  AskText(text, "Timecode", "Type Timecode", "");
  const int frame = ParseTimecode(text, show.currentFrame, show.frameRate);
  SetCurrentFrame(show, frame, true);
}

void ViewerWindow::RunButton(int button) {
  switch (button) {
    case kButtonBackward:
      SetPlaybackDirection(-1);
      break;
    case kButtonStop:
      SetPlaybackDirection(0);
      break;
    case kButtonForward:
      SetPlaybackDirection(1);
      break;
    case kButtonAddKey:
      if (HasShow()) (void)StoreCameraAsKey(TheShow(), StageCamera());
      break;
    default:
      break;
  }
}

void ViewerWindow::SetPlaybackDirection(int direction) {
  direction_ = std::clamp(direction, -1, 1);
  DrawTransportButtons();
  if (direction_ == 0 || inLoop_ || !HasShow()) return;

  Show& show = TheShow();
  endFrame_ = PlaybackEndFrame(show);
  if (show.currentFrame >= endFrame_) show.currentFrame = 0;
  startFrame_ = show.currentFrame;
  startCounter_ = PreciseCounter();
  PlaybackLoop();
  SetCurrentFrame(show, show.currentFrame, true);
}

void ViewerWindow::PlaybackLoop() {
  Show& show = TheShow();
  inLoop_ = true;
  if (direction_ == 1) {
    (void)TheSoundTrack().PlaySoundTrack(show);
    // A track decoded on its first play takes a moment: the pictures start
    // with the sound.
    startCounter_ = PreciseCounter();
  }
  int drawn = -1;
  while (direction_ != 0) {
    // The frame the clock has reached; slow previews skip frames.
    int frame = show.currentFrame;
    if (frame < 0 || frame > endFrame_) {
      direction_ = 0;
    }
    // A frame is drawn once: while the clock has not reached the next one
    // the loop waits and reads input instead of drawing the same picture
    // again, which would only take the processor from the next frame.
    const bool fresh = frame != drawn || direction_ == 0;
    if (fresh) {
      SetCurrentFrame(show, frame, false);
      DrawPreview(false);
      drawn = frame;
    }
    if (direction_ != 0) {
      const int64_t elapsed = (PreciseCounter() - startCounter_) / ticksPerFrame_;
      show.currentFrame = int(elapsed) * direction_ + startFrame_;
    }
    if (fresh) {
      if (TimelineWindow* timeline = App().timeline) timeline->Refresh();
      DrawTimecode(show.currentFrame);
    } else {
      WaitForNextFrame();
    }

    PlatformEvent event;
    if (!TakeEvent(event)) continue;
    if (event.kind == EventKind::kQuit) {
      PostQuit(int(event.param1));  // the main loop still has to see it
      break;
    }
    if (event.kind == EventKind::kKeyDown) break;
    if (event.kind != EventKind::kLeftUp) continue;
    if (event.window == TimelineWindowOf() && TimelineWindowOf() != nullptr) {
      TimelineWindow* timeline = App().timeline;
      startFrame_ = timeline->XToFrame(event.x + timeline->HScrollPos());
      show.currentFrame = startFrame_;
      startCounter_ = PreciseCounter();
      if (direction_ == 1) {
        TheSoundTrack().StopSoundTrack();
        (void)TheSoundTrack().PlaySoundTrack(show);
        startCounter_ = PreciseCounter();
      }
      continue;
    }
    if (event.window == this) {
      const int b = ButtonAt(event.x, event.y);
      if (b >= kButtonBackward && b <= kButtonForward) break;
      continue;
    }
    break;
  }
  direction_ = 0;
  DrawTransportButtons();
  TheSoundTrack().StopSoundTrack();
  inLoop_ = false;
}

void ViewerWindow::WaitForNextFrame() const {
  const int64_t into = (PreciseCounter() - startCounter_) % ticksPerFrame_;
  const int64_t ticks = ticksPerFrame_ - into;
  // At most a few milliseconds at a time, so that a key or a click still
  // stops playback at once.
  const int64_t micros =
      std::min<int64_t>(4000, ticks * 1000000 / std::max<int64_t>(1, PreciseFrequency()));
  if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

long ViewerWindow::HandleEvent(const PlatformEvent& event) {
  switch (event.kind) {
    case EventKind::kPaint:
      Paint();
      return 0;
    case EventKind::kMove:
    case EventKind::kSize: {
      // Take the shape of the show's aspect. Relayout moves the window only
      // when its height is off, so the notice its own move makes ends here.
      if (!HasShow()) return 0;
      Relayout();
      if (event.kind == EventKind::kSize) Invalidate();
      return 0;
    }
    case EventKind::kClose:
      PostQuit(0);
      return 0;
    case EventKind::kActivateApp:
      otherAppActive_ = event.param1 == 0;
      ApplyVisibility();
      return 0;
    case EventKind::kKeyDown:
    case EventKind::kChar:
      if (event.kind == EventKind::kKeyDown && event.param1 == kVkShift) return 0;
      if (MainWindow* main = App().mainWindow)
        main->HandleKeyCode(int(event.param1), event.kind == EventKind::kChar);
      return 0;
    case EventKind::kMouseMove:
      SetCursorShape(1);
      return 0;
    case EventKind::kLeftDown: {
      const int b = ButtonAt(event.x, event.y);
      if (b >= 0) DrawButton(b, 1);
      return 0;
    }
    case EventKind::kLeftUp: {
      SendEndDrag(TimelineWindowOf());
      SendEndDrag(StageWindowOf());
      const int b = ButtonAt(event.x, event.y);
      if (b >= 0) {
        DrawButton(b, 0);
        RunButton(b);
      }
      return 0;
    }
    case EventKind::kLeftDouble: {
      const PlatformRect box = TimecodeBoxRect(ClientRect());
      if (HasShow() && event.x >= box.left && event.x <= box.right && event.y >= box.top &&
          event.y <= box.bottom)
        TypeTimecode();
      return 0;
    }
    default:
      return 0;
  }
}

void ViewerWindow::SetDialogOpen(bool open) {
  dialogOpen_ = open;
  ApplyVisibility();
}

void ViewerWindow::ApplyVisibility() {
  if (IsCreated()) ShowPlatformWindow(dialogOpen_ || otherAppActive_ ? kShowHide : kShowNormal);
}

ViewerWindow* TheViewer() {
  return App().viewer;
}

void ViewerDrawPreview(bool fast) {
  if (ViewerWindow* v = TheViewer()) v->DrawPreview(fast);
}
void ViewerQuickFramePreview(int frame) {
  if (ViewerWindow* v = TheViewer()) v->QuickFramePreview(frame);
}
void ViewerDrawTimecode(int frame) {
  if (ViewerWindow* v = TheViewer()) v->DrawTimecode(frame);
}
void ViewerSetPlaybackDirection(int direction) {
  if (ViewerWindow* v = TheViewer()) v->SetPlaybackDirection(direction);
}
void ViewerShow(bool visible) {
  if (ViewerWindow* v = TheViewer()) v->SetDialogOpen(!visible);
}
void ViewerRelayout() {
  if (ViewerWindow* v = TheViewer()) v->Relayout();
}

}  // namespace tavisk
