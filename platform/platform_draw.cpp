// Drawing primitives into the current target's backing image, with the
// window system's conventions: lines leave out their end point, outlines keep
// their right and bottom edges one pixel inside the rectangle, inverting
// figures invert every covered pixel exactly once.

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/image/dib.h"
#include "platform/platform_internal.h"

namespace tavisk {
namespace {

// Every drawing call here goes to this context, and nothing is drawn while it is null. The pointer
// is stored as given and not owned, so a context must be replaced or cleared with SetDrawContext
// before it goes away. Its style supplies the origin, font and text background.
DrawContext* gCurrent = nullptr;

// Gives null for a missing context, a missing image or a null QImage. PixelSet accepts that null
// and then marks nothing, while the functions that write to the image directly return early.
QImage* TargetImage() {
  if (!gCurrent || !gCurrent->image || gCurrent->image->isNull()) return nullptr;
  return gCurrent->image;
}

// Only the part of the client area a figure changed goes to the screen
// again, so a small figure (the Viewer's timecode, a button) never repaints
// a whole window.
void Touched(DrawContext* ctx, const QRect& device) {
  if (!ctx || !ctx->surface || device.isEmpty()) return;
  // The extra pixel on every side gives the repaint a margin around the changed area. A context
  // without a surface has nothing to refresh and has already returned.
  ctx->surface->update(device.adjusted(-1, -1, 1, 1));
}
void Touched(const QRect& device) {
  Touched(gCurrent, device);
}

// Dash patterns of 1-pixel pens, in pixels on and off.
const std::vector<int>& PenPattern(int style) {
  static const std::vector<int> kSolid;
  static const std::vector<int> kDash{18, 6};
  static const std::vector<int> kDot{3, 3};
  static const std::vector<int> kDashDot{9, 6, 3, 6};
  static const std::vector<int> kDashDotDot{9, 3, 3, 3, 3, 3};
  switch (style) {
    case kPenDash:
      return kDash;
    case kPenDot:
      return kDot;
    case kPenDashDot:
      return kDashDot;
    case kPenDashDotDot:
      return kDashDotDot;
    default:
      return kSolid;
  }
}

// Collects the pixels of one figure (in device coordinates) and then either
// paints them in a colour or inverts each of them once.
class PixelSet {
 public:
  // area: device pixels the figure may touch (widened here by the pen); the
  // mask covers only that part of the image.
  PixelSet(QImage* image, int penWidth, int penStyle, const QRect& area)
      : image_(image),
        pen_(std::max(1, penWidth)),
        pattern_(pen_ == 1 ? PenPattern(penStyle) : PenPattern(kPenSolid)) {
    if (image_) {
      // DeviceRect can deliver a reversed rectangle, hence the normalizing. The widening by the
      // pen leaves room for stamps that reach past the path, and the intersection keeps the mask
      // no larger than the image.
      box_ = area.normalized()
                 .adjusted(-pen_ - 2, -pen_ - 2, pen_ + 2, pen_ + 2)
                 .intersected(image_->rect());
    }
    mask_.assign(size_t(std::max(0, box_.width())) * size_t(std::max(0, box_.height())), 0);
  }

  // One step along a path: plotted unless the pattern is in a gap.
  void Step(int x, int y) {
    bool on = true;
    if (!pattern_.empty()) {
      int total = 0;
      for (int p : pattern_) total += p;
      int pos = patternPos_ % total;
      for (size_t i = 0; i < pattern_.size(); ++i) {
        if (pos < pattern_[i]) {
          on = (i % 2) == 0;
          break;
        }
        pos -= pattern_[i];
      }
      ++patternPos_;
    }
    if (on) Stamp(x, y);
  }

  // The pen's square at (x, y).
  void Stamp(int x, int y) {
    const int x0 = x - pen_ / 2;
    const int y0 = y - pen_ / 2;
    for (int yy = y0; yy < y0 + pen_; ++yy) {
      for (int xx = x0; xx < x0 + pen_; ++xx) Mark(xx, yy);
    }
  }

  // Pixels outside box_ are dropped here, so the code that walks a path needs no clipping of its
  // own to stay within the mask. The index is row by row, relative to the corner of box_.
  void Mark(int x, int y) {
    if (!box_.contains(x, y)) return;
    mask_[size_t(y - box_.y()) * size_t(box_.width()) + size_t(x - box_.x())] = 1;
  }

