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
  double widest;       // end frame width at most, as a part of the largest inside
  double closest;      // and at least
  double plainZoom;    // the plain move's closer frame, as a part of the largest
};

StyleValues ValuesFor(ShowStyle style) {
  if (style == ShowStyle::kLively) return {2.1, 1.7, 0.72, 0.3, 0.7};
  return {2.8, 2.2, 0.85, 0.45, 0.8};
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

// The narrowest frame that magnifies the picture at most twice.
double NarrowestWidth(const MoveRequest& r) {
  return r.outputWidth > 0 ? r.outputWidth * 0.5 : 0;
}

// Centre on one axis keeping a frame extent inside a picture extent; a
// frame larger than the picture is centred on it.
double InsideOnAxis(double centre, double extent, double length) {
  if (extent >= length) return length * 0.5;
  return std::clamp(centre, extent * 0.5, length - extent * 0.5);
}

void KeepInside(MoveFrame& frame, const MoveRequest& r) {
  frame.x = InsideOnAxis(frame.x, frame.width, r.width);
  frame.y = InsideOnAxis(frame.y, frame.width * double(r.aspect), r.height);
}

// Grows and shifts `frame` as little as possible so that it holds `box`.
void HoldBox(MoveFrame& frame, const SubjectBox& box, float aspect) {
  const double a = double(aspect);
  frame.width = std::max(frame.width, std::max(box.Width(), box.Height() / a));
  const double halfW = frame.width * 0.5;
  const double halfH = frame.width * a * 0.5;
  frame.x = std::clamp(frame.x, box.x1 - halfW, box.x0 + halfW);
  frame.y = std::clamp(frame.y, box.y1 - halfH, box.y0 + halfH);
}

// What must stay whole around a face: the face, the head and hair above
// it, and a little room on the other sides.
SubjectBox KeepBox(const SubjectBox& face) {
  const double w = face.Width(), h = face.Height();
  return {face.x0 - 0.06 * w, face.y0 - 0.45 * h, face.x1 + 0.06 * w, face.y1 + 0.1 * h};
}

// The part of the picture a move must keep in its end frame: every face
// with its head, or the salient region with room above it when it is near
// the top (a person or a thing whose top the finder did not see).
// Room beyond the picture's edge is no room: the box ends at the edges.
SubjectBox KeepOf(const Subjects& subjects, double width, double height) {
  SubjectBox keep = subjects.box;
  if (!subjects.faces.empty()) {
    keep = KeepBox(subjects.faces.front());
    for (const SubjectBox& face : subjects.faces) keep = UnionOf(keep, KeepBox(face));
  } else if (keep.y0 < height * 0.35) {
    keep.y0 -= 0.15 * keep.Height();
  }
  return {std::max(0.0, keep.x0), std::max(0.0, keep.y0), std::min(width, keep.x1),
          std::min(height, keep.y1)};
}

// Offset of the frame's centre from a subject centred at `at` on an axis of
// `length`, putting the subject on the third line on its own side, or in
// the middle when it is near the middle.
double ThirdsOffset(double at, double length, double extent) {
  const double side = at - length * 0.5;
  if (std::abs(side) < length * 0.06) return 0;
  return side > 0 ? -extent / 6 : extent / 6;
}

// A frame of `width` inside the picture, its centre at `along` (0..1) of
// the room left to right, and with the room above it a third of the room
// below, so that heads near the top stay in.
MoveFrame PlacedFrame(const MoveRequest& r, double width, double along) {
  const double h = width * double(r.aspect);
  MoveFrame f;
  f.width = width;
  f.x = width * 0.5 + std::max(0.0, r.width - width) * along;
  f.y = h * 0.5 + std::max(0.0, r.height - h) * 0.25;
  KeepInside(f, r);
  return f;
}

void PlanSmall(const MoveRequest& r, const Subjects& subjects, MoveFrame& from, MoveFrame& to) {
  // At most twice the picture's size: a frame wider than the picture, centred
  // across where it is larger and drifting towards the subject where not.
  from = WholeFrame(r.width, r.height, r.aspect);
  from.width = std::max(from.width, NarrowestWidth(r));
  to = from;
  to.width = std::max(NarrowestWidth(r), from.width * (0.85 + 0.1 * Random(r.seed, r.slot, 3)));
  if (subjects.kind != SubjectKind::kNone) {
    to.x = subjects.box.CentreX();
    to.y = subjects.box.CentreY();
  } else {
    to.x = r.width * (0.3 + 0.4 * Random(r.seed, r.slot, 0));
    to.y = r.height * 0.4;
  }
  KeepInside(to, r);
  if (Random(r.seed, r.slot, 2) < 0.5) std::swap(from, to);
}

void PlanOrdinary(const MoveRequest& r, const Subjects& subjects, const StyleValues& v,
                  MoveFrame& from, MoveFrame& to) {
  const double a = double(r.aspect);
  const SubjectBox& box = subjects.box;
  const bool faces = subjects.kind == SubjectKind::kFaces;
  const double cover = CoverWidth(r.width, r.height, r.aspect);
  const double narrowest = std::max(NarrowestWidth(r), cover * v.closest);
  // The seed varies where the wide frame stands, how close the end comes and
  // which way the camera goes.
  const double side = std::floor(Random(r.seed, r.slot, 0) * 3) * 0.5;
  from = PlacedFrame(r, std::max(narrowest, cover * (1 - 0.1 * Random(r.seed, r.slot, 3))), side);
  const double extent = std::max(box.Width(), box.Height() / a);
  const double jitter = 1.0 + 0.3 * (Random(r.seed, r.slot, 4) - 0.5);
  double width = extent * (faces ? v.faceZoom : v.salientZoom) * jitter;
  width = std::clamp(width, narrowest, std::max(narrowest, cover * v.widest));
  width = std::min(width, cover);
  for (int attempt = 0; attempt < 12; ++attempt) {
    to.width = width;
    const double h = width * a;
    // Faces look best with the eyes near the upper third line.
    const double dx = ThirdsOffset(box.CentreX(), r.width, width);
    const double dy = faces ? h / 6 : ThirdsOffset(box.CentreY(), r.height, h);
    to.x = box.CentreX() + std::clamp(dx, -0.4 * box.Width(), 0.4 * box.Width());
    to.y = box.CentreY() + std::clamp(dy, -0.4 * box.Height(), 0.4 * box.Height());
    KeepInside(to, r);
    // Near the picture's edge the frame cannot both stay inside and centre
    // on the subject; a closer frame can, down to the subject's own size.
    const bool onSubject = to.x > box.x0 && to.x < box.x1 && to.y > box.y0 && to.y < box.y1;
    if (onSubject || width * 0.9 < std::max(extent * 1.1, narrowest)) break;
    width *= 0.9;
  }
  // Room above the subject: the frame grows or shifts to hold it, as far as
  // the picture reaches.
  const SubjectBox keep = KeepOf(subjects, r.width, r.height);
  HoldBox(to, keep, r.aspect);
  if (!faces) to.width = std::min(to.width, cover);
  KeepInside(to, r);
  // A thing (not a face) may also be where the camera starts, pulling back.
  if (!faces && Random(r.seed, r.slot, 5) < 0.3) std::swap(from, to);
}

// A pan along a panorama (`horizontal`) or a tall picture at the largest
// frame inside it: from near one end towards the position that holds the
// subject, or the most faces whole, and is farthest from where it starts.
// Positions where a face is cut by the frame's edge are never an end; on
// the way faces come into view.
// False when the picture has faces and no frame along it holds one whole
// without cutting another.
bool PlanPan(const MoveRequest& r, const Subjects& subjects, bool horizontal, MoveFrame& from,
             MoveFrame& to) {
  const double a = double(r.aspect);
  const double width = std::max(CoverWidth(r.width, r.height, r.aspect), NarrowestWidth(r));
  const double length = horizontal ? r.width : r.height;
  const double crossLength = horizontal ? r.height : r.width;
  const double extent = horizontal ? width : width * a;
  double MoveFrame::*along = horizontal ? &MoveFrame::x : &MoveFrame::y;
  double MoveFrame::*across = horizontal ? &MoveFrame::y : &MoveFrame::x;
  from.width = to.width = width;
  from.*across = to.*across = crossLength * 0.5;
  const double lo = extent * 0.5, hi = std::max(lo, length - extent * 0.5);
  const bool forward = (Random(r.seed, r.slot, 1) < 0.5) != (r.slot % 2 == 1);
  // Nothing to end on: nearly from end to end, the seed choosing the way
  // and how near each end the camera turns.
  const double slack = 0.1 * (hi - lo);
  const double nearLo = lo + slack * Random(r.seed, r.slot, 9);
  const double nearHi = hi - slack * Random(r.seed, r.slot, 10);
  if (subjects.kind == SubjectKind::kNone || !(hi > lo)) {
    from.*along = forward ? nearLo : nearHi;
    to.*along = forward ? nearHi : nearLo;
    return subjects.faces.empty();
  }
  auto alongOf = [&](const SubjectBox& b, double& b0, double& b1) {
    b0 = horizontal ? b.x0 : b.y0;
    b1 = horizontal ? b.x1 : b.y1;
  };
  // Each face with its head, clipped to the picture; where that is longer
  // than the frame, the face alone.
  std::vector<SubjectBox> keeps;
  for (const SubjectBox& face : subjects.faces) {
    SubjectBox keep = KeepBox(face);
    keep = {std::max(0.0, keep.x0), std::max(0.0, keep.y0), std::min(r.width, keep.x1),
            std::min(r.height, keep.y1)};
    double k0 = 0, k1 = 0;
    alongOf(keep, k0, k1);
    keeps.push_back(k1 - k0 < extent ? keep : face);
  }
  // Faces inside a frame centred at `centre`; -1 when one is cut.
  auto facesInside = [&](double centre) {
    int inside = 0;
    const double e0 = centre - extent * 0.5, e1 = centre + extent * 0.5;
    for (const SubjectBox& keep : keeps) {
      double f0 = 0, f1 = 0;
      alongOf(keep, f0, f1);
      if (e0 <= f0 + 0.5 && e1 >= f1 - 0.5)
        ++inside;
      else if (!(e1 <= f0 || e0 >= f1))
        return -1;
    }
    return inside;
  };
  double s0 = 0, s1 = 0;
  alongOf(subjects.box, s0, s1);
  auto subjectInside = [&](double centre) {
    return centre - extent * 0.5 <= s0 && centre + extent * 0.5 >= s1;
  };
  const int steps = 1000;
  auto at = [&](int i) { return lo + (hi - lo) * i / steps; };
  // The end: the most faces whole (or the subject in view), then a way
  // from the farther end of the picture of at least 60 % of the length the
  // frame can travel; among such ends the seed picks, the longest way when
  // there is none.
  std::vector<int> inside(steps + 1);
  int bestInside = -1;
  for (int i = 0; i <= steps; ++i) {
    inside[size_t(i)] = keeps.empty() ? (subjectInside(at(i)) ? 1 : 0) : facesInside(at(i));
    bestInside = std::max(bestInside, inside[size_t(i)]);
  }
  // Where a pan towards each end can start: the end itself, or the
  // nearest position to it that cuts no face.
  int firstLo = 0, firstHi = steps;
  while (firstLo < steps && inside[size_t(firstLo)] < 0) ++firstLo;
  while (firstHi > 0 && inside[size_t(firstHi)] < 0) --firstHi;
  auto startFor = [&](int end) { return at(end) - lo >= hi - at(end) ? firstLo : firstHi; };
  std::vector<int> good;
  int bestEnd = -1;
  double bestTravel = -1;
  for (int i = 0; i <= steps; ++i) {
    if (bestInside <= 0 || inside[size_t(i)] != bestInside) continue;
    const double travel = std::abs(at(i) - at(startFor(i)));
    if (travel >= 0.6 * (hi - lo)) good.push_back(i);
    // Equal choices at either end: the seed picks.
    const double tie = (forward ? at(i) - lo : hi - at(i)) * 1e-9;
    if (travel + tie > bestTravel) {
      bestEnd = i;
      bestTravel = travel + tie;
    }
  }
  if (!good.empty())
    bestEnd = good[std::min(good.size() - 1, size_t(Random(r.seed, r.slot, 7) * good.size()))];
  if (bestEnd < 0 || bestInside <= 0) {
    from.*along = forward ? nearLo : nearHi;
    to.*along = forward ? nearHi : nearLo;
    return subjects.faces.empty();
  }
  int start = startFor(bestEnd);
  // Now and then a little way in from the end, still travelling 60 %.
  const int step = start < bestEnd ? 1 : -1;
  const int room = std::abs(bestEnd - start) - int(0.6 * steps) - 1;
  if (room > 0) {
    const int in = int(Random(r.seed, r.slot, 8) * std::min(room, int(0.15 * steps)));
    if (inside[size_t(start + step * in)] >= 0) start += step * in;
  }
  from.*along = at(start);
  to.*along = at(bestEnd);
  return true;
}

}  // namespace

