/*
 * Paints the show as bars along a frame ruler and turns mouse input on them into edits.
 * HandleEvent routes each event. A left press picks one kind of drag, moves draw inverted feedback
 * for it, and the release changes the show, clears the drag and in most cases moves the current
 * frame. Mouse x is in window pixels; adding the scroll position gives the scrolled x that hit
 * tests and painting share. Painting has a side effect: it sets the session's selectedKey anew.
 */
#include "app/program/timeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program/app.h"
#include "app/program/arrange_commands.h"
#include "app/program/keyframe_options.h"
#include "app/program/main_window.h"
#include "app/program/show_arrange.h"
#include "app/program/stage.h"
#include "app/program/thumbnails.h"
#include "app/program/viewer.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// Red is in the lowest byte and blue in the third, so 0x0000FF is red and 0xFFFF00 is cyan.
constexpr uint32_t kLightGrey = 0xC0C0C0;
constexpr uint32_t kDarkGrey = 0x808080;
constexpr uint32_t kCyan = 0xFFFF00;
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;

// A bar is 16 pixels high, and a 12 pixel marker starting at 16 leaves 2 pixels free above and
// below it.
constexpr int kBarTop = 14;
constexpr int kBarBottom = 30;
constexpr int kMarkerTop = 16;
constexpr int kMarkerSize = 12;
// Counted in frames, not pixels, and compared with a strict less-than: a key is hit from up to 6
// frames away, which is 12 pixels at scale 30 but 6 at scale 60.
constexpr int kKeyHitFrames = 7;
constexpr int kHandleReach = 12;
// The dissolve handle's triangle: centre height and half size.
constexpr int kHandleY = 7;
constexpr int kHandleHalf = 5;
// A picture drag shorter than this is a click on the bar.
constexpr int kPictureDragSlop = 4;

// Key-marker bitmaps: normal and selected, on a cyan (even picture), yellow
// (odd picture) or green (dissolving key 0) bar.
constexpr int kMarkerCyan = 120;
constexpr int kMarkerCyanSelected = 125;
constexpr int kMarkerYellow = 129;
constexpr int kMarkerYellowSelected = 128;
constexpr int kMarkerGreen = 131;
constexpr int kMarkerGreenSelected = 130;

// Tells whether the camera rests between two keys, which the bar shows as a HOLD. Time, ease and
// mark are left out on purpose: keys at different times are the normal case. Values must be
// exactly equal.
bool SamePlace(const CameraKey& a, const CameraKey& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.rotation == b.rotation &&
         a.tiltV == b.tiltV && a.tiltH == b.tiltH && a.dissolve == b.dissolve;
}

// The show frame of a key, kept in range for keys read from a file.
int KeyFrame(int start, const CameraKey& key) {
  // Summed in 64 bits, so an extreme time from a file cannot overflow before the result is
  // clamped.
  return ClampToWindowInt(int64_t(start) + key.time);
}

}  // namespace

// The thumbnail cache keeps a bare pointer to the window it notifies, so the pointer must be
// cleared before this window is gone.
TimelineWindow::~TimelineWindow() {
  Thumbnails().SetNotify(nullptr);
}

// Sets up the scale first, since the extent depends on it, and registers for thumbnail notices
// after the platform window exists. A stored scale of zero or less is replaced in RecomputeExtent.
bool TimelineWindow::Create(PlatformWindow& owner) {
  const int32_t rate = App().show ? session_.show.frameRate : kDefaultFrameRate;
  timeScale = GetIntSetting(kSettingTimeScale, DefaultTimeScale(rate));
  EndDrags();
  if (!CreatePlatformWindow(&owner, kStyleChild | kStyleThinBorder | kStyleHScroll)) return false;
  Thumbnails().SetNotify(this);
  ShowScrollBar(false, false);
  RecomputeExtent(App().show ? session_.show.length : 0);
  ShowPlatformWindow(kShowNormal);
  Layout();
  return true;
}

