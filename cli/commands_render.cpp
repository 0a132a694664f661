// tavisk-render movie, batch, still and swf.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "cli/cli_common.h"
#include "core/movie/ffmpeg_movie.h"
#include "core/movie/frame_range.h"
#include "core/movie/make_movie.h"
#include "core/movie/movie_writer.h"
#include "core/movie/queued_output.h"
#include "core/movie/render_composer.h"
#include "core/movie/segment_join.h"
#include "core/pictures/picture_file.h"
#include "core/pictures/still_file.h"
#include "core/render/render.h"
#include "core/settings/settings.h"
#include "core/sound/sound_decoder.h"
#include "core/util/text.h"
#ifdef TAVISK_HAVE_FLASH
#include "core/flash/flash_export.h"
#endif

namespace tavisk::cli {
namespace {

volatile sig_atomic_t gInterrupted = 0;  // the signal that cancelled the render, or 0
volatile sig_atomic_t gStop = 0;         // stop at once, holds included

// The first Ctrl-C sets only gInterrupted, and a second one finds it set and raises gStop. A
// SIGTERM raises both at once. The first signal is the one remembered, so Ctrl-C followed by
// SIGTERM stops at once but still exits with the code for Ctrl-C.
void OnInterrupt(int signal) {
  if (gInterrupted != 0 || signal == SIGTERM) gStop = 1;
  if (gInterrupted == 0) gInterrupted = signal;
}

// Ctrl-C ends the current pass through the render loop, which still writes
// the tail hold so the movie ends cleanly; a second Ctrl-C or a SIGTERM
// stops at once. Either way the movie is closed and kept.
void CatchInterrupt() {
  // The braces zero sa_flags, so the handler stays installed after it has run. The second Ctrl-C
  // depends on that: with a one-shot handler it would kill the process before the movie is closed.
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

constexpr int kMaxHoldSeconds = 600;

// The cast to 32 bits wraps after about 49.7 days of the steady clock. Callers must therefore
// compare times only by unsigned subtraction, as Progress does, which stays right across one wrap.
uint32_t NowMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string MinutesSeconds(double seconds) {
  // Adding 0.999 rounds a part of a second up, so 0.2 s left shows as 00:01 and not as 00:00,
  // while a whole 61 s stays 01:01. Negative times count as zero. From an hour on the hours lead:
  // 3725 s gives 1:02:05.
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

  // Called once for each movie that opens, so in a batch the count and the clock restart with
  // every movie. Setting lastDrawMs_ to 0 makes the time since the last draw look long, so the bar
  // normally appears with the first frame.
  void Begin(const std::string& path, int expected) {
    path_ = path;
    expected_ = expected;
    written_ = 0;
    startMs_ = NowMs();
    lastLineMs_ = startMs_;
    lastDrawMs_ = 0;
    if (!terminal_ && path == "null:")
      std::fprintf(stderr, "tavisk-render: rendering %d frames (null output: nothing is written)\n",
                   expected);
    else if (!terminal_)
      std::fprintf(stderr, "tavisk-render: writing %s (%d frames)\n", path.c_str(), expected);
  }

  void FrameWritten() {
    ++written_;
    const uint32_t now = NowMs();
    if (terminal_) {
      // Redraws are held to one in 100 ms so that fast renders don't spend their time on the
      // terminal. The last expected frame is drawn regardless, otherwise the bar could stop short
      // of 100%.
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
      // The throttle in FrameWritten may have swallowed the latest frames, and a cancelled movie
      // never reaches the expected count, so the bar is drawn once more with the true figures. The
      // newline then frees the line that Draw keeps overwriting.
      Draw(now);
      std::fputc('\n', stderr);
    }
    const std::string took = MinutesSeconds((now - startMs_) / 1000.0);
    if (path_ == "null:")
      std::fprintf(stderr, "tavisk-render: rendered %d frames (null output) in %s\n", written_,
                   took.c_str());
    else
      std::fprintf(stderr, "tavisk-render: %s %s: %d frames in %s\n",
                   closed ? "wrote" : "could not finish", path_.c_str(), written_, took.c_str());
  }

 private:
  // Works from the average speed since Begin, not the current speed. With 50 of 200 frames written
  // after 2 s it finds 25 fps and 25%, and the 150 frames left give 150 / 25 = 6 s, shown as
  // 00:06.
  std::string Figures(uint32_t now) const {
    const double elapsed = (now - startMs_) / 1000.0;
    const double fps = elapsed > 0 ? written_ / elapsed : 0;
    // Taking the larger count keeps the percentage at 100 or below and the frames left at zero or
    // more, even if more frames arrive than Begin was told. A total of zero counts as 100%, which
    // avoids dividing by it.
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
    const std::string bar = ProgressBar(written_, std::max(expected_, written_));
    // The carriage return goes back to the start of the line without a new one, so each draw
    // covers the one before. Other output to the terminal would land on the same line until End
    // moves on.
    std::fprintf(stderr, "\r%s %s ", bar.c_str(), Figures(now).c_str());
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
  int framesWritten() const { return framesWritten_; }

  bool OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec, const CDib& frame,
                 int frameCount) override {
    const bool opened = writer_.OpenMovie(job, reuseSettings, spec, frame, frameCount);
    if (opened) {
      open_ = true;
      // The display starts only once the writer has opened the file. A failed open leaves open_
      // false, so a CloseMovie that follows prints no closing line for a movie that never began.
      progress_.Begin(FixedText(spec.path), frameCount);
    } else {
      PrintError("cannot open movie " + FixedText(spec.path) +
                 (writer_.LastError().empty() ? "" : ": " + writer_.LastError()));
    }
    return opened;
  }
  bool WriteMovieFrame(int index, const CDib& frame) override {
    const bool ok = writer_.WriteMovieFrame(index, frame);
    if (ok) {
      progress_.FrameWritten();
      ++framesWritten_;
    }
    return ok;
  }
  bool ConvertMovieFrame(const CDib& frame, std::unique_ptr<ConvertedFrame>& converted) override {
    // Converting is not counted. A frame counts when WriteConvertedFrame has stored it, so the
    // two-step path adds one per frame, just as WriteMovieFrame does.
    return writer_.ConvertMovieFrame(frame, converted);
  }
  bool WriteConvertedFrame(int index, ConvertedFrame& converted) override {
    const bool ok = writer_.WriteConvertedFrame(index, converted);
    if (ok) {
      progress_.FrameWritten();
      ++framesWritten_;
    }
    return ok;
  }
  bool CloseMovie() override {
    const bool closed = writer_.CloseMovie();
    // Clearing open_ after End means a second CloseMovie still reaches the writer but does not
    // print the summary again.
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
  // Runs on across all movies of a batch, unlike the count in Progress, which Begin resets.
  // RunMovie reports this total when a render is cancelled.
  int framesWritten_ = 0;
};

// Ctrl-C and SIGTERM end the current pass (see CatchInterrupt).
class CliMonitor : public RenderMonitor {
 public:
  uint32_t Ticks() override {
    const uint32_t now = NowMs();
    // The wrapping millisecond count can pass through 0; 1 is returned in its place, so a caller
    // never receives a tick of 0.
    return now == 0 ? 1 : now;
  }
  bool CancelRequested() override { return gInterrupted != 0; }
  bool StopRequested() override { return gStop != 0; }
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

}  // namespace

bool ParseFit(const Arguments& args, FrameFit& fit) {
  const std::string value = args.Value("fit");
  if (FitOfWord(value, fit)) return true;
  PrintError("--fit needs crop, pad or stretch, not \"" + value + "\"");
  return false;
}

// Width and height go both ways. With --size they must already hold the parsed size, which is only
// checked here; without it they are overwritten with a size of the show's shape. Shapes are height
// over width, so 1920x1080 is 0.5625. Any --fit value, stretch included, accepts a size of another
// shape.
bool FrameSizeOfRender(const Arguments& args, const Show& show, int& width, int& height) {
  if (!args.Has("size")) {
    FrameSizeOfShape(show.aspect, kDefaultFrameLines, width, height);
    return true;
  }
  if (args.Has("fit") || SameShape(width, height, show.aspect)) return true;
  PrintError("--size " + std::to_string(width) + "x" + std::to_string(height) + " is " +
             ShapeText(float(double(height) / double(width))) + " but the show is " +
             ShapeText(show.aspect) +
             "; leave --size out to render at the show's shape, or add --fit crop, --fit pad or "
             "--fit stretch");
  return false;
}

// Matches the ending of the path without regard to case, so OUT.MP4 passes for .mp4. The second
// extension is tried only when there is one, because every path ends with the empty string and
// would pass.
bool IsMovieOutput(const std::string& path) {
  if (path == "null:") return true;
  for (const MovieKindInfo& kind : MovieKinds())
    if (EndsWithNoCase(path, kind.extension) ||
        (kind.otherExtension[0] && EndsWithNoCase(path, kind.otherExtension)))
      return true;
  return false;
}

namespace {

// "h264 (avc1), hevc (hvc1)": what a container offers, by name and code.
std::string OfferedText(MovieContainer container) {
  std::string text;
  for (const EncoderInfo& info : AvailableEncoders(container)) {
    // Codes can be padded with trailing spaces, which are trimmed so that the closing bracket
    // follows the code directly.
    std::string code = info.codecType;
    while (!code.empty() && code.back() == ' ') code.pop_back();
    text += (text.empty() ? "" : ", ") + info.name + " (" + code + ")";
  }
  return text;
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
  // The comparison is >= because the record's fixed field also needs room for the terminating
  // zero: a path that fills the field exactly is already one too long.
  if (output.size() >= sizeof(FileSpec::path)) {
    PrintError("output path too long");
    return false;
  }
  return true;
}

// The record of a segment, with the whole movie's sound plan for the join;
// the track's path made absolute, since the join may run elsewhere.
SegmentRecord WithSound(SegmentRecord record, const FrameRangeGate& gate) {
  record.sound = gate.sound();
  if (!record.sound.file.empty()) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(record.sound.file, ec);
    // If the absolute path can't be worked out, the track stays as it was given and the record is
    // still returned. Normalising is done on the text alone, without looking at the disk:
    // music/../a.wav in /shows becomes /shows/a.wav.
    if (!ec) record.sound.file = absolute.lexically_normal().string();
  }
  return record;
}

}  // namespace

// Checks what can be judged before any show is loaded. Values are filled in only for options that
// were given; the rest keep what the caller passed in. The first fault is printed and ends the
// check, so values may be partly filled when this returns false.
bool CheckMovieOptions(const Arguments& args, const std::string& output,
                       MovieOptionValues& values) {
  if (args.Has("sound") && args.Has("no-sound")) {
    PrintError("--sound and --no-sound exclude each other");
    return false;
  }

  int& width = values.width;
  int& height = values.height;
  if (args.Has("size") && !ParseSize(args.Value("size"), 4096, width, height)) {
    PrintError("--size needs WIDTHxHEIGHT, each 1 to 4096, not \"" + args.Value("size") + "\"");
    return false;
  }
  // Only the form of the timecodes is tested here. Whether they fall inside the show needs its
  // length and frame rate, so that is left to CheckJobAgainstShow.
  for (const char* name : {"start", "end", "hold"}) {
    if (args.Has(name) && !IsTimecodeText(args.Value(name))) {
      PrintError(std::string("--") + name +
                 " needs a timecode such as 00:10:00 or +00:02:00, not \"" + args.Value(name) +
                 "\"");
      return false;
    }
  }
  if (args.Has("fps") && !ParseDecimal(args.Value("fps"), kMinMovieFps, kMaxMovieFps, values.fps)) {
    PrintError("--fps needs a frame rate from 0.1 to 60, such as 29.97, not \"" +
               args.Value("fps") + "\"");
    return false;
  }
  if (args.Has("quality") && !ParseInt(args.Value("quality"), 0, 100, values.quality)) {
    PrintError("--quality needs a whole number from 0 to 100");
    return false;
  }
  if (args.Has("fields") && args.Has("no-fields")) {
    PrintError("--fields and --no-fields exclude each other");
    return false;
  }
  std::string& codec = values.codec;
  if (args.Has("filter") && !ParseFilter(args, values.filter)) return false;
  const MovieKind kind = WriterKindOfPath(output);
  if (args.Has("codec")) {
    // The AVI value is only a starting value. ContainerOfKind replaces it, or returns false for
    // outputs such as .dps, .rtv and null:, for which no codec can be chosen.
    MovieContainer container = MovieContainer::kAvi;
    if (!ContainerOfKind(kind, container)) {
      PrintError("--codec applies to .mp4, .mkv, .webm, .mov and .avi movies only");
      return false;
    }
    if (!FindOfferedCodec(container, args.Value("codec"), codec)) {
      PrintError("unknown codec \"" + args.Value("codec") + "\" for " +
                 ContainerExtension(container) + " (this build offers: " + OfferedText(container) +
                 ")");
      return false;
    }
  }

  return true;
}

bool CheckJobAgainstShow(const Show& show, const MovieJob& job, const MovieOptionTexts& given) {
  // A start, end or hold a typo away from a hundred-hour movie is refused.
  // The texts are echoed as given: a timecode out of range reads back as
  // something else once counted in frames.
  const int showEnd = ShowEnd(show);
  const std::string showLength = FormatTimecode(showEnd, false, show.frameRate);
  struct Bound {
    const char* name;
    int frame;
    const std::string& text;
  };
  // Both bounds are frame numbers counted from 0. If ShowEnd gives 299, start may be 0 to 299 and
  // end 0 to 300; the first letter of the name tells which limit applies.
  for (const Bound& bound :
       {Bound{"start", job.start, given.start}, Bound{"end", job.end, given.end}}) {
    // The end may name the frame after the last key, to render that key.
    if (bound.frame < 0 || bound.frame > showEnd + (bound.name[0] == 'e' ? 1 : 0)) {
      PrintError(std::string("--") + bound.name + " " + bound.text +
                 " lies outside the show, which runs from 00:00:00:00 to " + showLength +
                 " (frame " + std::to_string(showEnd) + ")");
      return false;
    }
  }
  // The hold is counted in frames, so the limit in seconds is scaled by the whole frame rate: at
  // 30 frames a second it is 600 * 30 = 18000 frames, and 18001 is refused.
  const int maxHold = kMaxHoldSeconds * WholeFps(show.frameRate);
  if (job.hold < 0 || job.hold > maxHold) {
    PrintError("--hold " + given.hold + " needs a hold from 00:00:00:00 to ten minutes");
    return false;
  }
  return true;
}

// A sound track that opens but holds no samples (a header alone, a cut
// file) gives a silent movie: said, so it is not taken for a fault of the
// movie.
void WarnOfSilentTrack(const MovieJob& job, const Show& show) {
  if (!job.sound.enabled || job.kind == MovieKind::kNull) return;
  // A track named with --sound takes the place of the show's own, so that is the one probed. One
  // short read of 64 stereo samples is enough to tell an empty track. A track that doesn't open
  // gets no message here, and in no case is the job stopped.
  const std::string track = !job.sound.file.empty() ? job.sound.file : FixedText(show.sound.path);
  if (track.empty()) return;
  SoundDecoder decoder;
  std::string error;
  float samples[2 * 64];
  if (decoder.Open(track, 48000, 2, error) && decoder.Read(samples, 64) == 0)
    PrintError("the sound track " + track + " holds no samples: the movie will be silent");
}

// Needs the job's kind, size, codec and preset to be set already. RunMovie calls it for the first
// show, and the batch loader calls it again for each show, since the frame size can change from
// show to show and an encoder may not take every size.
bool CheckJobEncoder(const MovieJob& job) {
  MovieContainer container = MovieContainer::kAvi;
  if (!ContainerOfKind(job.kind, container)) {
    if (!job.preset.empty()) {
      PrintError("--preset applies to .mp4, .mkv, .webm, .mov and .avi movies only");
      return false;
    }
    return true;
  }
  // Without --codec the stored CodecType setting decides, by way of CodecWithoutChooser. If that
  // gives nothing either, there is no codec to test and the job passes.
  const std::string codec = job.codec.empty()
                                ? CodecWithoutChooser(container, GetTextSetting("CodecType", ""))
                                : job.codec;
  std::string error;
  if (!codec.empty() &&
      !CheckEncoderFits(container, codec, job.width, job.height, job.preset, error)) {
    PrintError(error);
    return false;
  }
  return true;
}

// Everything that can be refused is checked before the render starts, cheapest first: the
// arguments alone, then the output paths, then the loaded show. Bad usage returns kExitUsage,
// while a show that doesn't load returns kExitFailed.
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
    PrintError(std::string(command) +
               " needs -o OUT.mp4, .mkv, .webm, .mov, .avi, .dps or .rtv (or null: to write "
               "nothing)");
    return kExitUsage;
  }
  MovieOptionValues values;
  if (!CheckMovieOptions(args, output, values)) return kExitUsage;
  int width = values.width, height = values.height;
  const double fps = values.fps;
  const int quality = values.quality;
  const RenderFilter filter = values.filter;
  const std::string codec = values.codec;

