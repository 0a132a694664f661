#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/movie/ffmpeg_movie.h"
#include "core/movie/movie_writer.h"

struct AVFormatContext;

namespace tavisk {

// The sound stream of a movie being written through libavformat: the plan's
// track under its run of frames, silence before and after it, faded out over
// the last half second of the run, at 48 kHz stereo in the container's sound
// codec (PCM in AVI, AAC in QuickTime and MP4, Opus in Matroska and WebM).
// The caller writes the pictures and calls WriteUntil as they go, so that the
// two streams interleave closely.
class MovieSoundStream {
 public:
  MovieSoundStream();
  ~MovieSoundStream();
  MovieSoundStream(const MovieSoundStream&) = delete;
  MovieSoundStream& operator=(const MovieSoundStream&) = delete;

  // Adds the sound stream to `format`, before its header is written. One
  // picture lasts frameUnits / timeScale seconds. A track that starts past
  // its end gives silence; an unreadable one fails with `error` saying why.
  [[nodiscard]] bool Open(AVFormatContext* format, MovieContainer container,
                          const MovieSoundPlan& plan, int64_t frameUnits, int64_t timeScale,
                          std::string& error);
  // Writes the sound that plays under the first `frames` pictures, in whole
  // encoder frames.
  [[nodiscard]] bool WriteUntil(int64_t frames, std::string& error);
  // Writes the rest up to the end of `frames` pictures and drains the encoder.
  [[nodiscard]] bool Finish(int64_t frames, std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavisk
