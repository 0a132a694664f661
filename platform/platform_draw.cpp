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

DrawContext* gCurrent = nullptr;

QImage* TargetImage() {
  if (!gCurrent || !gCurrent->image || gCurrent->image->isNull()) return nullptr;
  return gCurrent->image;
}

void Touched() {
  if (gCurrent && gCurrent->surface) gCurrent->surface->update();
}

// Dash patterns of 1-pixel pens, in pixels on and off.
const std::vector<int>& PenPattern(int style) {
  static const std::vector<int> kSolid;
  static const std::vector<int> kDash{18, 6};
  static const std::vector<int> kDot{3, 3};
  static const std::vector<int> kDashDot{9, 6, 3, 6};
  static const std::vector<int> kDashDotDot{9, 3, 3, 3, 3, 3};
  switch (style) {
    case kPenDash: return kDash;
    case kPenDot: return kDot;
    case kPenDashDot: return kDashDot;
    case kPenDashDotDot: return kDashDotDot;
    default: return kSolid;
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

  void Mark(int x, int y) {
    if (!box_.contains(x, y)) return;
    mask_[size_t(y - box_.y()) * size_t(box_.width()) + size_t(x - box_.x())] = 1;
  }

  // A line from (x1, y1) towards (x2, y2), the end point left out.
  void Line(int x1, int y1, int x2, int y2) {
    const int dx = std::abs(x2 - x1);
    const int dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    int x = x1;
    int y = y1;
    while (x != x2 || y != y2) {
      Step(x, y);
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }

  // Marks the pixels a toolkit painter covers; used for curves and fills.
  template <typename Paint>
  void Shape(const QRect& bounds, int penWidth, bool fill, Paint paint) {
    const QRect box = bounds.adjusted(-penWidth - 2, -penWidth - 2, penWidth + 2, penWidth + 2)
                          .intersected(box_);
    if (box.isEmpty()) return;
    QImage mask(box.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(0);
    {
      QPainter painter(&mask);
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.translate(-box.x(), -box.y());
      if (fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
      } else {
        QPen pen(Qt::white);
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
    Touched();
  }

  QImage* image_;
  QRect box_;
  int pen_;
  const std::vector<int>& pattern_;
  std::vector<uint8_t> mask_;
  int patternPos_ = 0;
};

int OriginX() { return gCurrent ? gCurrent->originX : 0; }
int OriginY() { return gCurrent ? gCurrent->originY : 0; }

QRect DeviceRect(const PlatformRect& r) {
  return QRect(r.left - OriginX(), r.top - OriginY(), r.right - r.left, r.bottom - r.top);
}

// Device area of a line and of a polyline given in logical coordinates.
QRect LineArea(int x1, int y1, int x2, int y2) {
  return QRect(QPoint(std::min(x1, x2) - OriginX(), std::min(y1, y2) - OriginY()),
               QPoint(std::max(x1, x2) - OriginX(), std::max(y1, y2) - OriginY()));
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
  return QRect(QPoint(x0 - OriginX(), y0 - OriginY()), QPoint(x1 - OriginX(), y1 - OriginY()));
}

// Outline of a rectangle: the closed path through its corners, right and
// bottom one pixel inside.
void FrameInto(PixelSet& set, const PlatformRect& rect) {
  const int l = rect.left - OriginX();
  const int t = rect.top - OriginY();
  const int r = rect.right - 1 - OriginX();
  const int b = rect.bottom - 1 - OriginY();
  if (r < l || b < t) return;
  if (r == l || b == t) {
    for (int y = t; y <= b; ++y) {
      for (int x = l; x <= r; ++x) set.Stamp(x, y);
    }
    return;
  }
  set.Line(l, t, r, t);
  set.Line(r, t, r, b);
  set.Line(r, b, l, b);
  set.Line(l, b, l, t);
}

void OvalInto(PixelSet& set, const PlatformRect& rect, int penWidth) {
  const QRect r = DeviceRect(rect);
  if (r.width() <= 0 || r.height() <= 0) return;
  set.Shape(r, penWidth, false, [&](QPainter& p) {
    p.drawEllipse(QRect(r.x(), r.y(), r.width() - 1, r.height() - 1));
  });
}

void PolylineInto(PixelSet& set, int count, const PlatformPoint* points) {
  if (!points) return;
  for (int i = 0; i + 1 < count; ++i) {
    set.Line(points[i].x - OriginX(), points[i].y - OriginY(), points[i + 1].x - OriginX(),
             points[i + 1].y - OriginY());
  }
}

}  // namespace

void SetDrawContext(DrawContext* ctx) { gCurrent = ctx; }
DrawContext* CurrentDrawContext() { return gCurrent; }

DrawStyle CurrentDrawStyle() {
  if (!gCurrent) return {};
  return DrawStyle{gCurrent->font,       gCurrent->previousFont, gCurrent->backColour,
                   gCurrent->backMode,   gCurrent->originX,      gCurrent->originY};
}

void RestoreDrawStyle(const DrawStyle& style) {
  if (!gCurrent) return;
  gCurrent->font = style.font;
  gCurrent->previousFont = style.previousFont;
  gCurrent->backColour = style.backColour;
  gCurrent->backMode = style.backMode;
  gCurrent->originX = style.originX;
  gCurrent->originY = style.originY;
}

void SetDrawOrigin(int x, int y) {
  if (!gCurrent) return;
  gCurrent->originX = x;
  gCurrent->originY = y;
}

void DrawFrame(uint32_t colour, const PlatformRect& rect, int penWidth, int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle, DeviceRect(rect));
  FrameInto(set, rect);
  set.Paint(colour);
}

void DrawBox(uint32_t colour, const PlatformRect& rect) {
  QImage* image = TargetImage();
  if (!image) return;
  const QRect r = DeviceRect(rect).intersected(image->rect());
  if (r.isEmpty()) return;
  const QRgb rgb = ToQRgb(colour);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image->scanLine(y));
    std::fill(row + r.left(), row + r.right() + 1, rgb);
  }
  Touched();
}

void DrawLine(uint32_t colour, const PlatformRect& rect, int penWidth, int penStyle) {
  DrawLineXY(colour, rect.left, rect.top, rect.right, rect.bottom, penWidth, penStyle);
}

void DrawLineXY(uint32_t colour, int x1, int y1, int x2, int y2, int penWidth, int penStyle) {
  PixelSet set(TargetImage(), penWidth, penStyle, LineArea(x1, y1, x2, y2));
  set.Line(x1 - OriginX(), y1 - OriginY(), x2 - OriginX(), y2 - OriginY());
  set.Paint(colour);
}

void DrawRoundFrame(uint32_t colour, const PlatformRect& rect, int corner, int penWidth,
                    int /*penStyle*/) {
  const QRect r = DeviceRect(rect);
  PixelSet set(TargetImage(), penWidth, kPenSolid, r);
  if (r.width() <= 0 || r.height() <= 0) return;
  set.Shape(r, penWidth, false, [&](QPainter& p) {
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

void DrawTriangle(uint32_t colour, int x, int y, int s, int direction) {
  QPoint pts[3];
  switch (direction) {
    case 0: pts[0] = {x, y - s}; pts[1] = {x - s, y + s}; pts[2] = {x + s, y + s}; break;
    case 90: pts[0] = {x + s, y}; pts[1] = {x - s, y - s}; pts[2] = {x - s, y + s}; break;
    case 180: pts[0] = {x, y + s}; pts[1] = {x - s, y - s}; pts[2] = {x + s, y - s}; break;
    default: pts[0] = {x - s, y}; pts[1] = {x + s, y - s}; pts[2] = {x + s, y + s}; break;
  }
  for (QPoint& p : pts) p -= QPoint(OriginX(), OriginY());
  const QRect bounds = QPolygon({pts[0], pts[1], pts[2]}).boundingRect();
  PixelSet set(TargetImage(), 1, kPenSolid, bounds);
  // Filled and outlined in the one colour, like a polygon drawn with a pen
  // and a brush of that colour.
  set.Shape(bounds, 1, true, [&](QPainter& p) {
    p.setPen(QPen(Qt::white, 0));
    p.drawPolygon(pts, 3);
  });
  set.Paint(colour);
}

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
  set.Line(rect.left - OriginX(), rect.top - OriginY(), rect.right - OriginX(),
           rect.bottom - OriginY());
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
  const PlatformPoint b[3] = {
      {rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left - 1, rect.bottom}};
  DrawPolyline(colourA, penWidth, 3, a, kPenSolid);
  DrawPolyline(colourB, penWidth, 3, b, kPenSolid);
}

void DrawRadioDot(uint32_t colour, const PlatformRect& rect, bool filled) {
  DrawOval(colour, rect, 1, kPenSolid);
  if (filled) {
    DrawDisc(colour,
             PlatformRect{rect.left + 2, rect.top + 2, rect.right - 1, rect.bottom - 1});
  }
}

void DrawCheckBox(uint32_t colour, const PlatformRect& rect, bool checked) {
  DrawBox(colour, rect);
  DrawFrame(0x000000, rect, 1, kPenSolid);
  if (checked) {
    DrawLineXY(0x000000, rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2, 1,
               kPenSolid);
    DrawLineXY(0x000000, rect.right - 3, rect.top + 2, rect.left + 1, rect.bottom - 2, 1,
               kPenSolid);
  }
}

void DrawSlider(uint32_t backColour, uint32_t barColour, const PlatformRect& rect, int value,
                int topNumber) {
  PlatformRect back = rect;
  back.right += StringWidth("100") + 6;
  DrawBox(backColour, back);
  const PlatformRect bar{rect.left + 4, rect.bottom - 3, rect.right - 4, rect.bottom};
  DrawBox(barColour, bar);
  const int w = bar.right - bar.left;
  const int x = bar.left + (value * w - 3 * value) / 100 + 1;
  DrawTriangle(barColour, x, rect.top + 3, 3, 180);
  const long n = long(double(topNumber) * (double(value) * double(0.01f)));
  const long cap = topNumber < 100 ? topNumber - 1 : topNumber;
  char text[32];
  std::snprintf(text, sizeof text, "%ld", std::min(n, cap));
  DrawString(0x000000, text, rect.right - 4 + 6, rect.top - 2, kAlignLeft);
}

void DrawResourceBitmap(int left, int top, int bitmapId, uint32_t rop) {
  QImage* image = TargetImage();
  const QImage* bitmap = ResourceBitmap(bitmapId);
  if (!image || !bitmap) return;
  const int x0 = left - OriginX();
  const int y0 = top - OriginY();
  for (int y = 0; y < bitmap->height(); ++y) {
    const int ty = y0 + y;
    if (ty < 0 || ty >= image->height()) continue;
    const QRgb* src = reinterpret_cast<const QRgb*>(bitmap->constScanLine(y));
    QRgb* dst = reinterpret_cast<QRgb*>(image->scanLine(ty));
    for (int x = 0; x < bitmap->width(); ++x) {
      const int tx = x0 + x;
      if (tx < 0 || tx >= image->width()) continue;
      const QRgb s = src[x] | 0xFF000000u;
      QRgb& d = dst[tx];
      switch (rop) {
        case kRopAnd: d = (d & s) | 0xFF000000u; break;
        case kRopPaint: d = d | s; break;
        case kRopInvert: d = (d ^ s) | 0xFF000000u; break;
        default: d = s; break;
      }
    }
  }
  Touched();
}

PlatformPoint ResourceBitmapSize(int bitmapId) {
  const QImage* bitmap = ResourceBitmap(bitmapId);
  if (!bitmap) return {};
  return PlatformPoint{bitmap->width(), bitmap->height()};
}

void SelectTextStyle(int font, long backColour, int backMode) {
  if (!gCurrent) return;
  if (font == kNoFont) {
    gCurrent->font = gCurrent->previousFont;
  } else if (font >= kFont8 && font <= kFont20) {
    gCurrent->previousFont = gCurrent->font;
    gCurrent->font = font;
  }
  if (backColour != -1) gCurrent->backColour = uint32_t(backColour) & 0x00FFFFFFu;
  if (backMode == kBackTransparent || backMode == kBackOpaque) gCurrent->backMode = backMode;
}

void DrawString(uint32_t colour, const std::string& text, int x, int y, int alignment) {
  QImage* image = TargetImage();
  if (!image || text.empty()) return;
  const QFont& font = InterfaceQFont(gCurrent->font);
  const QFontMetrics metrics(font);
  const QString qtext = QString::fromStdString(text);
  const int width = metrics.horizontalAdvance(qtext);
  int left = x - OriginX();
  if (alignment == kAlignRight) left -= width;
  if (alignment == kAlignCenter) left -= width / 2;
  const int top = y - OriginY();
  QPainter painter(image);
  if (gCurrent->backMode == kBackOpaque) {
    painter.fillRect(QRect(left, top, width, metrics.height()), QColor(ToQRgb(gCurrent->backColour)));
  }
  painter.setFont(font);
  painter.setPen(QColor(ToQRgb(colour)));
  painter.drawText(left, top + metrics.ascent(), qtext);
  painter.end();
  Touched();
}

int StringWidth(const std::string& text) {
  if (text.empty()) return 0;
  const QFontMetrics metrics(InterfaceQFont(gCurrent ? gCurrent->font : kFont12));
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
      return qRgb(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
    }
    case 24: return qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    case 32: return qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
    default: return qRgb(0, 0, 0);
  }
}

}  // namespace

void DrawDib(DrawContext* ctx, const CDib& dib, const PlatformRect& dest,
             const PlatformRect& source) {
  if (!ctx || !ctx->image || ctx->image->isNull() || !dib.HasImage()) return;
  QImage* image = ctx->image;
  const int destW = dest.right - dest.left;
  const int destH = dest.bottom - dest.top;
  const int srcW = source.right - source.left;
  const int srcH = std::abs(source.bottom - source.top);
  if (destW == 0 || destH == 0 || srcW <= 0 || srcH == 0) return;
  const int srcTop = std::min(source.top, source.bottom);
  const int dibH = dib.Height();
  const int dibW = dib.Width();
  const int stepX = destW > 0 ? 1 : -1;
  const int stepY = destH > 0 ? 1 : -1;
  const int absW = std::abs(destW);
  const int absH = std::abs(destH);
  for (int j = 0; j < absH; ++j) {
    const int ty = dest.top + j * stepY - (stepY < 0 ? 1 : 0) - ctx->originY;
    if (ty < 0 || ty >= image->height()) continue;
    const int sy = srcTop + int(int64_t(j) * srcH / absH);
    if (sy < 0 || sy >= dibH) continue;
    const uint8_t* row = dib.Row(dibH - 1 - sy);
    QRgb* out = reinterpret_cast<QRgb*>(image->scanLine(ty));
    for (int i = 0; i < absW; ++i) {
      const int tx = dest.left + i * stepX - (stepX < 0 ? 1 : 0) - ctx->originX;
      if (tx < 0 || tx >= image->width()) continue;
      const int sx = source.left + int(int64_t(i) * srcW / absW);
      if (sx < 0 || sx >= dibW) continue;
      out[tx] = DibPixel(dib, row, sx);
    }
  }
  if (ctx->surface) ctx->surface->update();
}

void DrawDib(const CDib& dib, const PlatformRect& dest, const PlatformRect& source) {
  DrawDib(gCurrent, dib, dest, source);
}

void DrawDib(const CDib& dib, const PlatformRect& dest) {
  DrawDib(gCurrent, dib, dest, PlatformRect{0, 0, dib.Width(), dib.Height()});
}

}  // namespace tavisk
