#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tavisk {

struct EncoderInfo;

// "Make Movie File" (batch false) and "Batch Render Movies" (batch true):
// the make-movie run with its dialogs shown in the Stage window, the
// progress box, and Esc to cancel. True when the movies were made.
bool MakeMovieFromMenu(bool batch);

// "Make Flash SWF Movie": the Flash options, the save dialog and the export.
// True when the file was made.
bool MakeFlashMovie();

// The progress box of a render: light grey with a raised frame, a green bar
// that turns red from `fraction` on, the caption, the percentage and, with a
// start tick other than 0, the time to go. The render box is
// kRenderProgressBox of the make-movie run, in the Stage window.
void DrawRenderProgress(PlatformWindow& window, const PlatformRect& box, double fraction,
                        const char* caption, uint32_t startTick);

// The encoder choice: one radio per encoder offered, the preset (when
// offered, else the first) chosen at the start. False when cancelled.
bool ChooseEncoderDialog(PlatformWindow& window, const std::vector<EncoderInfo>& offered,
                         const std::string& preset, std::string& codecType);
inline constexpr char kEncoderDialogTitle[] = "Video Compression";

}  // namespace tavisk