  // A line from (x1, y1) towards (x2, y2), the end point left out. A line
  // far longer than the area it can touch is first cut to that area, so
  // extreme coordinates cost no more than ordinary ones.
  void Line(int x1, int y1, int x2, int y2) {
    if (box_.isEmpty()) return;
    const int64_t dx = int64_t(x2) - x1;
    const int64_t dy = int64_t(y2) - y1;
    // The longer axis decides the number of steps, because Walk moves at least one pixel along
    // that axis each time.
    const int64_t steps = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    // For a box of 100 by 100 pixels this is 4 * 200 + 64 = 864 steps. Shorter lines are walked
    // whole and rely on Mark to drop what lies outside.
    const int64_t reach = 4 * (int64_t(box_.width()) + box_.height()) + 64;
    if (steps <= reach) {
      Walk(x1, y1, x2, y2, false);
      return;
    }
    // Liang-Barsky against the area, one pixel wider on every side.
    double t0 = 0.0;
    double t1 = 1.0;
    // Each pair of p and q describes one edge, in the order left, right, top, bottom. With box
    // columns 0 to 99, a horizontal line from x = -1025 to 1023 has dx = 2048. The left edge gives
    // t0 = -1024 / -2048 = 0.5 and the right edge t1 = 1125 / 2048, so the walk runs from x = -1
    // to x = 100.
    const double p[4] = {-double(dx), double(dx), -double(dy), double(dy)};
    const double q[4] = {double(x1) - (box_.left() - 1), double(box_.right() + 1) - x1,
                         double(y1) - (box_.top() - 1), double(box_.bottom() + 1) - y1};
    for (int i = 0; i < 4; ++i) {
      // A line parallel to this edge never crosses it: it either lies wholly outside, and nothing
      // is drawn, or the edge sets no limit. Skipping it also avoids a division by zero.
      if (p[i] == 0.0) {
        if (q[i] < 0.0) return;
        continue;
      }
      const double t = q[i] / p[i];
      // A negative p means the line enters across this edge, so the latest entry counts; a
      // positive p means it leaves, so the earliest exit counts. When the entry comes after the
      // exit the line misses the area.
      if (p[i] < 0.0) {
        t0 = std::max(t0, t);
      } else {
        t1 = std::min(t1, t);
      }
    }
    if (t0 > t1) return;
    const int64_t sx = int64_t(std::llround(x1 + t0 * double(dx)));
    const int64_t sy = int64_t(std::llround(y1 + t0 * double(dy)));
    // The steps cut off before the entry still count in the pattern. With t0 = 0.5 and 2048 steps
    // the position moves on by 1024 before the first visible pixel. The remainder keeps the added
    // amount within int.
    patternPos_ += int(int64_t(t0 * double(steps)) % 1000000);
    // With t1 at 1 the walk ends at the line's real end point, which is left out as usual.
    // Otherwise the cut falls in the middle of the line, and its last pixel belongs to the figure.
    if (t1 >= 1.0) {
      Walk(sx, sy, x2, y2, false);
    } else {
      Walk(sx, sy, int64_t(std::llround(x1 + t1 * double(dx))),
           int64_t(std::llround(y1 + t1 * double(dy))), true);
    }
  }

