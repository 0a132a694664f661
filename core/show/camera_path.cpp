/*
 * Turns the camera keys of a picture slot into a camera for one frame, and into points that trace
 * its path. EvaluateCamera makes the frame relative to the picture's start and has EvaluateChannel
 * compute each field on its own. That function walks the key segments in order, fits a cubic to
 * each with SegmentCoefficients, and in the segment holding the time bends the progress with
 * EaseProgress before evaluating. CameraPathPointsFor samples the same function, so its points
 * obey the same easing and curves.
 */
#include "core/show/camera_path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/util/saturate.h"

namespace tavisk {
namespace {

// The constants are single-precision values used in double arithmetic; the
// results of the path depend on their exact float values.
const double kQuarterTurn = double(1.5707f);
const double kInverseHalfPeriod = 1.0 / double(3.1414f);
const double kEaseCodeScale = double(0.001f);
const double kEaseSpeedScale = double(0.01f);
// Must stay 1 / kPathSamples, so that the last sample of a segment falls on the next key's time.
const double kPathStep = double(0.0625f);

constexpr int kStepEase = 4;
// Lies above the low four bits, which hold the show's ease choice (flags & 15), so both fit in one
// flags value.
constexpr int kNoCurvesBit = 16;
constexpr int kPathSamples = 16;

// Field `channel` of a key as a number. Fields 0..11 are floats; 12 is the
// integer time; 13 (the mark pair) is no value and reads as 0.
double ChannelValue(const CameraKey& key, int channel) {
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
      return 0;
  }
}

// |trunc(b - a)| kept in double so that any float difference is safe.
double WholeStep(double a, double b) {
  return std::fabs(std::trunc(b - a));
}

}  // namespace

// Maps linear progress u in 0..1 to eased progress: a sine ramp up to s, constant speed from s to
// f, a sine ramp down after f. m and l are the distances the ramps cover when the constant speed
// is 1, so the speeds match where the pieces meet. Dividing by the total, d + l, brings the end to
// 1. With s = f = 0.5, u = 0.5 gives m / (m + l) = 0.5.
double EaseProgress(double u, double s, double f) {
  const double m = 2 * s * kInverseHalfPeriod;
  const double l = 2 * (1 - f) * kInverseHalfPeriod;
  const double d = (f - s) + m;
  double y;
  // With s = 0 or f = 1 the ramp that would divide by zero is not reached for u in 0..1.
  if (u < s)
    y = (std::sin(kQuarterTurn * u / s - kQuarterTurn) + 1) * m;
  else if (u <= f)
    y = (u - s) + m;
  else
    y = std::sin(kQuarterTurn * (u - f) / (1 - f)) * l + d;
  return y / (d + l);
}

// On entry `tangent` is the slope at which the previous segment ended, on return the slope at this
// one's end. Segments must therefore be computed in key order with the same variable.
SegmentCubic SegmentCoefficients(SegmentPosition position, double p0, double p1, double p2,
                                 double s0, double s1, double& tangent) {
  double m0;
  switch (position) {
    case SegmentPosition::kFirst:
      m0 = s0 * (p1 - p0);
      tangent = 0.5 * s1 * (p2 - p0);
      break;
    case SegmentPosition::kMiddle:
      m0 = tangent;
      tangent = 0.5 * s1 * (p2 - p0);
      break;
    case SegmentPosition::kLast:
    default:
      m0 = tangent;
      tangent = s1 * (p1 - p0);
      break;
  }
  SegmentCubic cubic;
  cubic.a0 = p0;
  cubic.a1 = m0;
  // Chosen so that the cubic is p1 with slope `tangent` at u = 1. For a lone segment from 0 to
  // 100, m0 is 0 and the tangent 100, giving 200u² - 100u³, which is 37.5 at u = 0.5.
  cubic.a2 = 3 * (p1 - p0) - 2 * m0 - tangent;
  cubic.a3 = m0 + 2 * (p0 - p1) + tangent;
  return cubic;
}

