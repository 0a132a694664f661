#include "app/program/viewer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
constexpr int kMinWidth = 180;      // room for the buttons and the timecode box
// Shapes from a show file are taken within these (frame height / width).
constexpr float kMinAspect = 0.1f;
constexpr float kMaxAspect = 4.0f;
// The client area's height the user gave the Viewer (its width is
// "ViewerWidth").
constexpr char kSettingViewerHeight[] = "ViewerHeight";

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

float ShowAspect() {
  return HasShow() ? std::clamp(TheShow().aspect, kMinAspect, kMaxAspect) : 0.75f;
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
  Show& show = session_.show;
  tvSafe_ = GetIntSetting(kSettingShowTVSafe, kDefaultShowTVSafe) != 0;
  direction_ = 0;
  // Fixed once with the frame rate in force at start-up.
  ticksPerFrame_ = (PreciseFrequency() * 100) / std::max<int64_t>(1, show.frameRate);
  if (ticksPerFrame_ < 1) ticksPerFrame_ = 1;

  if (!CreatePlatformWindow(&owner, kStyleToolWindow)) return false;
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

  // Placed on the screen, not on the main window: that is still at its
  // first small size here, before the window manager has maximized it. The
  // first place is the screen's right side, clear of the Stage's picture at
  // the top left. Sizes are the client area's: the frame a window manager
  // adds later then cannot make the window grow from one start to the next.
  const PlatformRect screen = WorkArea();
  const int screenWidth = std::max(1, screen.Width());
  const int defaultWidth = std::max(kMinWidth, screenWidth * 2 / 7);
  int width = GetIntSetting(kSettingViewerWidth, defaultWidth);
  width = std::clamp(width, kMinWidth, std::max(kMinWidth, screenWidth - 8));
  int height = GetIntSetting(kSettingViewerHeight, 0);
  const bool savedHeight = height >= kStripHeight + 40;
  if (!savedHeight) height = int(double(width) * double(ShowAspect())) + kStripHeight;
  height = std::min(height, std::max(kStripHeight + 40, screen.Height() - 48));
  int left = GetIntSetting(kSettingViewerLeft, screen.right - width - 24);
  left = std::clamp(left, screen.left, std::max(screen.left, screen.right - width));
  int top = GetIntSetting(kSettingViewerTop, screen.top + 80);
  top = std::clamp(top, screen.top + 24, std::max(screen.top + 24, screen.bottom - height));
  // The saved place is the client area's corner (see RememberPlace). Shown
  // first, so that the frame known so far goes around it.
  SetTitle("Viewer");
  ShowPlatformWindow(kShowNormal);
  const PlatformRect outerNow = WindowRect();
  const PlatformRect clientNow = ClientRect();
  const PlatformPoint originNow = ClientOrigin();
  const int frameLeft = std::max(0, originNow.x - outerNow.left);
  const int frameTop = std::max(0, originNow.y - outerNow.top);
  const int frameWidth = std::max(0, outerNow.Width() - clientNow.Width());
  const int frameHeight = std::max(0, outerNow.Height() - clientNow.Height());
  MoveWindow(left - frameLeft, top - frameTop, left - frameLeft + width + frameWidth,
             top - frameTop + height + frameHeight, false);
  // Without a size of the user's, the window takes the show's shape.
  if (!savedHeight) Relayout();
  RememberPlace();
  return true;
}

void ViewerWindow::Destroy() {
  TheSoundTrack().deviceErrorSink = nullptr;
  preview_.Release();
  DestroyPlatformWindow();
}

void ViewerWindow::Relayout() {
  if (!IsCreated() || !HasShow()) return;
  Relayout(session_.show.aspect);
}

void ViewerWindow::Relayout(float aspect) {
  if (!IsCreated() || !HasShow() || IsMaximized() || IsMinimized()) return;
  aspect = std::clamp(aspect, kMinAspect, kMaxAspect);
  // The picture area keeps the aspect: its height follows the client width,
  // and the window's frame (whatever height the window manager gives its
  // title bar, none without one) comes on top of that. A shape too tall
  // for the screen takes a narrower window instead.
  const PlatformRect outer = WindowRect();
  const PlatformRect client = ClientRect();
  const int frameWidth = std::max(0, outer.Width() - client.Width());
  const int frameHeight = std::max(0, outer.Height() - client.Height());
  const PlatformRect screen = WorkArea();
  int clientWidth = client.Width();
  int pictureHeight = int(double(clientWidth) * double(aspect));
  const int room = screen.Height() - frameHeight - kStripHeight - 24;
  if (room > 40 && pictureHeight > room) {
    pictureHeight = room;
    clientWidth = std::max(kMinWidth, int(double(room) / double(aspect)));
  }
  const int width = clientWidth + frameWidth;
  const int height = pictureHeight + kStripHeight + frameHeight;
  int top = outer.top;
  if (screen.Height() > 0 && top + height > screen.bottom)
    top = std::max(screen.top, screen.bottom - height);
  if (outer.Height() != height || outer.Width() != width || outer.top != top)
    MoveWindow(outer.left, top, outer.left + width, top + height, true);
  RememberPlace();
}

