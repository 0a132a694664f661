// tavisk-render plan, join and farm: a movie rendered in frame ranges, on one
// machine or as Slurm jobs, and the ranges joined without re-encoding.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "core/movie/frame_range.h"
#include "core/movie/make_movie.h"
#include "core/movie/movie_writer.h"
#include "core/movie/segment_join.h"
#include "core/settings/settings.h"

namespace tavisk::cli {
namespace {

namespace fs = std::filesystem;

// The movie options of one show: the texts the movie command would use, from
// the settings under the command line's values, and what they come to.
struct ShowPlan {
  std::string show;  // absolute path
  MovieOptionTexts texts;
  MovieJob options;
  SequenceLayout layout;
  std::vector<FrameRange> segments;
  std::vector<std::string> words;  // the movie command's options for this job
};

bool CheckTimecodes(const Arguments& args) {
  for (const char* name : {"start", "end", "hold"}) {
    if (args.Has(name) && !IsTimecodeText(args.Value(name))) {
      PrintError(std::string("--") + name +
                 " needs a timecode such as 00:10:00 or +00:02:00, not \"" + args.Value(name) +
                 "\"");
      return false;
    }
  }
  return true;
}

// The texts the movie command would derive its options from.
MovieOptionTexts TextsFor(const Show& show, const Arguments& args) {
  MovieOptionTexts texts = ReadMovieOptionTexts(show);
  auto set = [&](std::string& target, const char* name) {
    if (args.Has(name)) target = args.Value(name);
  };
  set(texts.start, "start");
  set(texts.end, "end");
  set(texts.hold, "hold");
  set(texts.frameRate, "fps");
  set(texts.quality, "quality");
  if (args.Has("size")) {
    const std::string size = args.Value("size");
    const size_t x = size.find('x');
    texts.width = size.substr(0, x);
    texts.height = x == std::string::npos ? "" : size.substr(x + 1);
  }
  if (args.Has("fields")) texts.fields = "1";
  if (args.Has("no-fields")) texts.fields.clear();
  if (args.Has("reverse")) texts.reverse = "1";
  return texts;
}

// The codec the movie command will use: --codec, else the stored one.
std::string CodecOf(const Arguments& args) {
  std::string codec = args.Value("codec");
  if (codec.empty()) codec = GetTextSetting("CodecType", "");
  while (!codec.empty() && (codec.back() == ' ' || codec.back() == '\0')) codec.pop_back();
  return codec;
}

bool HoldCostOf(const Arguments& args, double& holdCost) {
  holdCost = HoldCostOfCodec(CodecOf(args));
  if (args.Has("hold-cost") && !ParseDecimal(args.Value("hold-cost"), 0, 1, holdCost)) {
    PrintError(
        "--hold-cost needs a number from 0 to 1 (the work of a held frame against a "
        "rendered one)");
    return false;
  }
  return true;
}

bool SegmentCountOf(const Arguments& args, int& count) {
  count = 1;
  if (args.Has("segments") && !ParseInt(args.Value("segments"), 1, 10000, count)) {
    PrintError("--segments needs a whole number from 1 to 10000");
    return false;
  }
  return true;
}

// Loads the show and plans its segments of the movie `output` (whose kind
// picks the filter when --filter does not). Prints why and returns false on
// failure.
bool PlanShow(Session& session, const std::string& path, const Arguments& args,
              const std::string& output, int count, double holdCost, ShowPlan& plan) {
  if (!session.LoadShow(path)) return false;
  Show& show = session.show();
  std::error_code ec;
  plan.show = fs::absolute(path, ec).lexically_normal().string();
  plan.texts = TextsFor(show, args);
  plan.options = DeriveMovieOptions(plan.texts, ShowEnd(show), show.frameRate);
  // The job as the movie command makes it: the frame of the show's shape
  // unless --size says else, then the codec, the filter and the sound.
  MovieJob& job = plan.options;
  int width = job.width, height = job.height;
  if (!FrameSizeOfRender(args, show, width, height)) return false;
  job.width = width;
  job.height = height;
  if (!args.Has("size") && !args.Has("fields")) job.fieldsMode = 0;
  if (args.Has("fit") && !ParseFit(args, job.fit)) return false;
  if (args.Has("filter")) {
    const std::string filter = args.Value("filter");
    if (filter != "high" && filter != "standard") {
      PrintError("--filter needs standard or high, not \"" + filter + "\"");
      return false;
    }
    job.filter = filter == "high" ? RenderFilter::kHighQuality : RenderFilter::kStandard;
  } else {
    // The filter the final movie's kind takes, not the Matroska segments'.
    job.filter = ChosenRenderFilter(show.renderFilter, plan.texts, WriterKindOfPath(output));
  }
  job.codec = CodecOf(args);
  job.preset = args.Value("preset");
  if (args.Has("no-sound")) job.sound.enabled = false;
  if (args.Has("sound")) {
    std::error_code soundError;
    const fs::path track = fs::absolute(args.Value("sound"), soundError);
    job.sound.file = soundError ? args.Value("sound") : track.string();
  }
  plan.words = job.Words(show);
  for (const std::string& set : args.sets) plan.words.insert(plan.words.end(), {"--set", set});
  plan.layout = LayoutOf(plan.options);
  plan.segments = PlanSegments(plan.layout, count, holdCost);
  if (plan.segments.empty()) {
    PrintError(path + ": the movie has no frames (start " + plan.texts.start + ", end " +
               plan.texts.end + ", hold " + plan.texts.hold + ")");
    return false;
  }
  return true;
}

// ---- Scripts --------------------------------------------------------------

// Text that a shell reads back as exactly itself, in single quotes. Control
// characters are refused by the caller: a job script keeps one command to a
// line and Slurm's own option parsing does not take them either.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Quotable(const std::string& text, const std::string& what) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      PrintError(what + " \"" + text +
                 "\" holds a control character; it cannot go into a job "
                 "script safely");
      return false;
    }
  }
  return true;
}