// Every timeScale frames take 60 pixels, after a left margin of 4. At scale 30, frame 45 lies at
// 45 * 60 / 30 + 4 = 94. A scale that is not positive counts as 1, which avoids dividing by zero.
int TimelineWindow::FrameToX(int frame) const {
  const int scale = timeScale > 0 ? timeScale : 1;
  return ClampToWindowInt(int64_t(frame) * 60 / scale + 4);
}

// Undoes FrameToX, with x in the left margin giving frame 0. Both divisions cut off, so the round
// trip can lose frames at scales above 60: at scale 120, frame 3 gives x 5, which gives back frame
// 2.
int TimelineWindow::XToFrame(int x) const {
  const int scale = timeScale > 0 ? timeScale : 1;
  return std::max(0, ClampToWindowInt((int64_t(x) - 4) * scale / 60));
}

void TimelineWindow::RecomputeExtent(int length) {
  if (timeScale <= 0) {
    const int f = AppFps();
    // With AppFps() at 30, a length under 90 frames gets scale 5, under 240 gets 10, and anything
    // longer gets 30.
    timeScale = length < 3 * f ? 5 : (length < 8 * f ? 10 : f);
  }
  // At scale 30, 900 frames give an extent of 1804; from 16348 frames on, the extent stays at its
  // maximum.
  extent = std::min(ClampToWindowInt(int64_t(length) * 60 / timeScale + 4), kTimelineMaxExtent);
  Layout();
}

// Also runs on this window's own move and size events. Moving the window just when its rectangle
// differs keeps those events from causing move after move.
void TimelineWindow::Layout() {
  const MainWindow* main = App().mainWindow;
  if (!IsCreated() || !main || !main->IsCreated()) return;
  const PlatformRect client = main->ClientScreenRect();
  const PlatformRect target = TimelineRectFor(client);
  const PlatformRect now = WindowRect();
  if (now.left != target.left || now.top != target.top || now.right != target.right ||
      now.bottom != target.bottom) {
    MoveWindow(target, true);
  }
  const int w = target.right - client.left;
  // A page is about seven eighths of the width, so some of the old view stays visible: 700 pixels
  // for a width of 800. It is kept below the extent.
  const int page = std::min(w - w / 8, extent - 1);
  SetScrollRanges(extent, 0, page, true);
}

void TimelineWindow::Refresh() {
  if (!IsCreated() || !App().show) return;
  Refresh(session_.currentFrame);
}

void TimelineWindow::Refresh(int frame) {
  if (!IsCreated() || !App().show) return;
  const int x = FrameToX(frame);
  const int pos = HScrollPos();
  const PlatformRect client = ClientRect();
  // The view stays put while the frame is visible. Otherwise the frame goes to the middle: x 1000
  // in a window 800 wide scrolls to 600.
  if (x > pos + client.right || x < pos + client.left) {
    SetHScrollPos(std::max(0, x - client.Width() / 2));
  }
  Paint(frame);
}

void TimelineWindow::Paint() {
  if (!IsCreated() || !App().show) return;
  Paint(session_.currentFrame);
}