  // Bresenham from (x1, y1) to (x2, y2); the end point only with includeEnd.
  void Walk(int64_t x1, int64_t y1, int64_t x2, int64_t y2, bool includeEnd) {
    const int64_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
    const int64_t dy = -(y2 > y1 ? y2 - y1 : y1 - y2);
    const int64_t sx = x1 < x2 ? 1 : -1;
    const int64_t sy = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy;
    int64_t x = x1;
    int64_t y = y1;
    while (x != x2 || y != y2) {
      Step(int(x), int(y));
      const int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
    if (includeEnd) Step(int(x), int(y));
  }

  // Marks the pixels a toolkit painter covers; used for curves and fills.
  template <typename Paint>
  void Shape(const QRect& bounds, int penWidth, bool fill, Paint paint) {
    const QRect box =
        bounds.adjusted(-penWidth - 2, -penWidth - 2, penWidth + 2, penWidth + 2).intersected(box_);
    if (box.isEmpty()) return;
    QImage mask(box.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(0);
    {
      QPainter painter(&mask);
      // Antialiasing would leave partly covered edge pixels, and the alpha test below would mark
      // those as full ones and thicken the figure.
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.translate(-box.x(), -box.y());
      if (fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
      } else {
        QPen pen(Qt::white);
        // Width 0 is Qt's cosmetic pen, which stays one pixel wide.
        pen.setWidth(penWidth <= 1 ? 0 : penWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
      }
      paint(painter);
    }
    for (int y = 0; y < box.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
      for (int x = 0; x < box.width(); ++x) {
        if (qAlpha(row[x]) != 0) Mark(box.x() + x, box.y() + y);
      }
    }
  }

  void Paint(uint32_t colour) {
    const QRgb rgb = ToQRgb(colour);
    Apply([rgb](QRgb& p) { p = rgb; });
  }

  // Each marked pixel is inverted exactly once, however often the figure
  // passed over it.
  void Invert() {
    // The mask leaves the alpha byte alone: 0xFF102030 becomes 0xFFEFDFCF. A second inversion of
    // the same pixels restores them, so a figure can be removed by drawing it again over an
    // unchanged image.
    Apply([](QRgb& p) { p ^= 0x00FFFFFFu; });
  }

 private:
  template <typename Op>
  void Apply(Op op) {
    if (!image_ || box_.isEmpty()) return;
    for (int y = 0; y < box_.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image_->scanLine(box_.y() + y)) + box_.x();
      const uint8_t* m = &mask_[size_t(y) * size_t(box_.width())];
      for (int x = 0; x < box_.width(); ++x) {
        if (m[x]) op(row[x]);
      }
    }
    Touched(box_);
  }

  QImage* image_;
  QRect box_;
  // Must stay declared before pattern_: members are initialized in declaration order, and the
  // choice of pattern reads pen_.
  int pen_;
  const std::vector<int>& pattern_;
  std::vector<uint8_t> mask_;
  // Pixels stepped so far in this figure. A new PixelSet starts at 0, so each figure begins with
  // the first drawn run of its pattern.
  int patternPos_ = 0;
};

int OriginX() {
  return gCurrent ? gCurrent->style.originX : 0;
}
int OriginY() {
  return gCurrent ? gCurrent->style.originY : 0;
}

// Device coordinates, held well inside int range so no later arithmetic on
// them can overflow, however extreme the logical values.
constexpr int64_t kCoordLimit = int64_t(1) << 28;
int Clamped(int64_t v) {
  return int(std::clamp(v, -kCoordLimit, kCoordLimit));
}
// The origin is the logical point that lands on device pixel 0: with originX = 20, x = 120 becomes
// 100. The subtraction is done in 64 bits and held to the limit before it returns to int.
int DevX(int x) {
  return Clamped(int64_t(x) - OriginX());
}
int DevY(int y) {
  return Clamped(int64_t(y) - OriginY());
}

// Right and bottom are taken as exclusive, so left 10 and right 30 give a width of 20, covering
// columns 10 to 29. A reversed rectangle gives a negative width or height, which callers have to
// expect.
QRect DeviceRect(const PlatformRect& r) {
  const int l = DevX(r.left);
  const int t = DevY(r.top);
  return QRect(l, t, DevX(r.right) - l, DevY(r.bottom) - t);
}

// Device area of a line and of a polyline given in logical coordinates.
QRect LineArea(int x1, int y1, int x2, int y2) {
  return QRect(QPoint(DevX(std::min(x1, x2)), DevY(std::min(y1, y2))),
               QPoint(DevX(std::max(x1, x2)), DevY(std::max(y1, y2))));
}

QRect PolylineArea(int count, const PlatformPoint* points) {
  if (!points || count <= 0) return QRect();
  int x0 = points[0].x, x1 = points[0].x, y0 = points[0].y, y1 = points[0].y;
  for (int i = 1; i < count; ++i) {
    x0 = std::min(x0, points[i].x);
    x1 = std::max(x1, points[i].x);
    y0 = std::min(y0, points[i].y);
    y1 = std::max(y1, points[i].y);
  }
  return QRect(QPoint(DevX(x0), DevY(y0)), QPoint(DevX(x1), DevY(y1)));
}

// Outline of a rectangle: the closed path through its corners, right and
// bottom one pixel inside.
void FrameInto(PixelSet& set, const PlatformRect& rect) {
  const int l = DevX(rect.left);
  const int t = DevY(rect.top);
  const int r = DevX(rect.right) - 1;
  const int b = DevY(rect.bottom) - 1;
  if (r < l || b < t) return;
  // In a rectangle one pixel wide or high the closed path would run back over itself. One line is
  // drawn instead, and the stamp adds the end point that Line leaves out. For a single pixel the
  // line is empty and the stamp is the whole figure.
  if (r == l || b == t) {
    set.Line(l, t, r, b);
    set.Stamp(r, b);
    return;
  }
  // Each side leaves out its end point and the next side starts there, so every corner is stepped
  // on once and the dash pattern continues round the outline. The order of the sides must stay as
  // it is for this to hold.
  set.Line(l, t, r, t);
  set.Line(r, t, r, b);
  set.Line(r, b, l, b);
  set.Line(l, b, l, t);
}

void OvalInto(PixelSet& set, const PlatformRect& rect, int penWidth) {
  const QRect r = DeviceRect(rect);
  if (r.width() <= 0 || r.height() <= 0) return;
  set.Shape(r, penWidth, false, [&](QPainter& p) {
    // An outline of a given width covers one more pixel than that width, so one is taken off to
    // keep the right and bottom edges inside the rectangle.
    p.drawEllipse(QRect(r.x(), r.y(), r.width() - 1, r.height() - 1));
  });
}

// Each inner vertex is left out by one segment and supplied as the start of the next. The last
// point stays undrawn, and fewer than two points draw nothing.
void PolylineInto(PixelSet& set, int count, const PlatformPoint* points) {
  if (!points) return;
  for (int i = 0; i + 1 < count; ++i) {
    set.Line(DevX(points[i].x), DevY(points[i].y), DevX(points[i + 1].x), DevY(points[i + 1].y));
  }
}

}  // namespace

void SetDrawContext(DrawContext* ctx) {
  gCurrent = ctx;
}
DrawContext* CurrentDrawContext() {
  return gCurrent;
}

// Returns a copy, or a default style without a context. Together with RestoreDrawStyle it lets a
// caller change font, origin or background and put them back; the restore goes to whichever
// context is current at that moment.
DrawStyle CurrentDrawStyle() {
  return gCurrent ? gCurrent->style : DrawStyle{};
}

void RestoreDrawStyle(const DrawStyle& style) {
  if (gCurrent) gCurrent->style = style;
}

void SetDrawOrigin(int x, int y) {
  if (!gCurrent) return;
  gCurrent->style.originX = x;
  gCurrent->style.originY = y;
}

// The pattern for the other figures: the set gets the area it may touch, the path is marked in it,
// and Paint applies it. Without a target the set has an empty box and Paint stops at once.
void DrawFrame(uint32_t colour, const PlatformRect& rect, int penWidth, int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle, DeviceRect(rect));
  FrameInto(set, rect);
  set.Paint(colour);
}

// Fills whole rows directly instead of going through a mask, since a plain rectangle has no
// overlaps.
void DrawBox(uint32_t colour, const PlatformRect& rect) {
  QImage* image = TargetImage();
  if (!image) return;
  const QRect r = DeviceRect(rect).intersected(image->rect());
  if (r.isEmpty()) return;
  const QRgb rgb = ToQRgb(colour);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image->scanLine(y));
    // QRect::right() is the last column inside the rectangle, so the exclusive end for std::fill
    // is one further.
    std::fill(row + r.left(), row + r.right() + 1, rgb);
  }
  Touched(r);
}

