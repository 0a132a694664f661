// The exporter's single entry point. The program loads this library for one
// export, drives it with the commands below and unloads it, so the movie
// state lives in one process-wide instance that the unload frees.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "exporter/flash_key.h"
#include "exporter/swf_movie.h"

namespace kerbloom {
namespace {

enum FlashCommand : int32_t {
  kFlashBegin = 1,
  kFlashAddPicture = 2,
  kFlashWriteMovie = 3,
  kFlashAddSound = 4,
};

FlashExport& Movie() {
  static FlashExport movie;
  return movie;
}

std::string PathOf(const void* fileSpec) {
  if (fileSpec == nullptr) return {};
  const char* path = static_cast<const char*>(fileSpec) + kFileSpecPathOffset;
  return std::string(path, strnlen(path, kFileSpecPathBytes));
}

// 1, or for a FlashWriteMovie that failed the errno of what failed, negated.
int32_t RunCommand(int32_t command, const uint8_t* data, int32_t length, uint32_t colour,
                   FlashKey* keys, int32_t keyCount, const void* fileSpec, int32_t easeFlags,
                   int32_t imageWidth, float aspect, int32_t last) {
  FlashExport& movie = Movie();
  switch (command) {
    case kFlashBegin:
      movie.nextDepth = 10;
      movie.aspect = aspect;
      movie.frameHeight = TruncToInt(9600.0 * double(aspect));
      AppendBackground(movie, colour);
      // The header stores the rate in one byte, and the timeline step
      // divides by it: keep it within 1..255.
      movie.frameRate = last < 1 ? 1 : last > 255 ? 255 : last;
      break;
    case kFlashAddPicture:
      AddPicture(movie, data, length, keys, keyCount, easeFlags, imageWidth, movie.nextDepth, last);
      ++movie.nextDepth;
      break;
    case kFlashWriteMovie:
      if (const int failure = WriteMovie(movie, PathOf(fileSpec)); failure != 0) return -failure;
      break;
    case kFlashAddSound:
      AddSound(movie, PathOf(fileSpec));
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace
}  // namespace kerbloom

extern "C" __attribute__((visibility("default"))) int32_t xFlash(
    int32_t command, const uint8_t* data, int32_t length, uint32_t colour, void* keys,
    int32_t keyCount, const void* fileSpec, int32_t easeFlags, int32_t imageWidth,
    uint8_t /*unused*/, float aspect, int32_t last) {
  // Nothing may escape to the caller, which is not built with our runtime's
  // exception model in mind; a failed allocation just leaves the movie short,
  // except while the file is written, where it is a failure like any other.
  try {
    return kerbloom::RunCommand(command, data, length, colour,
                                static_cast<kerbloom::FlashKey*>(keys), keyCount, fileSpec,
                                easeFlags, imageWidth, aspect, last);
  } catch (...) {
    return command == kerbloom::kFlashWriteMovie ? -ENOMEM : 1;
  }
}
