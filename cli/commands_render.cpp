// tavisk-render movie, batch, still and swf.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli_common.h"
#include "core/movie/make_movie.h"
#include "core/movie/movie_writer.h"
#include "core/movie/render_composer.h"
#include "core/pictures/picture_file.h"
#include "core/render/render.h"
#include "core/settings/settings.h"
#include "core/util/text.h"
#ifdef TAVISK_HAVE_FLASH
#include "core/flash/flash_export.h"
#endif

namespace tavisk::cli {
namespace {

volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

// Ctrl-C ends the current pass through the render loop, which still writes
// the tail hold and closes the movie; a second Ctrl-C ends the program.
void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

uint32_t NowMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string MinutesSeconds(double seconds) {
  const long s = seconds < 0 ? 0 : long(seconds + 0.999);
  char buffer[32];
  if (s >= 3600)
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", s / 60, s % 60);
  return buffer;
}

// Shows how far a movie has come: a redrawn bar on a terminal, else one
// plain line every few seconds.
class Progress {
 public:
  Progress() : terminal_(isatty(STDERR_FILENO) != 0) {}

  void Begin(const std::string& path, int expected) {
    path_ = path;
    expected_ = expected;
    written_ = 0;
    startMs_ = NowMs();
    lastLineMs_ = startMs_;
    lastDrawMs_ = 0;
    if (!terminal_)
      std::fprintf(stderr, "tavisk-render: writing %s (%d frames)\n", path.c_str(), expected);
  }

  void FrameWritten() {
    ++written_;
    const uint32_t now = NowMs();
    if (terminal_) {
      if (now - lastDrawMs_ >= 100 || written_ == expected_) {
        lastDrawMs_ = now;
        Draw(now);
      }
    } else if (now - lastLineMs_ >= 3000) {
      lastLineMs_ = now;
      std::fprintf(stderr, "tavisk-render: %s\n", Figures(now).c_str());
    }
  }

  void End(bool closed) {
    const uint32_t now = NowMs();
    if (terminal_) {
      Draw(now);
      std::fputc('\n', stderr);
    }
    std::fprintf(stderr, "tavisk-render: %s %s: %d frames in %s\n",
                 closed ? "wrote" : "could not finish", path_.c_str(), written_,
                 MinutesSeconds((now - startMs_) / 1000.0).c_str());
  }

 private:
  std::string Figures(uint32_t now) const {
    const double elapsed = (now - startMs_) / 1000.0;
    const double fps = elapsed > 0 ? written_ / elapsed : 0;
    const int total = std::max(expected_, written_);
    const int percent = total > 0 ? int(100.0 * written_ / total) : 100;
    // No estimate until the first frames have taken measurable time.
    const std::string left = fps > 0 ? MinutesSeconds((total - written_) / fps) : "--:--";
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%3d%%  frame %d/%d  %.1f fps  %s left", percent, written_,
                  total, fps, left.c_str());
    return buffer;
  }

  void Draw(uint32_t now) const {
    const int total = std::max(expected_, written_);
    const int width = 30;
    const int filled = total > 0 ? int(double(width) * written_ / total) : width;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(width - filled), '.');
    std::fprintf(stderr, "\r[%s] %s ", bar.c_str(), Figures(now).c_str());
    std::fflush(stderr);
  }

  bool terminal_;
  std::string path_;
  int expected_ = 0;
  int written_ = 0;
  uint32_t startMs_ = 0;
  uint32_t lastLineMs_ = 0;
  uint32_t lastDrawMs_ = 0;
};

// The movie writer, watched for the progress display.
class WatchedOutput : public MovieOutput {
 public:
  WatchedOutput(MovieWriter& writer, Progress& progress) : writer_(writer), progress_(progress) {}

  bool OpenMovie(bool reuseSettings, const FileSpec& spec, const CDib& frame, float frameRate,
                 int quality, int frameCount) override {
    const bool opened =
        writer_.OpenMovie(reuseSettings, spec, frame, frameRate, quality, frameCount);
    if (opened) {
      open_ = true;
      progress_.Begin(FixedText(spec.path), frameCount);
    } else {
      PrintError("cannot open movie " + FixedText(spec.path) +
                 (writer_.LastError().empty() ? "" : ": " + writer_.LastError()));
    }
    return opened;
  }
  bool WriteMovieFrame(int index, const CDib& frame) override {
    const bool ok = writer_.WriteMovieFrame(index, frame);
    if (ok) progress_.FrameWritten();
    return ok;
  }
  bool CloseMovie() override {
    const bool closed = writer_.CloseMovie();
    if (open_) progress_.End(closed);
    open_ = false;
    return closed;
  }
  bool QuickTimeSettings(float frameRate, int quality) override {
    return writer_.QuickTimeSettings(frameRate, quality);
  }