// Draws the ruler first and the pictures over it. The inner block ends the draw scope before the
// scroll bar and the menu are touched.
void TimelineWindow::Paint(int frame) {
  if (!IsCreated() || !App().show) return;
  {
    WindowDrawScope target(*this);
    const DrawStyle style = CurrentDrawStyle();
    const PlatformRect client = ClientRect();
    const int pos = HScrollPos();
    const int bottom = client.bottom;
    // From here on drawing uses scrolled coordinates, the same that FrameToX returns.
    SetDrawOrigin(pos, 0);
    // Must come before PaintPictures, which measures names and the HOLD text in this font.
    // PictureLabelHit selects the same one so that its widths agree.
    SelectTextStyle(kFont10, -1, kBackTransparent);

    if (pos + client.right > extent) {
      DrawBox(kLightGrey, PlatformRect{extent, 0, pos + client.right, bottom});
    }
    DrawBox(kLightGrey, PlatformRect{0, 0, extent, 5});
    DrawBox(kLightGrey, PlatformRect{0, bottom - 4, extent, bottom + 1});
    DrawBox(kLightGrey, PlatformRect{0, 0, 8, bottom});

    // One ruler step of 120 pixels: a light cell and a dark one, each timeScale frames wide. The
    // band between the upper and lower halves is left to the bars.
    const auto fillCells = [&](int offset) {
      DrawBox(kLightGrey, PlatformRect{4 + offset, 0, 65 + offset, 15});
      DrawBox(kLightGrey, PlatformRect{4 + offset, 29, 65 + offset, bottom});
      DrawBox(kDarkGrey, PlatformRect{64 + offset, 4, 125 + offset, 15});
      DrawBox(kDarkGrey, PlatformRect{64 + offset, 29, 125 + offset, bottom});
    };
    const int32_t rate = session_.show.frameRate;
    int offset = 0;
    // The first dark cell starts timeScale frames in, and its label gives the time at that left
    // edge. At scale 30 the labels stand for frames 30, 90, 150 and so on.
    int label = timeScale;
    while (65 + offset < extent) {
      fillCells(offset);
      DrawString(kWhite, FormatTimecode(label, true, rate), (64 + 125) / 2 + offset, bottom - 12,
                 kAlignCenter);
      offset += 120;
      label += 2 * timeScale;
    }
    // The loop stops at the pair whose dark cell starts at about the extent. Its light cell still
    // needs filling, but it gets no label.
    fillCells(offset);

    PaintPictures(frame);
    RestoreDrawStyle(style);
  }
  ShowScrollBar(false, false);
  if (App().mainWindow) App().mainWindow->UpdateEditMenu();
}

