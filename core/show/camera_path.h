#pragma once

#include <vector>

#include "core/show/show.h"

namespace tavisk {

enum class SegmentPosition { kFirst, kMiddle, kLast };

struct SegmentCubic {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
};

// Value of channel `channel` (field number of CameraKey, 0..13) of a picture
// with `count` keys at frame `t` relative to the picture's start. `flags`:
// bits 0..3 ease (0..3, or 4 = step), bit 4 No Curves.
double EvaluateChannel(int count, const CameraKey* keys, int channel, int t, bool halfFrame,
                       int flags);

// The camera of picture `slot` at show frame `frame`. `lastKeyExtension`
// frames are added to the time of the picture's last key (saturating), as
// for an outgoing picture that keeps moving during the next one's dissolve.
Camera EvaluateCamera(const Show& show, int slot, int frame, bool halfFrame,
                      int lastKeyExtension = 0);

// Ease curve: accelerate on [0, s], constant on [s, f], decelerate on [f, 1].
double EaseProgress(double u, double s, double f);

// Cubic Hermite coefficients of one segment; `tangent` carries the end slope
// from one segment to the next.
SegmentCubic SegmentCoefficients(SegmentPosition position, double p0, double p1, double p2,
                                 double s0, double s1, double& tangent);

// The points the Stage draws for a picture's camera path, in window
// coordinates: per segment the key's own point then 16 evaluated points,
// and one circle centre per key.
struct PathPoint {
  int x = 0;
  int y = 0;
  bool startsSegment = false;  // a new polyline starts at this point
};
struct CameraPathPoints {
  std::vector<PathPoint> line;
  std::vector<PathPoint> keyPoints;
};
CameraPathPoints CameraPathPointsFor(const CameraKey* keys, int count, int flags, double scale,
                                     int offsetX, int offsetY);

}  // namespace tavisk