 private:
  MovieWriter& writer_;
  Progress& progress_;
  bool open_ = false;
};

// Answers the compressor question with the codec of --codec.
class FixedCompressor : public CompressorChooser {
 public:
  explicit FixedCompressor(std::string codec) : codec_(std::move(codec)) {}
  bool ChooseCompressor(const CompressorRequest& request, std::string& codecType) override {
    for (const EncoderInfo& info : request.offered) {
      if (info.codecType == codec_) {
        codecType = codec_;
        return true;
      }
    }
    return false;
  }

 private:
  std::string codec_;
};

// The movie options from the command line over the texts the options dialog
// would show.
struct MovieOverrides {
  std::string width, height, start, end, hold, frameRate, quality;
  int filter = -1;  // -1 as stored, else a RenderFilter value
  int fields = -1;  // -1 as stored, 0 off, 1 on
  bool reverse = false;
};

// The dialogs of a make-movie run, answered from the command line.
class CliHost : public MakeMovieHost {
 public:
  CliHost(Session& session, const MovieOverrides& overrides, std::vector<std::string> shows,
          std::string output)
      : session_(session),
        overrides_(overrides),
        shows_(std::move(shows)),
        output_(std::move(output)) {}

  uint32_t Ticks() override {
    const uint32_t now = NowMs();
    return now == 0 ? 1 : now;
  }
  bool CancelRequested() override { return gInterrupted != 0; }

  bool ChooseShowFiles(std::vector<std::string>& paths) override {
    paths = shows_;
    return true;
  }
  bool EditMovieOptions(MovieOptionTexts& texts) override {
    auto set = [](std::string& target, const std::string& value) {
      if (!value.empty()) target = value;
    };
    set(texts.width, overrides_.width);
    set(texts.height, overrides_.height);
    set(texts.start, overrides_.start);
    set(texts.end, overrides_.end);
    set(texts.hold, overrides_.hold);
    set(texts.frameRate, overrides_.frameRate);
    set(texts.quality, overrides_.quality);
    // "1" or nothing; assigned by count, which GCC 12 at -O3 does not take
    // for an overlapping copy.
    if (overrides_.fields >= 0) texts.fields.assign(overrides_.fields ? 1 : 0, '1');
    if (overrides_.reverse) texts.reverse.assign(1, '1');
    if (overrides_.filter >= 0) texts.filter = overrides_.filter == 1 ? "1" : "";
    return true;
  }
  bool ChooseMovieFile(const MovieFileRequest&, std::string& path) override {
    path = output_;
    return true;
  }
  bool LoadBatchShow(Show&, const std::string& path) override {
    std::string error;
    if (session_.LoadShow(path, error)) return true;
    PrintError("skipping " + error);
    ++skipped_;
    return false;
  }

  int skipped() const { return skipped_; }

 private:
  Session& session_;
  const MovieOverrides& overrides_;
  std::vector<std::string> shows_;
  std::string output_;
  int skipped_ = 0;
};

// The --filter value: "standard" or "high". False, with the error printed,
// for anything else.
bool ParseFilter(const Arguments& args, RenderFilter& filter) {
  const std::string value = args.Value("filter");
  if (value == "standard") {
    filter = RenderFilter::kStandard;
  } else if (value == "high") {
    filter = RenderFilter::kHighQuality;
  } else {
    PrintError("--filter needs standard or high, not \"" + value + "\"");
    return false;
  }
  return true;
}

bool IsMovieOutput(const std::string& path) {
  for (const char* ext : {".avi", ".mov", ".dps", ".rtv"})
    if (EndsWithNoCase(path, ext)) return true;
  return false;
}