// A Slurm file-name pattern for a fixed path: "%" doubled; a backslash would
// turn the pattern off, so it is refused.
bool SlurmPattern(const std::string& path, std::string& pattern) {
  if (path.find('\\') != std::string::npos) {
    PrintError("the folder " + path + " holds a backslash, which Slurm's log names cannot take");
    return false;
  }
  pattern.clear();
  for (char c : path) pattern += c == '%' ? std::string("%%") : std::string(1, c);
  return true;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + ShellQuote(word);
  return line;
}

std::string Extension(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  std::string lower;
  for (char c : ext) lower += char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The movie command that renders segment `k` of a planned show into
// `output`: the whole movie, without --frames, when the plan has a single
// segment. Every command is given the whole job, so that every machine
// renders the movie planned here whatever its own settings say.
std::vector<std::string> SegmentCommand(const std::string& program, const ShowPlan& plan, size_t k,
                                        const std::string& output) {
  std::vector<std::string> command = {program, "movie", plan.show, "-o", output};
  if (plan.segments.size() > 1) {
    const FrameRange& range = plan.segments[k];
    command.insert(command.end(),
                   {"--frames", std::to_string(range.begin) + ":" + std::to_string(range.end)});
  }
  command.insert(command.end(), plan.words.begin(), plan.words.end());
  return command;
}

// The containers the movie command writes and the join reads: the movie's
// own when it is one of them, else Matroska.
std::string SegmentExtension(const std::string& movieExtension) {
  return movieExtension == ".avi" || movieExtension == ".mov" || movieExtension == ".mkv"
             ? movieExtension
             : ".mkv";
}

struct FarmTask {
  std::vector<std::string> command;
};
struct FarmJoin {
  std::vector<std::string> parts;
  std::string output;
};
struct FarmPlan {
  std::string workFolder;  // scripts, logs and segments
  std::vector<FarmTask> tasks;
  std::vector<FarmJoin> joins;
  std::string renderScript, joinScript;
};

std::string RenderScript(const FarmPlan& farm) {
  std::string s =
      "#!/bin/bash\n"
      "# One task of a Tavisk render on Slurm: the task number picks the segment\n"
      "# (or show) to render. A task that fails is requeued twice before it\n"
      "# counts as failed, and then the join never runs.\n"
      "set -u\n"
      "task() {\n"
      "  case \"$1\" in\n";
  for (size_t i = 0; i < farm.tasks.size(); ++i)
    s += "    " + std::to_string(i) + ") " + JoinWords(farm.tasks[i].command) + " ;;\n";
  s += "    *) echo \"tavisk farm: there is no task $1\" >&2; return 2 ;;\n"
       "  esac\n"
       "}\n"
       "task \"${SLURM_ARRAY_TASK_ID:?this script runs as a Slurm array task}\"\n"
       "status=$?\n"
       "if [ \"$status\" -ne 0 ] && [ \"${SLURM_RESTART_COUNT:-0}\" -lt 2 ]; then\n"
       "  echo \"tavisk farm: task $SLURM_ARRAY_TASK_ID failed ($status); requeued\" >&2\n"
       "  scontrol requeue \"${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}\"\n"
       "fi\n"
       "exit \"$status\"\n";
  return s;
}

std::string JoinScript(const FarmPlan& farm, const std::string& program) {
  std::string s =
      "#!/bin/bash\n"
      "# Joins the segments of a Tavisk render once every task has ended well.\n"
      "# The join itself refuses a missing, short or mismatched segment.\n"
      "set -u\n"
      "status=0\n";
  for (const FarmJoin& join : farm.joins) {
    std::vector<std::string> words = {program, "join"};
    words.insert(words.end(), join.parts.begin(), join.parts.end());
    words.insert(words.end(), {"-o", join.output});
    s += JoinWords(words) + " || status=1\n";
  }
  s += "exit \"$status\"\n";
  return s;
}

// Runs a program with arguments (no shell) and returns what it printed;
// false when it could not run or failed.
bool RunProgram(const std::vector<std::string>& argv, std::string& output, int& status) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return false;
  }
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> raw;
    for (const std::string& word : argv) raw.push_back(const_cast<char*>(word.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  output.clear();
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, size_t(n));
  }
  close(pipeEnds[0]);
  int wstatus = 0;
  while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return status == 0;
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  return ok && closed && chmod(path.c_str(), mode) == 0;
}

