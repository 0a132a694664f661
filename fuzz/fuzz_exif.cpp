// The EXIF glue (orientation and capture time through libexif) and the
// turning of a buffer by every orientation, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image/dib.h"
#include "core/pictures/picture_color.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const int orientation = tavisk::ExifOrientation(bytes);
  (void)tavisk::ExifCaptureTime(bytes);
  tavisk::CDib dib;
  if (size >= 2 && dib.Create(1 + data[0] % 7, 1 + data[1] % 5, 24))
    (void)tavisk::OrientDib(dib, orientation);
  return 0;
}
