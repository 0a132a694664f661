#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/movie_writer.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {

// Collects the messages the code under test shows.
class RecordingSink : public MessageSink {
 public:
  RecordingSink() { previous_ = SetMessageSink(this); }
  ~RecordingSink() override { SetMessageSink(previous_); }
  void ShowMessage(const std::string& text, long) override { messages.push_back(text); }
  std::vector<std::string> messages;

 private:
  MessageSink* previous_ = nullptr;
};

// A fresh folder under the build tree for one test's files.
inline std::filesystem::path TestFolder(const std::string& name) {
  std::filesystem::path folder =
      std::filesystem::path(TAVISK_BINARY_DIR) / "movie-test-output" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A 32-bit frame whose pixel (x, y from the top) has blue = x * 4, green =
// y * 4, red = 200 - frame * 20 in the left half and 40 in the right half,
// alpha 255. Smooth enough for lossy codecs, and any flip or channel swap
// shows.
inline void FillPattern(CDib& dib, int frame) {
  const int w = dib.Width(), h = dib.Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = dib.Row(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      row[x * 4 + 0] = uint8_t(x * 4);
      row[x * 4 + 1] = uint8_t(y * 4);
      row[x * 4 + 2] = uint8_t(x < w / 2 ? 200 - frame * 20 : 40);
      row[x * 4 + 3] = 255;
    }
  }
}

// Opens a movie of a job at `spec`'s path with the writer its path names.
inline bool OpenJobAt(MovieOutput& writer, bool reuseSettings, const FileSpec& spec,
                      const CDib& frame, float frameRate, int quality, int frameCount,
                      const std::string& codec = "") {
  MovieJob job;
  job.output = FixedText(spec.path);
  job.kind = WriterKindOfPath(job.output);
  job.frameRate = frameRate;
  job.quality = quality;
  job.codec = codec;
  return writer.OpenMovie(job, reuseSettings, spec, frame, frameCount);
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tavisk
