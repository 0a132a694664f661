#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/pictures/picture_cache.h"
#include "core/show/show.h"

namespace tavisk {

// The program's side of the Flash export: hands the show picture by picture
// to the exporter library (libkerbloom.so, loaded for each export and
// released afterwards), which composes and writes the SWF file.

inline constexpr const char* kFlashLibraryName = "libkerbloom.so";

// ExportFlash results.
inline constexpr int kFlashDone = 0;
// The movie was made, but the show's sound track gave no samples.
inline constexpr int kFlashDoneWithoutSound = 1;
inline constexpr int kFlashLibraryMissing = -1;
inline constexpr int kFlashEntryMissing = -2;
// The exporter could not write the file (full disk, missing folder, no
// permission); nothing was left under the name or beside it.
inline constexpr int kFlashWriteFailed = -3;

// What one export needs beyond the show.
struct FlashOptions {
  uint32_t colour = 0;  // background, 0x00BBGGRR
  int quality = 75;     // JPEG quality 0..100
  int frameRate = 30;   // SWF frames per second
};

// The three texts of the options dialog: the background colour as one
// decimal number, the frame rate and the quality.
struct FlashOptionTexts {
  std::string colour;
  std::string frameRate;
  std::string quality;
};

// Reads "FlashRed", "FlashGreen", "FlashBlue" (green and blue reduced to
// their lowest byte, red taken whole), "FlashFPS" and "FlashQuality".
FlashOptionTexts ReadFlashOptionTexts();
// The values an export takes from the texts, without storing anything.
FlashOptions FlashOptionsFromTexts(const FlashOptionTexts& texts);
// After the dialog was confirmed: stores the colour split into its three
// bytes, the frame rate and the quality, and returns the export's values.
FlashOptions StoreFlashOptionTexts(const FlashOptionTexts& texts);
// The options as stored (for a run without the dialog).
inline FlashOptions ReadFlashOptions() {
  return FlashOptionsFromTexts(ReadFlashOptionTexts());
}

// Exports the show to `output`. Loads the library by `libraryName` beside
// the running program, then on the library path; a missing library shows
// "<name> is not installed!" and gives kFlashLibraryMissing, one without
// the entry gives kFlashEntryMissing. A sound track that is not 16-bit mono
// PCM is reported and left out. The pictures come through `cache`; the
// exporter is handed each picture's keys, with a second key at the
// picture's end for a picture that has one key. The show is not changed.
// `progress`, when given, is told how far the export is before each picture
// (done = pictures handed over so far) and before the file is written
// (done = total). When the file cannot be written the result is
// kFlashWriteFailed and `writeError`, when given, gets the errno of why.
using FlashProgress = std::function<void(int done, int total)>;
int ExportFlash(const Show& show, PictureCache& cache, const FileSpec& output, int quality,
                uint32_t colour, int frameRate, const std::string& libraryName = kFlashLibraryName,
                const FlashProgress& progress = {}, int* writeError = nullptr);
int ExportFlash(const Show& show, PictureCache& cache, const std::string& outPath,
                const FlashOptions& options, int* writeError = nullptr);

// The message closing the command: "Flash file successfully made" for a
// result of 0, "Flash file made without sound: no samples found" for
// kFlashDoneWithoutSound, "Error making movie!" for a failure.
const char* FlashResultMessage(int result);

// Paints the last pixel of every row and the whole first stored row (the
// picture's bottom row) in `colour`; 24- and 32-bit images only, as those
// are the depths the JPEG encoder takes.
void PaintFlashEdge(CDib& image, uint32_t colour);

}  // namespace tavisk