// The show file and the -o output of a one-show command. False, with the
// error printed, when either is missing or the output path does not fit a
// file record.
bool OneShowAndOutput(const Arguments& args, const char* command, const char* outputHint,
                      std::string& output) {
  if (args.positionals.size() != 1) {
    PrintError(std::string(command) + " needs exactly one show file");
    return false;
  }
  output = args.Value("o");
  if (output.empty()) {
    PrintError(std::string(command) + " needs -o " + outputHint);
    return false;
  }
  if (output.size() >= sizeof(FileSpec::path)) {
    PrintError("output path too long");
    return false;
  }
  return true;
}

}  // namespace

int RunMovie(const Arguments& args, bool batch) {
  const char* command = batch ? "batch" : "movie";
  if (batch ? args.positionals.empty() : args.positionals.size() != 1) {
    PrintError(std::string(command) +
               (batch ? " needs one or more show files" : " needs exactly one show file"));
    return kExitUsage;
  }
  if (batch && args.positionals.size() > 64) {
    PrintError("batch renders at most 64 show files");
    return kExitUsage;
  }
  const std::string output = args.Value("o");
  if (output.empty() || !IsMovieOutput(output)) {
    PrintError(std::string(command) + " needs -o OUT.avi, .mov, .dps or .rtv");
    return kExitUsage;
  }

  MovieOverrides overrides;
  int width = 0;
  int height = 0;
  if (args.Has("size")) {
    if (!ParseSize(args.Value("size"), 4096, width, height)) {
      PrintError("--size needs WIDTHxHEIGHT, each 1 to 4096, not \"" + args.Value("size") + "\"");
      return kExitUsage;
    }
    overrides.width = std::to_string(width);
    overrides.height = std::to_string(height);
  }
  for (const char* name : {"start", "end", "hold"}) {
    if (args.Has(name) && !IsTimecodeText(args.Value(name))) {
      PrintError(std::string("--") + name +
                 " needs a timecode such as 00:10:00 or +00:02:00, not \"" + args.Value(name) +
                 "\"");
      return kExitUsage;
    }
  }
  overrides.start = args.Value("start");
  overrides.end = args.Value("end");
  overrides.hold = args.Value("hold");
  if (args.Has("fps")) {
    double fps = 0;
    if (!ParseDecimal(args.Value("fps"), 0.001, 60, fps)) {
      PrintError("--fps needs a frame rate above 0 and at most 60");
      return kExitUsage;
    }
    overrides.frameRate = args.Value("fps");
  }
  if (args.Has("quality")) {
    int quality = 0;
    if (!ParseInt(args.Value("quality"), 0, 100, quality)) {
      PrintError("--quality needs a whole number from 0 to 100");
      return kExitUsage;
    }
    overrides.quality = std::to_string(quality);
  }
  if (args.Has("fields") && args.Has("no-fields")) {
    PrintError("--fields and --no-fields exclude each other");
    return kExitUsage;
  }
  if (args.Has("fields")) overrides.fields = 1;
  if (args.Has("no-fields")) overrides.fields = 0;
  overrides.reverse = args.Has("reverse");
  if (args.Has("filter")) {
    RenderFilter filter;
    if (!ParseFilter(args, filter)) return kExitUsage;
    overrides.filter = int(filter);
  }

  Session session;
  if (!session.Start(args)) return kExitUsage;

  std::unique_ptr<FixedCompressor> compressor;
  if (args.Has("codec")) {
    std::string codec = args.Value("codec");
    if (codec.empty() || codec.size() > 4) {
      PrintError("--codec needs a four-character code such as DIB, MJPG or avc1");
      return kExitUsage;
    }
    codec.resize(4, ' ');
    const int type = MovieTypeOfPath(output);
    if (type != 0 && type != 1) {
      PrintError("--codec applies to .avi and .mov movies only");
      return kExitUsage;
    }
    const MovieContainer container = type == 1 ? MovieContainer::kQuickTime : MovieContainer::kAvi;
    std::string offered;
    bool found = false;
    for (const EncoderInfo& info : AvailableEncoders(container)) {
      found = found || info.codecType == codec;
      offered += (offered.empty() ? "" : ", ") + info.codecType;
    }
    if (!found) {
      PrintError("unknown codec \"" + args.Value("codec") + "\" for " +
                 (type == 1 ? ".mov" : ".avi") + " (this build offers: " + offered + ")");
      return kExitUsage;
    }
    SetTextSetting("CodecType", codec);
    compressor = std::make_unique<FixedCompressor>(codec);
  }

  // The first show is the open show: a batch of one renders it, a longer
  // batch loads every show in turn.
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;

  CliHost host(session, overrides, args.positionals, output);
  MovieWriter writer;
  writer.SetCompressorChooser(compressor.get());
  Progress progress;
  WatchedOutput watched(writer, progress);
  RendererComposer composer(session.pictures());
  CatchInterrupt();
  const MakeMovieResult result = MakeMovie(session.show(), batch, host, composer, watched);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);

  switch (result) {
    case MakeMovieResult::kMade:
      break;
    case MakeMovieResult::kCancelled:
      PrintError("no compressor could be chosen for " + output);
      return kExitFailed;
    default:
      return kExitFailed;
  }
  if (gInterrupted) {
    PrintError("cancelled; the movie was closed with what was rendered");
    return kExitCancelled;
  }
  if (host.skipped() > 0) {
    PrintError(std::to_string(host.skipped()) + " show file(s) skipped");
    return kExitFailed;
  }
  return kExitOk;
}