// Reads the rectangle as two points, not as an area: the line goes from (left, top) to (right,
// bottom), and that last pixel is left out.
void DrawLine(uint32_t colour, const PlatformRect& rect, int penWidth, int penStyle) {
  DrawLineXY(colour, rect.left, rect.top, rect.right, rect.bottom, penWidth, penStyle);
}

void DrawLineXY(uint32_t colour, int x1, int y1, int x2, int y2, int penWidth, int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle, LineArea(x1, y1, x2, y2));
  set.Line(DevX(x1), DevY(y1), DevX(x2), DevY(y2));
  set.Paint(colour);
}

void DrawRoundFrame(uint32_t colour, const PlatformRect& rect, int corner, int penWidth,
                    int /*penStyle*/) {
  const QRect r = DeviceRect(rect);
  PixelSet set(TargetImage(), penWidth, kPenSolid, r);
  if (r.width() <= 0 || r.height() <= 0) return;
  set.Shape(r, penWidth, false, [&](QPainter& p) {
    // The corner value is the full width of the rounding, so half of it is the radius: a corner of
    // 8 gives a radius of 4.
    p.drawRoundedRect(QRect(r.x(), r.y(), r.width() - 1, r.height() - 1), corner / 2.0,
                      corner / 2.0);
  });
  set.Paint(colour);
}

void DrawRoundBox(uint32_t colour, const PlatformRect& rect, int corner) {
  const QRect r = DeviceRect(rect);
  PixelSet set(TargetImage(), 1, kPenSolid, r);
  if (r.width() <= 0 || r.height() <= 0) return;
  set.Shape(r, 1, true, [&](QPainter& p) {
    // A fill without a pen covers just the width it is given, so the full rectangle is passed
    // here, unlike in the outline functions.
    p.drawRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height()), corner / 2.0, corner / 2.0);
  });
  set.Paint(colour);
}

void DrawOval(uint32_t colour, const PlatformRect& rect, int penWidth, int /*penStyle*/) {
  PixelSet set(TargetImage(), penWidth, kPenSolid, DeviceRect(rect));
  OvalInto(set, rect, penWidth);
  set.Paint(colour);
}

