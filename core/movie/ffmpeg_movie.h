#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_writer.h"

namespace tavisk {

// What an FFmpeg movie is written with beyond the codec, rate and quality.
struct MovieEncoding {
  std::string preset;    // x264/x265/SVT-AV1 speed preset; empty: the default
  MovieSoundPlan sound;  // muxed into AVI (PCM), MOV and MP4 (AAC), MKV and WebM (Opus)
};

// Whether the encoder of `codecType` (one of the container's) can write
// frames of `width` x `height` with the speed `preset` ("" for the
// default): the 4:2:0 encoders need even sides, HEVC at least 16 x 16, AV1
// at least 64 x 64; H.264 and HEVC take x264's preset names, AV1 0..13, the
// others none. False with `error` saying what does not fit.
bool CheckEncoderFits(MovieContainer container, const std::string& codecType, int width, int height,
                      const std::string& preset, std::string& error);

// One movie written through FFmpeg: AVI, QuickTime, MP4, Matroska or WebM.
// The FFmpeg objects stay inside the .cpp file. The file is written under a
// temporary name of its own in the same folder (PartialFile) and renamed when
// Close finishes it; a
// failed write or close removes it, so nothing broken is left under the
// movie's name.
//
// Rates: 29.97, 59.94 and 23.976 (and 23.97) are the exact 30000/1001,
// 60000/1001 and 24000/1001 in every container. Other rates: AVI stream
// time base 100 / trunc(fps x 100 + 0.5); QuickTime and MP4 media time
// scale trunc(fps x 100) from the single-precision rate, every frame 100
// units. AVI frames go out as the buffer stores them (bottom-up B,G,R,x
// rows), converted as the chosen encoder needs; QuickTime frames are first
// turned into top-down rows of A,R,G,B (alpha 0 from a 24-bit buffer).
// Delivery codecs (H.264, HEVC, AV1, VP9) get yuv420p, limited range, with
// BT.709 tags and matrix from 720 lines up and BT.601 below.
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
                          int quality, std::string& error,
                          const MovieEncoding& encoding = MovieEncoding());
  // Encodes the frame at position `index` (0, 1, 2 ... in order). The frame
  // must have the size and depth it had at Open.
  [[nodiscard]] bool Write(int64_t index, const CDib& frame, std::string& error);
  // Converts a frame as Write would, into `converted` (made, or reused when
  // it came from this movie), without touching the encoder, so it may run
  // on another thread than Write. False when this movie's frames are not
  // converted ahead (only 32-bit frames for 4:2:0 encoders are) or memory
  // ran out.
  bool Convert(const CDib& frame, std::unique_ptr<ConvertedFrame>& converted) const;
  // Encodes a frame made by Convert at position `index`.
  [[nodiscard]] bool WriteConverted(int64_t index, ConvertedFrame& converted, std::string& error);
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
  const char* name;  // plain name
};
const std::vector<CodecChoice>& CodecChoices();

// Quality 0..100 onto each encoder's own control.
int QualityToQscale(int quality);       // 2 (best) .. 31, JPEG-style encoders
int QualityToCrf(int quality);          // 12 (best) .. 51, x264
int QualityToProresQuant(int quality);  // 2 (best) .. 32
int QualityToAv1Crf(int quality);       // 16 (best) .. 63, SVT-AV1 and VP9

// The exact rational of the NTSC-family rates (30000/1001 for 29.97, 60000/1001
// for 59.94, 24000/1001 for 23.976 and 23.97); {0, 1} for any other rate.
void ExactFrameRate(float rate, int& num, int& den);

}  // namespace tavisk
