#pragma once

// The Timeline: one bar per picture with its name, key markers, dissolves,
// holds, a timecode ruler and the current-frame cursor. The mouse scrubs,
// drags keys, picture starts and dissolves; it keeps the show's selectedKey.

#include "app/session/editor_session.h"
#include "core/show/show.h"
#include "platform/platform.h"

namespace tavisk {

inline constexpr int kTimelineMaxExtent = 32700;
inline constexpr int kTimelineScrollStep = 60;

class TimelineWindow : public PlatformWindow {
 public:
  // The window works on `session`, which outlives it.
  explicit TimelineWindow(EditorSession& session) : session_(session) {}
  ~TimelineWindow() override;

  // Scale from "TimeScale", window created, extent from the show length,
  // shown.
  bool Create(PlatformWindow& owner);

  long HandleEvent(const PlatformEvent& event) override;

  // Follows the main window's rectangle; resets the scroll bar.
  void Layout();
  // Scrolls the current frame into view, then repaints.
  void Refresh();
  // Scrolls `frame` into view and paints with the playhead there.
  void Refresh(int frame);
  void Paint();
  void Paint(int frame);
  // Picks a scale when it is not positive, sets the extent for `length`
  // frames and lays the window out again.
  void RecomputeExtent(int length);

  // frame -> x and x -> frame, in scrolled coordinates.
  int FrameToX(int frame) const;
  int XToFrame(int x) const;

  // The first key of the picture under x (scrolled) within 7 frames; -1.
  int KeyHit(int scrolledX, int y) const;
  // The picture whose dissolve handle lies under x (scrolled); -1.
  int DissolveHandleHit(int scrolledX, int y) const;
  // The picture whose name (and thumbnail) on its bar lies under x
  // (scrolled): a press there drags the picture to another place; -1.
  int PictureLabelHit(int scrolledX, int y) const;
  // The place picture `from` takes when dropped at `frame`: before the
  // picture there when in its first half, after it otherwise.
  int PictureDropPlace(int from, int frame) const;

  int timeScale = 30;
  int extent = 0;

  int KeyDrag() const { return keyDrag_; }
  int DissolveDrag() const { return dissolveDrag_; }
  int BoundaryDrag() const { return boundaryDrag_; }
  int PictureDrag() const { return pictureDrag_; }
  bool Scrubbing() const { return scrubbing_; }

 private:
  EditorSession& session_;
  void PaintPictures(int current);
  void LeftPress(int x, int y);
  void MouseMove(int x, int y);
  void LeftRelease(int x, int y, long flags);
  void RightRelease(int x, int y);
  void EndDrags();

  int keyDrag_ = -1;
  int dissolveDrag_ = -1;
  int boundaryDrag_ = -1;
  int pictureDrag_ = -1;
  int pressX_ = 0;
  bool scrubbing_ = false;
  // Where the feedback of each drag was drawn last (-1 none).
  int keyFeedbackX_ = -1;
  int boundaryFeedbackX_ = -1;
  int placeFeedbackX_ = -1;
  int dissolveFeedbackW_ = -1;
  int dissolveFeedbackB_ = 0;
};

}  // namespace tavisk
