#pragma once

#include <string>
#include <vector>

#include "core/pictures/picture_cache.h"
#include "core/show/show.h"
#include "core/smart/subjects.h"

namespace tavisk {

// A contact sheet of a show: for each picture its first and last frame on
// screen, rendered as a movie renders them, with the detected subject boxes
// drawn over them (faces yellow, a salient region cyan) and its number, time
// range and file name below. `subjects` holds one entry per picture, or is
// empty for no boxes. Written as a PNG file; false with `error` set when it
// cannot be.
bool WriteStoryboard(const Show& show, PictureCache& cache, const std::vector<Subjects>& subjects,
                     const std::string& path, std::string& error);

}  // namespace tavisk
