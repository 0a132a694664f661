#pragma once

#include "core/show/show.h"

namespace tavisk {

class PlatformWindow;

// "Set KeyFrame Options": edits a key's position, width and rotation and, in
// the Timeline form, its ease kind, ease speed and No Curves switch. The
// panel opens in `stageWindow` at (max(x - 250, 8), y). True for OK (the key
// is rewritten), false for Cancel (the key is unchanged).
enum class KeyOptionsForm { kStage, kTimeline };
bool SetKeyFrameOptions(PlatformWindow& stageWindow, int x, int y, CameraKey& key,
                        KeyOptionsForm form);

}  // namespace tavisk