bool SmallerThanFrame(const MoveRequest& r) {
  if (r.width <= 0 || r.height <= 0 || r.aspect <= 0) return false;
  return CoverWidth(r.width, r.height, r.aspect) < NarrowestWidth(r) - 0.5;
}

void PlainMove(const MoveRequest& r, MoveFrame& from, MoveFrame& to) {
  from = to = MoveFrame();
  if (r.width <= 0 || r.height <= 0 || r.aspect <= 0) return;
  const PictureShape shape = ShapeOf(r.width, r.height, r.aspect);
  const Subjects none;
  if (shape != PictureShape::kOrdinary) {
    (void)PlanPan(r, none, shape == PictureShape::kWide, from, to);
    return;
  }
  if (SmallerThanFrame(r)) {
    PlanSmall(r, none, from, to);
    return;
  }
  const StyleValues v = ValuesFor(r.style);
  const double cover = CoverWidth(r.width, r.height, r.aspect);
  const double closer = std::min(cover, std::max(NarrowestWidth(r), cover * v.plainZoom));
  // Wide at one side, closer at another (or the same), in or out.
  const double side = std::floor(Random(r.seed, r.slot, 0) * 3) * 0.5;
  double other = std::floor(Random(r.seed, r.slot, 6) * 3) * 0.5;
  if (other == side && side != 0.5) other = 0.5;
  from = PlacedFrame(r, cover, side);
  to = PlacedFrame(r, closer, other);
  if (Random(r.seed, r.slot, 2) < 0.35) std::swap(from, to);
}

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
  // Faces spread wider (or taller) than the largest frame inside the
  // picture: rather than black bars beside the group, the camera pans along
  // it, settling on as many as fit whole.
  const double cover = CoverWidth(request.width, request.height, request.aspect);
  const SubjectBox keep = KeepOf(subjects, request.width, request.height);
  double faceWidth = 0, faceHeight = 0;
  for (const SubjectBox& face : subjects.faces) {
    faceWidth = std::max(faceWidth, face.Width());
    faceHeight = std::max(faceHeight, face.Height());
  }
  const bool groupWide = !subjects.faces.empty() && keep.Width() > cover && faceWidth < cover &&
                         request.width > cover + 1 && !SmallerThanFrame(request);
  const bool groupTall = !subjects.faces.empty() && keep.Height() > cover * request.aspect &&
                         faceHeight < cover * request.aspect &&
                         request.height > cover * request.aspect + 1 && !SmallerThanFrame(request);
  if (shape == PictureShape::kOrdinary && (groupWide || groupTall) &&
      PlanPan(request, subjects, groupWide, from, to))
    return true;
  // A pan that finds no end holding a face whole keeps the faces whole by
  // widening its frames instead.
  bool placed = true;
  if (shape != PictureShape::kOrdinary)
    placed = PlanPan(request, subjects, shape == PictureShape::kWide, from, to);
  else if (SmallerThanFrame(request))
    PlanSmall(request, subjects, from, to);
  else
    PlanOrdinary(request, subjects, values, from, to);
  // Every face whole at both ends where the move did not already place
  // them: the camera runs between the two frames with one progress for all
  // its channels, so every frame on the way holds what both ends hold.
  if (!subjects.faces.empty() && (shape == PictureShape::kOrdinary || !placed)) {
    for (MoveFrame* frame : {&from, &to}) {
      HoldBox(*frame, keep, request.aspect);
      if (frame->width <= cover) KeepInside(*frame, request);
    }
  }
  return true;
}

