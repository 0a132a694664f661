// The program's own bitmaps and cursors, drawn here at first use: transport
// buttons, key markers, the background tile, the icon and the three program
// cursors (rotate, hand, tilt).

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <map>

#include "platform/platform_internal.h"

namespace tavisk {
namespace {

// Serves bitmaps by id and cursors by code, both painted with QPainter. ResourceBitmap builds the
// whole table at its first call and hands out pointers into it. SetCursorShape stores the current
// cursor code and applies it to the surfaces that exist, while ApplyCursor gives the stored one to
// a single widget, such as one made later. Codes 12 to 14 go through ProgramCursor and are kept
// after their first use; they need a running application, because pixmaps do.
constexpr QRgb kMidGrey = 0xFF808080;

// A new QImage holds uninitialised memory, so it is filled at once.
QImage NewImage(int w, int h, QRgb fill) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

enum class Symbol { kBack, kStop, kForward, kKey };

// A transport button: a black disc on mid-grey carrying the symbol.
QImage ButtonImage(Symbol symbol, QColor colour) {
  QImage image = NewImage(18, 18, kMidGrey);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  // Inset by half a pixel so the smoothed edge stays inside the 18 x 18 image; the corners keep
  // the grey.
  p.drawEllipse(QRectF(0.5, 0.5, 17, 17));
  p.setBrush(colour);
  switch (symbol) {
    case Symbol::kBack: {
      const QPointF pts[3] = {{4.5, 9}, {12.5, 4.5}, {12.5, 13.5}};
      p.drawPolygon(pts, 3);
      break;
    }
    case Symbol::kForward: {
      // The back triangle mirrored about x = 9: 4.5 becomes 18 - 4.5 = 13.5.
      const QPointF pts[3] = {{13.5, 9}, {5.5, 4.5}, {5.5, 13.5}};
      p.drawPolygon(pts, 3);
      break;
    }
    case Symbol::kStop:
      p.drawRect(QRectF(5, 5, 8, 8));
      break;
    case Symbol::kKey: {
      p.drawEllipse(QRectF(3.5, 5.5, 6, 6));
      p.drawRect(QRectF(8.5, 7.5, 6.5, 2));
      p.drawRect(QRectF(12, 9.5, 1.5, 2.5));
      p.drawRect(QRectF(14, 9.5, 1.5, 2));
      // Drawn last, in the disc's colour, to make the hole in the key's round end.
      p.setBrush(Qt::black);
      p.drawEllipse(QRectF(5.5, 7.5, 2, 2));
      break;
    }
  }
  return image;
}

// A key marker: a white keyhole on a round disc, corners in the bar colour.
QImage KeyMarker(QRgb bar, QRgb disc) {
  QImage image = NewImage(12, 12, bar);
  QPainter p(&image);
  // Without smoothing, the pixels keep the exact bar, disc and white colours, with no blends at
  // the edges.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(disc));
  p.drawEllipse(QRect(0, 0, 12, 12));
  p.setBrush(Qt::white);
  p.drawEllipse(QRect(4, 2, 4, 4));
  p.drawRect(QRect(5, 5, 2, 5));
  return image;
}

// Fine light-grey grain with sparse coloured specks, tiling seamlessly.
QImage BackgroundTile() {
  QImage image = NewImage(128, 128, 0xFFC8C8C8);
  // A fixed seed and unsigned wrap-around give the same tile in every run. Values range from 0 to
  // 32767. Grain and specks draw from one sequence, so a change to the grain moves the specks too.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int y = 0; y < 128; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < 128; ++x) {
      const int v = 192 + int(next() % 24);
      row[x] = qRgb(v, v, v);
    }
  }
  static const QRgb kSpecks[] = {0xFFD05050, 0xFF5070D0, 0xFF50A060, 0xFFD0B040};
  for (int i = 0; i < 40; ++i) {
    const int x = int(next() % 128);
    const int y = int(next() % 128);
    image.setPixel(x, y, kSpecks[next() % 4]);
  }
  return image;
}