void DrawDisc(uint32_t colour, const PlatformRect& rect) {
  const QRect r = DeviceRect(rect);
  PixelSet set(TargetImage(), 1, kPenSolid, r);
  if (r.width() <= 0 || r.height() <= 0) return;
  set.Shape(r, 1, true,
            [&](QPainter& p) { p.drawEllipse(QRectF(r.x(), r.y(), r.width(), r.height())); });
  set.Paint(colour);
}

void DrawPolyline(uint32_t colour, int penWidth, int count, const PlatformPoint* points,
                  int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle, PolylineArea(count, points));
  PolylineInto(set, count, points);
  set.Paint(colour);
}

// (x, y) is the middle and s is half the size. Direction 0 points up, 90 right, 180 down and any
// other value left. With x = 50, y = 20, s = 3 and direction 180, the tip is (50, 23) and the base
// runs from (47, 17) to (53, 17).
void DrawTriangle(uint32_t colour, int x, int y, int s, int direction) {
  auto at = [](int64_t px, int64_t py) {
    return QPoint(Clamped(px - OriginX()), Clamped(py - OriginY()));
  };
  const int64_t cx = x;
  const int64_t cy = y;
  const int64_t h = s;
  QPoint pts[3];
  switch (direction) {
    case 0:
      pts[0] = at(cx, cy - h);
      pts[1] = at(cx - h, cy + h);
      pts[2] = at(cx + h, cy + h);
      break;
    case 90:
      pts[0] = at(cx + h, cy);
      pts[1] = at(cx - h, cy - h);
      pts[2] = at(cx - h, cy + h);
      break;
    case 180:
      pts[0] = at(cx, cy + h);
      pts[1] = at(cx - h, cy - h);
      pts[2] = at(cx + h, cy - h);
      break;
    default:
      pts[0] = at(cx - h, cy);
      pts[1] = at(cx + h, cy - h);
      pts[2] = at(cx + h, cy + h);
      break;
  }
  const QRect bounds = QPolygon({pts[0], pts[1], pts[2]}).boundingRect();
  PixelSet set(TargetImage(), 1, kPenSolid, bounds);
  // Filled and outlined in the one colour, like a polygon drawn with a pen
  // and a brush of that colour.
  set.Shape(bounds, 1, true, [&](QPainter& p) {
    // Replaces the empty pen that Shape sets for fills, so the edges through the corner points are
    // covered too.
    p.setPen(QPen(Qt::white, 0));
    p.drawPolygon(pts, 3);
  });
  set.Paint(colour);
}

// Wide pens overlap at the corners. Because the mask holds one mark per pixel, the overlap is not
// inverted back.
void InvertFrame(const PlatformRect& rect, int penWidth, int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle, DeviceRect(rect));
  FrameInto(set, rect);
  set.Invert();
}

void InvertOval(const PlatformRect& rect, int penWidth, int /*penStyle*/) {
  PixelSet set(TargetImage(), penWidth, kPenSolid, DeviceRect(rect));
  OvalInto(set, rect, penWidth);
  set.Invert();
}

void InvertLine(const PlatformRect& rect, int penWidth, int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle,
               LineArea(rect.left, rect.top, rect.right, rect.bottom));
  set.Line(DevX(rect.left), DevY(rect.top), DevX(rect.right), DevY(rect.bottom));
  set.Invert();
}

void InvertPolyline(int count, const PlatformPoint* points, int penWidth, int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle, PolylineArea(count, points));
  PolylineInto(set, count, points);
  set.Invert();
}

void DrawBevel(uint32_t colourA, uint32_t colourB, const PlatformRect& rect, int penWidth) {
  const PlatformPoint a[3] = {
      {rect.left, rect.bottom}, {rect.left, rect.top}, {rect.right, rect.top}};
  // The first path leaves out (right, top), where this one starts. Ending at left - 1 makes (left,
  // bottom) its last drawn pixel, so colourB is painted over colourA there. Right and bottom are
  // used as pixel positions here, not as exclusive edges.
  const PlatformPoint b[3] = {
      {rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left - 1, rect.bottom}};
  DrawPolyline(colourA, penWidth, 3, a, kPenSolid);
  DrawPolyline(colourB, penWidth, 3, b, kPenSolid);
}

void DrawRadioDot(uint32_t colour, const PlatformRect& rect, bool filled) {
  DrawOval(colour, rect, 1, kPenSolid);
  if (filled) {
    DrawDisc(colour, PlatformRect{rect.left + 2, rect.top + 2, rect.right - 1, rect.bottom - 1});
  }
}

