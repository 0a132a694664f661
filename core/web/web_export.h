#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/pictures/picture_cache.h"
#include "core/show/show.h"

namespace tavisk {

// The show as a web page: a folder that a browser plays on its own (the
// player, the pictures as WebP, the camera of every frame and the sound
// track), with the same moves as the movie.

// One picture seen through one camera in one frame of the page.
struct WebLayer {
  int slot = -1;  // -1: no picture
  float x = 0, y = 0, width = 0;
  float rotation = 0, tiltV = 0, tiltH = 0;
};

// A frame of the page: `main`, and during a dissolve `incoming` faded in
// over it with the weight `mainWeight` of the main picture (1 shows main
// alone).
struct WebFrame {
  WebLayer main;
  WebLayer incoming;
  double mainWeight = 1;
};

// Every frame the movie renders from the start of the show to its end, the
// cameras evaluated as the renderer evaluates them (the outgoing picture
// keeping on through a dissolve), at least one frame.
std::vector<WebFrame> WebTimeline(const Show& show);

// The output size of the page's largest frame: the show's aspect fitted
// into maxWidth x maxHeight.
void WebFrameSize(const Show& show, int maxWidth, int maxHeight, int& width, int& height);

// How many of its own pixels each picture needs: the largest scale (output
// pixels per picture pixel) at which any frame shows it, 1 at most. 0 for
// pictures no frame shows.
std::vector<double> WebPictureScales(const std::vector<WebFrame>& frames, float aspect,
                                     int frameWidth, int frameHeight);

// The same over only the first `firstFrames` frames that show each picture:
// what the page needs to start showing it.
std::vector<double> WebFirstViewScales(const std::vector<WebFrame>& frames, float aspect,
                                       int frameWidth, int frameHeight, int firstFrames);

struct WebPageOptions {
  int maxWidth = 1920;
  int maxHeight = 1080;
  int quality = 90;    // WebP quality 0..100
  bool force = false;  // replace an existing folder
  std::string sound;   // a sound file in place of the show's own track
};

// Told before each picture and before the sound (done of total steps);
// returning false cancels the export.
using WebProgress = std::function<bool(int done, int total)>;

struct WebPageResult {
  bool made = false;
  bool cancelled = false;
  std::string error;  // why it was not made
  int64_t bytes = 0;  // of the whole folder
  int frames = 0;
  int pictures = 0;
  bool sound = false;
};

// Writes the page into `folder`: under a temporary name beside it, renamed
// at the end, so a failure or a cancel leaves nothing behind. An existing
// `folder` is an error unless options.force is set, and is then replaced
// only once the new page is complete.
WebPageResult ExportWebPage(const Show& show, PictureCache& cache, const std::string& folder,
                            const WebPageOptions& options, const WebProgress& progress = {});

// The message closing the editor's command or the command line's run.
std::string WebResultMessage(const WebPageResult& result, const std::string& folder);

}  // namespace tavisk
