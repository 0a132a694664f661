#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/render/frame_request.h"
#include "core/show/show.h"

namespace tavisk {

// The kinds of movie file the program writes. kNull renders every frame
// and writes nothing (for timing and dry runs).
enum class MovieKind {
  kAvi = 0,
  kQuickTime = 1,
  kDps = 2,
  kRtv = 3,
  kMp4 = 4,
  kMkv = 5,
  kWebm = 6,
  kNull = 7
};

// The filter a movie of `kind` is made with when no one has picked one (no
// "RenderFilter" setting stored, no --filter): High quality for MP4,
// Matroska and WebM, whose encoders spend less on its smoother frames; the
// standard resamplers for AVI, QuickTime, DPS and RTV movies (and null
// output), whose frames stay as they always were.
RenderFilter DefaultRenderFilter(MovieKind kind);

// The sound track of a movie.
struct MovieSound {
  bool enabled = true;  // false: a silent movie
  std::string file;     // a sound file in place of the show's own; empty: the show's
  // Filled for each movie by RenderMovieJob from the show being rendered:
  std::string track;      // the file whose sound goes into the movie; empty: none
  int positionRate = 30;  // timeline frames per second of sound position (the Viewer's rule)
};

// The sound of one movie: a track that sounds under a run of movie frames,
// silence everywhere else.
struct MovieSoundPlan {
  std::string file;         // any sound FFmpeg decodes; empty: no sound stream
  double startSeconds = 0;  // where in the track the first sounding frame starts
  int64_t firstFrame = 0;   // movie frames [firstFrame, firstFrame + frameCount) sound
  int64_t frameCount = 0;

  bool operator==(const MovieSoundPlan&) const = default;
};

// Everything one movie render needs, filled by the GUI from its dialogs and
// by the command line from its arguments. The render reads nothing else:
// no option reaches the writer through the settings store.
struct MovieJob {
  std::string output;  // the movie's path (for a batch, names the folder and extension)
  MovieKind kind = MovieKind::kAvi;  // the writer; WriterKindOfPath(output) as a rule
  // The compressor: a four-character code of the container ("MJPG", "avc1").
  // Empty: the writer asks its chooser, or takes the stored or default one.
  std::string codec;
  std::string preset;    // the encoder's speed preset (x264, x265, SVT-AV1); empty: the default
  int width = 0;         // 0..4096
  int height = 0;        // 0..4096
  float frameRate = 0;   // frames per second written into the movie; 0 .. 60
  int start = 0;         // first timeline frame rendered
  int end = 0;           // timeline frame where rendering stops (not rendered)
  int hold = 0;          // still frames before and after each pass
  int fieldsMode = 0;    // 3 = both fields, 0 = whole frames
  bool reverse = false;  // the range again, backwards
  int quality = 0;       // 0..100
  MovieSound sound;      // the sound track (not muxed by every container)
  RenderFilter filter = RenderFilter::kStandard;  // the resampling filter (the show's)
  FrameFit fit = FrameFit::kStretch;              // a frame of another shape than the show's
  // A batch: the show files rendered one after another, each loaded and
  // written as the output folder + its name + "B" + the extension. Fewer
  // than two renders the open show to `output`.
  std::vector<std::string> batchShows;

  // The words of "tavisk-render movie" that render this job's frames of
  // `show` the same on any machine, whatever its settings file holds: every
  // option of the job (frames as timecodes that read back exactly, the
  // frame's size and fit, fields, filter, codec, sound) and, pinned with
  // --set, the render preferences the show was made with (draft, motion
  // blur, field order, placeholder pictures, and the shape and frame rate
  // of a show file that does not keep its own). The output, a batch and
  // --frames are the caller's.
  std::vector<std::string> Words(const Show& show) const;

  // Frames written into one movie: |end - start| + 2 hold, doubled with
  // reverse, at most INT32_MAX.
  int ExpectedFrames() const;
  // Where the sound track sounds: under the forward pass, from the head
  // hold's end for end - start frames, starting where the Viewer would start
  // playing at the start frame. Holds and the reverse pass are silent. No
  // file when the movie has no sound.
  MovieSoundPlan SoundPlan() const;
};

}  // namespace tavisk
