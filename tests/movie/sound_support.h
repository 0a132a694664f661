#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavisk {

// A 16-bit mono WAV at 44100 samples per second: a quiet tone with one loud
// click of 2 ms at `clickSeconds`.
void WriteClickTrack(const std::string& path, double seconds, double clickSeconds);

// A movie's sound stream decoded, first channel, and its decoder's name
// (empty when the movie has no sound).
struct SoundBack {
  std::string codec;
  int sampleRate = 0;
  std::vector<float> samples;
};
SoundBack DecodeSound(const std::string& path);

double Rms(const std::vector<float>& samples, size_t from, size_t to);
// The index of the loudest sample.
size_t Loudest(const std::vector<float>& samples);

}  // namespace tavisk