  FrameFit fit = FrameFit::kStretch;
  if (args.Has("fit") && !ParseFit(args, fit)) return kExitUsage;

  // Every file the command reads: the show files and --sound; each show's
  // pictures and sound track are added as it is loaded.
  InputFiles inputs;
  for (const std::string& path : args.positionals) inputs.Add(path);
  inputs.Add(args.Value("sound"));
  // A batch names each movie after its show: two shows of one name would
  // write one movie twice.
  if (batch && args.positionals.size() > 1 && output != "null:") {
    const char* extension = MovieExtensionOf(MovieTypeOfPath(output));
    std::vector<std::string> movies;
    for (const std::string& path : args.positionals) {
      // In a batch only the folder and the type are taken from -o. With -o out/x.mp4, two shows
      // called intro from different folders would both become intro.mp4 in out, and the second
      // would replace the first. The list of names already taken catches this before anything is
      // rendered.
      const std::string movie = BatchMoviePath(FolderOf(output), path, extension);
      if (std::find(movies.begin(), movies.end(), movie) != movies.end()) {
        PrintError("two shows would both render to " + movie);
        return kExitUsage;
      }
      if (!CheckOutput(command, movie, inputs)) return kExitUsage;
      movies.push_back(movie);
    }
  }

  Session session;
  if (!session.Start(args)) return kExitUsage;
  // The first show is the open show: a batch of one renders it, a longer
  // batch loads every show in turn.
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;
  Show& show = session.show();
  if (!batch || args.positionals.size() == 1) {
    InputFiles all = inputs;
    all.AddShow(show);
    if (!CheckOutput(command, output, all)) return kExitUsage;
    // With --frames a second file is written beside the movie, the segment record, so its path
    // must pass the same check against the files being read.
    if (args.Has("frames") && !CheckOutput(command, SegmentRecordPath(output), all))
      return kExitUsage;
  }