std::string ThisProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tavisk-render") : self.string();
}

// What movie checks once it has the show, run here for every show before
// anything is submitted: a task that would fail on a node fails here.
bool CheckAsMovieWould(const Show& show, const ShowPlan& plan, const Arguments& args,
                       const MovieOptionValues& values, const std::string& movie,
                       const std::string& segmentExtension) {
  MovieOptionTexts given = TextsFor(show, args);
  if (!CheckJobAgainstShow(show, plan.options, given)) return false;
  MovieJob job = plan.options;
  job.codec = values.codec;
  job.preset = args.Value("preset");
  job.kind = WriterKindOfPath(movie);
  if (!CheckJobEncoder(job)) return false;
  job.kind = WriterKindOfPath("segment" + segmentExtension);
  return CheckJobEncoder(job);
}

}  // namespace

std::vector<OptionSpec> PlanOptions(const std::vector<OptionSpec>& movieOptions) {
  std::vector<OptionSpec> options;
  // The ranges are planned here: --frames is movie's alone.
  for (const OptionSpec& option : movieOptions)
    if (std::string(option.name) != "frames") options.push_back(option);
  options[0] = {"o", true,
                "-o OUT        the movie the printed commands make (SHOW.mkv); several "
                "segments go to OUT-part0000.EXT ... beside it"};
  options.push_back({"segments", true, "--segments N  number of segments (1)"});
  options.push_back(
      {"hold-cost", true, "--hold-cost W work of a held frame, 0..1 (0.03 for H.264, else 0.83)"});
  options.push_back({"verbose", false, "--verbose     frames and held frames of each segment"});
  return options;
}

std::vector<OptionSpec> JoinOptions() {
  return {{"o", true, "-o OUT          the joined movie (.mkv, .mp4, .mov, .avi ...)"},
          {"no-sound", false, "--no-sound      leave out the sound track the segments name"}};
}

