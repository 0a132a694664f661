/*
 * Finds one channel's value at a frame by walking the key segments from the first until one holds
 * that frame. The walk cannot jump ahead, because each segment starts with the slope the previous
 * one ended on. An easing curve then reshapes the fraction of time elapsed in that segment, and
 * the value is read from a straight line or the fitted cubic. Nothing is kept between calls.
 */
#include "exporter/channel_eval.h"

#include <algorithm>
#include <cmath>

namespace kerbloom {
namespace {

// Single-precision constants used in double arithmetic.
const double kHalfTurn = double(3.1414f);
const double kQuarterTurn = double(1.5707f);
const double kEaseCodeScale = double(0.001f);

enum class SegmentPosition { kFirst, kMiddle, kLast };

double ChannelValue(const FlashKey& key, int channel) {
  switch (channel) {
    case 0:
      return key.x;
    case 1:
      return key.spare;
    case 2:
      return key.y;
    case 3:
      return key.width;
    case 4:
      return key.height;
    case 5:
      return key.tiltV;
    case 6:
      return key.tiltH;
    case 7:
      return key.rotation;
    case 8:
      return key.ease;
    case 9:
      return key.start;
    case 10:
      return key.dissolve;
    case 11:
      return key.stamp;
    case 12:
      return key.time;
    default:
      return 0.0;
  }
}

struct Cubic {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
};

// Hermite segment from p0 to p1; `tangent` carries the end slope of one
// segment into the start slope of the next.
Cubic SegmentCoefficients(SegmentPosition m, double p0, double p1, double p2, double s0, double s1,
                          double& tangent) {
  double m0 = 0;
  switch (m) {
    case SegmentPosition::kFirst:
      m0 = s0 * (p1 - p0);
      tangent = 0.5 * s1 * (p2 - p0);
      break;
    case SegmentPosition::kMiddle:
      // Take the inherited slope before the next line overwrites it with this segment's end slope.
      m0 = tangent;
      tangent = 0.5 * s1 * (p2 - p0);
      break;
    case SegmentPosition::kLast:
      m0 = tangent;
      tangent = s1 * (p1 - p0);
      break;
  }
  Cubic c;
  c.a0 = p0;
  c.a1 = m0;
  c.a2 = 3 * (p1 - p0) - 2 * m0 - tangent;
  c.a3 = m0 + 2 * (p0 - p1) + tangent;
  return c;
}

// Maps elapsed fraction to travelled fraction: at u = 0.5, kind 0 gives about 0.5, kind 1 (slow
// start) 0.29 and kind 2 (slow end) 0.71. Other kinds keep constant speed.
double EaseCopy(int kind, double u) {
  switch (kind) {
    case 0:
      return 1 - (std::cos(kHalfTurn * u) + 1) / 2;
    case 1:
      return 1 - std::cos(kQuarterTurn * u);
    case 2:
      return 1 - (std::cos(kQuarterTurn * u + kQuarterTurn) + 1);
    default:
      return u;
  }
}

}  // namespace

double EvaluateChannelCopy(int count, const FlashKey* keys, int channel, int t, int flags) {
  if (count <= 0 || keys == nullptr) return 0.0;
  if (count == 1) return ChannelValue(keys[0], channel);

  double p0 = ChannelValue(keys[0], channel);
  double p1 = ChannelValue(keys[1], channel);
  double p2 = p1;
  // Step sizes as whole numbers; kept in double so huge values stay defined.
  double dPrev = std::fabs(std::trunc(p1 - p0));
  double s0 = 0;
  double tangent = 0;
  SegmentPosition m = SegmentPosition::kFirst;
  int segment = -1;
  Cubic cubic;
  for (int i = 0; i <= count - 2; ++i) {
    double s1 = 1;
    double dNext = dPrev;
    if (i == count - 2) {
      p2 = p1;
      s1 = 1;
      m = SegmentPosition::kLast;
      dNext = dPrev;
    } else {
      p2 = ChannelValue(keys[i + 2], channel);
      dNext = std::fabs(std::trunc(p2 - p1));
      // Keeps the divisor below at least 1 when neighbouring keys are equal.
      if (dNext == 0) dNext = 1;
      // Damps the slope at a key between unequal steps: steps of 10 and 100 give 3 * 10 / 100 =
      // 0.3, while similar steps stay at 1.
      s1 = std::min(1.0, 3 * std::min(dPrev, dNext) / std::max(dPrev, dNext));
    }
    cubic = SegmentCoefficients(m, p0, p1, p2, s0, s1, tangent);
    // The end is exclusive, so a frame on a key belongs to the segment it starts, and the span
    // divided by later is never zero. Breaking here leaves p0, p1 and cubic on the matching
    // segment.
    if (keys[i].time <= t && t < keys[i + 1].time) {
      segment = i;
      break;
    }
    p0 = p1;
    p1 = p2;
    m = SegmentPosition::kMiddle;
    dPrev = dNext;
    s0 = s1;
  }
  // No segment held t, as at or after the last key; p2 is then the last key's value.
  if (segment < 0) return p2;

  // Holds the segment's starting value, whatever ease code its key has.
  if ((flags & 15) == 4) return p0;
  const double span = double(keys[segment + 1].time) - double(keys[segment].time);
  double u = (double(t) - double(keys[segment].time)) / span;

  const int ease = flags & 15;
  const bool last = segment == count - 2;
  int kind = 3;
  if (ease == 0) {
    kind = count == 2 ? 0 : segment == 0 ? 1 : last ? 2 : 3;
  } else if (ease == 1) {
    kind = segment == 0 ? 1 : 3;
  } else if (ease == 2) {
    kind = last ? 2 : 3;
  }
  bool straight = (flags & 16) != 0;

  const double code = keys[segment].ease;
  // A positive code on the segment's first key overrides the kind chosen from the flags: 2901
  // gives trunc(2.001) = 2, and being odd also forces a straight line.
  if (code > 0) {
    const double scaledKind = std::trunc((code - 900) * kEaseCodeScale);
    // Capping before the cast keeps huge codes within int range; 4 runs at constant speed like 3.
    kind = scaledKind > 3 ? 4 : int(scaledKind);
    if (std::fmod(std::trunc(code), 2.0) != 0) straight = true;
  }

  u = EaseCopy(kind, u);
  if (straight) return p0 + (p1 - p0) * u;
  return ((cubic.a3 * u + cubic.a2) * u + cubic.a1) * u + cubic.a0;
}

}  // namespace kerbloom