void ViewerWindow::RememberPlace() {
  if (!IsCreated() || !IsVisible() || IsMaximized() || IsMinimized()) return;
  // The place is kept as the client area's corner: a frame the window
  // manager adds after the window is placed then cannot move it on each
  // start.
  const PlatformPoint origin = ClientOrigin();
  SetIntSetting(kSettingViewerTop, origin.y);
  SetIntSetting(kSettingViewerLeft, origin.x);
  SetIntSetting(kSettingViewerWidth, ClientRect().Width());
  SetIntSetting(kSettingViewerHeight, ClientRect().Height());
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
  if (!HasShow() || area.Width() < 1 || area.Height() < 1) return area;
  // A window of the show's shape is filled; one the user made wider or
  // taller (or maximized) shows the picture centred between black bars.
  const double aspect =
      std::clamp(double(session_.show.aspect), double(kMinAspect), double(kMaxAspect));
  const double fitHeight = double(area.Width()) * aspect;
  if (std::abs(fitHeight - area.Height()) <= 2.0) return area;
  if (fitHeight < area.Height()) {
    const int h = std::max(1, int(fitHeight));
    area.top += (area.Height() - h) / 2;
    area.bottom = area.top + h;
  } else {
    const int w = std::max(1, int(double(area.Height()) / aspect));
    area.left += (area.Width() - w) / 2;
    area.right = area.left + w;
  }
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
    DrawTimecode(session_.currentFrame);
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
  DrawString(kBlack, FormatTimecode(frame, false, session_.show.frameRate),
             (box.left + box.right) / 2, box.bottom - 17, kAlignCenter);
  RestoreDrawStyle(saved);
}

void ViewerWindow::DrawPreview(bool fast) {
  if (!IsCreated() || !HasShow()) return;
  Show& show = session_.show;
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
          !fast && show.renderFilter != 0 ? RenderFilter::kHighQuality : RenderFilter::kStandard;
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
  Show& show = session_.show;
  const PlatformRect area = PreviewArea();
  if (area.Width() < 1 || area.Height() < 1) return;
  CDib image;
  if (!image.Create(area.Width(), area.Height(), 32)) return;
  ClearImage(image);
  if (show.pictureCount > 0)
    (void)ComposeFrame(show, ShowRenderFormat(show), ThePictures(),
                       {frame, image.Width(), image.Height()}, image);
  SetDrawContext(Context());
  DrawDib(image, area);
}

void ViewerWindow::TypeTimecode() {
  Show& show = session_.show;
  std::string text = FormatTimecode(session_.currentFrame, false, show.frameRate);
  AskText(text, "Timecode", "Type Timecode", "");
  const int frame = ParseTimecode(text, session_.currentFrame, show.frameRate);
  SetCurrentFrame(session_, frame, true);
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
      if (HasShow()) (void)StoreCameraAsKey(session_, StageCamera());
      break;
    default:
      break;
  }
}

void ViewerWindow::SetPlaybackDirection(int direction) {
  direction_ = std::clamp(direction, -1, 1);
  DrawTransportButtons();
  if (direction_ == 0 || inLoop_ || !HasShow()) return;

  Show& show = session_.show;
  endFrame_ = PlaybackEndFrame(show);
  if (session_.currentFrame >= endFrame_) session_.currentFrame = 0;
  startFrame_ = session_.currentFrame;
  startCounter_ = PreciseCounter();
  PlaybackLoop();
  SetCurrentFrame(session_, session_.currentFrame, true);
}

void ViewerWindow::PlaybackLoop() {
  Show& show = session_.show;
  inLoop_ = true;
  if (direction_ == 1) {
    (void)TheSoundTrack().PlaySoundTrack(show, session_.currentFrame);
    // A track decoded on its first play takes a moment: the pictures start
    // with the sound.
    startCounter_ = PreciseCounter();
  }
  int drawn = -1;
  while (direction_ != 0) {
    // The frame the clock has reached; slow previews skip frames.
    int frame = session_.currentFrame;
    if (frame < 0 || frame > endFrame_) {
      direction_ = 0;
    }
    // A frame is drawn once: while the clock has not reached the next one
    // the loop waits and reads input instead of drawing the same picture
    // again, which would only take the processor from the next frame.
    const bool fresh = frame != drawn || direction_ == 0;
    if (fresh) {
      SetCurrentFrame(session_, frame, false);
      DrawPreview(false);
      drawn = frame;
    }
    if (direction_ != 0) {
      const int64_t elapsed = (PreciseCounter() - startCounter_) / ticksPerFrame_;
      session_.currentFrame = int(elapsed) * direction_ + startFrame_;
    }
    if (fresh) {
      if (TimelineWindow* timeline = App().timeline) timeline->Refresh();
      DrawTimecode(session_.currentFrame);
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
      session_.currentFrame = startFrame_;
      startCounter_ = PreciseCounter();
      if (direction_ == 1) {
        TheSoundTrack().StopSoundTrack();
        (void)TheSoundTrack().PlaySoundTrack(show, session_.currentFrame);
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
    case EventKind::kSize:
      // Where the user (or the window manager) put it, at the size given:
      // the window is never moved back, which would fight a drag. The
      // picture keeps the show's shape inside (PreviewArea).
      RememberPlace();
      if (event.kind == EventKind::kSize) Invalidate();
      return 0;
    case EventKind::kClose:
      // The Viewer holds nothing of its own to lose: closing it hides it,
      // and only the main window's close ends the program (with the offer
      // to save).
      SetShownByUser(false);
      return 0;
    case EventKind::kActivateApp:
      // Kept above the main window only, it stays up while another program
      // is used. (Hiding it then also broke the window manager's moves: the
      // program counts as inactive during the manager's pointer grab.)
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

void ViewerWindow::SetShownByUser(bool shown) {
  shownByUser_ = shown;
  if (MainWindow* main = App().mainWindow) main->Menu().SetItemCheck(kCmdShowViewer, shown);
  if (shown && IsCreated() && !dialogOpen_) {
    ShowPlatformWindow(kShowRestored);
    return;
  }
  ApplyVisibility();
}

void ViewerWindow::ApplyVisibility() {
  if (!IsCreated()) return;
  const bool visible = !dialogOpen_ && shownByUser_;
  if (visible == IsVisible()) return;
  ShowPlatformWindow(visible ? kShowNormal : kShowHide);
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