  // Options not given keep the values the options dialog would start from
  // (the settings and their defaults).
  MovieOptionTexts texts = ReadMovieOptionTexts(show);
  if (args.Has("start")) texts.start = args.Value("start");
  if (args.Has("end")) texts.end = args.Value("end");
  if (args.Has("hold")) texts.hold = args.Value("hold");
  // Copied before the job is derived, so that CheckJobAgainstShow can quote the texts themselves.
  // They include values from the settings, not just those from the command line.
  const MovieOptionTexts given = texts;
  MovieJob job = DeriveMovieOptions(texts, ShowEnd(show), show.frameRate);
  if (!CheckJobAgainstShow(show, job, given)) return kExitUsage;
  // The frame: the show's shape unless --size says else, and nothing
  // stretched unless --fit says so. Without --size the movie is progressive
  // unless --fields asks for fields.
  if (!FrameSizeOfRender(args, show, width, height)) return kExitUsage;
  job.width = width;
  job.height = height;
  job.fit = fit;
  // The order matters. Leaving out --size clears the fields mode first, so that a --fields further
  // down can still turn it on. With --size and neither fields option, the mode derived from the
  // settings stands.
  if (!args.Has("size")) job.fieldsMode = 0;
  if (args.Has("fps")) job.frameRate = float(fps);
  if (args.Has("quality")) job.quality = quality;
  if (args.Has("fields")) job.fieldsMode = 3;
  if (args.Has("no-fields")) job.fieldsMode = 0;
  if (args.Has("reverse")) job.reverse = true;
  job.output = output;
  job.kind = WriterKindOfPath(output);
  // Must come after job.kind is set, because the choice made without --filter depends on the kind
  // of output.
  job.filter = args.Has("filter") ? filter : ChosenRenderFilter(show.renderFilter, texts, job.kind);
  job.codec = codec;
  job.preset = args.Value("preset");
  if (args.Has("no-sound")) job.sound.enabled = false;
  job.sound.file = args.Value("sound");
  if (batch) job.batchShows = args.positionals;
  if (!CheckJobEncoder(job)) return kExitUsage;
  WarnOfSilentTrack(job, show);

