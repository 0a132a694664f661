#pragma once

#include <cstdint>
#include <vector>

#include "exporter/swf_bits.h"

namespace kerbloom {

// Compresses interleaved 16-bit samples (`channels` 1 or 2) into the SWF
// ADPCM bit stream with 5-bit codes: the 2-bit code size, then packets of
// 4096 samples per channel, each opening with the exact first sample (16
// bits) and the step index (6 bits) per channel, followed by the 4-bit
// magnitude codes with their sign bit, interleaved by channel.
void EncodeSwfAdpcm(const std::vector<int16_t>& samples, int channels, BitWriter& out);

}  // namespace kerbloom
