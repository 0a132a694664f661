// Frame rendering speed: ComposeFrame through the rotating resampler and
// through the area-averaging one, at two output sizes from two picture
// sizes, on one thread and split over two (MultiProcess), next to the plain
// scalar resamplers the fast ones must match byte for byte.
//
//   tavisk_bench_render [--benchmark_filter=...]
//
// Counters: fps (frames per second) and Mpix/s (output megapixels per
// second). Two-thread runs are timed by the wall clock. With
// --benchmark_repetitions=N each also reports a "min" row: the fastest
// repetition's time (its rate counters then show their lowest values, so read
// frames per second as 1000 / time).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/render/render.h"
#include "core/render/render_reference.h"
#include "core/show/show.h"

namespace tavisk {
namespace {

struct PictureSize {
  int width, height;
};
const PictureSize kPictures[] = {{3000, 2000}, {6000, 4000}};
const PictureSize kOutputs[] = {{720, 486}, {1920, 1080}};

// A picture of random bytes, made once per size.
const CDib& Picture(int index) {
  static std::unique_ptr<CDib> pictures[2];
  if (!pictures[index]) {
    auto dib = std::make_unique<CDib>();
    const PictureSize size = kPictures[index];
    if (!dib->Create(size.width, size.height, 24)) std::abort();
    std::mt19937 random(uint32_t(index + 1));
    uint32_t* words = reinterpret_cast<uint32_t*>(dib->Bits());
    for (size_t i = 0; i < dib->ImageBytes() / 4; ++i) words[i] = random();
    pictures[index] = std::move(dib);
  }
  return *pictures[index];
}

// One picture, one key: the camera holds 80 % of the picture width, turned a
// little on the rotating path.
void SetUpShow(Show& show, PictureCache& pictures, int picture, const PictureSize& output,
               bool rotating, bool multiProcess, float rotation) {
  const CDib& source = Picture(picture);
  show.pictureCount = 1;
  show.keyCounts[0] = 1;
  show.aspect = float(output.height) / float(output.width);
  CameraKey& key = show.keys[0][0];
  key = CameraKey{};
  key.x = float(source.Width()) * 0.5f;
  key.y = float(source.Height()) * 0.5f;
  key.width = float(source.Width()) * 0.8f;
  key.rotation = rotating ? rotation : 0.0f;
  show.multiProcess = multiProcess;
  show.multiProcOffset = 0;
  CDib& held = pictures.Hold(show, 0);
  if (!source.CopyTo(held)) std::abort();
  held.SetRotationFlag(rotating);
}

void SetCounters(benchmark::State& state, const PictureSize& output) {
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["Mpix/s"] = benchmark::Counter(
      double(state.iterations()) * output.width * output.height / 1e6, benchmark::Counter::kIsRate);
}

// vectors: 0 the portable loops only, 1 up to 256-bit vectors (as on a
// processor without AVX-512), 2 all the processor has.
void ComposeBench(benchmark::State& state, int picture, int output, bool rotating,
                  bool multiProcess, int vectors, float rotation) {
  auto show = std::make_unique<Show>();
  PictureCache pictures;
  const PictureSize out = kOutputs[output];
  SetUpShow(*show, pictures, picture, out, rotating, multiProcess, rotation);
  CDib target;
  if (!target.Create(out.width, out.height, 32)) std::abort();
  const bool previous = SetResamplerSimd(vectors > 0);
  const bool previousWide = SetResamplerWide(vectors > 1);
  for (auto _ : state) {
    if (!ComposeFrame(*show, ShowRenderFormat(*show), pictures, {0, out.width, out.height},
                      target)) {
      state.SkipWithError("ComposeFrame failed");
      break;
    }
    benchmark::DoNotOptimize(target.Bits());
    benchmark::ClobberMemory();
  }
  SetResamplerSimd(previous);
  SetResamplerWide(previousWide);
  SetCounters(state, out);
}

// The plain scalar resampler over the same camera, one thread.
void ReferenceBench(benchmark::State& state, int picture, int output, bool rotating,
                    float rotation) {
  auto show = std::make_unique<Show>();
  PictureCache pictures;
  const PictureSize out = kOutputs[output];
  SetUpShow(*show, pictures, picture, out, rotating, false, rotation);
  CDib target;
  if (!target.Create(out.width, out.height, 32)) std::abort();
  const RenderRegion region =
      RegionForCamera(show->keys[0][0], show->aspect, pictures.Current().Height());
  for (auto _ : state) {
    if (rotating) {
      RenderRotatedReference(pictures.Current(), &target, region, RenderPass{});
    } else {
      RenderStraightReference(pictures.Current(), &target, region, RenderPass{});
    }
    benchmark::DoNotOptimize(target.Bits());
    benchmark::ClobberMemory();
  }
  SetCounters(state, out);
}

// The ratios the fast path is judged by, measured in one run: every
// iteration renders the frame with the plain scalar resampler, with the
// fast path on one thread and with MultiProcess, a few frames of each one
// right after the other, so that a slow spell of a shared machine touches
// all three alike. Only the last frame of each kind is timed: the processor
// takes a few milliseconds to get up to speed with 512-bit vectors after
// scalar code, and a helper thread that has slept longer to wake, which the
// frames of a movie, coming one after the other, do not pay. The fastest
// timed frame of each kind is kept. Counters: those times in milliseconds,
// the fast path's speed-up over the plain one and MultiProcess's over one
// thread.
void SpeedupBench(benchmark::State& state, int picture, int output, bool rotating) {
  // One show, so that all three read the same copy of the picture.
  auto show = std::make_unique<Show>();
  PictureCache pictures;
  const PictureSize out = kOutputs[output];
  SetUpShow(*show, pictures, picture, out, rotating, false, 3.0f);
  CDib target;
  if (!target.Create(out.width, out.height, 32)) std::abort();
  const RenderRegion region =
      RegionForCamera(show->keys[0][0], show->aspect, pictures.Current().Height());
  using Clock = std::chrono::steady_clock;
  // Renders `frames` frames and returns the time of the last.
  const auto time = [](int frames, auto&& render) {
    double last = 0;
    for (int frame = 0; frame < frames; ++frame) {
      const Clock::time_point start = Clock::now();
      render();
      benchmark::ClobberMemory();
      last = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return last;
  };
  const auto compose = [&] {
    (void)ComposeFrame(*show, ShowRenderFormat(*show), pictures, {0, out.width, out.height},
                       target);
  };
  double best[3] = {1e300, 1e300, 1e300};
  for (auto _ : state) {
    best[0] = std::min(best[0], time(2, [&] {
                         if (rotating) {
                           RenderRotatedReference(pictures.Current(), &target, region, {});
                         } else {
                           RenderStraightReference(pictures.Current(), &target, region, {});
                         }
                       }));
    show->multiProcess = false;
    best[1] = std::min(best[1], time(4, compose));
    show->multiProcess = true;
    best[2] = std::min(best[2], time(4, compose));
  }
  state.counters["reference_ms"] = best[0];
  state.counters["fast_ms"] = best[1];
  state.counters["multiprocess_ms"] = best[2];
  state.counters["fast_x"] = best[0] / best[1];
  state.counters["multiprocess_x"] = best[1] / best[2];
  state.counters["multiprocess_fps"] = 1000 / best[2];
}

// A whole move, as a movie render does it: 300 frames at 1920 x 1080 over
// the 6000 x 4000 picture, the camera panning, zooming in from 80 % to 45 %
// of the picture's width and turning by 8 degrees, the frames discarded.
// Counter: frames per second over the whole move.
void MoveBench(benchmark::State& state, bool multiProcess) {
  constexpr int kFrames = 300;
  auto show = std::make_unique<Show>();
  PictureCache pictures;
  const PictureSize out = kOutputs[1];
  SetUpShow(*show, pictures, 1, out, true, multiProcess, 0.0f);
  const CameraKey first = show->keys[0][0];
  CameraKey last = first;
  last.x = first.x * 1.2f;
  last.y = first.y * 0.9f;
  last.width = first.width * (45.0f / 80.0f);
  last.rotation = 8.0f;
  last.time = kFrames - 1;
  show->keys[0][1] = last;
  show->keyCounts[0] = 2;
  CDib target;
  if (!target.Create(out.width, out.height, 32)) std::abort();
  for (auto _ : state) {
    for (int frame = 0; frame < kFrames; ++frame) {
      if (!ComposeFrame(*show, ShowRenderFormat(*show), pictures, {frame, out.width, out.height},
                        target)) {
        state.SkipWithError("ComposeFrame failed");
        return;
      }
      benchmark::ClobberMemory();
    }
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

// The fastest repetition, the figure least disturbed by other work on a
// shared machine (run with --benchmark_repetitions=N).
double Fastest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void RegisterAll() {
  for (int picture = 0; picture < 2; ++picture) {
    for (int output = 0; output < 2; ++output) {
      for (bool rotating : {true, false}) {
        const std::string name = std::string(rotating ? "Rotated" : "Straight") + "/" +
                                 std::to_string(kOutputs[output].width) + "x" +
                                 std::to_string(kOutputs[output].height) + "_from_" +
                                 std::to_string(kPictures[picture].width) + "x" +
                                 std::to_string(kPictures[picture].height);
        benchmark::RegisterBenchmark((name + "/reference").c_str(), ReferenceBench, picture, output,
                                     rotating, 3.0f)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark((name + "/fast_no_simd").c_str(), ComposeBench, picture,
                                     output, rotating, false, 0, 3.0f)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest);
        if (rotating) {
          benchmark::RegisterBenchmark((name + "/fast_256").c_str(), ComposeBench, picture, output,
                                       rotating, false, 1, 3.0f)
              ->Unit(benchmark::kMillisecond)
              ->ComputeStatistics("min", Fastest);
        }
        benchmark::RegisterBenchmark((name + "/fast").c_str(), ComposeBench, picture, output,
                                     rotating, false, 2, 3.0f)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark((name + "/fast_multiprocess").c_str(), ComposeBench, picture,
                                     output, rotating, true, 2, 3.0f)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", Fastest)
            ->UseRealTime();
      }
    }
  }
  for (bool rotating : {true, false}) {
    const std::string name =
        std::string("Speedup/") + (rotating ? "Rotated" : "Straight") + "/1920x1080_from_6000x4000";
    benchmark::RegisterBenchmark(name.c_str(), SpeedupBench, 1, 1, rotating)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(rotating ? 30 : 10)
        ->UseRealTime();
  }
  for (bool multiProcess : {false, true}) {
    benchmark::RegisterBenchmark(multiProcess ? "Move300/1920x1080_from_6000x4000/multiprocess"
                                              : "Move300/1920x1080_from_6000x4000/one_thread",
                                 MoveBench, multiProcess)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
  }
  // A level camera through the rotating resampler, as the program renders
  // every picture once alwaysUseRotation is on.
  const std::string level = "RotatedLevel/1920x1080_from_6000x4000";
  benchmark::RegisterBenchmark((level + "/reference").c_str(), ReferenceBench, 1, 1, true, 0.0f)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Fastest);
  benchmark::RegisterBenchmark((level + "/fast").c_str(), ComposeBench, 1, 1, true, false, 2, 0.0f)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Fastest);
  benchmark::RegisterBenchmark((level + "/fast_multiprocess").c_str(), ComposeBench, 1, 1, true,
                               true, 2, 0.0f)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Fastest)
      ->UseRealTime();
}

}  // namespace
}  // namespace tavisk

int main(int argc, char** argv) {
  tavisk::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
