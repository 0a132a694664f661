#pragma once

#include <string>
#include <vector>

#include "core/movie/make_movie.h"
#include "core/movie/movie_writer.h"
#include "core/movie/render_loop.h"
#include "core/show/show.h"

namespace tavisk {

// The save dialog's question.
struct MovieFileRequest {
  std::string filter;                 // "MP4 Movies (*.mp4)|*.mp4|..." (MovieFileFilter)
  const char* defaultExtension = "";  // ".mp4"
  std::string proposedName;           // the show's name without extension
  std::string folder;                 // "InitialFolder"
};

// The dialogs of a make-movie run (the GUI's); they fill the MovieJob.
class MovieDialogs {
 public:
  virtual ~MovieDialogs() = default;
  // Batch: the show files (full paths); false when cancelled. Only the
  // consecutive non-empty entries count, at most 64.
  virtual bool ChooseShowFiles(std::vector<std::string>& paths) = 0;
  // The options dialog over the texts; false when cancelled.
  virtual bool EditMovieOptions(MovieOptionTexts& texts) = 0;
  // The save dialog (asks before overwriting); false when cancelled.
  virtual bool ChooseMovieFile(const MovieFileRequest& request, std::string& path) = 0;
  // Loads a show file of a batch into `show` (reset first, settings not
  // applied); false when it cannot be read or parsed.
  virtual bool LoadBatchShow(Show& show, const std::string& path) = 0;
};

// The make-movie run of the GUI: the dialogs fill a MovieJob from the
// settings, RenderMovieJob renders it, and the options are stored for the
// next run. Messages go through ShowMessage. Before a ".mov" movie the
// output's QuickTimeSettings asks for the compressor.
MakeMovieResult MakeMovie(Show& show, bool batch, MovieDialogs& dialogs, RenderMonitor& monitor,
                          FrameComposer& composer, MovieOutput& movie);

}  // namespace tavisk