  int skipped = 0;
  // Returning false leaves one show out and lets the batch go on; the count in skipped later turns
  // the exit code into a failure. The show is loaded through the session and then read from the
  // loaded parameter, so both must be the same Show.
  const BatchShowLoader loader = [&](Show& loaded, const std::string& path, MovieJob& fitted) {
    std::string error;
    if (!session.LoadShow(path, error)) {
      PrintError("skipping " + error);
      ++skipped;
      return false;
    }
    // Each movie takes its own show's shape, as a movie of that show alone
    // would; a --size of another shape without --fit is refused for it.
    int showWidth = width, showHeight = height;
    // Works on copies of the size, so a shape worked out for one show never carries over to the
    // next.
    if (!FrameSizeOfRender(args, loaded, showWidth, showHeight)) {
      PrintError("skipping " + path);
      ++skipped;
      return false;
    }
    fitted.width = showWidth;
    fitted.height = showHeight;
    if (!CheckJobEncoder(fitted)) {
      PrintError("skipping " + path);
      ++skipped;
      return false;
    }
    // A fresh copy for each show: the command's own inputs always count, while pictures and sound
    // from earlier shows in the batch are not added up.
    InputFiles all = inputs;
    all.AddShow(loaded);
    const std::string movie =
        BatchMoviePath(FolderOf(output), path, MovieExtensionOf(MovieTypeOfPath(output)));
    if (output != "null:" && !CheckOutput(command, movie, all)) {
      PrintError("skipping " + path);
      ++skipped;
      return false;
    }
    return true;
  };
  // Each of these wraps the one declared before it: frames go through the queue to the watcher,
  // then to the writer. Locals are destroyed in reverse order, so the queue goes first, while the
  // objects it feeds still exist. Keep the order of the declarations.
  MovieWriter writer;
  Progress progress;
  WatchedOutput watched(writer, progress);
  // The next frames render while the encoder works on the last ones.
  QueuedMovieOutput queued(watched, 4);
  RendererComposer composer(session.pictures());
  CliMonitor monitor;
  // --frames A:B: only that range of the laid-out movie, as a movie of its
  // own, with a record of where it lies for the join.
  std::unique_ptr<FrameRangeGate> gate;
  SegmentRecord record;
  if (args.Has("frames")) {
    if (batch || !ParseFrameRange(args.Value("frames"), record.range)) {
      PrintError("--frames needs A:B with A < B (frames A to B - 1) and one show");
      return kExitUsage;
    }
    const SequenceLayout layout = LayoutOf(job);
    record.movieFrames = SequenceLength(layout);
    // The end of a range is exclusive, so it may equal the movie's length. A movie of 900 frames
    // can be split as 0:300, 300:600 and 600:900, but 600:901 is refused.
    if (record.range.end > record.movieFrames) {
      PrintError("--frames " + args.Value("frames") + " lies past the movie's " +
                 std::to_string(record.movieFrames) + " frames");
      return kExitUsage;
    }
    // An earlier record is removed before rendering. If this render then fails or is cancelled, no
    // old record is left describing a segment it no longer matches.
    if (output != "null:") std::remove(SegmentRecordPath(output).c_str());
    gate = std::make_unique<FrameRangeGate>(layout, record.range, composer, queued);
  }
  CatchInterrupt();
  const MovieJobOutcome outcome =
      gate ? RenderMovieJob(show, job, gate->composer(), gate->movie(), monitor, loader)
           : RenderMovieJob(show, job, composer, queued, monitor, loader);
  // The null output writes no segment, so no record of one either.
  if (gate && output != "null:" && outcome.result == MakeMovieResult::kMade && !gInterrupted &&
      gate->written() == record.range.size()) {
    // The record carries a digest of the packets as they lie in the file,
    // read back, so the join can tell a segment damaged on its way.
    SegmentRecord written = WithSound(record, *gate);
    std::string error;
    written.hasDigest = ReadPacketDigest(output, written.packets, written.digest, error);
    if (!written.hasDigest || !WriteSegmentRecord(output, written)) {
      // The error text is empty when the digest was read but the record itself could not be
      // written; the message then names only the record's path.
      PrintError("cannot write " + SegmentRecordPath(output) + (error.empty() ? "" : ": " + error));
      return kExitFailed;
    }
  }
  // From here Ctrl-C ends the process in the usual way again. gInterrupted keeps its value, and
  // the code below still uses it to choose the message and the exit code.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);

