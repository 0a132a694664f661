#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_writer.h"

namespace tavisk {

// One AVI or QuickTime movie written through FFmpeg. The FFmpeg objects stay
// inside the .cpp file.
//
// AVI: stream time base 100 / trunc(fps x 100 + 0.5); each frame is the
// frame buffer as stored (bottom-up B,G,R,x rows), converted as the chosen
// encoder needs. QuickTime: media time scale trunc(fps x 100) from the
// single-precision rate, every frame 100 units; each frame is first turned
// into top-down rows of A,R,G,B (alpha 0 from a 24-bit buffer).
class FfmpegMovie {
 public:
  FfmpegMovie();
  ~FfmpegMovie();
  FfmpegMovie(const FfmpegMovie&) = delete;
  FfmpegMovie& operator=(const FfmpegMovie&) = delete;

  // `codecType` must be one of AvailableEncoders(container). On failure
  // `error` says why and Close() still releases what was made.
  [[nodiscard]] bool Open(MovieContainer container, const std::string& path,
                          const std::string& codecType, const CDib& frame, float frameRate,
                          int quality, std::string& error);
  // Encodes the frame at position `index` (0, 1, 2 ... in order). The frame
  // must have the size and depth it had at Open.
  [[nodiscard]] bool Write(int64_t index, const CDib& frame, std::string& error);
  // Drains the encoder, writes the index and closes the file. False when the
  // file could not be finished; true when nothing was open or the header was
  // never written (a failed open leaves nothing to finish).
  bool Close(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The encoder table behind AvailableEncoders, whether or not this FFmpeg
// build has the encoder.
struct CodecChoice {
  MovieContainer container;
  const char* codecType;  // 4 characters
  const char* encoder;    // FFmpeg encoder name
  const char* description;
  bool usesQuality;
};
const std::vector<CodecChoice>& CodecChoices();

// Quality 0..100 onto each encoder's own control.
int QualityToQscale(int quality);       // 2 (best) .. 31, JPEG-style encoders
int QualityToCrf(int quality);          // 12 (best) .. 51, x264
int QualityToProresQuant(int quality);  // 2 (best) .. 32

}  // namespace tavisk
