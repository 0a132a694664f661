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
struct VectorDeleter {
  void operator()(fvec_t* vector) const { del_fvec(vector); }
};

}  // namespace

bool FindBeats(const std::string& path, BeatTrack& track, std::string& error,
               const std::function<void(double)>& progress) {
  track = BeatTrack();
  SoundDecoder decoder;
  if (!decoder.Open(path, kRate, 1, error)) return false;
  std::unique_ptr<aubio_tempo_t, TempoDeleter> tempo(
      new_aubio_tempo("default", kWindow, kHop, kRate));
  std::unique_ptr<fvec_t, VectorDeleter> input(new_fvec(kHop));
  std::unique_ptr<fvec_t, VectorDeleter> output(new_fvec(1));
  if (!tempo || !input || !output) {
    error = "cannot start beat tracking for " + path;
    return false;
  }
  int64_t samples = 0;
  double lastReport = 0;
  for (;;) {
    const int read = decoder.Read(input->data, kHop);
    if (read <= 0) break;
    std::fill(input->data + read, input->data + kHop, 0.0f);
    aubio_tempo_do(tempo.get(), input.get(), output.get());
    if (output->data[0] != 0) {
      const double at = double(aubio_tempo_get_last_s(tempo.get()));
      if (at >= 0 && (track.beats.empty() || at > track.beats.back())) track.beats.push_back(at);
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
  // The tempo from the spacing of the beats found: the median interval is
  // not thrown by a missed or doubled beat.
  if (track.beats.size() >= 4) {
    std::vector<double> gaps;
    for (size_t i = 1; i < track.beats.size(); ++i)
      gaps.push_back(track.beats[i] - track.beats[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + ptrdiff_t(gaps.size() / 2), gaps.end());
    const double gap = gaps[gaps.size() / 2];
    if (gap > 0.2 && gap < 2.0) track.bpm = 60.0 / gap;
  }
  if (track.bpm == 0) track.beats.clear();
  return true;
}

}  // namespace tavisk