void DrawCheckBox(uint32_t colour, const PlatformRect& rect, bool checked) {
  // The box fills the whole rectangle, so it has to come before the frame and the cross, which lie
  // inside the same area.
  DrawBox(colour, rect);
  DrawFrame(0x000000, rect, 1, kPenSolid);
  if (checked) {
    // The ends are chosen so that both strokes fill the same square although end points are left
    // out. In a rectangle from 0 to 13, one covers columns 2 to 10 going down and the other
    // columns 10 to 2.
    DrawLineXY(0x000000, rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2, 1,
               kPenSolid);
    DrawLineXY(0x000000, rect.right - 3, rect.top + 2, rect.left + 1, rect.bottom - 2, 1,
               kPenSolid);
  }
}

void DrawSlider(uint32_t backColour, uint32_t barColour, const PlatformRect& rect, int value,
                int topNumber) {
  PlatformRect back = rect;
  // Makes room to the right of the slider for the number. The width is measured in the current
  // font, so that font should be selected before the call.
  back.right += StringWidth("100") + 6;
  DrawBox(backColour, back);
  const PlatformRect bar{rect.left + 4, rect.bottom - 3, rect.right - 4, rect.bottom};
  DrawBox(barColour, bar);
  const int w = bar.right - bar.left;
  // Treats value as a percentage of the bar, shortened by 3 pixels. With bar.left = 4 and w = 100,
  // value 0 gives 5, value 50 gives 4 + 48 + 1 = 53 and value 100 gives 102.
  const int x = bar.left + (value * w - 3 * value) / 100 + 1;
  DrawTriangle(barColour, x, rect.top + 3, 3, 180);
  const long n = long(double(topNumber) * (double(value) * double(0.01f)));
  // Below 100 the number shown is held to topNumber - 1, so a topNumber of 60 shows at most 59;
  // from 100 upwards the limit is topNumber itself.
  const long cap = topNumber < 100 ? topNumber - 1 : topNumber;
  char text[32];
  std::snprintf(text, sizeof text, "%ld", std::min(n, cap));
  DrawString(0x000000, text, rect.right - 4 + 6, rect.top - 2, kAlignLeft);
}

void DrawResourceBitmap(int left, int top, int bitmapId, uint32_t rop) {
  QImage* image = TargetImage();
  const QImage* bitmap = ResourceBitmap(bitmapId);
  if (!image || !bitmap) return;
  const int x0 = DevX(left);
  const int y0 = DevY(top);
  for (int y = 0; y < bitmap->height(); ++y) {
    const int ty = y0 + y;
    if (ty < 0 || ty >= image->height()) continue;
    const QRgb* src = reinterpret_cast<const QRgb*>(bitmap->constScanLine(y));
    QRgb* dst = reinterpret_cast<QRgb*>(image->scanLine(ty));
    for (int x = 0; x < bitmap->width(); ++x) {
      const int tx = x0 + x;
      if (tx < 0 || tx >= image->width()) continue;
      // The bitmap's own alpha is ignored; each source pixel counts as opaque.
      const QRgb s = src[x] | 0xFF000000u;
      QRgb& d = dst[tx];
      // With kRopAnd a white source pixel keeps the target's colour and a black one blackens it.
      // With kRopPaint a black source pixel keeps the colour instead. Unknown codes copy the
      // source.
      switch (rop) {
        case kRopAnd:
          d = (d & s) | 0xFF000000u;
          break;
        case kRopPaint:
          d = d | s;
          break;
        case kRopInvert:
          // Two opaque alpha bytes cancel out under exclusive or, so alpha has to be set again.
          d = (d ^ s) | 0xFF000000u;
          break;
        default:
          d = s;
          break;
      }
    }
  }
  Touched(QRect(x0, y0, bitmap->width(), bitmap->height()));
}

PlatformPoint ResourceBitmapSize(int bitmapId) {
  const QImage* bitmap = ResourceBitmap(bitmapId);
  if (!bitmap) return {};
  return PlatformPoint{bitmap->width(), bitmap->height()};
}

void SelectTextStyle(int font, long backColour, int backMode) {
  if (!gCurrent) return;
  if (font == kNoFont) {
    // Only one earlier font is remembered. Selecting kFont8, then another font, then kNoFont
    // returns to kFont8, and a further kNoFont stays there. Fonts outside the known range change
    // nothing.
    gCurrent->style.font = gCurrent->style.previousFont;
  } else if (font >= kFont8 && font <= kFont20) {
    gCurrent->style.previousFont = gCurrent->style.font;
    gCurrent->style.font = font;
  }
  // -1 means leave the colour as it is; otherwise just the low 24 bits are kept.
  if (backColour != -1) gCurrent->style.backColour = uint32_t(backColour) & 0x00FFFFFFu;
  if (backMode == kBackTransparent || backMode == kBackOpaque) gCurrent->style.backMode = backMode;
}

