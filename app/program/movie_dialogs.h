#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/program/make_movie_flow.h"
#include "platform/platform.h"

namespace tavisk {

struct EncoderInfo;

// The Make Movie Options dialog: the rows of MovieOptionTexts (width to
// filter), then the size presets as radios (MovieSizePresets, then the
// size typed), how another shape is filled, and whether MP4, Matroska and
// WebM movies ask for their compressor. The preset labels give each size
// for a show of `aspect` ("1920 x 1080 (1080p)").
inline constexpr int kMovieOptionTextRows = 11;
std::vector<std::string> MovieOptionItems(float aspect);
// Rows of the dialog past the text rows.
inline constexpr int kMovieSizeRow = kMovieOptionTextRows;  // first preset radio
int MovieCustomSizeRow();                                   // "Width x Height above"
int MovieFitRow();
int MovieAskCodecRow();
inline constexpr char kMovieOptionsTitle[] = "Make Movie Options";
inline constexpr char kMovieFitError[] =
    "Other Shape is crop, pad or stretch: how a size of another shape than the show's is "
    "filled.";

// The progress box of a render in the Stage window (right and bottom edges
// excluded).
inline constexpr PlatformRect kRenderProgressBox{24, 24, 264, 80};

// "Make Movie File" (batch false) and "Batch Render Movies" (batch true):
// the make-movie run with its dialogs shown in the Stage window, the
// progress box, and Esc to cancel. True when the movies were made.
bool MakeMovieFromMenu(bool batch);

// "Make Still Image": the frame at the current position as the movie shows
// it, at the movie's size (the Make Movie options' size and fit for this
// show), written as PNG, JPEG, BMP or Targa by the name's ending; any other
// name is written as Targa. Told in a message box.
void MakeStillImage();
inline constexpr char kStillFilter[] =
    "PNG Image (*.png)|*.png|JPEG Image (*.jpg;*.jpeg)|*.jpg;*.jpeg|Targa Image (*.tga)|*.tga|"
    "BMP Image (*.bmp)|*.bmp|";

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