// Paints each picture in layers: bar, dissolve, handle, frame, playhead, then name, holds and
// markers, and the thumbnail last. Later layers cover earlier ones, so the order matters.
void TimelineWindow::PaintPictures(int current) {
  Show& show = session_.show;
  const PlatformRect client = ClientRect();
  // Worked out again at each paint from the playhead and the keys' marks. If several keys qualify,
  // the last one painted wins; if none does, it stays -1.
  session_.selectedKey = -1;
  const int cp = PictureAt(show, current);
  const int cursorX = FrameToX(current);
  // A show without pictures still gets one bar, over the whole extent.
  const int pictures = std::max(show.pictureCount, 1);
  const int holdWidth = StringWidth(" HOLD ");

  for (int g = 0; g < pictures; ++g) {
    const int start = PictureStart(show, g);
    const int left = FrameToX(start);
    // One pixel past the next picture's start, so that neighbouring bars share a border line.
    const int right = g + 1 < pictures ? FrameToX(PictureStart(show, g + 1)) + 1 : extent;
    const PlatformRect bar{left, kBarTop, right, kBarBottom};
    DrawBox(g % 2 == 0 ? kCyan : kYellow, bar);

    int dissolveWidth = 0;
    if (g > 0) {
      const int d = ClampToWindowInt(double(show.keys[g][0].dissolve));
      // Taking off the margin turns a position into a width: 15 frames at scale 30 give 34 - 4 =
      // 30 pixels.
      dissolveWidth = FrameToX(d) - 4;
      if (dissolveWidth != 0) {
        DrawBox(kGreen, PlatformRect{left, kBarTop, left + dissolveWidth, kBarBottom});
      }
      // The handle is a triangle 11 pixels wide and 10 high above the bar,
      // outlined, so it can be found and taken at a glance; a press
      // within 12 pixels of its point takes it.
      const int hx = left + dissolveWidth;
      DrawTriangle(kGreen, hx, kHandleY, kHandleHalf, 180);
      const PlatformPoint outline[4] = {{hx - kHandleHalf, kHandleY - kHandleHalf},
                                        {hx + kHandleHalf, kHandleY - kHandleHalf},
                                        {hx, kHandleY + kHandleHalf},
                                        {hx - kHandleHalf, kHandleY - kHandleHalf}};
      DrawPolyline(kBlack, 1, 4, outline, kPenSolid);
    }
    DrawFrame(kBlack, bar, 1, kPenSolid);
    // Drawn after this bar's fill, which would cover the line, and before the name and markers,
    // which stay readable on top of it.
    if (g == cp) {
      const int x = std::max(cursorX, 3);
      DrawLineXY(kRed, x, 5, x, client.bottom - 5, 2, kPenSolid);
    }

    const PlatformRect inner{bar.left + 2, bar.top + 2, bar.right - 2, bar.bottom - 2};
    const std::string name = DisplayNameOf(FixedText(show.files[g].path));
    int boxLefts[kMaxKeys] = {};
    const int count = KeyCount(show, g);
    CameraKey previous{};
    for (int i = 0; i < count; ++i) {
      CameraKey key{};
      ReadKey(show, g, i, key);
      int boxLeft = inner.left;
      if (i == 0) {
        // Key 0's marker sits at the bar's left end, so the name starts after it, and further
        // right when an ease mark stands between them.
        DrawString(kBlack, name, inner.left + (key.ease > 0 ? 20 : 14), kMarkerTop, kAlignLeft);
      } else {
        boxLeft = FrameToX(KeyFrame(start, key)) - 6;
        if (SamePlace(key, previous)) {
          int x1 = FrameToX(KeyFrame(start, previous)) + 8;
          if (i == 1) x1 += StringWidth(name) + 14;
          const int x2 = FrameToX(KeyFrame(start, key)) - 8;
          // Centres the word in the gap and draws a line on each side. With x1 100, x2 200 and a
          // word 40 wide, m is 130: the lines run 100 to 130 and 170 to 200. In a gap narrower
          // than the word, nothing is drawn.
          const int m = x1 + (x2 - x1 - holdWidth) / 2;
          if (m > x1) DrawLineXY(kBlack, x1, 22, m, 22, 1, kPenSolid);
          if (x2 > m + holdWidth) DrawLineXY(kBlack, m + holdWidth, 22, x2, 22, 1, kPenSolid);
          if (holdWidth < x2 - x1) {
            DrawString(kBlack, " HOLD ", m + holdWidth - holdWidth / 2, kMarkerTop, kAlignCenter);
          }
        }
      }
      // Keeps the marker inside the bar even when its key lies at or past the picture's end.
      boxLeft = std::min(boxLeft, bar.right - 14);
      boxLefts[i] = boxLeft;

      // The playhead selects a key a little before and after it: for a marker centred on x 100,
      // boxLeft is 94 and cursorX may be 92 to 104.
      const bool selected =
          (boxLeft <= cursorX + 2 && cursorX + 2 <= boxLeft + kMarkerSize) || key.mark[1] != 0;
      int bitmap;
      if (i == 0 && dissolveWidth != 0) {
        bitmap = selected ? kMarkerGreenSelected : kMarkerGreen;
      } else if (g % 2 == 1) {
        bitmap = selected ? kMarkerYellowSelected : kMarkerYellow;
      } else {
        bitmap = selected ? kMarkerCyanSelected : kMarkerCyan;
      }
      if (selected) session_.selectedKey = i;
      DrawResourceBitmap(boxLeft, kMarkerTop, bitmap, kRopCopy);

      // A red ring shows that this marker nearly covers an earlier one, which would otherwise be
      // easy to miss. One match is enough.
      for (int j = 0; j < i; ++j) {
        if (std::abs(boxLefts[j] - boxLeft) < 4) {
          DrawOval(kRed,
                   PlatformRect{boxLeft - 6, kMarkerTop - 6, boxLeft + kMarkerSize + 6,
                                kMarkerTop + kMarkerSize + 6},
                   1, kPenSolid);
          break;
        }
      }

      if (key.ease > 0) {
        // Turns the ease value into an index by thousands: 1000 gives 0.1, cut to 0, and 2000
        // gives 1.1, cut to 1. From 4900 on the index is past the table and no mark is drawn.
        const int k = int((double(key.ease) - 900) * double(0.001f));
        static const char* const kMarks[4] = {"<>", "<", ">", "="};
        if (k >= 0 && k <= 3) DrawString(kBlack, kMarks[k], boxLeft + 14, kMarkerTop, kAlignLeft);
      }
      previous = key;
    }

    // The picture's thumbnail after its name, where it fits before the
    // next key marker; until the worker has made it, nothing.
    if (const CDib* thumb = Thumbnails().Get(FixedText(show.files[g].path))) {
      CameraKey first{};
      ReadKey(show, g, 0, first);
      const int x = inner.left + (first.ease > 0 ? 20 : 14) + StringWidth(name) + 6;
      int limit = bar.right - 4;
      // With keys in time order, key 1 has the first marker the thumbnail could run into.
      if (count > 1) limit = std::min(limit, boxLefts[1] - 4);
      if (x + thumb->Width() <= limit) {
        // The bar less one pixel at top and bottom is 14 rows, the thumbnail's own height, so it
        // is drawn at its own size.
        DrawDib(*thumb, PlatformRect{x, kBarTop + 1, x + thumb->Width(), kBarBottom - 1});
      }
    }
  }
}