namespace {

// Whether the camera of `frame` (either field) cuts one of `faces`: holds
// part of it but not all.
bool CutsAFace(const Show& show, int slot, int frame, int extension,
               const std::vector<SubjectBox>& faces) {
  const double a = double(show.aspect);
  for (bool half : {false, true}) {
    const Camera c = EvaluateCamera(show, slot, frame, half, extension);
    const double x0 = c.x - c.width * 0.5, x1 = c.x + c.width * 0.5;
    const double y0 = c.y - c.width * a * 0.5, y1 = c.y + c.width * a * 0.5;
    for (const SubjectBox& face : faces) {
      const bool inside = face.x0 >= x0 && face.x1 <= x1 && face.y0 >= y0 && face.y1 <= y1;
      const bool outside = face.x1 <= x0 || face.x0 >= x1 || face.y1 <= y0 || face.y0 >= y1;
      if (!inside && !outside) return true;
    }
  }
  return false;
}

}  // namespace

bool FacesWholeAtRest(const Show& show, int slot, const std::vector<SubjectBox>& faces,
                      int* frame) {
  if (faces.empty() || slot < 0 || slot >= show.pictureCount) return true;
  const int extension =
      slot + 1 < show.pictureCount ? std::max(0, int(show.keys[slot + 1][0].dissolve)) : 0;
  int first = 0, last = 0;
  FramesOnScreen(show, slot, first, last);
  for (int f : {first, last}) {
    if (CutsAFace(show, slot, f, extension, faces)) {
      if (frame) *frame = f;
      return false;
    }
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
  for (int f = first; f <= last; ++f) {
    if (CutsAFace(show, slot, f, extension, faces)) {
      if (frame) *frame = f;
      return false;
    }
  }
  return true;
}

}  // namespace tavisk
