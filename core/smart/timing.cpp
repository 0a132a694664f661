#include "core/smart/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavisk {

ShowTiming EvenTiming(int count, int each, int dissolve) {
  ShowTiming timing;
  for (int slot = 0; slot < count; ++slot) {
    timing.starts.push_back(slot * each);
    timing.dissolves.push_back(slot == 0 ? 0 : dissolve);
    timing.lastKeys.push_back(slot + 1 < count ? each + dissolve : each);
  }
  return timing;
}

ShowTiming BeatTiming(const BeatTrack& track, const BeatTimingRequest& request, std::string& note) {
  ShowTiming timing;
  note.clear();
  const int count = std::max(1, request.count);
  const double fps = request.fps > 0 ? request.fps : 29.97;
  const double beat = track.bpm > 0 ? 60.0 / track.bpm : 0;
  const double minimum = std::max(0.1, request.minSeconds);
  const double maximum = std::max(minimum, request.maxSeconds);

  int dissolve = request.dissolve;
  if (dissolve < 0) {
    const double seconds = beat > 0 ? beat : 0.66;
    dissolve = int(std::lround(seconds * fps * (request.style == ShowStyle::kLively ? 0.5 : 1.0)));
    dissolve += dissolve % 2;  // even, so its middle is a whole frame
  }
  // A dissolve takes at most half the shortest picture.
  dissolve = std::clamp(dissolve, 0, std::max(0, int(minimum * fps * 0.5)));

  // Change times in seconds: the middle of each dissolve. Beats are counted
  // from the previous change so that durations can be whole bars.
  const int bar = request.style == ShowStyle::kLively ? 2 : 4;
  const double half = dissolve * 0.5 / fps;
  std::vector<double> changes;
  double previous = 0;
  int previousBeat = -1;
  for (int i = 1; i < count; ++i) {
    const double share = (track.seconds - previous) / double(count - i + 1);
    const double ideal = previous + std::clamp(share, minimum, maximum);
    int chosen = -1;
    double best = 0;
    for (int b = 0; b < int(track.beats.size()); ++b) {
      const double at = track.beats[size_t(b)];
      if (at < previous + minimum - 1e-9 || at < half) continue;
      if (at > previous + maximum + 1e-9) break;
      double score = std::abs(at - ideal) / (beat > 0 ? beat : 1.0);
      // Changes on the first beat of a bar where the bars are known (they
      // win over any other beat within the bar), else whole bars apart.
      if (track.barStart >= 0)
        score += (b - track.barStart) % 4 != 0 ? 2.5 : 0;
      else if (previousBeat >= 0 && (b - previousBeat) % bar != 0)
        score += 0.3;
      if (chosen < 0 || score < best) {
        chosen = b;
        best = score;
      }
    }
    if (chosen >= 0) {
      previous = track.beats[size_t(chosen)];
      ++timing.onBeat;
    } else {
      previous = std::max(ideal, half);
      ++timing.offBeat;
    }
    previousBeat = chosen;
    changes.push_back(previous);
  }

  for (int i = 0; i < count; ++i) {
    const int start = i == 0 ? 0 : int(std::lround(changes[size_t(i - 1)] * fps)) - dissolve / 2;
    timing.starts.push_back(start);
    timing.dissolves.push_back(i == 0 ? 0 : dissolve);
  }
  // The last picture holds until the music ends, or for the shortest
  // duration when the pictures outlast the track.
  const int end = int(std::lround(track.seconds * fps));
  for (int i = 0; i < count; ++i) {
    if (i + 1 < count) {
      timing.lastKeys.push_back(timing.starts[size_t(i + 1)] + dissolve - timing.starts[size_t(i)]);
    } else {
      const int held = end - timing.starts[size_t(i)];
      timing.lastKeys.push_back(
          std::max({1, held, int(std::lround(minimum * fps)) - dissolve / 2}));
    }
  }

  char text[256];
  if (track.bpm <= 0) {
    note = "no steady beat: the pictures share the track evenly";
  } else if (timing.offBeat > 0) {
    std::snprintf(text, sizeof text, "%d of %d changes found no beat within the limits",
                  timing.offBeat, count - 1);
    note = text;
  }
  const double share = track.seconds / count;
  if (share > maximum + 1e-9 || share < minimum - 1e-9) {
    std::snprintf(text, sizeof text,
                  "%s%.1f s a picture fits the track, outside %.1f..%.1f s; the last picture %s",
                  note.empty() ? "" : "; ", share, minimum, maximum,
                  share > maximum ? "holds to its end" : "ends after it");
    note += text;
  }
  return timing;
}

}  // namespace tavisk