QImage IconImage() {
  QImage image = NewImage(32, 32, 0xFF404040);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(230, 230, 230));
  p.drawRoundedRect(QRectF(4, 10, 18, 14), 2, 2);
  const QPointF lens[4] = {{22, 14}, {29, 10}, {29, 24}, {22, 20}};
  p.drawPolygon(lens, 4);
  p.setBrush(QColor(60, 140, 220));
  p.drawEllipse(QRectF(8, 13, 8, 8));
  return image;
}

std::map<int, QImage> MakeBitmaps() {
  std::map<int, QImage> m;
  const QColor white(255, 255, 255);
  const QColor light(192, 192, 192);
  const QColor green(0, 220, 0);
  const QColor red(230, 0, 0);
  // The ids don't run in step with the colours: back is 105, 106, 107 but forward is 108, 103,
  // 104, and among the markers the black disc has the lower id with cyan only. Look ids up here
  // rather than compute them.
  m[105] = ButtonImage(Symbol::kBack, white);
  m[106] = ButtonImage(Symbol::kBack, light);
  m[107] = ButtonImage(Symbol::kBack, green);
  m[102] = ButtonImage(Symbol::kStop, white);
  m[109] = ButtonImage(Symbol::kStop, light);
  m[110] = ButtonImage(Symbol::kStop, red);
  m[108] = ButtonImage(Symbol::kForward, white);
  m[103] = ButtonImage(Symbol::kForward, light);
  m[104] = ButtonImage(Symbol::kForward, green);
  m[111] = ButtonImage(Symbol::kKey, white);
  m[112] = ButtonImage(Symbol::kKey, light);
  m[113] = BackgroundTile();
  const QRgb cyan = 0xFF00FFFF;
  const QRgb yellow = 0xFFFFFF00;
  const QRgb greenBar = 0xFF00FF00;
  const QRgb black = 0xFF000000;
  const QRgb redDisc = 0xFFFF0000;
  m[120] = KeyMarker(cyan, black);
  m[125] = KeyMarker(cyan, redDisc);
  m[129] = KeyMarker(yellow, black);
  m[128] = KeyMarker(yellow, redDisc);
  m[131] = KeyMarker(greenBar, black);
  m[130] = KeyMarker(greenBar, redDisc);
  m[101] = IconImage();
  return m;
}

// A 32 x 32 cursor: the path stroked black over a white outline.
// whiteInside: the closed path is filled white under its black outline.
QCursor ProgramCursor(const QPainterPath& path, const QPainterPath& filled, int hotX, int hotY,
                      bool whiteInside = false) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, false);
  // An open curve drawn with a brush would be filled across its ends, so filling has to be asked
  // for.
  p.setBrush(whiteInside ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(Qt::white);
  p.drawPath(filled);
  // Black 2 wide over white 4 wide leaves a white rim of 1 pixel on both sides, which keeps the
  // line visible on dark backgrounds.
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawPath(filled);
  // Painting has to end before the pixmap is handed to the cursor.
  p.end();
  return QCursor(pixmap, hotX, hotY);
}

// y grows downwards, so 0 degrees points right and 90 points down. Tip (30, 8) at 0 gives the base
// corners (24, 12) and (24, 4).
QPainterPath ArrowHead(QPointF tip, double angleDegrees) {
  const double a = angleDegrees * 3.14159265358979 / 180.0;
  const QPointF dir(std::cos(a), std::sin(a));
  const QPointF side(-dir.y(), dir.x());
  QPainterPath head;
  head.moveTo(tip);
  head.lineTo(tip - dir * 6 + side * 4);
  head.lineTo(tip - dir * 6 - side * 4);
  head.closeSubpath();
  return head;
}

// A quarter-circle arrow with a head at each end.
QCursor RotateCursor() {
  QPainterPath quarter;
  quarter.moveTo(8, 24);
  // Close to a quarter circle of radius 16 about (24, 24). The heads are 6 long, so their bases
  // sit on its two ends.
  quarter.cubicTo(8, 15, 15, 8, 24, 8);
  QPainterPath heads = ArrowHead(QPointF(8, 30), 90);
  heads.addPath(ArrowHead(QPointF(30, 8), 0));
  return ProgramCursor(quarter, heads, 9, 16);
}

