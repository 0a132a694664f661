#pragma once

namespace tavisk {

// "Prep Pictures": video-safe colours, pre-blur, border size and colour,
// contrast, brightness and alpha, with Apply; Cancel puts back the values
// from before the dialog opened. Every picture is prepared again. A change
// is one undo step.
void PrepPictures();

// "Set Viewer Aspect ratio": square, 4:3, 16:9, the current picture's shape
// or a typed ratio; the Viewer takes the new shape.
void SetViewerAspectRatio();

}  // namespace tavisk
