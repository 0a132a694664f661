/*
 * Predicts each sample from the reconstructed one before it and codes the difference in units of a
 * step that grows after large differences and shrinks after small ones. EncodeSwfAdpcm cuts the
 * input into packets and keeps one ChannelState per channel; EncodeSample codes one sample and
 * updates that state, so samples must be passed in stream order.
 */
#include "exporter/swf_adpcm.h"

#include <algorithm>

namespace kerbloom {
namespace {

constexpr int kCodeBits = 5;
constexpr int kSamplesPerPacket = 4096;

constexpr int kStepSizes[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// How the step index moves after a code, by the code's magnitude bits.
constexpr int kIndexMoves[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};

struct ChannelState {
  int predictor = 0;
  int index = 0;
};

// Chooses the code for one sample and moves the state exactly as a decoder
// will, so rounding errors never accumulate.
uint32_t EncodeSample(ChannelState& state, int sample) {
  constexpr uint32_t kSign = 1u << (kCodeBits - 1);
  int step = kStepSizes[state.index];
  int diff = sample - state.predictor;
  uint32_t code = 0;
  if (diff < 0) {
    code = kSign;
    diff = -diff;
  }
  int reconstructed = 0;
  // Each bit is worth about half the one above it. With step 7 and diff 10, bits 8, 4 and 1 are
  // taken (7 + 3 + 0), which gives code 13 and raises the index by 10.
  for (uint32_t bit = kSign >> 1; bit != 0; bit >>= 1) {
    if (diff >= step) {
      code |= bit;
      diff -= step;
      reconstructed += step;
    }
    step >>= 1;
  }
  // The rest of the step, a sixteenth, is added even when no bit was set, because a decoder adds
  // it too.
  reconstructed += step;
  state.predictor += (code & kSign) ? -reconstructed : reconstructed;
  state.predictor = std::clamp(state.predictor, -32768, 32767);
  state.index = std::clamp(state.index + kIndexMoves[code & (kSign - 1)], 0, 88);
  return code;
}

}  // namespace

void EncodeSwfAdpcm(const std::vector<int16_t>& samples, int channels, BitWriter& out) {
  channels = std::clamp(channels, 1, 2);
  out.Bits(kCodeBits - 2, 2);
  const size_t frames = samples.size() / size_t(channels);
  ChannelState state[2];
  for (size_t first = 0; first < frames; first += kSamplesPerPacket) {
    const size_t end = std::min(frames, first + kSamplesPerPacket);
    for (int c = 0; c < channels; ++c) {
      // Only the predictor restarts with a packet; the step index carries over from the packet
      // before.
      state[c].predictor = samples[first * channels + c];
      out.SignedBits(state[c].predictor, 16);
      out.Bits(uint32_t(state[c].index), 6);
    }
    for (size_t f = first + 1; f < end; ++f) {
      for (int c = 0; c < channels; ++c)
        out.Bits(EncodeSample(state[c], samples[f * channels + c]), kCodeBits);
    }
  }
  out.Align();
}

}  // namespace kerbloom
