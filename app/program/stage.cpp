/*
 * Draws the picture, its margins, the camera path and the camera frame in a scrolled window, and
 * turns mouse and key input into changes of the window's own `camera`. FrameGeometry gives the
 * frame's place for drawing, hit testing and dragging alike, so they agree on the pixels. A press
 * picks a drag mode and remembers offsets, each move changes `camera` and redraws the frame by
 * inverting, and the release repaints and may store the camera as a key. Paint sets originX and
 * originY, which the geometry and the marker test read afterwards.
 */
#include "app/program/stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/program/app.h"
#include "app/program/keyframe_options.h"
#include "app/program/main_window.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "core/settings/settings.h"
#include "core/show/camera_path.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"

namespace tavisk {
namespace {

// Colours are 0xBBGGRR, with red in the lowest byte.
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kMarginGrey = 0xC0C0C0;
constexpr uint32_t kGridGrey = 0xA0A0A0;
constexpr int kGridStep = 24;
constexpr int kMarkerReach = 8;

// Grey margin ruled every 24 canvas pixels, limited to the part of `strip`
// that is on screen.
void FillMargin(const PlatformRect& strip, const PlatformRect& visible) {
  const PlatformRect r{std::max(strip.left, visible.left), std::max(strip.top, visible.top),
                       std::min(strip.right, visible.right),
                       std::min(strip.bottom, visible.bottom)};
  // Nothing to draw when the strip is empty, as the left one is with an origin of 0, or wholly off
  // screen.
  if (r.left >= r.right || r.top >= r.bottom) return;
  DrawBox(kMarginGrey, r);
  // Starts at the next multiple of 24, so the lines keep their place on the canvas while it
  // scrolls: r.left = 50 gives 73 / 24 * 24 = 72.
  for (int x = (r.left + kGridStep - 1) / kGridStep * kGridStep; x < r.right; x += kGridStep) {
    DrawLineXY(kGridGrey, x, r.top, x, r.bottom, 1, kPenSolid);
  }
  for (int y = (r.top + kGridStep - 1) / kGridStep * kGridStep; y < r.bottom; y += kGridStep) {
    DrawLineXY(kGridGrey, r.left, y, r.right, y, 1, kPenSolid);
  }
}

}  // namespace

// As y points down, a positive angle turns clockwise on screen: (10, 0) turned by 90 degrees lands
// at (cx, cy + 10). The 0.5 makes positive offsets round to the nearest pixel before the fraction
// is cut off.
PlatformPoint RotateAbout(int cx, int cy, int dx, int dy, double degrees) {
  const double theta = degrees * M_PI / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  return PlatformPoint{cx + ClampToWindowInt(0.5 + c * dx - s * dy),
                       cy + ClampToWindowInt(s * dx + 0.5 + c * dy)};
}

StageFrameGeometry FrameGeometry(const Camera& camera, float scale, float aspect, int scrollX,
                                 int scrollY, int originX, int originY) {
  StageFrameGeometry g;
  const double s = scale;
  // The height follows from the width and `aspect` alone; camera.height is not read. A width of
  // 640 at scale 0.5 and aspect 0.75 gives r = 160 and h = 120.
  const int r = ClampToWindowInt(double(camera.width) * s * 0.5);
  const int h = ClampToWindowInt(r * double(aspect));
  g.halfWidth = r;
  g.halfHeight = h;
  g.cx = ClampToWindowInt(double(camera.x) * s) - scrollX + originX;
  g.cy = ClampToWindowInt(double(camera.y) * s) - scrollY + originY;
  // A tilt shortens one edge and lengthens the opposite one by the same amount. With r = 160,
  // tiltH = 90 gives a = 80: the top edge runs from -80 to 80 and the bottom one from -240 to 240.
  // tiltV does the same to the left and right edges.
  const int a = ClampToWindowInt(double(camera.tiltH) / 180.0 * r);
  const int b = ClampToWindowInt(double(camera.tiltV) / 180.0 * h);
  const int dx[4] = {-r + a, r - a, r + a, -r - a};
  const int dy[4] = {-h + b, -h - b, h + b, h - b};
  for (int i = 0; i < 4; ++i) {
    g.corners[i] = RotateAbout(g.cx, g.cy, dx[i], dy[i], camera.rotation);
  }
  // The handle sits 7 pixels right of and below the top-left corner before the turn, so it follows
  // tilt and rotation.
  g.handle = RotateAbout(g.cx, g.cy, dx[0] + 7, dy[0] + 7, camera.rotation);
  return g;
}

int HitTestFrame(const StageFrameGeometry& g, int mx, int my, bool control) {
  // The move zone is an upright square reaching halfHeight from the centre, whatever the rotation.
  // It is tested first, so where it covers a corner, moving wins.
  if (std::abs(mx - g.cx) <= g.halfHeight && std::abs(my - g.cy) <= g.halfHeight) {
    return kStageDragMove;
  }
  // The reach around a corner grows with the frame but stays at least 4 pixels: halfWidth 160
  // gives 26.
  const int t = std::max(g.halfWidth / 6, 4);
  for (int i = 0; i < 4; ++i) {
    if (std::abs(mx - g.corners[i].x) <= t && std::abs(my - g.corners[i].y) <= t) {
      // Corner 0, beside the handle, rotates or, with Control, tilts; the other three resize.
      if (i == 0) return control ? kStageDragTilt : kStageDragRotate;
      return kStageDragResize;
    }
  }
  return kStageDragNone;
}

bool StageWindow::Create(PlatformWindow& owner) {
  // The setting is a percentage: 50 gives a scale of 0.5.
  scale = float(GetIntSetting(kSettingScale, kDefaultScale) * 0.01);
  // A zoom of 0 or less (a damaged settings file) would divide by zero.
  if (!(scale > 0)) scale = float(kDefaultScale * 0.01);
  originX = 0;
  originY = 0;
  showCameraPath = GetIntSetting(kSettingShowCameraPath, kDefaultShowCameraPath) != 0;
  centrePicture = GetIntSetting(kSettingCenterPic, kDefaultCenterPic) != 0;
  if (!CreatePlatformWindow(&owner,
                            kStyleChild | kStyleThinBorder | kStyleHScroll | kStyleVScroll)) {
    return false;
  }
  ShowPlatformWindow(kShowNormal);
  Layout();
  dragMode_ = kStageDragNone;
  if (App().show) ReadKey(session_.show, 0, 0, camera);
  return true;
}

void StageWindow::Layout() {
  const MainWindow* main = App().mainWindow;
  if (!IsCreated() || !main || !main->IsCreated()) return;
  const PlatformRect target = StageRectFor(main->ClientScreenRect());
  const PlatformRect now = WindowRect();
  // Moves only when the rectangle differs: kMove and kSize events lead back here, and an
  // unconditional move could keep them coming.
  if (now.left != target.left || now.top != target.top || now.right != target.right ||
      now.bottom != target.bottom) {
    MoveWindow(target, true);
  }
  const int page = ClientRect().Width();
  SetScrollRanges(kStageCanvas, kStageCanvas, page, true);
}

StageFrameGeometry StageWindow::Geometry() const {
  const float aspect = App().show ? session_.show.aspect : 0.75f;
  return FrameGeometry(camera, scale, aspect, HScrollPos(), VScrollPos(), originX, originY);
}

int StageWindow::HitTest(int mx, int my, bool control) const {
  return HitTestFrame(Geometry(), mx, my, control);
}

// Inverting the same shape twice brings the old pixels back, so a drag can take the frame off and
// put it elsewhere without repainting the picture. The plain form lays a thin black line over a
// wider yellow one, which shows on dark and light pictures.
void StageWindow::DrawCameraFrame(bool invert) {
  if (!IsCreated()) return;
  WindowDrawScope target(*this);
  const StageFrameGeometry g = Geometry();
  const PlatformPoint outline[5] = {g.corners[0], g.corners[1], g.corners[2], g.corners[3],
                                    g.corners[0]};
  const int c = std::max(g.halfWidth / 8, 4);
  const PlatformRect vertical{g.cx, g.cy - c, g.cx, g.cy + c};
  const PlatformRect horizontal{g.cx - c, g.cy, g.cx + c, g.cy};
  const PlatformRect handle{g.handle.x - 4, g.handle.y - 4, g.handle.x + 4, g.handle.y + 4};
  if (invert) {
    InvertPolyline(5, outline, 2, kPenSolid);
    InvertLine(vertical, 2, kPenSolid);
    InvertLine(horizontal, 2, kPenSolid);
    InvertOval(handle, 1, kPenSolid);
    return;
  }
  DrawOval(kYellow, handle, 3, kPenSolid);
  DrawOval(kBlack, handle, 1, kPenSolid);
  DrawPolyline(kYellow, 3, 5, outline, kPenSolid);
  DrawPolyline(kBlack, 1, 5, outline, kPenSolid);
  DrawLine(kYellow, vertical, 3, kPenSolid);
  DrawLine(kYellow, horizontal, 3, kPenSolid);
  DrawLine(kBlack, vertical, 1, kPenSolid);
  DrawLine(kBlack, horizontal, 1, kPenSolid);
}

void StageWindow::Paint() {
  if (!IsCreated() || !App().show) return;
  Show& show = session_.show;
  {
    // This scope ends before DrawCameraFrame opens its own on the same window.
    WindowDrawScope target(*this);
    const PlatformRect client = ClientRect();
    const double s = scale;
    const CDib& image = ThePictures().Current();
    const int pw = ClampToWindowInt(image.Width() * s);
    const int ph = ClampToWindowInt(image.Height() * s);
    // Worked out afresh at each paint, as it depends on zoom, picture and window size. A client
    // width of 800 and pw = 500 give 150; a picture wider than the window gets 0, not a negative
    // origin.
    originX = 0;
    originY = 0;
    if (centrePicture) {
      originX = std::max(0, (client.Width() - pw) / 2);
      originY = std::max(0, (client.Height() - ph) / 2);
    }
    const int sx = HScrollPos();
    const int sy = VScrollPos();
    // From here on drawing is in canvas coordinates. The origin goes back to 0 before the camera
    // frame is drawn, since its geometry has the scroll taken off already.
    SetDrawOrigin(sx, sy);

    const PlatformRect visible{sx, sy, sx + client.Width(), sy + client.Height()};
    const int ox = originX;
    const int oy = originY;
    // The side strips run the full height of the canvas and those above and below span just the
    // picture's width, so none overlap. Without centring the left and top ones would be empty.
    if (centrePicture) {
      FillMargin(PlatformRect{0, 0, ox, kStageCanvas}, visible);
      FillMargin(PlatformRect{ox, 0, ox + pw, oy}, visible);
    }
    FillMargin(PlatformRect{ox + pw, 0, kStageCanvas, kStageCanvas}, visible);
    FillMargin(PlatformRect{ox, oy + ph, ox + pw, kStageCanvas}, visible);
    if (pw > 0 && ph > 0) DrawDib(image, PlatformRect{ox, oy, ox + pw, oy + ph});

    if (showCameraPath) {
      const int p = PictureAt(show, session_.currentFrame);
      // Held to 1 .. kMaxKeys, so at least one key is handed over and none past the array.
      const int count = std::clamp(show.keyCounts[p], 1, kMaxKeys);
      const CameraPathPoints path =
          CameraPathPointsFor(show.keys[p], count, show.easeType, s, ox, oy);
      size_t i = 0;
      // Cuts the path into runs at the points marked startsSegment, so no line joins the end of
      // one run to the start of the next. A run of one point draws nothing.
      while (i < path.line.size()) {
        size_t end = i + 1;
        while (end < path.line.size() && !path.line[end].startsSegment) ++end;
        std::vector<PlatformPoint> points;
        for (size_t k = i; k < end; ++k) {
          points.push_back({ClampToWindowInt(int64_t(path.line[k].x)),
                            ClampToWindowInt(int64_t(path.line[k].y))});
        }
        if (points.size() > 1) {
          DrawPolyline(kYellow, 1, int(points.size()), points.data(), kPenSolid);
        }
        i = end;
      }
      for (const PathPoint& key : path.keyPoints) {
        const int px = ClampToWindowInt(int64_t(key.x));
        const int py = ClampToWindowInt(int64_t(key.y));
        DrawOval(kRed, PlatformRect{px - 3, py - 3, px + 3, py + 3}, 1, kPenSolid);
      }
    }
    SetDrawOrigin(0, 0);
  }
  DrawCameraFrame(false);
  if (App().mainWindow) App().mainWindow->DrawStatusPanel(camera);
  ViewerDrawPreview(false);
  ShowScrollBar(true, true);
  ShowScrollBar(false, true);
}

int StageWindow::KeyMarkerAt(int mx, int my) const {
  if (!App().show) return -1;
  const Show& show = session_.show;
  const int p = PictureAt(show, session_.currentFrame);
  // Unlike in Paint the count may be 0 here; a picture without keys then gives -1.
  const int count = std::clamp(show.keyCounts[p], 0, kMaxKeys);
  const int sx = HScrollPos();
  const int sy = VScrollPos();
  for (int i = 0; i < count; ++i) {
    const CameraKey& key = show.keys[p][i];
    // Canvas position less the scroll: key.x = 400 at scale 0.5 with origin 20 and scroll 60 lies
    // at 200 + 20 - 60 = 160 in the window.
    const int px = originX + ClampToWindowInt(double(scale) * double(key.x)) - sx;
    const int py = originY + ClampToWindowInt(double(scale) * double(key.y)) - sy;
    if (std::abs(mx - px) <= kMarkerReach && std::abs(my - py) <= kMarkerReach) return i;
  }
  return -1;
}

void StageWindow::Hover(int mx, int my, long flags) {
  const bool control = (flags & (kMouseControl | kMouseExtra2)) != 0;
  switch (HitTest(mx, my, control)) {
    case kStageDragMove:
      SetCursorShape(13);
      return;
    case kStageDragResize:
      SetCursorShape(8);
      return;
    case kStageDragRotate:
      SetCursorShape(12);
      return;
    case kStageDragTilt:
      SetCursorShape(14);
      return;
    default:
      break;
  }
  // The frame's own zones were tested first, so a marker beneath one of them keeps the frame's
  // cursor.
  if (showCameraPath && KeyMarkerAt(mx, my) >= 0) {
    SetCursorShape(2);
  } else {
    SetCursorShape(1);
  }
}

void StageWindow::LeftPress(int mx, int my, long flags) {
  DrawCameraFrame(true);
  const bool control = (flags & (kMouseControl | kMouseExtra2)) != 0;
  dragMode_ = HitTest(mx, my, control);
  if (dragMode_ == kStageDragNone) return;
  const double s = scale;
  // The frame centre at the press, in zoomed picture pixels. The offsets hold the pointer relative
  // to it, scroll and origin included, so these cancel out in DragStep. At scale 0.5, camera.x =
  // 300 and mx = 190 store 150 and the offset 40; moving to 200 gives (200 - 40) / 0.5 = 320.
  dragStartX_ = ClampToWindowInt(double(camera.x) * s);
  dragStartY_ = ClampToWindowInt(double(camera.y) * s);
  dragOffsetY_ = my - dragStartY_;
  switch (dragMode_) {
    case kStageDragRotate:
      // Each step turns from these two values, not from the step before, so rounding does not add
      // up over a drag.
      rotatePressAngle_ = PointerAngle(Geometry(), mx, my);
      rotatePressValue_ = camera.rotation;
      break;
    case kStageDragTilt:
      // Two pixels are one degree, and the offset lets the tilt start from its present value:
      // tiltH = 10 at mx = 200 stores 180, and moving to 210 gives 15.
      dragOffsetX_ = (flags & kMouseShift) ? mx - ClampToWindowInt(2 * double(camera.tiltV))
                                           : mx - ClampToWindowInt(2 * double(camera.tiltH));
      break;
    default:
      dragOffsetX_ = mx - dragStartX_;
      break;
  }
}

// The pointer's direction from the frame centre in degrees, clockwise on
// screen as the rotation turns the frame.
double StageWindow::PointerAngle(const StageFrameGeometry& g, int mx, int my) {
  if (mx == g.cx && my == g.cy) return 0;
  return std::atan2(double(my - g.cy), double(mx - g.cx)) * 180.0 / M_PI;
}

// The rotation that turns the frame by as much as the pointer turned about
// its centre since the press, so the handle stays under the pointer.
float StageWindow::TurnedRotation(double angle) const {
  // Brings the turn into -180 .. 180, so the jump of atan2 at half a circle does not show: from
  // 170 to -170 is -340, which becomes 20.
  double turn = std::remainder(angle - rotatePressAngle_, 360.0);
  return float(double(rotatePressValue_) + turn);
}

void StageWindow::DragStep(int mx, int my, bool shift) {
  if (dragMode_ == kStageDragNone || !App().show) return;
  // Takes off the inverted frame while `camera` still has its old values; changed first, the old
  // outline would stay on screen. The same call after the switch draws the new one.
  DrawCameraFrame(true);
  const double s = scale;
  switch (dragMode_) {
    case kStageDragMove: {
      camera.x = float((mx - dragOffsetX_) / s);
      camera.y = float((my - dragOffsetY_) / s);
      // Shift keeps the axis on which the pointer lies farther from the centre at the press, and
      // puts the other back. Scroll and origin are undone here because dragStartX_ and dragStartY_
      // do not contain them.
      if (shift) {
        const int across = std::abs(mx + HScrollPos() - originX - dragStartX_);
        const int down = std::abs(my + VScrollPos() - originY - dragStartY_);
        if (across > down) {
          camera.y = float(dragStartY_ / s);
        } else {
          camera.x = float(dragStartX_ / s);
        }
      }
      break;
    }
    case kStageDragRotate:
      camera.rotation = shift ? 0.0f : TurnedRotation(PointerAngle(Geometry(), mx, my));
      break;
    case kStageDragTilt:
      if (shift) {
        camera.tiltV = float((mx - dragOffsetX_) * 0.5);
      } else {
        camera.tiltH = float((mx - dragOffsetX_) * 0.5);
      }
      // The limit keeps the corners from crossing: at 90 the shorter edge still has half its
      // untilted length.
      camera.tiltV = std::clamp(camera.tiltV, -90.0f, 90.0f);
      camera.tiltH = std::clamp(camera.tiltH, -90.0f, 90.0f);
      break;
    case kStageDragResize: {
      const StageFrameGeometry g = Geometry();
      // Turns the pointer back by the frame's rotation, so just its distance along the frame's own
      // width counts. Twice that is the new width: 160 pixels at scale 0.5 give 640.
      const PlatformPoint turned =
          RotateAbout(g.cx, g.cy, mx - g.cx, my - g.cy, 360.0 - double(camera.rotation));
      camera.width = float(2.0 * std::abs(turned.x - g.cx) / s);
      break;
    }
    default:
      break;
  }
  DrawCameraFrame(true);
  if (App().mainWindow) App().mainWindow->DrawStatusPanel(camera);
  ViewerDrawPreview(true);
}

void StageWindow::LeftRelease(int mx, int my) {
  SendEndDrag(App().timeline);
  if (!App().show) return;
  Show& show = session_.show;
  if (dragMode_ != kStageDragNone) {
    // Replaces the inverted frame with the plain one. A click on the frame without any movement
    // comes here too, and is stored likewise.
    Paint();
    if (show.autoAddKey) StoreCameraAsKey(session_, camera);
  }
  dragMode_ = kStageDragNone;
  if (showCameraPath) {
    const int key = KeyMarkerAt(mx, my);
    if (key >= 0) {
      const int p = PictureAt(show, session_.currentFrame);
      // Key times count from the start of their picture: a start of 100 and a time of 25 give
      // frame 125. The sum is 64-bit, so it cannot overflow before it is clamped.
      SetCurrentFrame(session_,
                      ClampToWindowInt(int64_t(PictureStart(show, p)) + show.keys[p][key].time),
                      true);
    }
  }
}

void StageWindow::RightRelease(int mx, int my) {
  const bool control = IsKeyDown(kVkControl);
  if (HitTest(mx, my, control) != kStageDragNone) {
    CameraKey copy = camera;
    // The form opens 30 pixels below the pointer, but no lower than 160 above the bottom edge: at
    // my = 500 in a height of 600, y is 440.
    const int y = std::min(my + 30, ClientRect().bottom - 160);
    // The options work on a copy, which is taken over just when the call returns true.
    if (SetKeyFrameOptions(*this, mx + 100, y, copy, KeyOptionsForm::kStage)) camera = copy;
  }
  Paint();
}

bool StageWindow::HandleKey(int code, bool isChar) {
  if (code == kVkShift) return true;
  if (!App().show) return false;
  Show& show = session_.show;
  const bool control = IsKeyDown(kVkControl);
  const bool shift = IsKeyDown(kVkShift);
  const double w = ThePictures().Current().Width();
  const double h = ThePictures().Current().Height();
  const double aspect = show.aspect;
  // An arrow moves the frame a pixel, with Shift 10 and with Ctrl+Shift 100;
  // Ctrl alone takes it to the picture's edge.
  const float step = shift ? (control ? 100.0f : 10.0f) : 1.0f;
  const bool toEdge = control && !shift;
  switch (code) {
    case 37:
      // At an edge the centre lies half a frame inside the picture: with w = 1000 and a width of
      // 400 that is 200 on the left and 800 on the right.
      camera.x = toEdge ? float(camera.width * 0.5) : camera.x - step;
      break;
    case 39:
      camera.x = toEdge ? float(w - camera.width * 0.5) : camera.x + step;
      break;
    case 38:
      // Half the frame's height comes from its width, as in FrameGeometry: 400 * 0.5 * 0.75 = 150.
      camera.y = toEdge ? float(camera.width * 0.5 * aspect) : camera.y - step;
      break;
    case 40:
      camera.y = toEdge ? float(h - camera.width * 0.5 * aspect) : camera.y + step;
      break;
    case 36:
      if (!control) {
        if (App().mainWindow) App().mainWindow->HandleKeyCode(code, isChar);
        return true;
      }
      camera.x = float(w * 0.5);
      camera.y = float(h * 0.5);
      break;
    case 34:
      // The lower bound of 4 keeps the frame from shrinking to nothing.
      camera.width = control ? float(w) : std::max(camera.width - 1, 4.0f);
      break;
    case 33:
      // The width whose frame is as high as the picture: h = 600 and aspect 0.75 give 800.
      camera.width = control ? float(h / aspect) : camera.width + 1;
      break;
    default:
      // Keys not used here go to the main window and return before the repaint and the store.
      if (App().mainWindow) return App().mainWindow->HandleKeyCode(code, isChar);
      return false;
  }
  Paint();
  // With Auto-Add Keys each nudge is stored as a drag's release is, and so
  // becomes an undo step of its own; left for a later store, it would be
  // undone together with whatever edit stored it.
  if (show.autoAddKey) StoreCameraAsKey(session_, camera);
  return true;
}

long StageWindow::HandleEvent(const PlatformEvent& event) {
  switch (event.kind) {
    case EventKind::kPaint:
      Paint();
      return 0;
    case EventKind::kSize:
    case EventKind::kMove:
      Layout();
      return 0;
    case EventKind::kClose:
      PostQuit(0);
      return 0;
    case EventKind::kKeyDown:
      HandleKey(int(event.param1), false);
      return 0;
    case EventKind::kChar:
      HandleKey(int(event.param1), true);
      return 0;
    case EventKind::kHScroll:
    case EventKind::kVScroll:
      if (HandleScrollMessage(event, kStageScrollStep)) Paint();
      return 0;
    case EventKind::kMouseMove:
      if (dragMode_ != kStageDragNone) {
        DragStep(event.x, event.y, (event.param1 & kMouseShift) != 0);
      } else {
        Hover(event.x, event.y, event.param1);
      }
      return 0;
    case EventKind::kLeftDown:
    // The second press of a double click comes as an event of its own and has to start a drag like
    // the first.
    case EventKind::kLeftDouble:
      LeftPress(event.x, event.y, event.param1);
      return 0;
    case EventKind::kLeftUp:
      LeftRelease(event.x, event.y);
      return 0;
    case EventKind::kRightUp:
      RightRelease(event.x, event.y);
      return 0;
    default:
      // Ends the drag without storing the camera or repainting.
      if (event.kind == kEndDragNotice) dragMode_ = kStageDragNone;
      return 0;
  }
}

}  // namespace tavisk