void DrawString(uint32_t colour, const std::string& text, int x, int y, int alignment) {
  QImage* image = TargetImage();
  if (!image || text.empty()) return;
  const QFont& font = InterfaceQFont(gCurrent->style.font);
  const QFontMetrics metrics(font);
  const QString qtext = QString::fromStdString(text);
  const int width = metrics.horizontalAdvance(qtext);
  int left = DevX(x);
  // x is the right edge or the middle of the text in these modes: with a width of 40 and x = 100,
  // left becomes 60 for right alignment and 80 for centred.
  if (alignment == kAlignRight) left -= width;
  if (alignment == kAlignCenter) left -= width / 2;
  const int top = DevY(y);
  QPainter painter(image);
  // The background covers the advance width and the full font height, and must be filled before
  // the text is drawn over it.
  if (gCurrent->style.backMode == kBackOpaque) {
    painter.fillRect(QRect(left, top, width, metrics.height()),
                     QColor(ToQRgb(gCurrent->style.backColour)));
  }
  painter.setFont(font);
  painter.setPen(QColor(ToQRgb(colour)));
  // y is the top of the text, but drawText expects the baseline, hence the added ascent.
  painter.drawText(left, top + metrics.ascent(), qtext);
  painter.end();
  // Italic and overhanging glyphs may reach a little past the advance.
  const int slack = metrics.height() / 2;
  Touched(QRect(left - slack, top, width + 2 * slack, metrics.height()));
}

// Measures with the same font and metrics as DrawString, so the result matches the width used
// there for alignment. Without a context kFont12 is used.
int StringWidth(const std::string& text) {
  if (text.empty()) return 0;
  const QFontMetrics metrics(InterfaceQFont(gCurrent ? gCurrent->style.font : kFont12));
  return metrics.horizontalAdvance(QString::fromStdString(text));
}

// ---------------------------------------------------------------------------