int RunStill(const Arguments& args) {
  std::string output;
  if (!OneShowAndOutput(args, "still", "OUT.tga", output)) return kExitUsage;
  int width = 720;
  int height = 486;
  if (args.Has("size") && !ParseSize(args.Value("size"), 8192, width, height)) {
    PrintError("--size needs WIDTHxHEIGHT, each 1 to 8192, not \"" + args.Value("size") + "\"");
    return kExitUsage;
  }
  RenderFilter filter = RenderFilter::kStandard;
  if (args.Has("filter") && !ParseFilter(args, filter)) return kExitUsage;
  int frame = 0;
  if (args.Has("frame") && !ParseInt(args.Value("frame"), 0, 1 << 30, frame)) {
    PrintError("--frame needs a frame number, 0 or more");
    return kExitUsage;
  }

  Session session;
  if (!session.Start(args)) return kExitUsage;
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;
  Show& show = session.show();
  if (frame > show.length) {
    PrintError("--frame lies past the end of the timeline (" + std::to_string(show.length) + ")");
    return kExitUsage;
  }
  CDib image;
  if (!image.Create(width, height, 32)) {
    PrintError("not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) +
               " image");
    return kExitFailed;
  }
  SetCurrentFrame(show, frame, false);
  FrameRequest request{frame, 0, width, height};
  request.filter = filter;
  if (!ComposeFrame(show, session.pictures(), request, image)) {
    PrintError("cannot render frame " + std::to_string(frame));
    return kExitFailed;
  }
  FileSpec file;
  CopyToFixed(file.path, output);
  if (!SavePictureFile(image, file, true)) {
    PrintError("cannot write " + output);
    return kExitFailed;
  }
  return kExitOk;
}

int RunSwf(const Arguments& args) {
#ifndef TAVISK_HAVE_FLASH
  (void)args;
  PrintError("swf: the Flash export is not available in this build");
  return kExitFailed;
#else
  std::string output;
  if (!OneShowAndOutput(args, "swf", "OUT.swf", output)) return kExitUsage;
  Session session;
  if (!session.Start(args)) return kExitUsage;
  FlashOptions options = ReadFlashOptions();
  if (args.Has("fps") && !ParseInt(args.Value("fps"), 1, 120, options.frameRate)) {
    PrintError("--fps needs a whole frame rate from 1 to 120");
    return kExitUsage;
  }
  if (args.Has("quality") && !ParseInt(args.Value("quality"), 0, 100, options.quality)) {
    PrintError("--quality needs a whole number from 0 to 100");
    return kExitUsage;
  }
  if (args.Has("background")) {
    int colour = 0;
    if (!ParseInt(args.Value("background"), 0, 0xFFFFFF, colour)) {
      PrintError("--background needs a colour 0x00BBGGRR as a decimal number (0 to 16777215)");
      return kExitUsage;
    }
    options.colour = uint32_t(colour);
  }
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;
  const int result = ExportFlash(session.show(), session.pictures(), output, options);
  if (result < 0) {
    PrintError(std::string("swf: ") + FlashResultMessage(result));
    return kExitFailed;
  }
  return kExitOk;
#endif
}

}  // namespace tavisk::cli
