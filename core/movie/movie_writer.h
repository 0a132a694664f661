#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_job.h"
#include "core/movie/movie_kinds.h"
#include "core/show/show.h"

namespace tavisk {

// The kind the writer uses for an output path: "null:" is the null output;
// a path ending in ".mp4", ".m4v", ".mkv" or ".webm" (any case) is MP4, MKV
// or WebM; otherwise substring tests anywhere in the path, in the order
// ".mov", ".dps", ".rtv", else AVI. (The make-movie run stores its
// "MovieType" with another order; see MovieTypeOfPath.)
MovieKind WriterKindOfPath(const std::string& path);

// The container of an FFmpeg kind of movie; false for DPS, RTV and null.
bool ContainerOfKind(MovieKind kind, MovieContainer& container);
// ".avi", ".mov", ".mp4", ".mkv", ".webm".
const char* ContainerExtension(MovieContainer container);

// One compressor this build can write, identified by the four-character code
// kept in the "CodecType" setting ("DIB ", "MJPG", "FFV1", "H264" for AVI;
// "raw ", "rle ", "jpeg", "avc1", "apcn" for QuickTime; "avc1", "hvc1",
// "av01" for MP4; ...) and by a plain name ("h264", "hevc", "av1", "vp9",
// "prores", "ffv1", "mjpeg", "raw", "rle").
struct EncoderInfo {
  std::string codecType;    // always 4 characters
  std::string description;  // for a choice dialog, e.g. "Motion JPEG"
  bool usesQuality = true;  // false for the lossless ones
  std::string name;         // the plain name
};

// The four-character code of `codec` (a code, a code shorter than four
// characters, or a plain name, any case) among what `container` offers;
// false when it offers no such compressor.
bool FindOfferedCodec(MovieContainer container, const std::string& codec, std::string& codecType);

// The compressor a movie of `container` opened without a chooser and
// without a codec in its job gets: `preset` (a four-character code, such as
// the GUI's "CodecType") when the container offers it (or its
// counterpart), else the container's default; "" when nothing is offered.
std::string CodecWithoutChooser(MovieContainer container, const std::string& preset);

// The compressors of `container` that this FFmpeg build offers, in the order
// a choice dialog lists them. The first is the container's default.
std::vector<EncoderInfo> AvailableEncoders(MovieContainer container);

// What a compressor choice is asked with.
struct CompressorRequest {
  MovieContainer container = MovieContainer::kAvi;
  std::vector<EncoderInfo> offered;  // AvailableEncoders(container)
  std::string preset;                // the writer's preset; may be empty or not offered
  float frameRate = 29.97f;
  int quality = 100;
};

// Chooses the compressor of a new movie: the GUI shows a dialog listing the
// offered encoders, the command line answers from its option. Without a
// chooser the writer takes the preset when it is offered, else the first
// offered encoder.
class CompressorChooser {
 public:
  virtual ~CompressorChooser() = default;
  // Sets `codecType` to one of request.offered and returns true, or returns
  // false when the user cancels.
  virtual bool ChooseCompressor(const CompressorRequest& request, std::string& codecType) = 0;
};

// A rendered frame already converted to what an encoder reads; made by
// MovieOutput::ConvertMovieFrame, read only by the output that made it.
class ConvertedFrame {
 public:
  virtual ~ConvertedFrame() = default;
};

// Where the render loop sends its frames. MovieWriter is the real one; tests
// record the calls.
class MovieOutput {
 public:
  virtual ~MovieOutput() = default;
  // Opens a movie of `job` (its rate, quality, codec and sound) at the path
  // of `spec`, sized like `frame` (the buffer every frame will come from),
  // `frameCount` frames expected. `reuseSettings` keeps the compressor chosen
  // by an earlier open of this writer instead of asking again. After a false
  // result the caller still calls CloseMovie.
  [[nodiscard]] virtual bool OpenMovie(const MovieJob& job, bool reuseSettings,
                                       const FileSpec& spec, const CDib& frame, int frameCount) = 0;
  // Appends the buffer's current content. `index` -1 means the next frame of
  // the writer's own counter (what the render loop passes).
  [[nodiscard]] virtual bool WriteMovieFrame(int index, const CDib& frame) = 0;
  // Converts `frame` for WriteConvertedFrame into `converted` (made, or
  // reused when it came from this output before), so that the conversion
  // can run on another thread than the encoder while a movie is open. False
  // when this output converts nothing ahead, or ran out of memory: the
  // caller then hands the frame to WriteMovieFrame.
  virtual bool ConvertMovieFrame(const CDib& /*frame*/,
                                 std::unique_ptr<ConvertedFrame>& /*converted*/) {
    return false;
  }
  // Appends a frame converted by this output since the movie was opened;
  // `index` as for WriteMovieFrame.
  [[nodiscard]] virtual bool WriteConvertedFrame(int /*index*/, ConvertedFrame& /*converted*/) {
    return false;
  }
  // Finishes the file and releases everything; also after a failed open.
  // False when the file could not be finished.
  virtual bool CloseMovie() = 0;
  // Asks for the QuickTime compressor before a ".mov" movie is opened; the
  // choice is the next open's. False when cancelled.
  [[nodiscard]] virtual bool QuickTimeSettings(float /*frameRate*/, int /*quality*/) {
    return true;
  }
};

class FfmpegMovie;
class DpsWriter;
class RtvWriter;

// The movie writer: AVI and QuickTime through FFmpeg, DPS and RTV through the
// outside component libraries. One movie is open at a time. The frame counter
// numbers AVI, DPS and RTV frames from 0 and advances on every write, failed
// ones too.
class MovieWriter : public MovieOutput {
 public:
  MovieWriter();
  ~MovieWriter() override;
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Not owned; null means "no dialog" (see CompressorChooser).
  void SetCompressorChooser(CompressorChooser* chooser) { chooser_ = chooser; }
  // The compressor a choice starts at (the GUI keeps it in "CodecType");
  // each choice made becomes the preset of the next. The writer itself
  // reads and writes no setting.
  void SetCodecPreset(const std::string& codecType) { codecPreset_ = codecType; }

  bool QuickTimeSettings(float frameRate, int quality) override;
  // The job's kind picks the writer. A job's codec is used as given (it must be one the container
  // offers); an empty one is chosen as CompressorChooser says.
  bool OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec, const CDib& frame,
                 int frameCount) override;
  bool WriteMovieFrame(int index, const CDib& frame) override;
  bool ConvertMovieFrame(const CDib& frame, std::unique_ptr<ConvertedFrame>& converted) override;
  bool WriteConvertedFrame(int index, ConvertedFrame& converted) override;
  bool CloseMovie() override;

  MovieKind Kind() const { return kind_; }
  int FrameCounter() const { return frameCounter_; }
  // A readable reason for the last failure of this writer ("" when none):
  // FFmpeg's own error text, or what was refused.
  const std::string& LastError() const { return lastError_; }

 private:
  bool OpenFfmpeg(const MovieJob& job, bool reuseSettings, MovieContainer container,
                  const std::string& path, const CDib& frame);

  CompressorChooser* chooser_ = nullptr;
  MovieKind kind_ = MovieKind::kAvi;
  int frameCounter_ = 0;
  std::string codecPreset_;
  std::string quickTimeCodec_;  // chosen by QuickTimeSettings for the next open
  std::string aviCodec_;        // the AVI compressor chosen for this batch
  std::string lastError_;
  std::unique_ptr<FfmpegMovie> ffmpeg_;
  std::unique_ptr<DpsWriter> dps_;
  std::unique_ptr<RtvWriter> rtv_;
};

}  // namespace tavisk
