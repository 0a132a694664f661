#include "core/smart/beats.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/sound/sound_decoder.h"

namespace tavisk {
namespace {

constexpr int kRate = 44100;
constexpr int kWindow = 1024;
constexpr int kHop = 512;

struct OnsetDeleter {
  void operator()(aubio_onset_t* onset) const { del_aubio_onset(onset); }
};
struct VectorDeleter {
  void operator()(fvec_t* vector) const { del_fvec(vector); }
};

constexpr double kHopSeconds = double(kHop) / kRate;

// Beats a minute the tempo is looked for between.
constexpr double kSlowest = 58;
constexpr double kFastest = 185;

// Correlation of the onset strength with itself a period later, as a part
// of its energy, that a steady pulse has at least: clicks and drums give
// 0.4 and more, music without a pulse and noise below 0.15.
constexpr double kLeastPulse = 0.2;

// The onset strength at a time between two hops.
double StrengthAt(const std::vector<double>& strength, double hop) {
  if (hop < 0) return 0;
  const size_t i = size_t(hop);
  if (i + 1 >= strength.size()) return i < strength.size() ? strength[i] : 0;
  const double f = hop - double(i);
  return strength[i] * (1 - f) + strength[i + 1] * f;
}

// The tempo of a steady pulse in the onset strength (one value a hop), as
// a period in hops, and where its beats fall (`phase`, in hops); 0 when
// there is no steady pulse. The period is the fastest one between the
// limits whose self-correlation comes near the strongest (so a pulse is
// not taken at half its speed), refined by the comb of beats that gathers
// the most strength.
double PulsePeriod(const std::vector<double>& strength, const std::vector<double>& low,
                   double& phase) {
  const size_t n = strength.size();
  const int shortest = int(std::floor(60.0 / kFastest / kHopSeconds));
  const int longest = int(std::ceil(60.0 / kSlowest / kHopSeconds));
  if (n < size_t(longest) * 4) return 0;
  double mean = 0;
  for (double v : strength) mean += v;
  mean /= double(n);
  // Smoothed over a few hops, so that sharp clicks a fraction of a hop off
  // the whole-hop lags still correlate.
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) {
    double sum = 0, weight = 0;
    for (int d = -2; d <= 2; ++d) {
      const ptrdiff_t j = ptrdiff_t(i) + d;
      if (j < 0 || j >= ptrdiff_t(n)) continue;
      sum += strength[size_t(j)] * (3 - std::abs(d));
      weight += 3 - std::abs(d);
    }
    x[i] = sum / weight - mean;
  }
  auto correlation = [&](int lag) {
    double sum = 0;
    for (size_t i = size_t(lag); i < n; ++i) sum += x[i] * x[i - size_t(lag)];
    return sum / double(n - size_t(lag));
  };
  const double energy = correlation(0);
  if (!(energy > 0)) return 0;
  std::vector<double> ac(size_t(longest) + 2, 0.0);
  double strongest = 0;
  for (int lag = shortest; lag <= longest + 1; ++lag) {
    ac[size_t(lag)] = correlation(lag);
    if (lag <= longest) strongest = std::max(strongest, ac[size_t(lag)]);
  }
  if (strongest < kLeastPulse * energy) return 0;
  int lag = -1;
  for (int l = shortest + 1; l <= longest && lag < 0; ++l)
    if (ac[size_t(l)] >= 0.8 * strongest && ac[size_t(l)] >= ac[size_t(l - 1)] &&
        ac[size_t(l)] >= ac[size_t(l + 1)])
      lag = l;
  if (lag < 0) return 0;
  // A hi-hat between the kicks pulses at twice their speed: where the low
  // sounds repeat at twice the lag far more than at the lag, the beat is
  // the kick's.
  if (2 * lag <= longest) {
    double lowMean = 0;
    for (double v : low) lowMean += v;
    lowMean /= double(std::max<size_t>(1, low.size()));
    auto lowCorrelation = [&](int l) {
      double sum = 0;
      for (size_t i = size_t(l); i < low.size(); ++i)
        sum += (low[i] - lowMean) * (low[i - size_t(l)] - lowMean);
      return sum;
    };
    const double once = lowCorrelation(lag), twice = lowCorrelation(2 * lag);
    if (twice > 0 && once < 0.5 * twice) lag *= 2;
  }
  // The comb: periods within 4 % of the lag, each at every phase.
  double best = -1, period = lag;
  for (double p = lag * 0.96; p <= lag * 1.04; p += lag * 0.0005) {
    for (double start = 0; start < p; start += 0.5) {
      double sum = 0;
      int count = 0;
      for (double at = start; at < double(n); at += p, ++count) sum += StrengthAt(strength, at);
      if (count > 0 && sum / count > best) {
        best = sum / count;
        period = p;
        phase = start;
      }
    }
  }
  return period;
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

// Beats of `period` seconds from `first` to the end of the track, each
// moved onto an onset close to where it is expected, so that a slowly
// drifting tempo is followed and the beats land on the sounds.
std::vector<double> BeatGrid(const std::vector<double>& onsets, double first, double period,
                             double seconds) {
  const double reach = period / 8;
  // The grid comes from onset strength counted in whole hops; the onsets'
  // own times place it: it moves by their usual distance from it.
  std::vector<double> offsets;
  for (double at = first; at < seconds; at += period) {
    const double onset = NearestOnset(onsets, at, reach);
    if (onset >= 0) offsets.push_back(onset - at);
  }
  if (!offsets.empty()) {
    std::nth_element(offsets.begin(), offsets.begin() + ptrdiff_t(offsets.size() / 2),
                     offsets.end());
    first += offsets[offsets.size() / 2];
    while (first - period >= 0) first -= period;
    if (first < 0) first += period;
  }
  std::vector<double> beats;
  for (double at = first; at < seconds;) {
    // Only an onset close by moves a beat: a compressed track's pre-echo
    // makes onsets a little before the sound.
    const double onset = NearestOnset(onsets, at, reach / 2);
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
  std::unique_ptr<aubio_onset_t, OnsetDeleter> onset(
      new_aubio_onset("specflux", kWindow, kHop, kRate));
  std::unique_ptr<fvec_t, VectorDeleter> input(new_fvec(kHop));
  std::unique_ptr<fvec_t, VectorDeleter> onsetOut(new_fvec(1));
  if (!onset || !input || !onsetOut) {
    error = "cannot start beat tracking for " + path;
    return false;
  }
  // Per hop: the spectral flux (every kind of onset) and the rise of the
  // energy below about 150 Hz (the kick drum and the bass, which mark the
  // beats and the bars more than the hi-hat does).
  std::vector<double> onsets, flux, lowRise;
  double low = 0, lowEnergyBefore = 0;
  const double lowPass = 1 - std::exp(-2 * 3.14159265358979 * 150.0 / kRate);
  int64_t samples = 0;
  double lastReport = 0;
  for (;;) {
    const int read = decoder.Read(input->data, kHop);
    if (read <= 0) break;
    std::fill(input->data + read, input->data + kHop, 0.0f);
    aubio_onset_do(onset.get(), input.get(), onsetOut.get());
    if (onsetOut->data[0] != 0) {
      const double at = double(aubio_onset_get_last_s(onset.get()));
      if (at >= 0 && (onsets.empty() || at > onsets.back())) onsets.push_back(at);
    }
    flux.push_back(std::max(0.0, double(aubio_onset_get_descriptor(onset.get()))));
    double lowEnergy = 0;
    for (int i = 0; i < kHop; ++i) {
      low += lowPass * (double(input->data[i]) - low);
      lowEnergy += low * low;
    }
    lowRise.push_back(std::max(0.0, std::sqrt(lowEnergy) - std::sqrt(lowEnergyBefore)));
    lowEnergyBefore = lowEnergy;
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
  // The onset strength: both, each on the scale of its own average.
  auto average = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / double(v.size());
  };
  const double fluxScale = average(flux) > 0 ? 1 / average(flux) : 0;
  const double lowScale = average(lowRise) > 0 ? 1 / average(lowRise) : 0;
  std::vector<double> strength(flux.size());
  for (size_t i = 0; i < flux.size(); ++i)
    strength[i] = flux[i] * fluxScale + lowRise[i] * lowScale;
  double phase = 0;
  const double period = PulsePeriod(strength, lowRise, phase);
  if (!(period > 0)) return true;
  // The beat is where the kick is: of the comb's phase and the one half a
  // beat later (a hi-hat between the kicks gathers as much), the one with
  // more low sound.
  auto lowAt = [&](double start) {
    double sum = 0;
    for (double at = start; at < double(lowRise.size()); at += period)
      sum += StrengthAt(lowRise, at) + StrengthAt(lowRise, at + 1);
    return sum;
  };
  const double half = phase + period / 2;
  if (lowAt(half) > lowAt(phase) * 1.2) phase = half;
  const double seconds = period * kHopSeconds;
  track.bpm = 60.0 / seconds;
  // aubio's onset times lag the hop they are found in by its delay; the
  // comb's phase is in hops, counted as they were read.
  double first = phase * kHopSeconds;
  while (first - seconds >= 0) first -= seconds;
  track.beats = BeatGrid(onsets, first, seconds, track.seconds);
  // Bars of four: the first beat of a bar is the one the low sounds mark
  // most.
  double bestLow = -1;
  for (int start = 0; start < 4 && start < int(track.beats.size()); ++start) {
    double sum = 0;
    for (size_t b = size_t(start); b < track.beats.size(); b += 4)
      sum += StrengthAt(lowRise, track.beats[b] / kHopSeconds) +
             StrengthAt(lowRise, track.beats[b] / kHopSeconds + 1);
    if (sum > bestLow * 1.05) {
      bestLow = sum;
      track.barStart = start;
    }
  }
  return true;
}

}  // namespace tavisk
