#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_job.h"
#include "core/movie/movie_writer.h"
#include "core/movie/render_loop.h"
#include "core/render/frame_request.h"
#include "core/show/show.h"

namespace tavisk {

// The movie options as texts, as they are edited and stored: at most 63
// characters each. A non-empty yes/no text means yes.
struct MovieOptionTexts {
  std::string width;      // "MovieWid", default the show's shape at 1080 lines
  std::string height;     // "MovieHgt", default likewise
  std::string start;      // "MovieStart", default "00:00:00"
  std::string end;        // not stored; default the show's end
  std::string hold;       // "MovieHold", default "00:00:00"
  std::string frameRate;  // "MovieFPS", default "29.97"
  std::string quality;    // "MovieQuality", default "100"
  std::string fields;     // "MovieFields", default "" (progressive)
  std::string reverse;    // "MovieReverse", default ""
  std::string sound;      // "MovieSound", default "1": the show's sound track goes in
  std::string filter;     // the show's filter: "1" High quality (or each kind's own), "" standard
  std::string size;       // "MovieSize": a MovieSizePreset key; default "1080p" ("custom"
                          // when an older settings file keeps "MovieWid" or "MovieHgt")
  std::string fit;        // "MovieFit", default "crop": how a size of another shape is filled
  std::string askCodec;   // "MovieAskCodec", default "": ask for MP4, Matroska and WebM too
};

// The frame sizes a movie is offered in. Those with `lines` take the
// show's shape with that many lines on the short side (1920 x 1080 at 16:9,
// 1440 x 1080 at 4:3); the others are fixed: square, vertical, and video's
// two standard-definition sizes, whose pixels are not square. "custom" is
// the width and height typed.
struct MovieSizePreset {
  const char* key;    // the "MovieSize" text
  const char* label;  // "720p", "square", "NTSC SD"
  int lines;          // 0: the fixed width x height
  int width, height;
};
const std::vector<MovieSizePreset>& MovieSizePresets();
inline constexpr char kCustomMovieSize[] = "custom";
// The size of a preset for a show of `aspect`; false for "custom" and any
// unknown key.
bool MovieSizeOfPreset(const std::string& key, float aspect, int& width, int& height);
// Whether a movie size shows the show's frame without stretching (aspect =
// frame height / width). Video's standard-definition sizes (720 or 704
// wide, 480, 486 or 576 high) have pixels that are not square and are
// taken as they are; any other size matches when its height is the width
// times the aspect, within 1 %.
bool MovieSizeFitsAspect(int width, int height, float aspect);
// The fit a "MovieFit" text names: "crop", "pad" or "stretch" (any case,
// blanks around ignored; empty is crop). False for any other text.
bool ParseMovieFit(const std::string& text, FrameFit& fit);
// The job's frame size and fit from the texts for a show of `aspect`: a
// preset's size (the width and height texts rewritten to it), else the
// typed size. A size of another shape takes the fit text's way; the
// standard-definition sizes are stretched, as their pixels are not square.
// False, with nothing changed, when the fit text names no fit.
bool ApplyMovieSize(MovieOptionTexts& texts, float aspect, MovieJob& job);
// The same, a fit text that names no fit (a hand-edited setting) dropped
// for the default crop.
void ApplyMovieSizeOrCrop(MovieOptionTexts& texts, float aspect, MovieJob& job);

// The texts from the settings with their defaults; the end is the show's end
// in the short timecode form and the filter the show's.
MovieOptionTexts ReadMovieOptionTexts(const Show& show);
// Derives the frame size, range, holds, rate, quality, fields and reverse
// of a job (output, codec, sound and batch left empty) and rewrites the start, end and hold texts
// in the short timecode form. `showEnd` is the base of a relative end text.
MovieJob DeriveMovieOptions(MovieOptionTexts& texts, int showEnd, int32_t timecodeRate);
// Stores the texts of every option but the end, each cut to 63 characters.
void StoreMovieOptionTexts(const MovieOptionTexts& texts);
// The filter of a movie of `kind` from the options' filter text: standard
// when it is "", High quality when it is "1" and the show has a filter of
// its own, else (kShowFilterByKind) the kind's own default
// (DefaultRenderFilter).
RenderFilter ChosenRenderFilter(int32_t showFilter, const MovieOptionTexts& texts, MovieKind kind);

// "MovieType" of an output path: a path ending in ".mp4" (or ".m4v") 4,
// ".mkv" 5, ".webm" 6; else ".dps" 2, else ".mov" 1, else ".rtv" 3, else 0
// (AVI), by substring search in that order.
int MovieTypeOfPath(const std::string& path);
// The extension of a "MovieType" (MovieKinds); ".mp4" for an unknown one.
const char* MovieExtensionOf(int movieType);
// Output of one show of a batch: folder + the show's display name + "B" +
// extension, so Trip.vrx with "D:\Out\Any.avi" gives "D:\Out\TripB.avi".
std::string BatchMoviePath(const std::string& outputFolder, const std::string& showPath,
                           const char* extension);

}  // namespace tavisk
