#pragma once

#include <string>

#include "core/image/dib.h"

namespace tavisk {

// The picture formats a rendered frame is written in, by the name's ending
// (any case): ".tga" Targa, ".bmp" BMP, ".jpg" and ".jpeg" JPEG, ".png" PNG.
enum class StillFormat { kTarga, kBmp, kJpeg, kPng };
// False for any other ending.
bool StillFormatOfPath(const std::string& path, StillFormat& format);

// Writes a 24- or 32-bit frame to `path` in the format its name asks for,
// under a temporary name beside it that is renamed over it once complete,
// so a failed write (full disk, missing folder) leaves the earlier file as
// it was and nothing else. False with `error` set to what failed.
bool WriteStillFile(const CDib& image, const std::string& path, std::string& error);

}  // namespace tavisk
