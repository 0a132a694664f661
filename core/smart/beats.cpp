#include "core/smart/beats.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/movie/ffmpeg_sound.h"

namespace tavisk {
namespace {

constexpr int kRate = 44100;
constexpr int kWindow = 1024;
constexpr int kHop = 512;

struct TempoDeleter {
  void operator()(aubio_tempo_t* tempo) const { del_aubio_tempo(tempo); }
};
struct OnsetDeleter {
  void operator()(aubio_onset_t* onset) const { del_aubio_onset(onset); }
};
struct VectorDeleter {
  void operator()(fvec_t* vector) const { del_fvec(vector); }
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The beat period from the gaps between the tracker's beats. A missed beat
// makes a gap of two periods: each gap counts as the period it is a whole
// multiple of.
double BeatPeriod(const std::vector<double>& beats) {
  std::vector<double> gaps;
  for (size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
  const double rough = Median(gaps);
  if (!(rough > 0)) return 0;
  std::vector<double> periods;
  for (double gap : gaps) {
    const double multiple = std::round(gap / rough);
    if (multiple >= 1 && multiple <= 8 && std::abs(gap / multiple - rough) < rough * 0.15)
      periods.push_back(gap / multiple);
  }
  return Median(periods);
}

// The onset nearest `at` within `reach`, or -1.
double NearestOnset(const std::vector<double>& onsets, double at, double reach) {
  const auto next = std::lower_bound(onsets.begin(), onsets.end(), at);
  double best = -1;
  if (next != onsets.end() && *next - at <= reach) best = *next;
  if (next != onsets.begin() && at - *(next - 1) <= reach &&
      (best < 0 || at - *(next - 1) < best - at))
    best = *(next - 1);
  return best;
}

// Beats all through the track: a grid of the tempo's period laid where the
// most onsets and tracked beats fall on it, then walked from end to end,
// each beat moved onto an onset close to where it is expected, so that a
// slowly drifting tempo is followed and the beats land on the sounds.
std::vector<double> BeatGrid(const std::vector<double>& tracked, const std::vector<double>& onsets,
                             double period, double seconds) {
  std::vector<double> events = onsets;
  events.insert(events.end(), tracked.begin(), tracked.end());
  std::sort(events.begin(), events.end());
  const double tolerance = period / 8;
  double anchor = events.front();
  int bestCount = -1;
  for (size_t a = 0; a < events.size() && a < 64; ++a) {
    int count = 0;
    for (double event : events) {
      const double phase = std::remainder(event - events[a], period);
      count += std::abs(phase) <= tolerance;
    }
    if (count > bestCount) {
      bestCount = count;
      anchor = events[a];
    }
  }
  const double reach = period / 6;
  std::vector<double> beats;
  // Back from the anchor to the start, then on from it to the end.
  for (double at = anchor - period; at >= 0;) {
    const double onset = NearestOnset(onsets, at, reach);
    const double beat = onset >= 0 ? onset : at;
    beats.push_back(beat);
    at = beat - period;
  }
  std::reverse(beats.begin(), beats.end());
  for (double at = anchor; at < seconds;) {
    const double onset = NearestOnset(onsets, at, reach);
    const double beat = onset >= 0 ? onset : at;
    if (beats.empty() || beat > beats.back() + period / 2) beats.push_back(beat);
    at = beat + period;
  }
  return beats;
}

}  // namespace

bool FindBeats(const std::string& path, BeatTrack& track, std::string& error,
               const std::function<void(double)>& progress) {
  track = BeatTrack();
  SoundDecoder decoder;
  if (!decoder.Open(path, kRate, 1, error)) return false;
  std::unique_ptr<aubio_tempo_t, TempoDeleter> tempo(
      new_aubio_tempo("default", kWindow, kHop, kRate));
  std::unique_ptr<aubio_onset_t, OnsetDeleter> onset(
      new_aubio_onset("default", kWindow, kHop, kRate));
  std::unique_ptr<fvec_t, VectorDeleter> input(new_fvec(kHop));
  std::unique_ptr<fvec_t, VectorDeleter> tempoOut(new_fvec(1));
  std::unique_ptr<fvec_t, VectorDeleter> onsetOut(new_fvec(1));
  if (!tempo || !onset || !input || !tempoOut || !onsetOut) {
    error = "cannot start beat tracking for " + path;
    return false;
  }
  std::vector<double> tracked, onsets;
  int64_t samples = 0;
  double lastReport = 0;
  for (;;) {
    const int read = decoder.Read(input->data, kHop);
    if (read <= 0) break;
    std::fill(input->data + read, input->data + kHop, 0.0f);
    aubio_tempo_do(tempo.get(), input.get(), tempoOut.get());
    aubio_onset_do(onset.get(), input.get(), onsetOut.get());
    if (tempoOut->data[0] != 0) {
      const double at = double(aubio_tempo_get_last_s(tempo.get()));
      if (at >= 0 && (tracked.empty() || at > tracked.back())) tracked.push_back(at);
    }
    if (onsetOut->data[0] != 0) {
      const double at = double(aubio_onset_get_last_s(onset.get()));
      if (at >= 0 && (onsets.empty() || at > onsets.back())) onsets.push_back(at);
    }
    samples += read;
    if (progress && double(samples) / kRate - lastReport >= 10) {
      lastReport = double(samples) / kRate;
      progress(lastReport);
    }
    if (read < kHop) break;
  }
  track.seconds = double(samples) / kRate;
  if (samples == 0) {
    error = "no sound in " + path;
    return false;
  }
  double period = tracked.size() >= 4 ? BeatPeriod(tracked) : 0;
  if (!(period >= 0.25 && period <= 2.0) && onsets.size() >= 4) period = BeatPeriod(onsets);
  if (period >= 0.25 && period <= 2.0) {
    track.bpm = 60.0 / period;
    track.beats = BeatGrid(tracked, onsets, period, track.seconds);
  }
  return true;
}

}  // namespace tavisk