std::vector<OptionSpec> FarmOptions(const std::vector<OptionSpec>& movieOptions) {
  std::vector<OptionSpec> options;
  // farm plans the frame ranges itself: --frames is movie's alone.
  for (const OptionSpec& option : movieOptions)
    if (std::string(option.name) != "frames") options.push_back(option);
  options[0] = {"o", true,
                "-o OUT        the movie; with several shows any name in the output folder, "
                "each show going to <show>B.EXT"};
  options.push_back({"segments", true, "--segments N  segments per show (1: a task per show)"});
  options.push_back({"partition", true, "--partition P the Slurm partition"});
  options.push_back({"dry-run", false, "--dry-run     print the job scripts, submit nothing"});
  options.push_back(
      {"hold-cost", true, "--hold-cost W work of a held frame, 0..1 (0.03 for H.264, else 0.83)"});
  return options;
}

int RunPlan(const Arguments& args) {
  if (args.positionals.size() != 1) {
    PrintError("plan needs exactly one show file");
    return kExitUsage;
  }
  int count = 1;
  double holdCost = 0;
  if (!SegmentCountOf(args, count) || !CheckTimecodes(args)) return kExitUsage;
  // The movie the printed commands make: -o, else a Matroska movie beside
  // the show; several segments go to parts beside it, named as the movie
  // with -part0000, -part0001 ... (null: stays null:).
  std::error_code ec;
  const fs::path show = fs::absolute(args.positionals[0], ec).lexically_normal();
  std::string output = args.Value("o");
  if (output.empty()) output = fs::path(show).replace_extension(".mkv").string();
  if (!IsMovieOutput(output)) {
    PrintError("plan needs -o OUT.mp4, .mkv, .webm, .mov, .avi, .dps or .rtv (or null:)");
    return kExitUsage;
  }
  MovieOptionValues values;
  if (!CheckMovieOptions(args, output, values)) return kExitUsage;
  if (output != "null:") output = fs::absolute(output, ec).lexically_normal().string();
  Session session;
  if (!session.Start(args) || !HoldCostOf(args, holdCost)) return kExitUsage;
  ShowPlan plan;
  if (!PlanShow(session, args.positionals[0], args, output, count, holdCost, plan))
    return kExitFailed;
  const std::string program = ThisProgram();
  // One command to a line, each word read back by a shell as itself.
  for (const std::string& text : {program, output, plan.show})
    if (!Quotable(text, "the path")) return kExitUsage;
  for (const std::string& word : plan.words)
    if (!Quotable(word, "the option")) return kExitUsage;
  const fs::path stem = fs::path(output).replace_extension();
  const std::string partExtension = SegmentExtension(Extension(output));
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    const FrameRange& range = plan.segments[k];
    int64_t held = 0;
    for (int64_t i = range.begin; i < range.end; ++i)
      held += SequenceFrameAt(plan.layout, i).held ? 1 : 0;
    std::printf("%lld:%lld", static_cast<long long>(range.begin),
                static_cast<long long>(range.end));
    if (args.Has("verbose"))
      std::printf("  %lld frames, %lld held", static_cast<long long>(range.size()),
                  static_cast<long long>(held));
    char part[32];
    std::snprintf(part, sizeof part, "-part%04zu", k);
    const std::string target = output == "null:" || plan.segments.size() == 1
                                   ? output
                                   : stem.string() + part + partExtension;
    std::printf("  %s\n", JoinWords(SegmentCommand(program, plan, k, target)).c_str());
  }
  return kExitOk;
}

namespace {

volatile sig_atomic_t gJoinSignal = 0;  // the signal that ended the join, or 0

void OnJoinSignal(int signal) {
  gJoinSignal = signal;
}

}  // namespace