// Looks just at keys of the picture under x, so a key close to a boundary cannot be hit from the
// neighbouring bar. Of several keys in reach the lowest index wins. Index 0 is a real hit, and
// callers treat it as the picture's start.
int TimelineWindow::KeyHit(int scrolledX, int y) const {
  if (!(y > 13 && y <= 30) || !App().show) return -1;
  const Show& show = session_.show;
  const int f = XToFrame(scrolledX);
  const int p = PictureAt(show, f);
  const int start = PictureStart(show, p);
  const int count = KeyCount(show, p);
  for (int i = 0; i < count; ++i) {
    if (std::abs(int64_t(start) + show.keys[p][i].time - f) < kKeyHitFrames) return i;
  }
  return -1;
}

int TimelineWindow::DissolveHandleHit(int scrolledX, int y) const {
  if (y >= 14 || !App().show) return -1;
  const Show& show = session_.show;
  if (show.pictureCount < 2) return -1;
  const int scale = timeScale > 0 ? timeScale : 1;
  const int p = PictureAt(show, XToFrame(scrolledX));
  // The distance in pixels from x to the handle as painted. At scale 30, a picture starting at
  // frame 100 with a dissolve of 15 has its handle at 200 + 30 + 4 = 234, so x from 223 to 245
  // hits.
  const int64_t handle = int64_t(ClampToWindowInt(double(show.keys[p][0].dissolve))) * 60 / scale +
                         int64_t(PictureStart(show, p)) * 60 / scale - scrolledX + 4;
  return std::abs(handle) < kHandleReach ? p : -1;
}

int TimelineWindow::PictureLabelHit(int scrolledX, int y) const {
  if (y < kBarTop || y >= kBarBottom || !App().show || !IsCreated()) return -1;
  const Show& show = TheShow();
  if (show.pictureCount < 2) return -1;
  const int p = PictureAt(show, XToFrame(scrolledX));
  const int left = FrameToX(PictureStart(show, p)) + 2;
  const std::string name = DisplayNameOf(FixedText(show.files[p].path));
  // These offsets must match those PaintPictures uses for the name and the thumbnail, or presses
  // would miss what is on the screen.
  int right = left + (show.keys[p][0].ease > 0 ? 20 : 14);
  {
    // Measuring text needs a draw context with the painting font, so one is opened even though
    // nothing is drawn.
    WindowDrawScope target(*this);
    const DrawStyle style = CurrentDrawStyle();
    SelectTextStyle(kFont10, -1, kBackTransparent);
    right += StringWidth(name);
    RestoreDrawStyle(style);
  }
  if (const CDib* thumb = Thumbnails().Get(FixedText(show.files[p].path)))
    right += 6 + thumb->Width();
  return scrolledX >= left && scrolledX < right ? p : -1;
}

int TimelineWindow::PictureDropPlace(int from, int frame) const {
  if (!App().show) return from;
  const Show& show = TheShow();
  const int q = PictureAt(show, frame);
  const bool after = int64_t(frame) >= int64_t(PictureStart(show, q)) + PictureSpan(show, q) / 2;
  const int insert = after ? q + 1 : q;
  // Converts a gap between pictures into the index after picture `from` has been taken out. For
  // picture 1, gap 3 gives place 2, while gaps 1 and 2 both give 1, where it already is.
  return insert > from ? insert - 1 : insert;
}