// The parts overlap on purpose: simplified() then drops the edges inside the overlaps, which would
// otherwise be stroked as black lines across the hand.
QCursor HandCursor() {
  QPainterPath outline;
  // Palm and four fingers, thumb to the left.
  outline.addRoundedRect(QRectF(10, 15, 14, 12), 4, 4);
  outline.addRoundedRect(QRectF(10, 6, 3, 11), 1.5, 1.5);
  outline.addRoundedRect(QRectF(14, 4, 3, 13), 1.5, 1.5);
  outline.addRoundedRect(QRectF(18, 5, 3, 12), 1.5, 1.5);
  outline.addRoundedRect(QRectF(22, 8, 3, 10), 1.5, 1.5);
  outline.addRoundedRect(QRectF(5, 14, 7, 3), 1.5, 1.5);
  // One outline around palm, fingers and thumb, filled white inside.
  return ProgramCursor(outline.simplified(), QPainterPath(), 17, 16, true);
}

QCursor TiltCursor() {
  QPainterPath circle;
  // Two arcs of 150 degrees leave gaps of 30 at top and bottom. arcMoveTo starts a new subpath, so
  // no line joins them. Qt counts arc angles counter-clockwise, while ArrowHead's run clockwise on
  // screen.
  circle.arcMoveTo(QRectF(6, 5, 20, 20), 100);
  circle.arcTo(QRectF(6, 5, 20, 20), 100, 150);
  circle.arcMoveTo(QRectF(6, 5, 20, 20), 280);
  circle.arcTo(QRectF(6, 5, 20, 20), 280, 150);
  circle.moveTo(4, 27);
  circle.lineTo(28, 3);
  QPainterPath heads = ArrowHead(QPointF(20, 24), 330);
  heads.addPath(ArrowHead(QPointF(12, 6), 150));
  return ProgramCursor(circle, heads, 16, 15);
}

int gCursorCode = 1;

// Codes outside 1 to 14 give the blank cursor, which hides the pointer.
QCursor CursorFor(int code) {
  switch (code) {
    case 1:
      return QCursor(Qt::ArrowCursor);
    case 2:
      return QCursor(Qt::CrossCursor);
    case 3:
      return QCursor(Qt::IBeamCursor);
    case 4:
      return QCursor(Qt::ForbiddenCursor);
    case 5:
      return QCursor(Qt::SizeAllCursor);
    case 6:
      return QCursor(Qt::SizeBDiagCursor);
    case 7:
      return QCursor(Qt::SizeVerCursor);
    case 8:
      return QCursor(Qt::SizeFDiagCursor);
    case 9:
      return QCursor(Qt::SizeHorCursor);
    case 10:
      return QCursor(Qt::UpArrowCursor);
    case 11:
      return QCursor(Qt::WaitCursor);
    case 12: {
      static const QCursor cursor = RotateCursor();
      return cursor;
    }
    case 13: {
      static const QCursor cursor = HandCursor();
      return cursor;
    }
    case 14: {
      static const QCursor cursor = TiltCursor();
      return cursor;
    }
    default:
      return QCursor(Qt::BlankCursor);
  }
}

}  // namespace

// The table keeps ownership and lasts until the program ends, so the pointer can be held. An
// unknown id gives null.
const QImage* ResourceBitmap(int id) {
  static const std::map<int, QImage> bitmaps = MakeBitmaps();
  auto it = bitmaps.find(id);
  return it == bitmaps.end() ? nullptr : &it->second;
}

void ApplyCursor(QWidget* widget) {
  if (widget) widget->setCursor(CursorFor(gCursorCode));
}

void SetCursorShape(int code) {
  // Stored before the application check, so a shape chosen early is still there for ApplyCursor.
  gCursorCode = code;
  if (!QApplication::instance()) return;
  const QCursor cursor = CursorFor(code);
  for (QWidget* widget : QApplication::allWidgets()) {
    if (dynamic_cast<SurfaceWidget*>(widget)) widget->setCursor(cursor);
  }
}

int CurrentCursorShape() {
  return gCursorCode;
}

QImage ProgramCursorImage(int code) {
  // Qt's standard shapes carry no pixmap, so an image can be had from the drawn cursors only.
  if (code < 12 || code > 14) return QImage();
  return CursorFor(code).pixmap().toImage();
}

}  // namespace tavisk
