// Cost of one movie frame at 720 x 480 for each compressor: the frame
// conversion the writer does plus FFmpeg's encoding and muxing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/image/dib.h"
#include "core/movie/ffmpeg_movie.h"

namespace {

// Opens one movie before the timed loop and closes it after, so the reported time covers only
// Write, one frame per iteration. The framework may call this several times with different
// iteration counts, and each call starts a new file at frame 0.
void WriteFrames(benchmark::State& state, tavisk::MovieContainer container, const char* codec) {
  tavisk::CDib frame;
  if (!frame.Create(720, 480, 32)) {
    state.SkipWithError("no memory");
    return;
  }
  // The casts wrap at 256, so x = 300 stores 44. Every Write gets this same picture, so a codec
  // that predicts between frames is measured on a still image.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 720; ++x) {
      uint8_t* p = frame.Row(y) + x * 4;
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x + y);
      p[3] = 255;
    }
  // Captures of one container share this path and so rely on running one after another.
  const std::string path = (std::filesystem::temp_directory_path() /
                            (std::string("tavisk_bench_movie") +
                             (container == tavisk::MovieContainer::kAvi ? ".avi" : ".mov")))
                               .string();
  tavisk::FfmpegMovie movie;
  std::string error;
  if (!movie.Open(container, path, codec, frame, 29.97f, 75, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int64_t index = 0;
  for (auto _ : state) {
    // SkipWithError does not leave the loop by itself, hence the break; the file is still closed
    // and removed below.
    if (!movie.Write(index++, frame, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  movie.Close(error);
  std::remove(path.c_str());
  // One item per iteration makes items per second read as frames per second.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Each codec string is four characters long, padded with a space where needed.
BENCHMARK_CAPTURE(WriteFrames, avi_dib, tavisk::MovieContainer::kAvi, "DIB ");
BENCHMARK_CAPTURE(WriteFrames, avi_mjpg, tavisk::MovieContainer::kAvi, "MJPG");
BENCHMARK_CAPTURE(WriteFrames, avi_ffv1, tavisk::MovieContainer::kAvi, "FFV1");
BENCHMARK_CAPTURE(WriteFrames, avi_h264, tavisk::MovieContainer::kAvi, "H264");
BENCHMARK_CAPTURE(WriteFrames, mov_raw, tavisk::MovieContainer::kQuickTime, "raw ");
BENCHMARK_CAPTURE(WriteFrames, mov_rle, tavisk::MovieContainer::kQuickTime, "rle ");
BENCHMARK_CAPTURE(WriteFrames, mov_jpeg, tavisk::MovieContainer::kQuickTime, "jpeg");
BENCHMARK_CAPTURE(WriteFrames, mov_avc1, tavisk::MovieContainer::kQuickTime, "avc1");
BENCHMARK_CAPTURE(WriteFrames, mov_apcn, tavisk::MovieContainer::kQuickTime, "apcn");

BENCHMARK_MAIN();
