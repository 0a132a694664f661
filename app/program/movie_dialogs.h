#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tavisk {

struct EncoderInfo;

// The Make Movie Options dialog: item descriptors in the order of
// MovieOptionTexts, and its title.
inline constexpr int kMovieOptionCount = 11;
inline constexpr const char* kMovieOptionItems[kMovieOptionCount] = {"Width",
                                                                     "Height",
                                                                     "Start Timecode",
                                                                     "End Timecode",
                                                                     "Head/Tail Holds",
                                                                     "FrameRate",
                                                                     "@SQuality",
                                                                     "@CRender Fields?",
                                                                     "@CReverse too?",
                                                                     "@CSound track?",
                                                                     "@CHigh Quality Filter"};
inline constexpr char kMovieOptionsTitle[] = "Make Movie Options";

// Movie sizes and the show's shape (aspect = frame height / width). Video's
// standard-definition sizes (720 or 704 wide, 480, 486 or 576 high) have
// pixels that are not square and are taken as they are; any other size
// matches when its height is the width times the aspect, within 1 %.
bool MovieSizeFitsAspect(int width, int height, float aspect);
// The even width that gives `height` the show's shape: 960 for 720 at 4:3,
// 1280 for 720 at 16:9.
int WidthForAspect(int height, float aspect);
// The question asked when a movie size would stretch the show's frame:
// Yes takes `matchWidth` x height, No keeps the size typed.
std::string StretchQuestion(int width, int height, int matchWidth);
inline constexpr char kStretchCaption[] = "Movie Size";

// The progress box of a render in the Stage window (right and bottom edges
// excluded).
inline constexpr PlatformRect kRenderProgressBox{24, 24, 264, 80};

// "Make Movie File" (batch false) and "Batch Render Movies" (batch true):
// the make-movie run with its dialogs shown in the Stage window, the
// progress box, and Esc to cancel. True when the movies were made.
bool MakeMovieFromMenu(bool batch);

// Takes one pending input event: true when it is Esc, which cancels a long
// piece of work, or a quit, which is posted again so the main loop ends.
bool EscapeOrQuitPending();

// "Make Flash SWF Movie": the Flash options, the save dialog and the export
// with its progress box. True when the file was made.
inline constexpr char kFlashProgressCaption[] = "Making Flash file...";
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
