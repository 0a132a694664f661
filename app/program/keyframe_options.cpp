#include "app/program/keyframe_options.h"

#include "platform/platform.h"

namespace tavisk {

bool SetKeyFrameOptions(PlatformWindow&, int, int, CameraKey&, KeyOptionsForm) { return false; }

}  // namespace tavisk
