#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tavisk {

struct EncoderInfo;

// The Make Movie Options dialog: item descriptors in the order of
// MovieOptionTexts, and its title.
inline constexpr int kMovieOptionCount = 10;
inline constexpr const char* kMovieOptionItems[kMovieOptionCount] = {
    "Width",     "Height",    "Start Timecode",   "End Timecode",   "Head/Tail Holds",
    "FrameRate", "@SQuality", "@CRender Fields?", "@CReverse too?", "@CSound track?"};
inline constexpr char kMovieOptionsTitle[] = "Make Movie Options";

// The progress box of a render in the Stage window (right and bottom edges
// excluded).
inline constexpr PlatformRect kRenderProgressBox{24, 24, 264, 80};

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
// kRenderProgressBox.
void DrawRenderProgress(PlatformWindow& window, const PlatformRect& box, double fraction,
                        const char* caption, uint32_t startTick);

// The encoder choice: one radio per encoder offered, the preset (when
// offered, else the first) chosen at the start. False when cancelled.
bool ChooseEncoderDialog(PlatformWindow& window, const std::vector<EncoderInfo>& offered,
                         const std::string& preset, std::string& codecType);
inline constexpr char kEncoderDialogTitle[] = "Video Compression";

}  // namespace tavisk
