#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavisk {

// The beats of a sound track.
struct BeatTrack {
  double seconds = 0;         // length of the track
  double bpm = 0;             // tempo; 0 when no steady beat was found
  std::vector<double> beats;  // beat times in seconds, rising
  int barStart = -1;  // index in `beats` of the first beat that starts a bar of 4; -1: unknown
};

// Decodes any sound file FFmpeg reads and tracks its beats (aubio). False
// with `error` naming the file and the reason when it cannot be decoded or
// holds no sound. `progress`, when set, is told the seconds decoded so far.
[[nodiscard]] bool FindBeats(const std::string& path, BeatTrack& track, std::string& error,
                             const std::function<void(double seconds)>& progress = {});

}  // namespace tavisk
