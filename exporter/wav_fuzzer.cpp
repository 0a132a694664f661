// libFuzzer target for the exporter's WAV reading and ADPCM coding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exporter/swf_adpcm.h"
#include "exporter/swf_movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const kerbloom::SoundDefinition sound = kerbloom::ReadSoundDefinition(bytes);
  kerbloom::BitWriter out;
  kerbloom::EncodeSwfAdpcm(sound.samples, (sound.type & 1) + 1, out);
  return 0;
}
