#pragma once

#include <string>
#include <vector>

#include "core/smart/beats.h"
#include "core/smart/moves.h"

namespace tavisk {

// When each picture of a new show plays.
struct ShowTiming {
  std::vector<int> starts;     // start frame of each picture
  std::vector<int> dissolves;  // its dissolve-in length in frames (0 for the first)
  std::vector<int> lastKeys;   // time of its last key, in frames from its start
  int onBeat = 0;              // picture changes whose dissolve's middle is on a beat
  int offBeat = 0;             // changes that found no beat within the limits
};

// Pictures of `each` frames one after the other, each dissolving in over
// `dissolve` frames and moving on through the next one's dissolve.
ShowTiming EvenTiming(int count, int each, int dissolve);

struct BeatTimingRequest {
  int count = 1;
  double fps = 29.97;
  double minSeconds = 2;  // picture durations kept within these
  double maxSeconds = 10;
  ShowStyle style = ShowStyle::kCalm;
  int dissolve = -1;  // frames; below 0: one beat (calm) or half a beat (lively)
};

// Pictures changing on the beats of `track`: each dissolve's middle falls
// on a beat, durations are whole numbers of beats near the track's length
// shared out over the pictures (within the limits; whole bars where they
// can be), and the last picture holds until the track ends. `note` tells
// what could not be met (durations the limits forced off the track's
// length, changes without a beat).
ShowTiming BeatTiming(const BeatTrack& track, const BeatTimingRequest& request, std::string& note);

}  // namespace tavisk