int RunJoin(const Arguments& args) {
  const std::string output = args.Value("o");
  if (args.positionals.empty() || output.empty()) {
    PrintError("join needs the segments and -o OUT");
    return kExitUsage;
  }
  for (const std::string& part : args.positionals) {
    std::error_code ec;
    if (fs::equivalent(part, output, ec)) {
      PrintError("join would write over its segment " + part);
      return kExitUsage;
    }
  }
  // Ctrl-C or SIGTERM ends the join at the next packet; its temporary file
  // is removed and the output keeps what it held before.
  struct sigaction action {};
  action.sa_handler = &OnJoinSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  JoinReport report;
  std::string error;
  const bool joined = JoinSegments(args.positionals, output, report, error, !args.Has("no-sound"),
                                   [] { return gJoinSignal != 0; });
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (!joined && gJoinSignal != 0) {
    PrintError("join cancelled; nothing was written");
    return gJoinSignal == SIGTERM ? kExitTerminated : kExitCancelled;
  }
  if (!joined) {
    PrintError("join: " + error + "; nothing was written");
    return kExitFailed;
  }
  std::fprintf(stderr, "tavisk-render: joined %d segments into %s: %lld frames%s\n",
               report.segments, output.c_str(), static_cast<long long>(report.frames),
               report.sound ? ", with the sound track" : "");
  return kExitOk;
}