namespace {

// One source pixel of the picture as 0xFFRRGGBB; row counts from the top.
inline QRgb DibPixel(const CDib& dib, const uint8_t* row, int x) {
  switch (dib.BitsPerPixel()) {
    case 8: {
      const uint8_t* table = dib.ColorTable();
      const int i = row[x];
      // Table entries are four bytes in the order blue, green, red and one unused here. An index
      // past the end of the table is shown as that level of grey.
      if (i < dib.ColorTableEntries()) {
        return qRgb(table[i * 4 + 2], table[i * 4 + 1], table[i * 4]);
      }
      return qRgb(i, i, i);
    }
    case 16: {
      const int p = row[x * 2] | (row[x * 2 + 1] << 8);
      const int r = (p >> 10) & 31;
      const int g = (p >> 5) & 31;
      const int b = p & 31;
      // Five bits are widened to eight by repeating the top bits at the bottom, so 31 becomes 248
      // | 7 = 255 and 16 becomes 128 | 4 = 132. A plain shift would never reach full white.
      return qRgb(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
    }
    case 24:
      return qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    case 32:
      return qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
    default:
      return qRgb(0, 0, 0);
  }
}

}  // namespace

void DrawDib(DrawContext* ctx, const CDib& dib, const PlatformRect& dest,
             const PlatformRect& source) {
  if (!ctx || !ctx->image || ctx->image->isNull() || !dib.HasImage()) return;
  QImage* image = ctx->image;
  const int64_t destW64 = int64_t(dest.right) - dest.left;
  const int64_t destH64 = int64_t(dest.bottom) - dest.top;
  const int64_t srcW64 = int64_t(source.right) - source.left;
  // Only the size of the source height counts, and srcTop takes the smaller edge, so a reversed
  // source draws the same as an upright one. Mirroring comes from a reversed destination alone.
  const int64_t srcH64 = std::llabs(int64_t(source.bottom) - source.top);
  constexpr int64_t kLimit = int64_t(1) << 28;
  // Zero sizes must stop here because the scaling below divides by the destination size.
  if (destW64 == 0 || destH64 == 0 || srcW64 <= 0 || srcH64 == 0) return;
  if (std::llabs(destW64) > kLimit || std::llabs(destH64) > kLimit || srcW64 > kLimit ||
      srcH64 > kLimit) {
    return;
  }
  const int destW = int(destW64);
  const int destH = int(destH64);
  const int srcW = int(srcW64);
  const int srcH = int(srcH64);
  const int srcTop = std::min(source.top, source.bottom);
  const int dibH = dib.Height();
  const int dibW = dib.Width();
  const int stepX = destW > 0 ? 1 : -1;
  const int stepY = destH > 0 ? 1 : -1;
  const int absW = std::abs(destW);
  const int absH = std::abs(destH);
  // Only the destination rows and columns that land in the image.
  auto visible = [](int start, int step, int count, int limit, int& first, int& last) {
    // positions start + k * step (k = 0..count-1) within 0..limit-1
    int64_t a = step > 0 ? -int64_t(start) : int64_t(start) - (limit - 1);
    int64_t b = step > 0 ? int64_t(limit - 1) - start : int64_t(start);
    first = int(std::max<int64_t>(0, a));
    last = int(std::min<int64_t>(count - 1, b));
  };
  int jFirst = 0;
  int jLast = 0;
  int iFirst = 0;
  int iLast = 0;
  visible(dest.top - (stepY < 0 ? 1 : 0) - ctx->style.originY, stepY, absH, image->height(), jFirst,
          jLast);
  visible(dest.left - (stepX < 0 ? 1 : 0) - ctx->style.originX, stepX, absW, image->width(), iFirst,
          iLast);
  if (jFirst > jLast || iFirst > iLast) return;
  // A mirrored drawing starts one pixel before the exclusive edge. With dest.left = 100 and
  // dest.right = 60 it runs from 99 down to 60, the same columns as the upright rectangle.
  const int startX = dest.left - (stepX < 0 ? 1 : 0) - ctx->style.originX;
  const int startY = dest.top - (stepY < 0 ? 1 : 0) - ctx->style.originY;
  // A 32-bit picture shown at its own size, not mirrored, is a row copy:
  // the buffer's bytes already are the window image's 0xAARRGGBB words. The
  // Viewer shows every playback frame this way.
  const bool straightCopy = dib.BitsPerPixel() == 32 && stepX > 0 && absW == srcW &&
                            source.left >= 0 && int64_t(source.left) + srcW <= dibW;
  // Otherwise the source column of every destination column is worked out
  // once, not once a row.
  std::vector<int> columns;
  if (!straightCopy) {
    columns.resize(size_t(iLast - iFirst + 1));
    for (int i = iFirst; i <= iLast; ++i) {
      // Takes the nearest source column at or before the scaled position: 320 columns shown in 640
      // give i * 320 / 640, so i = 101 reads column 50. The product is formed in 64 bits. Columns
      // outside the picture become -1, and their destination pixels are left untouched.
      const int sx = source.left + int(int64_t(i) * srcW / absW);
      columns[size_t(i - iFirst)] = sx >= 0 && sx < dibW ? sx : -1;
    }
  }
  for (int j = jFirst; j <= jLast; ++j) {
    const int ty = startY + j * stepY;
    const int sy = srcTop + int(int64_t(j) * srcH / absH);
    if (sy < 0 || sy >= dibH) continue;
    // Row counts from the bottom of the picture, so the top row, sy = 0, of a picture 480 high is
    // Row(479).
    const uint8_t* row = dib.Row(dibH - 1 - sy);
    QRgb* out = reinterpret_cast<QRgb*>(image->scanLine(ty));
    if (straightCopy) {
      const uint32_t* in = reinterpret_cast<const uint32_t*>(row) + source.left + iFirst;
      QRgb* to = out + startX + iFirst;
      const int n = iLast - iFirst + 1;
      // The fourth byte of each source pixel is not used as alpha, so it is overwritten to make
      // the window pixel opaque.
      for (int k = 0; k < n; ++k) to[k] = in[k] | 0xFF000000u;
      continue;
    }
    for (int i = iFirst; i <= iLast; ++i) {
      const int sx = columns[size_t(i - iFirst)];
      if (sx >= 0) out[startX + i * stepX] = DibPixel(dib, row, sx);
    }
  }
  const int xA = startX + iFirst * stepX;
  const int xB = startX + iLast * stepX;
  const int yA = startY + jFirst * stepY;
  const int yB = startY + jLast * stepY;
  // A mirrored drawing has its first column or row at the far side, so the corners are sorted
  // before the area is reported. It goes to the context passed in, which need not be the current
  // one.
  Touched(ctx, QRect(QPoint(std::min(xA, xB), std::min(yA, yB)),
                     QPoint(std::max(xA, xB), std::max(yA, yB))));
}

void DrawDib(const CDib& dib, const PlatformRect& dest, const PlatformRect& source) {
  DrawDib(gCurrent, dib, dest, source);
}

// Shows the whole picture, scaled to dest. Without a current context the call does nothing.
void DrawDib(const CDib& dib, const PlatformRect& dest) {
  DrawDib(gCurrent, dib, dest, PlatformRect{0, 0, dib.Width(), dib.Height()});
}

}  // namespace tavisk
