#pragma once

#include "exporter/flash_key.h"

namespace kerbloom {

// The camera path of the program, as the exporter evaluates it: one channel
// of `count` keys (ordered by time) at whole frame t, with `flags` bits 0..3
// the show's ease and bit 4 "No Curves". It differs from the program's own
// evaluation in two ways: the ease curves have no constant-speed middle part
// (a key's ease speed is ignored), and a key's even ease code does not
// switch the caller's No Curves bit off (an odd one switches it on).
double EvaluateChannelCopy(int count, const FlashKey* keys, int channel, int t, int flags);

}  // namespace kerbloom