// Forgets the drag without erasing its feedback from the screen. dissolveFeedbackB_ can keep its
// value, as it counts just while dissolveFeedbackW_ is not negative.
void TimelineWindow::EndDrags() {
  scrubbing_ = false;
  keyDrag_ = -1;
  dissolveDrag_ = -1;
  boundaryDrag_ = -1;
  pictureDrag_ = -1;
  placeFeedbackX_ = -1;
  keyFeedbackX_ = -1;
  boundaryFeedbackX_ = -1;
  dissolveFeedbackW_ = -1;
}

namespace {

// Feedback is inverted, so drawing the same shape twice removes it. MouseMove relies on this: it
// repeats the last shape, then draws the new one. The x here is in window pixels, not scrolled.
void InvertKeyFeedback(int x) {
  InvertOval(PlatformRect{x - 6, kMarkerTop, x + 6, kMarkerTop + kMarkerSize}, 1, kPenSolid);
}

void InvertBoundaryFeedback(int x) {
  InvertLine(PlatformRect{x - 2, 2, x - 2, 46}, 2, kPenSolid);
  InvertLine(PlatformRect{x + 1, 2, x + 1, 46}, 2, kPenSolid);
}

void InvertDissolveFeedback(int b, int w) {
  InvertFrame(PlatformRect{b, kMarkerTop, b + w, 28}, 1, kPenSolid);
}

}  // namespace

void TimelineWindow::LeftPress(int x, int y) {
  if (!App().show) return;
  const Show& show = session_.show;
  const int scrolledX = x + HScrollPos();
  // Kept in scrolled coordinates, so it still names the same frame if the view scrolls during the
  // drag.
  pressX_ = scrolledX;
  keyDrag_ = KeyHit(scrolledX, y);
  WindowDrawScope target(*this);
  const int picture = PictureAt(show, XToFrame(scrolledX));
  // Key 0 of a later picture stands for the boundary before it, so pressing it drags the picture's
  // start. keyDrag_ is cleared to leave a single drag active.
  if (keyDrag_ == 0 && show.pictureCount > 1 && picture > 0) {
    boundaryDrag_ = picture;
    keyDrag_ = -1;
    InvertBoundaryFeedback(x);
    boundaryFeedbackX_ = x;
  } else if (keyDrag_ == -1) {
    dissolveDrag_ = DissolveHandleHit(scrolledX, y);
    if (dissolveDrag_ < 0) pictureDrag_ = PictureLabelHit(scrolledX, y);
    if (pictureDrag_ >= 0) {
      // Shown once the pointer has moved.
    } else if (dissolveDrag_ >= 0) {
      dissolveFeedbackB_ = FrameToX(PictureStart(show, dissolveDrag_)) - HScrollPos();
      // The width carries 4 extra pixels, which MouseMove takes off again before turning it into
      // frames.
      dissolveFeedbackW_ = std::max(0, x - dissolveFeedbackB_ + 4);
      InvertDissolveFeedback(dissolveFeedbackB_, dissolveFeedbackW_);
    } else {
      scrubbing_ = true;
    }
  }
}