  switch (outcome.result) {
    case MakeMovieResult::kMade:
      break;
    case MakeMovieResult::kNoMemory:
      PrintError("not enough memory for a " + std::to_string(job.width) + "x" +
                 std::to_string(job.height) + " frame");
      return kExitFailed;
    case MakeMovieResult::kWriteFailed:
      // A failed write after a signal is reported as a cancellation and not as a disk or encoder
      // error, with the exit code of the signal that came first.
      if (gInterrupted) {
        PrintError("cancelled, " + std::to_string(watched.framesWritten()) + " frames written");
        return gInterrupted == SIGTERM ? kExitTerminated : kExitCancelled;
      }
      PrintError("error writing movie file " + FixedText(outcome.lastOutput.path) +
                 (writer.LastError().empty() ? "" : ": " + writer.LastError()));
      return kExitFailed;
    default:
      return kExitFailed;
  }
  // Reached when the movie was made, but possibly cut short: a cancelled render can also end as
  // kMade. This test must come before the success message.
  if (gInterrupted) {
    PrintError("cancelled, " + std::to_string(watched.framesWritten()) +
               " frames written; the movie was closed with what was rendered");
    return gInterrupted == SIGTERM ? kExitTerminated : kExitCancelled;
  }
  if (skipped > 0) {
    PrintError(std::to_string(skipped) + " show file(s) skipped");
    return kExitFailed;
  }
  ShowMessage("Movie file(s) successfully made");
  return kExitOk;
}

int RunCodecs(const Arguments&) {
  const MovieContainer containers[] = {MovieContainer::kMp4, MovieContainer::kMkv,
                                       MovieContainer::kWebm, MovieContainer::kQuickTime,
                                       MovieContainer::kAvi};
  for (const MovieContainer container : containers) {
    std::printf("%s\n", ContainerExtension(container));
    // The first encoder listed for a container is marked as its default, so the mark depends on
    // the order in which AvailableEncoders returns them.
    bool first = true;
    for (const EncoderInfo& info : AvailableEncoders(container)) {
      std::string code = info.codecType;
      while (!code.empty() && code.back() == ' ') code.pop_back();
      std::printf("  %-7s %-5s %s%s\n", info.name.c_str(), code.c_str(), info.description.c_str(),
                  first ? " (default)" : "");
      first = false;
    }
  }
  std::printf(".dps, .rtv\n  through the outside DPS and VideoToaster components\n");
  return kExitOk;
}

int RunStill(const Arguments& args) {
  std::string output;
  if (!OneShowAndOutput(args, "still", "OUT.tga", output)) return kExitUsage;
  StillFormat stillFormat = StillFormat::kTarga;
  // The format found here serves only to refuse an unsuitable extension before the show is loaded;
  // WriteStillFile is given the path and not the format.
  if (!StillFormatOfPath(output, stillFormat)) {
    PrintError("still writes Targa (.tga), BMP (.bmp), JPEG (.jpg) or PNG (.png), not " + output);
    return kExitUsage;
  }
  int width = 0;
  int height = 0;
  if (args.Has("size") && !ParseSize(args.Value("size"), 8192, width, height)) {
    PrintError("--size needs WIDTHxHEIGHT, each 1 to 8192, not \"" + args.Value("size") + "\"");
    return kExitUsage;
  }
  RenderFilter filter = RenderFilter::kStandard;
  if (args.Has("filter") && !ParseFilter(args, filter)) return kExitUsage;
  FrameFit fit = FrameFit::kStretch;
  if (args.Has("fit") && !ParseFit(args, fit)) return kExitUsage;
  int frame = 0;
  if (args.Has("frame") && !ParseInt(args.Value("frame"), 0, 1 << 30, frame)) {
    PrintError("--frame needs a frame number, 0 or more");
    return kExitUsage;
  }

  Session session;
  if (!session.Start(args)) return kExitUsage;
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;
  Show& show = session.show();
  InputFiles inputs;
  inputs.Add(args.positionals[0]);
  inputs.AddShow(show);
  if (!CheckOutput("still", output, inputs)) return kExitUsage;
  // A frame equal to the show's length is accepted, so with a length of 300 the numbers 0 to 300
  // pass and 301 is refused.
  if (frame > show.length) {
    PrintError("--frame lies past the end of the timeline (" + std::to_string(show.length) + ")");
    return kExitUsage;
  }
  if (!FrameSizeOfRender(args, show, width, height)) return kExitUsage;
  CDib image;
  if (!image.Create(width, height, 32)) {
    PrintError("not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) +
               " image");
    return kExitFailed;
  }
  // The frame as the movie shows it, dissolves included, with the show's
  // filter unless --filter names another.
  RenderFormat format = ShowRenderFormat(show);
  // The local filter starts as standard and counts only when --filter was given. Otherwise the
  // show decides, with 1 meaning high quality and any other value standard.
  format.filter = args.Has("filter")       ? filter
                  : show.renderFilter == 1 ? RenderFilter::kHighQuality
                                           : RenderFilter::kStandard;
  format.fit = fit;
  if (!ComposeFrame(show, format, session.pictures(), {frame, width, height}, image)) {
    PrintError("cannot render frame " + std::to_string(frame));
    return kExitFailed;
  }
  std::string error;
  if (!WriteStillFile(image, output, error)) {
    PrintError(error);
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
  if (!EndsWithNoCase(output, ".swf")) {
    PrintError("swf writes a Flash file: name it .swf, not " + output);
    return kExitUsage;
  }
  Session session;
  if (!session.Start(args)) return kExitUsage;
  // These are the starting values. Each option below replaces only its own, so whatever is not
  // given stays as read here.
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
    // Red sits in the lowest byte, the reverse of the usual web order: pure red is 255 and pure
    // blue is 16711680. The value must be typed in decimal.
    int colour = 0;
    if (!ParseInt(args.Value("background"), 0, 0xFFFFFF, colour)) {
      PrintError("--background needs a colour 0x00BBGGRR as a decimal number (0 to 16777215)");
      return kExitUsage;
    }
    options.colour = uint32_t(colour);
  }
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;
  InputFiles inputs;
  inputs.Add(args.positionals[0]);
  inputs.AddShow(session.show());
  if (!CheckOutput("swf", output, inputs)) return kExitUsage;
  int writeError = 0;
  const int result = ExportFlash(session.show(), session.pictures(), output, options, &writeError);
  // Tested ahead of the other failures because it alone comes with a system error number, which
  // strerror turns into the reason. Other negative results get their text from FlashResultMessage,
  // and zero or more counts as success.
  if (result == kFlashWriteFailed) {
    PrintError("swf: cannot write " + output + ": " + std::strerror(writeError));
    return kExitFailed;
  }
  if (result < 0) {
    PrintError(std::string("swf: ") + FlashResultMessage(result));
    return kExitFailed;
  }
  return kExitOk;
#endif
}

}  // namespace tavisk::cli