int RunFarm(const Arguments& args) {
  const std::string output = args.Value("o");
  if (args.positionals.empty() || output.empty()) {
    PrintError("farm needs one or more show files and -o OUT");
    return kExitUsage;
  }
  int count = 1;
  double holdCost = 0;
  if (!SegmentCountOf(args, count) || !CheckTimecodes(args)) return kExitUsage;
  const std::string partition = args.Value("partition");
  for (char c : partition) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
      PrintError("--partition needs a partition name (letters, digits, '_', '-', '.')");
      return kExitUsage;
    }
  }
  MovieOptionValues values;
  if (!CheckMovieOptions(args, output, values)) return kExitUsage;
  const std::string extension = Extension(output);
  for (const char* refused : {".dps", ".rtv"}) {
    if (extension == refused) {
      PrintError(std::string("farm cannot join ") + refused +
                 " movies; choose .mkv, .mp4, "
                 ".mov or .avi");
      return kExitUsage;
    }
  }
  std::error_code ec;
  const std::string absOutput = fs::absolute(output, ec).lexically_normal().string();
  const std::string program = ThisProgram();
  for (const std::string& text : {absOutput, program})
    if (!Quotable(text, "the path")) return kExitUsage;
  for (const std::string& show : args.positionals)
    if (!Quotable(show, "the show file")) return kExitUsage;
  for (const std::string& set : args.sets)
    if (!Quotable(set, "the setting")) return kExitUsage;

  Session session;
  if (!session.Start(args) || !HoldCostOf(args, holdCost)) return kExitUsage;

  // Segments go beside the movie in a folder of their own, in a container
  // the movie command writes and the join reads.
  const bool several = args.positionals.size() > 1;
  const std::string segmentExtension = SegmentExtension(extension);
  FarmPlan farm;
  farm.workFolder = absOutput + ".farm";
  for (size_t s = 0; s < args.positionals.size(); ++s) {
    ShowPlan plan;
    if (!PlanShow(session, args.positionals[s], args, args.Value("o"), count, holdCost, plan))
      return kExitFailed;
    const std::string movie = several
                                  ? BatchMoviePath(fs::path(absOutput).parent_path().string() + "/",
                                                   plan.show, extension.c_str())
                                  : absOutput;
    for (const FarmJoin& earlier : farm.joins) {
      if (earlier.output == movie) {
        PrintError("two shows would both render to " + movie);
        return kExitUsage;
      }
    }
    for (const FarmTask& earlier : farm.tasks) {
      if (earlier.command[4] == movie) {
        PrintError("two shows would both render to " + movie);
        return kExitUsage;
      }
    }
    if (!CheckAsMovieWould(session.show(), plan, args, values, movie, segmentExtension))
      return kExitUsage;
    for (const std::string& word : plan.words)
      if (!Quotable(word, "the option")) return kExitUsage;
    if (plan.segments.size() == 1) {
      // A whole show per task, straight into its movie.
      farm.tasks.push_back({SegmentCommand(program, plan, 0, movie)});
      continue;
    }
    FarmJoin join{{}, movie};
    for (size_t k = 0; k < plan.segments.size(); ++k) {
      char name[64];
      std::snprintf(name, sizeof name, "/show%03zu-part%04zu", s, k);
      const std::string part = farm.workFolder + name + segmentExtension;
      // Segments are written silent; the join puts the show's sound track
      // over the whole movie.
      farm.tasks.push_back({SegmentCommand(program, plan, k, part)});
      join.parts.push_back(part);
    }
    farm.joins.push_back(join);
  }

  std::string logPattern;
  if (!SlurmPattern(farm.workFolder, logPattern)) return kExitUsage;
  // The jobs run where the farm was started, so that picture paths that a
  // show gives relative to it still lead to the pictures.
  const std::string here = fs::current_path(ec).string();
  if (ec || !Quotable(here, "the current folder")) return kExitUsage;
  farm.renderScript = farm.workFolder + "/render.sbatch";
  farm.joinScript = farm.workFolder + "/join.sbatch";
  std::vector<std::string> submitRender = {"sbatch",
                                           "--parsable",
                                           "--job-name=tavisk-render",
                                           "--array=0-" + std::to_string(farm.tasks.size() - 1),
                                           "--requeue",
                                           "--chdir=" + here,
                                           "--output=" + logPattern + "/task-%a.log"};
  std::vector<std::string> submitJoin = {"sbatch",
                                         "--parsable",
                                         "--job-name=tavisk-join",
                                         "--kill-on-invalid-dep=yes",
                                         "--chdir=" + here,
                                         "--output=" + logPattern + "/join.log"};
  if (!partition.empty()) {
    submitRender.push_back("--partition=" + partition);
    submitJoin.push_back("--partition=" + partition);
  }
  submitRender.push_back(farm.renderScript);
  const std::string renderText = RenderScript(farm);
  const std::string joinText = JoinScript(farm, program);

  if (args.Has("dry-run")) {
    std::printf("# %s\n%s\n", farm.renderScript.c_str(), renderText.c_str());
    if (!farm.joins.empty()) std::printf("# %s\n%s\n", farm.joinScript.c_str(), joinText.c_str());
    std::printf("# submitted with\n%s\n", JoinWords(submitRender).c_str());
    if (!farm.joins.empty())
      std::printf("%s --dependency=afterok:RENDER_JOB_ID %s\n", JoinWords(submitJoin).c_str(),
                  ShellQuote(farm.joinScript).c_str());
    return kExitOk;
  }

  fs::create_directories(farm.workFolder, ec);
  if (ec) {
    PrintError("cannot make the folder " + farm.workFolder + ": " + ec.message());
    return kExitFailed;
  }
  if (!WriteFile(farm.renderScript, renderText, 0755) ||
      (!farm.joins.empty() && !WriteFile(farm.joinScript, joinText, 0755))) {
    PrintError("cannot write the job scripts in " + farm.workFolder);
    return kExitFailed;
  }
  std::string answer;
  int status = 0;
  if (!RunProgram(submitRender, answer, status)) {
    PrintError(status == 127
                   ? "sbatch is not installed here (Slurm's client commands)"
                   : "sbatch refused the render job (status " + std::to_string(status) + ")");
    return kExitFailed;
  }
  const std::string renderJob = answer.substr(0, answer.find_first_of(";\n"));
  std::printf("%s\n", renderJob.c_str());
  std::fprintf(stderr, "tavisk-render: render job %s: %zu tasks; logs in %s\n", renderJob.c_str(),
               farm.tasks.size(), farm.workFolder.c_str());
  if (farm.joins.empty()) return kExitOk;
  submitJoin.push_back("--dependency=afterok:" + renderJob);
  submitJoin.push_back(farm.joinScript);
  if (!RunProgram(submitJoin, answer, status)) {
    PrintError("sbatch refused the join job (status " + std::to_string(status) +
               "); the render job " + renderJob + " goes on");
    return kExitFailed;
  }
  const std::string joinJob = answer.substr(0, answer.find_first_of(";\n"));
  std::printf("%s\n", joinJob.c_str());
  std::fprintf(stderr, "tavisk-render: join job %s runs when they have all ended well\n",
               joinJob.c_str());
  return kExitOk;
}

}  // namespace tavisk::cli
