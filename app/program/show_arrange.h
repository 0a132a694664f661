#pragma once

// Arranging a show's pictures as a whole: their order, how long each plays,
// and their timing to a piece of music. Each changes the show in place and
// leaves undo to the caller (a ShowStep).

#include <vector>

#include "core/show/show.h"

namespace tavisk {

// Frames picture `slot` plays before the next one starts; for the last
// picture, the time of its last key. At least 1.
int PictureSpan(const Show& show, int slot);

// Puts picture `from` at place `to` (both 0 .. pictureCount - 1), the
// pictures between moving up or down one place. Each picture keeps its keys
// and how long it plays; the dissolves stay where they were in the show
// (the second change still dissolves as long). The first picture starts
// where the first one started. False when nothing moved.
bool MovePictureTo(Show& show, int from, int to);

// Makes pictures first..last (clamped to the show) play `frames` each: their
// keys are retimed in proportion and the later pictures follow. Dissolves
// longer than a picture are shortened to fit. False for fewer than 2
// frames, or when the show would not fit its timeline.
bool SetPictureDurations(Show& show, int first, int last, int frames);

// Gives the show the timing of new shows made to music: picture `i` starts
// at starts[i], dissolves in over dissolves[i] frames and has its last key
// at lastKeys[i]; its keys are retimed in proportion. Entries past the
// show's pictures are ignored. False when the vectors are shorter than the
// show or the timing does not fit its timeline.
bool ApplyTiming(Show& show, const std::vector<int>& starts, const std::vector<int>& dissolves,
                 const std::vector<int>& lastKeys);

}  // namespace tavisk
