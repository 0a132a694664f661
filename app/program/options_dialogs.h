#pragma once

namespace tavisk {

// "Prep Pictures": video-safe colours, pre-blur, border size and colour,
// contrast, brightness and alpha, with Apply; Cancel puts back the values
// from before the dialog opened. Every picture is prepared again.
void PrepPictures();
// Undo and Redo of the last Prep Pictures change as one step, while no key
// edit, undo or redo has come after it. False when there is none to take
// (the key undo ring's step is then the one to apply).
bool UndoPrepPictures();
bool RedoPrepPictures();

// "Set Viewer Aspect ratio": square, 4:3, 16:9, the current picture's shape
// or a typed ratio; the Viewer takes the new shape.
void SetViewerAspectRatio();

}  // namespace tavisk
