#pragma once

#include <cstdint>

#include "app/session/editor_session.h"
#include "core/image/dib.h"
#include "platform/platform.h"

namespace tavisk {

// The Viewer: a captioned window of its own, kept above the main window (not
// above other programs), that shows the Stage camera at the output aspect
// ratio, the current timecode, and plays the show back against the clock
// with its sound track. The user moves, resizes, maximizes and closes it
// like any window (it is minimized with the main window); closing only
// hides it (View > Show Viewer, or V, brings
// it back), since it holds nothing to save.
//
// One Viewer exists per run. TheViewer() reaches it program-wide and is null
// until Create() has run; the free functions below do nothing without it, so
// callers never need to test for it.
class ViewerWindow : public PlatformWindow {
 public:
  // The window works on `session`, which outlives it.
  explicit ViewerWindow(EditorSession& session) : session_(session) {}
  ~ViewerWindow() override;

  // Creates, places (from "ViewerTop", "ViewerLeft", "ViewerWidth" and
  // "ViewerHeight", kept on the screen's work area; without a saved height
  // laid out to the show's aspect) and shows it.
  bool Create(PlatformWindow& owner);
  // Frees the preview image and destroys the window.
  void Destroy();

  long HandleEvent(const PlatformEvent& event) override;

  // The Stage camera on the current picture. Fast mode renders at draft
  // quality on the calling thread when the camera is not rotated.
  void DrawPreview(bool fast);
  // The whole frame t as a movie shows it, dissolve included.
  void QuickFramePreview(int frame);
  // The timecode box with the long timecode of `frame`.
  void DrawTimecode(int frame);
  // -1 backward, 0 stop, 1 forward. Starting playback runs the playback
  // loop inside this call until playback ends.
  void SetPlaybackDirection(int direction);
  int PlaybackDirection() const { return direction_; }
  // Takes the height that matches the show's aspect (kept on the screen)
  // and stores the place. A maximized or minimized Viewer is left alone.
  void Relayout();
  // Takes the shape of `aspect` (frame height / width).
  void Relayout(float aspect);
  // Hidden while a dialog is open; shown again when it closes, unless the
  // user has closed it.
  void SetDialogOpen(bool open);
  // The user's choice: closed (the title bar's close button, View > Show
  // Viewer) or shown again, back from minimized and raised.
  void SetShownByUser(bool shown);
  bool ShownByUser() const { return shownByUser_; }

  const CDib& PreviewImage() const { return preview_; }
  bool TvSafe() const { return tvSafe_; }

  // Client rectangles of the parts of the button strip.
  static PlatformRect ButtonRect(const PlatformRect& client, int button);  // 0..3
  static PlatformRect TimecodeBoxRect(const PlatformRect& client);
  // The preview area: the largest rectangle of the show's shape, centred in
  // the client area less the 25-pixel strip (the whole of it when the
  // window has that shape).
  PlatformRect PreviewArea() const;

 private:
  EditorSession& session_;
  void Paint();
  void DrawButton(int button, int state);  // state 0 normal, 1 pressed, 2 active
  void DrawTransportButtons();
  int ButtonAt(int x, int y) const;  // -1 when none
  void PlaybackLoop();
  // Sleeps until the playback clock is due to reach the next frame.
  void WaitForNextFrame() const;
  void TypeTimecode();
  void RunButton(int button);
  // Shown unless a dialog is open or the user closed it.
  void ApplyVisibility();
  // "ViewerTop", "ViewerLeft" (the client area's corner), "ViewerWidth"
  // and "ViewerHeight" (the client area's size) from the window as it is,
  // unless maximized, minimized or hidden.
  void RememberPlace();

  CDib preview_;
  bool tvSafe_ = false;
  int direction_ = 0;
  int64_t ticksPerFrame_ = 1;
  int endFrame_ = 0;
  int startFrame_ = 0;
  int64_t startCounter_ = 0;
  bool inLoop_ = false;
  bool dialogOpen_ = false;
  bool shownByUser_ = true;
};

ViewerWindow* TheViewer();

// Program-wide calls that tolerate a Viewer not created yet.
void ViewerDrawPreview(bool fast);
void ViewerQuickFramePreview(int frame);
void ViewerDrawTimecode(int frame);
void ViewerSetPlaybackDirection(int direction);
// Hidden while any dialog or file dialog is open, shown again afterwards
// (unless the user has closed it).
void ViewerShow(bool visible);
// The shape changed (Set Viewer Aspect ratio): lay out again.
void ViewerRelayout();

}  // namespace tavisk
