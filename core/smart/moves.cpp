#include "core/smart/moves.h"

#include <algorithm>
#include <cmath>

#include "core/show/camera_path.h"

namespace tavisk {
namespace {

// Deterministic on every platform and standard library, unlike the
// distributions of <random>.
double Random(uint64_t seed, int slot, int draw) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * uint64_t(slot * 8 + draw + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return double(z >> 11) * (1.0 / 9007199254740992.0);
}

struct StyleValues {
  double faceZoom;     // end frame width / the faces' extent
  double salientZoom;  // end frame width / the salient region's extent
  double widest;       // end frame width at most, as a part of the whole
  double closest;      // and at least
  double panEnd;       // a pan's end frame width, as a part of the covering frame
};

StyleValues ValuesFor(ShowStyle style) {
  if (style == ShowStyle::kLively) return {2.1, 1.7, 0.72, 0.3, 0.72};
  return {2.8, 2.2, 0.85, 0.45, 0.88};
}

// The smallest frame of the aspect that holds the whole picture, as a
// picture placed alone is framed.
MoveFrame WholeFrame(double w, double h, float aspect) {
  return {w * 0.5, h * 0.5, h > w * double(aspect) ? h / double(aspect) : w};
}

// The largest frame of the aspect inside the picture.
double CoverWidth(double w, double h, float aspect) {
  return w * double(aspect) <= h ? w : h / double(aspect);
}

// Centre on one axis keeping a frame extent inside a picture extent; a
// frame larger than the picture is centred on it.
double InsideOnAxis(double centre, double extent, double length) {
  if (extent >= length) return length * 0.5;
  return std::clamp(centre, extent * 0.5, length - extent * 0.5);
}

// Grows and shifts `frame` as little as possible so that it holds `box`
// with `margin` on every side.
void HoldBox(MoveFrame& frame, const SubjectBox& box, double margin, float aspect) {
  const double a = double(aspect);
  const double needed = std::max(box.Width() + 2 * margin, (box.Height() + 2 * margin) / a);
  frame.width = std::max(frame.width, needed);
  const double halfW = frame.width * 0.5;
  const double halfH = frame.width * a * 0.5;
  frame.x = std::clamp(frame.x, box.x1 + margin - halfW, box.x0 - margin + halfW);
  frame.y = std::clamp(frame.y, box.y1 + margin - halfH, box.y0 - margin + halfH);
}

// Offset of the frame's centre from a subject centred at `at` on an axis of
// `length`, putting the subject on the third line on its own side, or in
// the middle when it is near the middle.
double ThirdsOffset(double at, double length, double extent) {
  const double side = at - length * 0.5;
  if (std::abs(side) < length * 0.06) return 0;
  return side > 0 ? -extent / 6 : extent / 6;
}

void PlanOrdinary(const MoveRequest& r, const Subjects& subjects, const StyleValues& v,
                  MoveFrame& from, MoveFrame& to) {
  const double a = double(r.aspect);
  const SubjectBox& box = subjects.box;
  const bool faces = subjects.kind == SubjectKind::kFaces;
  from = WholeFrame(r.width, r.height, r.aspect);
  const double extent = std::max(box.Width(), box.Height() / a);
  const double jitter = 1.0 + 0.1 * (Random(r.seed, r.slot, 0) - 0.5);
  double width = extent * (faces ? v.faceZoom : v.salientZoom) * jitter;
  width = std::clamp(width, from.width * v.closest, from.width * v.widest);
  for (int attempt = 0; attempt < 12; ++attempt) {
    to.width = width;
    const double h = width * a;
    // Faces look best with the eyes near the upper third line.
    const double dx = ThirdsOffset(box.CentreX(), r.width, width);
    const double dy = faces ? h / 6 : ThirdsOffset(box.CentreY(), r.height, h);
    to.x = box.CentreX() + std::clamp(dx, -0.4 * box.Width(), 0.4 * box.Width());
    to.y = box.CentreY() + std::clamp(dy, -0.4 * box.Height(), 0.4 * box.Height());
    to.x = InsideOnAxis(to.x, width, r.width);
    to.y = InsideOnAxis(to.y, h, r.height);
    // Near the picture's edge the frame cannot both stay inside and centre
    // on the subject; a closer frame can, down to the subject's own size.
    const bool onSubject = to.x > box.x0 && to.x < box.x1 && to.y > box.y0 && to.y < box.y1;
    if (onSubject || width * 0.9 < extent * 1.1) break;
    width *= 0.9;
  }
}

// A pan over faces at full height (or width) where each face is wholly in
// the frame or wholly out of it all the way: the frame's centre keeps to
// positions where no face crosses its edges, and the pan runs along the
// longest stretch of them holding the most faces, ending at its end nearer
// `goal`. False when there is no such stretch.
bool PanAroundFaces(const std::vector<SubjectBox>& faces, bool horizontal, double length,
                    double extent, double goal, double& start, double& end) {
  const double lo = extent * 0.5, hi = length - extent * 0.5;
  if (!(hi > lo)) return false;
  const int steps = 1000;
  auto facesInside = [&](double centre) {
    int inside = 0;
    for (const SubjectBox& face : faces) {
      const double margin = 0.15 * (face.x1 - face.x0);
      const double f0 = (horizontal ? face.x0 : face.y0) - margin;
      const double f1 = (horizontal ? face.x1 : face.y1) + margin;
      const double e0 = centre - extent * 0.5, e1 = centre + extent * 0.5;
      if (e0 <= f0 && e1 >= f1)
        ++inside;
      else if (!(e1 <= f0 || e0 >= f1))
        return -1;  // cut
    }
    return inside;
  };
  // Runs of positions with the same faces inside and none cut.
  int bestFirst = -1, bestLast = -1, bestInside = -1;
  for (int i = 0; i <= steps;) {
    const int inside = facesInside(lo + (hi - lo) * i / steps);
    if (inside < 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 <= steps && facesInside(lo + (hi - lo) * (j + 1) / steps) == inside) ++j;
    if (inside > bestInside || (inside == bestInside && j - i > bestLast - bestFirst)) {
      bestInside = inside;
      bestFirst = i;
      bestLast = j;
    }
    i = j + 1;
  }
  if (bestFirst < 0 || bestInside == 0 || bestLast == bestFirst) return false;
  // Kept a step inside each end, clear of the position where it changes.
  const double a = lo + (hi - lo) * (bestFirst + (bestFirst > 0 ? 1 : 0)) / steps;
  const double b = lo + (hi - lo) * (bestLast - (bestLast < steps ? 1 : 0)) / steps;
  if (!(b > a)) return false;
  const bool endAtB = std::abs(goal - b) < std::abs(goal - a);
  start = endAtB ? a : b;
  end = endAtB ? b : a;
  return true;
}

bool PlanPan(const MoveRequest& r, const Subjects& subjects, const StyleValues& v, bool horizontal,
             MoveFrame& from, MoveFrame& to) {
  const double a = double(r.aspect);
  const double cover = CoverWidth(r.width, r.height, r.aspect);
  // Along: the long axis; across: the other.
  const double length = horizontal ? r.width : r.height;
  const double crossLength = horizontal ? r.height : r.width;
  double MoveFrame::*along = horizontal ? &MoveFrame::x : &MoveFrame::y;
  double MoveFrame::*across = horizontal ? &MoveFrame::y : &MoveFrame::x;
  auto alongExtent = [&](double width) { return horizontal ? width : width * a; };
  auto crossExtent = [&](double width) { return horizontal ? width * a : width; };

  from.width = cover;
  from.*across = crossLength * 0.5;
  const double lo = alongExtent(cover) * 0.5;
  const double hi = length - lo;
  if (subjects.kind == SubjectKind::kNone) {
    // No subject: the whole length, in a direction the seed chooses.
    const bool forward = (Random(r.seed, r.slot, 1) < 0.5) != (r.slot % 2 == 1);
    from.*along = forward ? lo : hi;
    to = from;
    to.*along = forward ? hi : lo;
    return false;
  }
  const SubjectBox& box = subjects.box;
  const double boxAlong0 = horizontal ? box.x0 : box.y0;
  const double boxAlong1 = horizontal ? box.x1 : box.y1;
  const double boxCross0 = horizontal ? box.y0 : box.x0;
  const double boxCross1 = horizontal ? box.y1 : box.x1;
  const double centreAlong = (boxAlong0 + boxAlong1) * 0.5;
  const double centreCross = (boxCross0 + boxCross1) * 0.5;

  to.width = cover * v.panEnd;
  const double offset = ThirdsOffset(centreAlong, length, alongExtent(to.width));
  const double limit = 0.4 * (boxAlong1 - boxAlong0);
  to.*along =
      InsideOnAxis(centreAlong + std::clamp(offset, -limit, limit), alongExtent(to.width), length);
  to.*across = InsideOnAxis(centreCross, crossExtent(to.width), crossLength);
  // The pan comes from the far end towards the subject.
  from.*along = to.*along - lo > hi - to.*along ? lo : hi;
  // Faces along a pan: at full size, with each face in or out all the way.
  if (subjects.faces.empty()) return false;
  double start = 0, end = 0;
  if (!PanAroundFaces(subjects.faces, horizontal, length, alongExtent(cover), to.*along, start,
                      end))
    return false;
  from.width = to.width = cover;
  from.*across = to.*across = crossLength * 0.5;
  from.*along = start;
  to.*along = end;
  return true;
}

}  // namespace

PictureShape ShapeOf(double width, double height, float aspect) {
  if (width <= 0 || height <= 0 || aspect <= 0) return PictureShape::kOrdinary;
  const double ratio = (height / width) / double(aspect);
  if (ratio >= 1.5) return PictureShape::kTall;
  if (ratio <= 1 / 1.5) return PictureShape::kWide;
  return PictureShape::kOrdinary;
}

bool PlanMove(const MoveRequest& request, const Subjects& subjects, MoveFrame& from,
              MoveFrame& to) {
  if (request.width <= 0 || request.height <= 0 || request.aspect <= 0) return false;
  const PictureShape shape = ShapeOf(request.width, request.height, request.aspect);
  if (shape == PictureShape::kOrdinary && subjects.kind == SubjectKind::kNone) return false;
  const StyleValues values = ValuesFor(request.style);
  bool facesPlaced = false;
  if (shape == PictureShape::kOrdinary)
    PlanOrdinary(request, subjects, values, from, to);
  else
    facesPlaced = PlanPan(request, subjects, values, shape == PictureShape::kWide, from, to);
  // Every face whole at both ends. The camera runs between the two frames
  // with one progress for all its channels, so every frame on the way holds
  // what both ends hold; FacesStayWhole checks that on the real path.
  if (!subjects.faces.empty() && !facesPlaced) {
    SubjectBox all = subjects.faces.front();
    for (const SubjectBox& face : subjects.faces) all = UnionOf(all, face);
    double margin = 0;
    for (const SubjectBox& face : subjects.faces) margin = std::max(margin, face.Width() * 0.15);
    HoldBox(from, all, margin, request.aspect);
    HoldBox(to, all, margin, request.aspect);
  }
  return true;
}

void FramesOnScreen(const Show& show, int slot, int& first, int& last) {
  first = PictureStart(show, slot);
  if (slot + 1 < show.pictureCount) {
    const int next = PictureStart(show, slot + 1);
    last = next + std::max(0, int(show.keys[slot + 1][0].dissolve)) - 1;
    last = std::max(last, next - 1);
  } else {
    const int count = std::clamp<int32_t>(show.keyCounts[slot], 1, kMaxKeys);
    last = first + std::max(0, int(show.keys[slot][count - 1].time));
  }
}

bool FacesStayWhole(const Show& show, int slot, const std::vector<SubjectBox>& faces, int* frame) {
  if (faces.empty() || slot < 0 || slot >= show.pictureCount) return true;
  // The same extension of the last key as the renderer gives a picture
  // that keeps moving through the next one's dissolve.
  const int extension =
      slot + 1 < show.pictureCount ? std::max(0, int(show.keys[slot + 1][0].dissolve)) : 0;
  int first = 0, last = 0;
  FramesOnScreen(show, slot, first, last);
  const double a = double(show.aspect);
  for (int f = first; f <= last; ++f) {
    for (bool half : {false, true}) {
      const Camera c = EvaluateCamera(show, slot, f, half, extension);
      const double x0 = c.x - c.width * 0.5, x1 = c.x + c.width * 0.5;
      const double y0 = c.y - c.width * a * 0.5, y1 = c.y + c.width * a * 0.5;
      for (const SubjectBox& face : faces) {
        const bool inside = face.x0 >= x0 && face.x1 <= x1 && face.y0 >= y0 && face.y1 <= y1;
        const bool outside = face.x1 <= x0 || face.x0 >= x1 || face.y1 <= y0 || face.y0 >= y1;
        if (!inside && !outside) {
          if (frame) *frame = f;
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace tavisk
