// The BMP reader on arbitrary bytes: it must stay inside the input
// and inside the buffer it creates, whatever the bytes say.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image/dib.h"
#include "core/pictures/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavisk::CDib dib;
  (void)tavisk::ReadBmp(dib, std::span<const uint8_t>(data, size));
  return 0;
}