// A time outside all segments, before the first key included, yields the last key's value.
double EvaluateChannel(int count, const CameraKey* keys, int channel, int t, bool halfFrame,
                       int flags) {
  if (count < 1 || keys == nullptr) return 0;
  count = std::min(count, kMaxKeys);
  if (count == 1) return ChannelValue(keys[0], channel);

  const double offset = halfFrame ? 0.5 : 0.0;
  double p0 = ChannelValue(keys[0], channel);
  double p1 = ChannelValue(keys[1], channel);
  double p2 = p1;
  double dPrev = WholeStep(p0, p1);
  double s0 = 0;
  double tangent = 0;
  SegmentPosition position = SegmentPosition::kFirst;

  const int last = count - 2;
  // Starts at the first key whatever t is, because each segment's starting slope comes from the
  // one before.
  for (int i = 0; i <= last; ++i) {
    double s1;
    double dNext;
    if (i == last) {
      p2 = p1;
      s1 = 1;
      position = SegmentPosition::kLast;
      dNext = dPrev;
    } else {
      p2 = ChannelValue(keys[i + 2], channel);
      dNext = WholeStep(p1, p2);
      // Keeps the division below from becoming 0 / 0 when both steps are zero.
      if (dNext == 0) dNext = 1;
      // Flattens the slope at a key between very unequal steps: 10 then 100 gives s1 = 0.3, while
      // steps within a factor of three keep 1.
      s1 = std::min(1.0, 3 * std::min(dPrev, dNext) / std::max(dPrev, dNext));
    }
    const SegmentCubic cubic = SegmentCoefficients(position, p0, p1, p2, s0, s1, tangent);

    const int32_t from = keys[i].time;
    const int32_t to = keys[i + 1].time;
    // Keys with equal or descending times form an empty range, so the division by to - from never
    // sees zero.
    if (from <= t && t < to) {
      if ((flags & 15) == kStepEase) return p0;
      double u = (offset + (double(t) - double(from))) / (double(to) - double(from));

      const int showEase = flags & 15;
      int kind = 3;
      if (showEase == 0)
        kind = count == 2 ? 0 : (i == 0 ? 1 : (i == last ? 2 : 3));
      else if (showEase == 1)
        kind = i == 0 ? 1 : 3;
      else if (showEase == 2)
        kind = i == last ? 2 : 3;
      int speed = 0;
      bool straight = (flags & kNoCurvesBit) != 0;

      // A key's own ease code overrides the show's choice for its segment,
      // the straight-line bit included.
      const double code = keys[i].ease;
      if (code > 0) {
        // Code 2051 gives kind 1 (1.151 truncated) and speed 51, so a = 0.51, and being odd it
        // runs straight.
        kind = SaturatingTrunc((code - 900) * kEaseCodeScale);
        const int n = SaturatingTrunc(code);
        speed = n % 1000;
        straight = (n % 2) != 0;
      }

      // The share of the segment run at constant speed. The show's own choice leaves it 0, so its
      // eased segments are all ramp.
      const double a = speed * kEaseSpeedScale;
      switch (kind) {
        case 0:
          u = EaseProgress(u, 0.5 - 0.5 * a, 0.5 + 0.5 * a);
          break;
        case 1:
          u = EaseProgress(u, 1 - a, 1);
          break;
        case 2:
          u = EaseProgress(u, 0, a);
          break;
        default:
          break;
      }

      if (straight) return p0 + (p1 - p0) * u;
      return ((cubic.a3 * u + cubic.a2) * u + cubic.a1) * u + cubic.a0;
    }

    p0 = p1;
    p1 = p2;
    position = SegmentPosition::kMiddle;
    dPrev = dNext;
    s0 = s1;
  }
  // Before the first key or at and after the last one.
  return p2;
}

Camera EvaluateCamera(const Show& show, int slot, int frame, bool halfFrame, int lastKeyExtension) {
  Camera camera{};
  if (slot < 0 || slot >= kPictureSlots) return camera;
  const CameraKey* keys = show.keys[slot];
  const int count = std::clamp<int32_t>(show.keyCounts[slot], 1, kMaxKeys);
  // Extending works on a copy, so the show's keys stay as they are.
  CameraKey extended[kMaxKeys];
  if (lastKeyExtension != 0) {
    std::copy(keys, keys + count, extended);
    int32_t& time = extended[count - 1].time;
    // Added in 64 bits and clamped, since the int32 sum could overflow.
    time = int32_t(std::clamp<int64_t>(int64_t(time) + lastKeyExtension, INT32_MIN, INT32_MAX));
    keys = extended;
  }
  const int start = slot < kMaxPictures ? PictureStart(show, slot) : 0;
  const int t = ClampToInt(int64_t(frame) - start);
  const int flags = show.easeType;
  // Rotation and tilts run straight unless a key's own code asks for curves.
  const int turnFlags = show.easeType | kNoCurvesBit;

  camera.x = float(EvaluateChannel(count, keys, 0, t, halfFrame, flags));
  camera.y = float(EvaluateChannel(count, keys, 2, t, halfFrame, flags));
  camera.width = float(EvaluateChannel(count, keys, 3, t, halfFrame, flags));
  camera.tiltV = float(EvaluateChannel(count, keys, 5, t, halfFrame, turnFlags));
  camera.tiltH = float(EvaluateChannel(count, keys, 6, t, halfFrame, turnFlags));
  camera.rotation = float(EvaluateChannel(count, keys, 7, t, halfFrame, turnFlags));
  // Step ease returns the current key's code unblended; a mix of two codes would mean a different
  // easing.
  camera.ease = float(EvaluateChannel(count, keys, 8, t, halfFrame, kStepEase));
  return camera;
}

// Each pair of neighbouring keys gives 17 line points, the key itself and 16 samples; a single key
// gives no line, only its key point.
CameraPathPoints CameraPathPointsFor(const CameraKey* keys, int count, int flags, double scale,
                                     int offsetX, int offsetY) {
  CameraPathPoints points;
  if (keys == nullptr || count < 1) return points;
  count = std::min(count, kMaxKeys);

  auto screenPoint = [&](double x, double y, bool startsSegment) {
    PathPoint point;
    point.x = ClampToInt(int64_t(offsetX) + SaturatingTrunc(scale * x));
    point.y = ClampToInt(int64_t(offsetY) + SaturatingTrunc(scale * y));
    point.startsSegment = startsSegment;
    return point;
  };

  points.line.reserve(size_t(count - 1) * (kPathSamples + 1));
  for (int i = 0; i + 1 < count; ++i) {
    points.line.push_back(screenPoint(keys[i].x, keys[i].y, true));
    const double span = double(keys[i + 1].time) - double(keys[i].time);
    for (int j = 1; j <= kPathSamples; ++j) {
      // Times are whole frames, so short segments repeat points: over 8 frames, samples 1, 2 and 3
      // fall on frames 0, 1 and 1.
      const int t = SaturatingTrunc(double(keys[i].time) + std::trunc(j * kPathStep * span));
      const double x = EvaluateChannel(count, keys, 0, t, false, flags);
      const double y = EvaluateChannel(count, keys, 2, t, false, flags);
      points.line.push_back(screenPoint(x, y, false));
    }
  }

  points.keyPoints.reserve(size_t(count));
  for (int i = 0; i < count; ++i)
    points.keyPoints.push_back(screenPoint(keys[i].x, keys[i].y, true));
  return points;
}

}  // namespace tavisk
