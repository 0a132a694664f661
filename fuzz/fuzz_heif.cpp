// The HEIF (HEIC, AVIF) reader on arbitrary bytes: our glue around the library must stay
// inside the input and inside the buffer it creates, whatever the library
// makes of the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image/dib.h"
#include "core/pictures/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavisk::CDib dib;
  tavisk::PictureReadInfo info;
  (void)tavisk::ReadHeif(dib, std::span<const uint8_t>(data, size), &info);
  return 0;
}
