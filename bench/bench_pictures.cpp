// Picture loading speed: a 6000 x 4000 JPEG (a photo of a 24-megapixel
// camera) read from disk, and read and prepared as a show places it (border,
// depth, contrast and video-safe levels at the show's defaults). The target
// for read and prepare together is 0.35 s on the project's 2-core machine.
//
// Listing a show of eight such pictures (what `tavisk-render info` does)
// reads the show file only; the target is under 50 ms. Loading the same show
// for rendering, which reads and prepares every picture, is measured beside
// it.
//
//   tavisk_bench_pictures [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/pictures/jpeg_codec.h"
#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_file.h"
#include "core/pictures/picture_prep.h"
#include "core/show/show.h"
#include "core/showfile/show_file.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// A file written once: smooth colour with grain, like a photo at quality 90
// with the usual 4:2:0 chroma.
const std::string& PhotoFile() {
  static std::string path;
  if (!path.empty()) return path;
  const int width = 6000, height = 4000;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      p[0] = uint8_t(std::clamp(x * 255 / width + grain(random), 0, 255));
      p[1] = uint8_t(std::clamp(y * 255 / height + grain(random), 0, 255));
      p[2] = uint8_t(std::clamp(((x ^ y) & 255) / 2 + 64 + grain(random), 0, 255));
    }
  const std::string file =
      (std::filesystem::temp_directory_path() / "tavisk_bench_photo.jpg").string();
  JpegProperties props;
  JpegInit(props);
  props.dibWidth = width;
  props.dibHeight = height;
  props.dibBytes = rgb.data();
  props.dibChannels = 3;
  props.dibColor = kJpegRgb;
  props.jpgFile = file.c_str();
  props.jpgChannels = 3;
  props.jpgColor = kJpegYCbCr;
  props.jpgSubsampling = kJpegSubsample411;
  props.jquality = 90;
  const int result = JpegWrite(props, JpegOperation::kFileWriteWholeImage);
  JpegFree(props);
  if (result == kJpegOk) path = file;
  return path;
}

ReadStatus ReadFile(CDib& picture, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return ReadStatus::kUnreadable;
  const ReadStatus status = ReadPicture(picture, file, path);
  std::fclose(file);
  return status;
}

void ReadPhoto(benchmark::State& state) {
  const std::string& path = PhotoFile();
  if (path.empty()) {
    state.SkipWithError("cannot write the photo");
    return;
  }
  for (auto _ : state) {
    CDib picture;
    if (ReadFile(picture, path) != ReadStatus::kOk) state.SkipWithError("cannot read the photo");
    benchmark::DoNotOptimize(picture.Bits());
  }
}
BENCHMARK(ReadPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadAndPreparePhoto(benchmark::State& state) {
  const std::string& path = PhotoFile();
  if (path.empty()) {
    state.SkipWithError("cannot write the photo");
    return;
  }
  const auto show = std::make_unique<Show>();
  CreateShow(*show);
  const PrepSettings settings = ShowPrepSettings(*show);
  CDib prepared;
  for (auto _ : state) {
    CDib picture;
    if (ReadFile(picture, path) != ReadStatus::kOk) state.SkipWithError("cannot read the photo");
    if (!PreparePicture(picture, prepared, settings)) state.SkipWithError("cannot prepare");
    benchmark::DoNotOptimize(prepared.Bits());
  }
}
BENCHMARK(ReadAndPreparePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// A show of eight copies of the photo, written once.
const std::string& PhotoShowFile() {
  static std::string path;
  if (!path.empty() || PhotoFile().empty()) return path;
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const auto show = std::make_unique<Show>();
  CreateShow(*show);
  for (int slot = 0; slot < 8; ++slot) {
    const std::string copy = (folder / ("tavisk_bench_photo" + std::to_string(slot) + ".jpg"));
    std::error_code ec;
    std::filesystem::copy_file(PhotoFile(), copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) return path;
    CopyToFixed(show->files[slot].path, copy);
    show->keyCounts[slot] = 2;
    show->keys[slot][0] = {3000, 0, 2000, 6000};
    show->keys[slot][0].start = float(slot * 150);
    show->keys[slot][1] = {3000, 0, 2000, 3000};
    show->keys[slot][1].time = 150;
  }
  show->pictureCount = 8;
  const std::string file = (folder / "tavisk_bench_photos.vrx").string();
  if (WriteShowFile(*show, file)) path = file;
  return path;
}

void ListShowOfPhotos(benchmark::State& state) {
  const std::string& path = PhotoShowFile();
  if (path.empty()) {
    state.SkipWithError("cannot write the show");
    return;
  }
  const auto show = std::make_unique<Show>();
  CreateShow(*show);
  for (auto _ : state) {
    if (ReadShowWithoutPictures(*show, path) != LoadShowStatus::kLoaded || show->pictureCount != 8)
      state.SkipWithError("cannot list the show");
    benchmark::DoNotOptimize(show->keys[7][1].time);
  }
}
BENCHMARK(ListShowOfPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadShowOfPhotos(benchmark::State& state) {
  const std::string& path = PhotoShowFile();
  if (path.empty()) {
    state.SkipWithError("cannot write the show");
    return;
  }
  const auto show = std::make_unique<Show>();
  CreateShow(*show);
  FileSpec file{};
  CopyToFixed(file.path, path);
  for (auto _ : state) {
    PictureCache cache;
    if (LoadShowFile(*show, cache, file) != LoadShowStatus::kLoaded || show->pictureCount != 8)
      state.SkipWithError("cannot load the show");
    benchmark::DoNotOptimize(cache.Current().Bits());
  }
}
BENCHMARK(LoadShowOfPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace tavisk

BENCHMARK_MAIN();
