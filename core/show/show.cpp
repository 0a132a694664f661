/*
 * Creates and resets the show document, answers which picture or key lies at a frame, and converts
 * timecodes and frame shapes to and from text. Pictures sit in fixed slots, and the timeline is
 * built from the start frame in each picture's key 0 plus key times relative to it. PictureAt
 * finds the slot first and KeyAt then searches that slot's keys. Counts and rates may come
 * unchecked from a file or the settings, so they are bounded before being used as loop limits or
 * divisors.
 */
#include "core/show/show.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/show/editing.h"
#include "core/util/saturate.h"

namespace tavisk {
namespace {

// Key count of a slot as a safe loop bound: a loaded file may leave any
// number there.
int UsableKeyCount(const Show& show, int slot) {
  // A count below 1 becomes 1, since key 0 exists in each slot and carries the picture's start;
  // KeyCount, in contrast, lets 0 through.
  const int32_t count = show.keyCounts[slot];
  if (count < 1) return 1;
  return count > kMaxKeys ? kMaxKeys : count;
}

// The divisors of the timecode arithmetic. A frame rate is read from the
// settings without any range check, so each is kept at 1 or more rather than
// dividing by zero on a nonsense rate.
int64_t FramesPerSecond(int32_t frameRate) {
  // Rounds to the nearest whole rate: 2997 gives 3047 / 100 = 30.
  const int64_t fps = (int64_t(frameRate) + 50) / 100;
  return fps < 1 ? 1 : fps;
}

int64_t FramesPerMinute(int32_t frameRate) {
  // At 2997 this truncates 1798.2 to 1798, slightly less than 60 rounded seconds, which would be
  // 1800.
  const int64_t fpm = 60 * int64_t(frameRate) / 100;
  return fpm < 1 ? 1 : fpm;
}

int64_t FramesPerHour(int32_t frameRate) {
  // An hour's 3600 seconds divided by the rate's factor of 100 leaves 36; at 2997 an hour is
  // 107892 frames.
  const int64_t fph = 36 * int64_t(frameRate);
  return fph < 1 ? 1 : fph;
}

void AppendTwoDigits(std::string& text, int64_t value) {
  text.push_back(char('0' + value / 10 % 10));
  text.push_back(char('0' + value % 10));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void CreateShow(Show& show) {
  show.contrastBrightness = 12850;  // contrast 50, brightness 50
  show.altImageFolder = FileSpec{};
  show.altImageFolder.vrefnum = 9991;
  show.altImageFolder.parId = 9991;
  show.bitsPerPixel = 32;

  ResetShow(show);
  ReadShowPreferences(show);

  show.bitsPerPixel = 32;
  // Ten minutes of frames; fixed from here on.
  const int64_t framesPerMinute = 60 * int64_t(show.frameRate) / 100;
  // The rate must have been read by now; at 2997 the minute is truncated to 1798 before the
  // multiplication, giving 17980.
  show.length = ClampToInt(10 * framesPerMinute);
  if (show.length < 0) show.length = 0;
}

void ResetSlot(Show& show, int slot) {
  if (slot < 0 || slot >= kPictureSlots) return;
  show.keyCounts[slot] = 1;
  for (CameraKey& key : show.keys[slot]) key = CameraKey{};
  CameraKey& first = show.keys[slot][0];
  first.x = 200;
  first.y = 200;
  first.width = 100;
  show.files[slot] = FileSpec{};
}

void ResetShow(Show& show) {
  // Stops before the scratch slot, which SwapPictures fills before reading.
  for (int slot = 0; slot < kMaxPictures; ++slot) ResetSlot(show, slot);

  show.modified = false;
  show.showId = 0;
  show.borderSize = 0;
  // Just the paths are cleared; the two numbers beside each keep their values.
  std::memset(show.sound.path, 0, sizeof show.sound.path);
  std::memset(show.showFile.path, 0, sizeof show.showFile.path);
  show.pictureCount = 0;
}

int PictureAt(const Show& show, int frame) {
  const int count = show.pictureCount > kMaxPictures ? kMaxPictures : show.pictureCount;
  // An empty show also gives 0, so a caller that needs a real picture must check pictureCount
  // itself.
  if (count < 2) return 0;
  int start = PictureStart(show, 0);
  for (int i = 0; i + 1 < count; ++i) {
    const int nextStart = PictureStart(show, i + 1);
    // Ranges are half-open and need ascending starts: with starts 0 and 90, frame 89 belongs to
    // picture 0 and frame 90 to picture 1.
    if (start <= frame && frame < nextStart) return i;
    start = nextStart;
  }
  return count - 1;
}

int PictureStart(const Show& show, int slot) {
  if (!IsPictureSlot(slot)) return 0;
  return SaturatingTrunc(show.keys[slot][0].start);
}

int ShowEnd(const Show& show) {
  if (show.pictureCount < 1) return 0;
  const int last = show.pictureCount > kMaxPictures ? kMaxPictures - 1 : show.pictureCount - 1;
  int keyCount = show.keyCounts[last];
  if (keyCount < 1) keyCount = 1;
  if (keyCount > kMaxKeys) keyCount = kMaxKeys;
  // Added in 64 bits because a loaded key time may lie near the limit of int.
  return ClampToInt(int64_t(PictureStart(show, last)) + show.keys[last][keyCount - 1].time);
}

void SetPictureStart(Show& show, int slot, int frame) {
  if (!IsPictureSlot(slot)) return;
  // A float holds every whole frame exactly up to 16777216; beyond that the start may be rounded.
  show.keys[slot][0].start = float(frame);
}

int KeyAt(const Show& show, int frame) {
  const int slot = PictureAt(show, frame);
  const int64_t start = PictureStart(show, slot);
  const int count = UsableKeyCount(show, slot);
  for (int i = 0; i < count; ++i) {
    const int64_t distance = int64_t(show.keys[slot][i].time) + start - frame;
    // Accepts a key up to 3 frames away and returns the first by index, not the closest: a key at
    // show frame 150 answers for 147 to 153.
    if (distance > -4 && distance < 4) return i;
  }
  return -1;
}

void ReadKey(const Show& show, int slot, int index, CameraKey& key) {
  if (slot < 0 || slot >= kMaxPictures || index < 0 || index >= kMaxKeys) return;
  key = show.keys[slot][index];
}

void WriteKey(Show& show, int slot, int index, const CameraKey& key) {
  if (slot < 0 || slot >= kMaxPictures || index < 0 || index >= kMaxKeys) return;
  show.keys[slot][index] = key;
  // The count rises by at most one per call, so a new key is appended at an index equal to the
  // current count.
  if (index >= show.keyCounts[slot] && show.keyCounts[slot] < kMaxKeys) ++show.keyCounts[slot];
  show.modified = true;
}

std::string FormatTimecode(int frames, bool shortForm, int32_t frameRate) {
  // Widened first so that negating the smallest int cannot overflow.
  int64_t n = frames;
  char sign = ':';
  if (n < 0) {
    sign = '.';
    n = -n;
  }
  const int64_t perHour = FramesPerHour(frameRate);
  const int64_t perMinute = FramesPerMinute(frameRate);
  const int64_t perSecond = FramesPerSecond(frameRate);

  const int64_t hours = (n / perHour) % 12;
  n -= hours * perHour;
  // At 2997, 1830 frames give one minute of 1798, leaving 32, which is one second of 30 and 2
  // frames: 00:01:01:02.
  const int64_t minutes = (n / perMinute) % 60;
  n -= minutes * perMinute;
  const int64_t seconds = (n / perSecond) % 60;
  const int64_t frameDigits = (n % perSecond) % 60;

  std::string text;
  text.reserve(11);
  if (!shortForm) {
    AppendTwoDigits(text, hours);
    text.push_back(':');
  }
  AppendTwoDigits(text, minutes);
  text.push_back(':');
  AppendTwoDigits(text, seconds);
  text.push_back(sign);
  AppendTwoDigits(text, frameDigits);
  return text;
}

int ParseTimecode(const std::string& text, int base, int32_t frameRate) {
  // Read from the right in pairs of digits: frames, seconds, minutes, hours.
  const int64_t perSecond = FramesPerSecond(frameRate);
  // These units are multiples of the whole second, as in ParsableTimecode, not FormatTimecode's
  // shorter minute.
  const int64_t scales[4] = {1, perSecond, perSecond * 60, perSecond * 3600};
  int64_t value = 0;
  int found = 0;
  for (int64_t i = int64_t(text.size()) - 1; i >= 0;) {
    if (!IsDigit(text[size_t(i)])) {
      --i;
      continue;
    }
    int64_t number = text[size_t(i)] - '0';
    // Separators are optional: at 30 frames a second, "130" reads as 30 frames plus 1 second,
    // giving 60.
    if (i > 0 && IsDigit(text[size_t(i - 1)])) number += 10 * (text[size_t(i - 1)] - '0');
    // Stepping by two also suits a lone digit, because the character before it is then known not
    // to be a digit.
    i -= 2;
    // Groups beyond the fourth from the right add nothing.
    if (found < 4) value += number * scales[found];
    ++found;
  }
  // Text without any digit moves nowhere, signed or not.
  if (found == 0) return base;
  if (!text.empty() && text[0] == '+') return ClampToInt(int64_t(base) + value);
  if (!text.empty() && text[0] == '-') return ClampToInt(int64_t(base) - value);
  return ClampToInt(value);
}

ShowFormat ShowFormatOf(const Show& show) {
  return {show.aspect, show.frameRate, show.renderFilter};
}

void ApplyShowFormat(Show& show, const ShowFormat& format) {
  show.aspect = format.aspect;
  // Adding 0.5 rounds before the cast truncates, so 0.5625 is stored as 5625.
  show.aspectMode = int32_t(double(format.aspect) * 10000 + 0.5);
  show.frameRate = format.frameRate;
  show.renderFilter = format.renderFilter;
}

bool ParseShape(const std::string& text, float& aspect) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto side = [](const std::string& digits, int& value) {
    // Five digits are enough for 10000 and keep the accumulated value well inside int.
    if (digits.empty() || digits.size() > 5) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 10000;
  };
  int w = 0, h = 0;
  if (!side(text.substr(0, colon), w) || !side(text.substr(colon + 1), h)) return false;
  const float value = float(double(h) / double(w));
  if (value < kSmallestAspect || value > kLargestAspect) return false;
  // Written after the checks have passed, so a refused text leaves the caller's aspect as it was.
  aspect = value;
  return true;
}

std::string ShapeText(float aspect) {
  for (int w = 1; w <= 1000; ++w) {
    const long h = std::lround(double(aspect) * w);
    // The quotient is formed as in ParseShape, so exact equality works: 0.75 fails at widths 1 to
    // 3 and matches at 4, giving 4:3.
    if (h >= 1 && float(double(h) / double(w)) == aspect)
      return std::to_string(w) + ":" + std::to_string(h);
  }
  char text[32];
  std::snprintf(text, sizeof text, "1:%.4f", double(aspect));
  return text;
}

void FrameSizeOfShape(float aspect, int lines, int& width, int& height) {
  // Halving, rounding and doubling gives a nearest even number, at least 2: 853.33 becomes 854.
  const auto even = [](double v) { return std::max(2, int(std::lround(v / 2)) * 2); };
  // Up to 1.0 the height is the short side; the aspect must be above 0 because the width is found
  // by dividing by it.
  if (aspect <= 1.0f) {
    height = even(lines);
    width = even(lines / double(aspect));
  } else {
    width = even(lines);
    height = even(lines * double(aspect));
  }
}

std::string ParsableTimecode(int frames, int32_t frameRate) {
  const int64_t perSecond = std::max<int64_t>(1, WholeFps(frameRate));
  // The upper limit is 99:59:59:00, which keeps the hours to two digits; negative counts become 0.
  int64_t n = std::clamp<int64_t>(frames, 0, 99 * 3600 * perSecond + 3599 * perSecond);
  const int64_t hours = n / (perSecond * 3600);
  n -= hours * perSecond * 3600;
  const int64_t minutes = n / (perSecond * 60);
  n -= minutes * perSecond * 60;
  const int64_t seconds = n / perSecond;
  const int64_t rest = n - seconds * perSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", int(hours), int(minutes), int(seconds),
                int(rest));
  return text;
}

}  // namespace tavisk
