#pragma once

#include <string>
#include <vector>

namespace tavisk {

// True for a file name whose extension is one of the picture formats read
// (BMP, Targa, TIFF, Photoshop, JPEG, PNG, WebP, HEIC/HEIF, AVIF), in any
// letter case.
bool IsPictureFileName(const std::string& name);

// The picture files directly inside `folder` (not its subfolders), those
// with an EXIF capture time first in time order, then the others; files of
// the same time, and those without one, by name. False when the folder
// cannot be read.
bool ListPictureFolder(const std::string& folder, std::vector<std::string>& pictures);

}  // namespace tavisk
