#pragma once

namespace tavisk {

// One output frame asked of ComposeFrame.
//   fieldsMode: 0 whole frame at the first field time, 1 the same with the
//     half-row shift when flopTopField is on, 2 whole frame at the second
//     field time, 3 both interlaced fields;
//   keepOutgoing: during the first frames of a picture that dissolves in,
//     render the outgoing picture (the render loop cross-fades it with a
//     second request for the incoming one);
//   blurPartner: this is the earlier render that motion blur blends in, so
//     it gets no blur of its own.
struct FrameRequest {
  int frame = 0;
  int fieldsMode = 0;
  int width = 0;
  int height = 0;
  bool keepOutgoing = false;
  bool blurPartner = false;
};

}  // namespace tavisk
