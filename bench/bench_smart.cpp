// Looking at a picture for new shows: faces and the salient region of a
// 24-megapixel photo (target: at most 0.5 s), and loading the face models.
// A 40-picture show to a 3-minute track is timed end to end by
// tools/bench_new_show.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/image/dib.h"
#include "core/pictures/picture_file.h"
#include "core/smart/subjects.h"

namespace {

// 6000 x 4000, a soft gradient with fine noise and one bright disc.
void MakePhoto(tavisk::CDib& dib) {
  const int width = 6000, height = 4000;
  if (!dib.Create(width, height, 32)) return;
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = dib.Row(y);
    for (int x = 0; x < width; ++x, p += 4) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = int(noise >> 28);
      const double dx = x - 4200.0, dy = y - 2600.0;
      const bool disc = dx * dx + dy * dy < 500.0 * 500.0;
      p[0] = uint8_t(disc ? 30 : 90 + y / 80 + grain);
      p[1] = uint8_t(disc ? 40 : 110 + x / 120 + grain);
      p[2] = uint8_t(disc ? 240 : 100 + grain);
      p[3] = 255;
    }
  }
}

// Times finding the subjects of `photo`, the face models loaded once.
void TimeFinding(benchmark::State& state, const tavisk::CDib& photo) {
  tavisk::SubjectFinder finder;
  std::string error;
  if (!finder.Load(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(finder.Find(photo));
}

void BM_FindSubjects24MP(benchmark::State& state) {
  tavisk::CDib photo;
  MakePhoto(photo);
  TimeFinding(state, photo);
}
BENCHMARK(BM_FindSubjects24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The face photo of Debian's OpenCV examples blown up to 6000 x 4000: the
// cascades work hardest where there are faces.
void BM_FindFaces24MP(benchmark::State& state) {
  const char* path = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
  tavisk::CDib small, photo;
  std::FILE* file = std::fopen(path, "rb");
  const bool read = file && tavisk::ReadPicture(small, file, path) == tavisk::ReadStatus::kOk;
  if (file) std::fclose(file);
  if (!read || !photo.Create(6000, 4000, 32)) {
    state.SkipWithError("cannot read the face photo (opencv-doc)");
    return;
  }
  const int bytes = small.BytesPerPixel();
  for (int y = 0; y < 4000; ++y) {
    const uint8_t* from = small.Row(y * small.Height() / 4000);
    uint8_t* to = photo.Row(y);
    for (int x = 0; x < 6000; ++x, to += 4) {
      const uint8_t* p = from + size_t(x * small.Width() / 6000) * size_t(bytes);
      to[0] = p[0];
      to[1] = p[1];
      to[2] = p[2];
      to[3] = 255;
    }
  }
  TimeFinding(state, photo);
}
BENCHMARK(BM_FindFaces24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadFaceModels(benchmark::State& state) {
  for (auto _ : state) {
    tavisk::SubjectFinder finder;
    std::string error;
    benchmark::DoNotOptimize(finder.Load(error));
  }
}
BENCHMARK(BM_LoadFaceModels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