// Follows the active drag, or sets the cursor shape for what lies under the pointer when there is
// none. Apart from scrubbing, which moves the current frame, a drag changes just the feedback and
// the timecode until the button is released.
void TimelineWindow::MouseMove(int x, int y) {
  if (!App().show) return;
  Show& show = session_.show;
  const int scrolledX = x + HScrollPos();
  const int frame = XToFrame(scrolledX);
  WindowDrawScope target(*this);
  if (scrubbing_) {
    SetCurrentFrame(session_, frame, false);
    ViewerDrawTimecode(session_.currentFrame);
    ViewerDrawPreview(true);
  } else if (keyDrag_ > 0) {
    if (keyFeedbackX_ >= 0) InvertKeyFeedback(keyFeedbackX_);
    InvertKeyFeedback(x);
    keyFeedbackX_ = x;
    ViewerDrawTimecode(frame);
  } else if (boundaryDrag_ >= 0) {
    if (boundaryFeedbackX_ >= 0) InvertBoundaryFeedback(boundaryFeedbackX_);
    InvertBoundaryFeedback(x);
    boundaryFeedbackX_ = x;
    ViewerDrawTimecode(frame);
  } else if (pictureDrag_ >= 0) {
    // Small movements are ignored until the line has been shown once. After that the line follows
    // even back near the press.
    if (std::abs(scrolledX - pressX_) < kPictureDragSlop && placeFeedbackX_ < 0) return;
    // A line where the picture would go.
    const int place = PictureDropPlace(pictureDrag_, frame);
    // Undoes the index shift of PictureDropPlace to find the gap for the line: picture 1 going to
    // place 2 means gap 3, the start of picture 3 or the show's end if there is none.
    const int insert = place > pictureDrag_ ? place + 1 : place;
    const int at = insert < show.pictureCount ? PictureStart(show, insert) : ShowEnd(show);
    const int lineX = FrameToX(at) - HScrollPos();
    if (lineX != placeFeedbackX_) {
      if (placeFeedbackX_ >= 0) InvertBoundaryFeedback(placeFeedbackX_);
      InvertBoundaryFeedback(lineX);
      placeFeedbackX_ = lineX;
    }
    SetCursorShape(13);
    ViewerDrawTimecode(frame);
  } else if (dissolveDrag_ > 0) {
    const int b = FrameToX(PictureStart(show, dissolveDrag_)) - HScrollPos();
    const int w = std::max(0, x - b + 4);
    // Erases with the stored left edge and width, since the picture's window position may have
    // changed if the view scrolled.
    if (dissolveFeedbackW_ >= 0) InvertDissolveFeedback(dissolveFeedbackB_, dissolveFeedbackW_);
    InvertDissolveFeedback(b, w);
    dissolveFeedbackB_ = b;
    dissolveFeedbackW_ = w;
    const int scale = timeScale > 0 ? timeScale : 1;
    ViewerDrawTimecode(std::max(0, (w - 4) * scale / 60));
  } else {
    const int key = KeyHit(scrolledX, y);
    if (key > 0) {
      SetCursorShape(9);
    } else if (key == 0) {
      if (show.pictureCount >= 2 && PictureAt(show, frame) > 0) SetCursorShape(13);
    } else if (DissolveHandleHit(scrolledX, y) > 0) {
      SetCursorShape(9);
    } else {
      SetCursorShape(1);
    }
  }
}

// Applies the drag to the show. Undo is recorded before a key or a dissolve is overwritten, and
// the drag state is read before EndDrags clears it.
void TimelineWindow::LeftRelease(int x, int, long flags) {
  scrubbing_ = false;
  SendEndDrag(App().stage);
  if (!App().show) {
    EndDrags();
    return;
  }
  Show& show = session_.show;
  const int scrolledX = x + HScrollPos();
  const int f0 = XToFrame(pressX_);
  const int f1 = XToFrame(scrolledX);
  const int p0 = PictureAt(show, f0);
  const int p1 = PictureAt(show, f1);
  const int k = keyDrag_;

  if (k > 0 && f0 != f1 && (flags & kMouseShift)) ShiftKeys(session_, f0, f1 - f0);
  // A key moves only within its own picture; released over another one, it keeps its place here.
  if (k > 0 && p1 == p0 && f0 != f1) {
    CameraKey key{};
    ReadKey(show, p1, k, key);
    RecordUndo(session_, key, k, p1);
    // Key times count from the picture's start: released at frame 130 in a picture starting at
    // 100, the key gets time 30.
    key.time = f1 - PictureStart(show, p1);
    WriteKey(show, p1, k, key);
    SortKeys(show, p1);
    // Dropping a key onto the picture's start deletes it. The limit is 5 frames at scale 30 and 2
    // at scale 5.
    if (key.time < std::min(timeScale / 2, 5)) {
      // The sort may have moved the key; find it by its contents.
      const int count = KeyCount(show, p1);
      for (int i = 0; i < count; ++i) {
        if (std::memcmp(&show.keys[p1][i], &key, sizeof key) == 0) {
          DeleteKey(session_, i, p1);
          break;
        }
      }
    }
  }
  if (dissolveDrag_ >= 0) {
    const int d = dissolveDrag_;
    CameraKey key{};
    ReadKey(show, d, 0, key);
    RecordUndo(session_, key, 0, d);
    const int w = std::max(0, scrolledX - FrameToX(PictureStart(show, d)));
    // XToFrame takes off the margin, so it is added to the plain width first: 30 pixels at scale
    // 30 give 15 frames.
    int n = XToFrame(w + 4);
    if (d < show.pictureCount - 1) {
      // Ends the dissolve before the next picture starts: with starts at 100 and 160, the most is
      // 59 frames. The last picture has no such limit.
      const int limit = PictureStart(show, d + 1) - PictureStart(show, d) - 1;
      if (n >= limit) n = limit;
    }
    key.dissolve = float(n);
    WriteKey(show, d, 0, key);
    show.modified = true;
  }
  if (pictureDrag_ >= 0 && std::abs(scrolledX - pressX_) >= kPictureDragSlop) {
    const int from = pictureDrag_;
    const int place = PictureDropPlace(from, f1);
    // The place is worked out first, because this clears pictureDrag_. The return then skips the
    // move of the current frame below.
    EndDrags();
    SetCursorShape(1);
    ReorderPicture(from, place);
    return;
  }
  // A moved or exchanged picture is a change to the show like any other, so
  // the close request offers to save it.
  if (boundaryDrag_ >= 0 && f0 != f1 && MovePictureStart(session_, f1, boundaryDrag_)) {
    show.modified = true;
  }

  EndDrags();
  // Also reached after a plain click, which is how clicking on the Timeline moves the playhead.
  SetCurrentFrame(session_, f1, true);
  if (App().mainWindow) {
    const StageWindow* stage = App().stage;
    App().mainWindow->DrawStatusPanel(stage ? stage->camera : Camera{});
  }
}

