#pragma once

// The Stage: the current picture at a chosen zoom with the camera frame on
// it. The mouse moves, rotates, resizes and tilts the frame; the keys nudge
// it. It edits a camera of its own, which becomes a key only when stored.

#include "app/session/editor_session.h"
#include "core/show/show.h"
#include "platform/platform.h"

namespace tavisk {

inline constexpr int kStageCanvas = 4096;
inline constexpr int kStageScrollStep = 60;

enum StageDragMode : int {
  kStageDragNone = 0,
  kStageDragMove = 8,
  kStageDragRotate = 9,
  kStageDragResize = 10,
  kStageDragTilt = 11,
};

// Where the camera frame lies in the window (all values in window pixels).
struct StageFrameGeometry {
  int cx = 0;
  int cy = 0;
  int halfWidth = 0;         // r
  int halfHeight = 0;        // h
  PlatformPoint corners[4];  // top-left, top-right, bottom-right, bottom-left
  PlatformPoint handle;      // centre of the rotation handle
};

// Turns (x + dx, y + dy) about (cx, cy) by `degrees`, truncating toward zero.
PlatformPoint RotateAbout(int cx, int cy, int dx, int dy, double degrees);

// The frame of `camera` at zoom `scale` and height ratio `aspect`, with the
// canvas scrolled by (scrollX, scrollY) and the picture drawn at (originX,
// originY) of the canvas.
StageFrameGeometry FrameGeometry(const Camera& camera, float scale, float aspect, int scrollX,
                                 int scrollY, int originX, int originY);

// 0 (no hit), move, rotate, resize or tilt for a point of the window.
int HitTestFrame(const StageFrameGeometry& frame, int mx, int my, bool control);

class StageWindow : public PlatformWindow {
 public:
  // The window works on `session`, which outlives it.
  explicit StageWindow(EditorSession& session) : session_(session) {}
  ~StageWindow() override = default;

  // Scale and flags from the settings, window created, shown and laid out;
  // the camera is key 0 of picture 0.
  bool Create(PlatformWindow& owner);

  long HandleEvent(const PlatformEvent& event) override;

  // Follows the main window's rectangle; resets both scroll bars.
  void Layout();
  // The whole Stage: margins, picture, path, frame, then the status panel and
  // the Viewer's full preview.
  void Paint();
  void DrawCameraFrame(bool invert);
  int HitTest(int mx, int my, bool control) const;
  // One step of the current drag for the pointer at (mx, my).
  void DragStep(int mx, int my, bool shift);

  StageFrameGeometry Geometry() const;
  int DragMode() const { return dragMode_; }

  // Read and written by the commands, the Keyframe Options and SetCurrentFrame.
  Camera camera{};
  float scale = 0.5f;
  bool showCameraPath = false;
  bool centrePicture = false;
  int originX = 0;
  int originY = 0;

 private:
  EditorSession& session_;
  static double PointerAngle(const StageFrameGeometry& g, int mx, int my);
  float TurnedRotation(double angle) const;
  void LeftPress(int mx, int my, long flags);
  void LeftRelease(int mx, int my);
  void RightRelease(int mx, int my);
  void Hover(int mx, int my, long flags);
  bool HandleKey(int code, bool isChar);
  // The first key of the current picture whose marker lies within 8 pixels
  // of (mx, my) in both directions; -1 for none.
  int KeyMarkerAt(int mx, int my) const;
  void AfterCameraChange();

  int dragMode_ = kStageDragNone;
  int dragStartX_ = 0;
  int dragStartY_ = 0;
  int dragOffsetX_ = 0;
  // The rotate drag: the pointer's angle about the frame centre at the
  // press, and the rotation then.
  double rotatePressAngle_ = 0;
  float rotatePressValue_ = 0;
  int dragOffsetY_ = 0;
};

}  // namespace tavisk
