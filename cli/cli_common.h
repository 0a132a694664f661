#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/movie/make_movie.h"
#include "core/pictures/picture_cache.h"
#include "core/render/frame_request.h"
#include "core/show/show.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;   // SIGINT
inline constexpr int kExitTerminated = 143;  // SIGTERM

// One line on stderr, prefixed with the program's name.
void PrintError(const std::string& text);

struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takesValue;
  const char* help;
};

// The arguments after the command word. A value option takes the next
// argument whatever it looks like, so "--end -00:01:10" works; "--name=value"
// works too. "--set" may repeat; other options keep their last value.
struct Arguments {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;
  std::vector<std::string> sets;  // "Key=Value" texts of --set
  bool help = false;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Value(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// Parses `args` against the command's options (plus --set and --help).
// False with `error` set for an unknown option or a missing value.
bool ParseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                    Arguments& out, std::string& error);

// The frame rates a movie may have: FFmpeg's time bases count hundredths of
// a frame per second; below 0.1 they round to nothing in some containers.
inline constexpr double kMinMovieFps = 0.1;
inline constexpr double kMaxMovieFps = 60;

// Option values. Each returns false for text that is not a valid value.
bool ParseInt(const std::string& text, long minimum, long maximum, int& value);
bool ParseDecimal(const std::string& text, double minimum, double maximum, double& value);
// "720x486", each side within 1..maximum.
bool ParseSize(const std::string& text, int maximum, int& width, int& height);
// Timecode text as ParseTimecode reads it: digits, ":" or "." separators and
// an optional leading "+" or "-".
bool IsTimecodeText(const std::string& text);

// Lines on the short side of a frame rendered without --size.
inline constexpr int kDefaultFrameLines = 1080;
// --fit crop|pad|stretch. False, with the error printed, for anything else.
bool ParseFit(const Arguments& args, FrameFit& fit);
// The frame of a movie or still: without --size the show's shape at
// kDefaultFrameLines lines on its short side; a --size (already in
// width x height) of another shape only with --fit. False, with the error
// printed naming both shapes, when it is refused.
bool FrameSizeOfRender(const Arguments& args, const Show& show, int& width, int& height);
// "[#########.....................]": `done` of `total` as a bar `width`
// characters wide (full when `total` is 0).
std::string ProgressBar(int done, int total, int width = 30);

// The files a command reads: show files, each show's pictures and sound
// track, and files named on the command line.
struct InputFiles {
  std::vector<std::string> paths;
  void Add(const std::string& path) {
    if (!path.empty()) paths.push_back(path);
  }
  void AddShow(const Show& show);  // its file, pictures and sound track
};

// False, with the error printed, when `command` may not write `output`: it
// names one of `inputs` (the same path, or the same file under another name:
// a hard link, a symbolic link, "./a/../a"), or something that is not a
// regular file (a folder, a device such as /dev/full, a pipe), which a
// temporary renamed over it would replace. "null:" is always allowed.
bool CheckOutput(const std::string& command, const std::string& output, const InputFiles& inputs);

// Prints messages from the core on stderr and remembers them while a load
// is being watched.
class CliMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text, long code) override;
  void StartWatching() {
    watching_ = true;
    seen_.clear();
  }
  std::vector<std::string> StopWatching() {
    watching_ = false;
    return std::move(seen_);
  }

 private:
  bool watching_ = false;
  std::vector<std::string> seen_;
};

// The state of one run: settings (file plus --set overrides, never written
// back), the show created as the program's start-up creates it, the cache
// of its prepared pictures and the message sink.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False with `error` set for a malformed --set, an unknown setting or a
  // value out of its range.
  bool Start(const Arguments& args, std::string& error);
  // Loads a show file as batch rendering does (reset, parse, no settings
  // applied). False with `error` set when the file cannot be read, is not a
  // valid show, or names a picture that cannot be read (unless
  // "ShowPicError" is off).
  bool LoadShow(const std::string& path, std::string& error);
  // The same for a command: on failure they print why and return false.
  bool Start(const Arguments& args);
  bool LoadShow(const std::string& path);

  Show& show() { return *show_; }
  PictureCache& pictures() { return *pictures_; }
  CliMessages& messages() { return messages_; }

 private:
  std::unique_ptr<Show> show_;
  std::unique_ptr<PictureCache> pictures_;
  CliMessages messages_;
  MessageSink* previousSink_ = nullptr;
};

// What movie's options come to (only those given are set).
struct MovieOptionValues {
  int width = 0;
  int height = 0;
  double fps = 0;
  int quality = 0;
  RenderFilter filter = RenderFilter::kStandard;
  std::string codec;  // the four-character code of --codec
};
// Whether movie writes `path`: a name ending in a movie kind's extension, or
// null: for no file at all.
bool IsMovieOutput(const std::string& path);
// The checks movie makes of its options before it loads anything, against
// the output `output`; movie and farm share them. False with the error
// printed.
bool CheckMovieOptions(const Arguments& args, const std::string& output, MovieOptionValues& values);
// The start, end and hold of a job against its show; `given` holds the texts
// as given, which the error echoes. False with the error printed.
bool CheckJobAgainstShow(const Show& show, const MovieJob& job, const MovieOptionTexts& given);
// Whether the job's encoder takes its frame size and preset. False with the
// error printed.
bool CheckJobEncoder(const MovieJob& job);

// Commands.
int RunInfo(const Arguments& args);
int RunNew(const Arguments& args);
int RunMovie(const Arguments& args, bool batch);
int RunStill(const Arguments& args);
int RunSwf(const Arguments& args);
int RunCodecs(const Arguments& args);
// plan, join and farm (commands_farm.cpp), with their options.
std::vector<OptionSpec> PlanOptions(const std::vector<OptionSpec>& movieOptions);
std::vector<OptionSpec> JoinOptions();
std::vector<OptionSpec> FarmOptions(const std::vector<OptionSpec>& movieOptions);
int RunPlan(const Arguments& args);
int RunJoin(const Arguments& args);
int RunFarm(const Arguments& args);

}  // namespace tavisk::cli