// Opens the options of the key under the pointer and writes the key back if they are accepted. The
// current frame moves to the click either way; away from a key nothing happens.
void TimelineWindow::RightRelease(int x, int y) {
  if (!App().show) return;
  Show& show = session_.show;
  const int scrolledX = x + HScrollPos();
  const int i = KeyHit(scrolledX, y);
  if (i < 0) return;
  const int f = XToFrame(scrolledX);
  const int p = PictureAt(show, f);
  CameraKey key{};
  ReadKey(show, p, i, key);
  RecordUndo(session_, key, i, p);
  StageWindow* stage = App().stage;
  if (stage && stage->IsCreated()) {
    const PlatformRect own = WindowRect();
    const PlatformRect stageRect = stage->WindowRect();
    // Changes x from this window's coordinates to the Stage's: with left edges at 100 and 40, x 20
    // becomes 80.
    const int px = (own.left - stageRect.left) + x;
    const int py = stageRect.bottom - 330 - stageRect.top;
    if (SetKeyFrameOptions(*stage, px, py, key, KeyOptionsForm::kTimeline))
      WriteKey(show, p, i, key);
  }
  SetCurrentFrame(session_, f, true);
}

long TimelineWindow::HandleEvent(const PlatformEvent& event) {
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
    case EventKind::kChar:
      // Shift pressed by itself is not passed on as a command key.
      if (event.param1 != kVkShift && App().mainWindow) {
        App().mainWindow->HandleKeyCode(int(event.param1), event.kind == EventKind::kChar);
      }
      return 0;
    case EventKind::kHScroll:
      if (HandleScrollMessage(event, kTimelineScrollStep)) Paint();
      return 0;
    case EventKind::kMouseMove:
      MouseMove(event.x, event.y);
      return 0;
    case EventKind::kLeftDown:
    // The second press of a quick pair arrives as a double click and must start a drag like any
    // other press.
    case EventKind::kLeftDouble:
      LeftPress(event.x, event.y);
      return 0;
    case EventKind::kLeftUp:
      LeftRelease(event.x, event.y, event.param1);
      return 0;
    case EventKind::kRightUp:
      RightRelease(event.x, event.y);
      return 0;
    default:
      if (event.kind == kEndDragNotice) EndDrags();
      // The repaint asks the cache again and finds the thumbnail that was not ready before.
      if (event.kind == kThumbnailReady) Invalidate();
      return 0;
  }
}

}  // namespace tavisk
