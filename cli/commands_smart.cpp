// What tavisk-render new does with pictures' subjects and music, and
// tavisk-render storyboard.
#include "cli/commands_smart.h"

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/movie/make_movie.h"
#include "core/pictures/picture_cache.h"
#include "core/smart/storyboard.h"
#include "core/util/text.h"

namespace tavisk::cli {

// Holds the smart options of new, its progress output and the storyboard command.
// ParseSmartOptions turns the options listed here into a SmartOptions, which new copies into its
// request for a show. PrintNewShowStep supplies the callback that reports while that show is made,
// and it uses ReportProgress for a finished picture; RunStoryboard calls ReportProgress directly
// from its own loop. Progress goes to stderr, which leaves stdout to the closing result line.
std::vector<OptionSpec> SmartNewOptions() {
  return {
      {"sound", true,
       "--sound FILE   music (any format FFmpeg reads): pictures change on its beats, the show "
       "lasts as long, and it becomes the show's sound track"},
      {"min-seconds", true, "--min-seconds N  with --sound: shortest picture (2)"},
      {"max-seconds", true, "--max-seconds N  with --sound: longest picture (10)"},
      {"style", true, "--style S      calm or lively: size and speed of the moves (calm)"},
      {"seed", true, "--seed N       varies the moves; the same seed gives the same show (1)"},
      {"no-analysis", false,
       "--no-analysis  do not look for faces and subjects: the plain gentle moves"},
      {"storyboard", true, "--storyboard F also write a storyboard sheet (PNG) of the show"},
  };
}

bool ParseSmartOptions(const Arguments& args, SmartOptions& options) {
  // Starting from the defaults means that nothing from an earlier use of the struct remains. After
  // a false return the fields may be only partly filled, so the caller must not use them.
  options = SmartOptions();
  options.analyse = !args.Has("no-analysis");
  if (args.Has("style")) {
    const std::string style = args.Value("style");
    if (style == "calm") {
      options.style = ShowStyle::kCalm;
    } else if (style == "lively") {
      options.style = ShowStyle::kLively;
    } else {
      PrintError("--style is calm or lively, not " + style);
      return false;
    }
  }
  if (args.Has("seed")) {
    int seed = 0;
    // The seed is parsed as an int, which sets the upper limit, and then widened to the unsigned
    // 64-bit field.
    if (!ParseInt(args.Value("seed"), 0, 2147483647, seed)) {
      PrintError("--seed needs a whole number from 0 to 2147483647");
      return false;
    }
    options.seed = uint64_t(seed);
  }
  options.sound = args.Value("sound");
  // Further down an empty path stands for no music, so an option given with an empty value has to
  // be refused here or it would be silently ignored.
  if (args.Has("sound") && options.sound.empty()) {
    PrintError("--sound needs a file");
    return false;
  }
  if (args.Has("min-seconds") &&
      !ParseDecimal(args.Value("min-seconds"), 0.5, 600, options.minSeconds)) {
    PrintError("--min-seconds needs a number of seconds from 0.5 to 600");
    return false;
  }
  if (args.Has("max-seconds") &&
      !ParseDecimal(args.Value("max-seconds"), 0.5, 600, options.maxSeconds)) {
    PrintError("--max-seconds needs a number of seconds from 0.5 to 600");
    return false;
  }
  // The comparison includes defaults, so one option alone can fail it: --min-seconds 12 clashes
  // with the default longest of 10, and --max-seconds 1 with the default shortest of 2. Equal
  // values pass.
  if (options.minSeconds > options.maxSeconds) {
    PrintError("--min-seconds is more than --max-seconds");
    return false;
  }
  // The limits only shape durations taken from music. Without --sound they would have no effect,
  // so they are refused.
  if ((args.Has("min-seconds") || args.Has("max-seconds")) && options.sound.empty()) {
    PrintError("--min-seconds and --max-seconds go with --sound");
    return false;
  }
  if (args.Has("seconds") && !options.sound.empty()) {
    PrintError("--seconds and --sound do not go together: the music sets the durations");
    return false;
  }
  options.storyboard = args.Value("storyboard");
  if (args.Has("storyboard") && options.storyboard.empty()) {
    PrintError("--storyboard needs a file");
    return false;
  }
  return true;
}

// The slot counts from 0 and is printed from 1: slot 0 of 12 shows as [1/12]. Only the file name
// is printed, not its folder, to keep the line short.
void ReportProgress(int slot, int count, const std::string& picture, const Subjects& found) {
  std::string what = "nothing stands out";
  if (found.kind == SubjectKind::kFaces)
    what = std::to_string(found.faces.size()) + (found.faces.size() == 1 ? " face" : " faces");
  else if (found.kind == SubjectKind::kSalient)
    what = "a subject";
  std::fprintf(stderr, "[%d/%d] %s: %s\n", slot + 1, count,
               std::filesystem::path(picture).filename().c_str(), what.c_str());
}

NewShowProgress PrintNewShowStep() {
  // On a terminal a bar under the lines shows how far the pictures are; each
  // line first clears it.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  // The terminal test is made once and captured by value, because the callback is used after this
  // function has returned.
  return [terminal](const NewShowStep& step) {
    // The carriage return goes back to the start of the line and the escape sequence erases to its
    // end, which removes the bar left by the previous step.
    if (terminal) std::fputs("\r\033[K", stderr);
    switch (step.kind) {
      case NewShowStep::Kind::kListening:
        // A negative length marks the start of decoding, when the file is named. Later steps of
        // this kind carry the seconds to print.
        if (step.seconds < 0)
          std::fprintf(stderr, "listening to %s\n", step.file.c_str());
        else
          std::fprintf(stderr, "  %.0f s\n", step.seconds);
        break;
      case NewShowStep::Kind::kListened:
        // A show of N pictures has N - 1 changes between them, so 12 pictures are reported out of
        // 11.
        std::fprintf(stderr, "music: %.1f s, %.1f beats a minute, %d of %d changes on a beat\n",
                     step.seconds, step.bpm, step.onBeat, step.count - 1);
        if (!step.note.empty()) std::fprintf(stderr, "note: %s\n", step.note.c_str());
        break;
      case NewShowStep::Kind::kPicture:
        // The bar ends without a newline so that the next step can erase it. When stderr goes to a
        // file or pipe nothing is printed here, which keeps bars out of logs.
        if (terminal)
          std::fprintf(stderr, "%s picture %d/%d  %s", ProgressBar(step.slot, step.count).c_str(),
                       step.slot + 1, step.count,
                       std::filesystem::path(step.file).filename().c_str());
        break;
      case NewShowStep::Kind::kPictureDone:
        // The subjects are passed by pointer and may be absent; then only the note, if there is
        // one, is printed.
        if (step.found) ReportProgress(step.slot, step.count, step.file, *step.found);
        if (!step.note.empty())
          std::fprintf(stderr, "picture %d (%s) is %s\n", step.slot + 1,
                       std::filesystem::path(step.file).filename().c_str(), step.note.c_str());
        break;
      case NewShowStep::Kind::kHeldStill:
        std::fprintf(stderr, "picture %d holds still: its move would cut a face\n", step.slot + 1);
        break;
    }
    std::fflush(stderr);
    return true;
  };
}

int RunStoryboard(const Arguments& args) {
  if (args.positionals.size() != 1 || !args.Has("o")) {
    PrintError("storyboard needs one show file and -o SHEET.png");
    return kExitUsage;
  }
  const std::string out = args.Value("o");
  if (!EndsWithNoCase(out, ".png")) {
    PrintError("the storyboard is a PNG file: " + out);
    return kExitUsage;
  }
  Session session;
  if (!session.Start(args)) return kExitUsage;
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;
  Show& show = session.show();
  InputFiles inputs;
  inputs.Add(args.positionals[0]);
  inputs.AddShow(show);
  // The sheet may not replace the show file or a file the show uses. Checking before the analysis
  // means a refused path costs no time spent looking at pictures.
  if (!CheckOutput("storyboard", out, inputs)) return kExitUsage;
  std::vector<Subjects> found;
  // With --no-analysis found stays empty, and the sheet is drawn without subject boxes.
  if (!args.Has("no-analysis")) {
    SubjectFinder finder;
    std::string error;
    if (!finder.Load(error)) {
      PrintError(error + "; --no-analysis draws the sheet without subject boxes");
      return kExitFailed;
    }
    for (int slot = 0; slot < show.pictureCount; ++slot) {
      // Ensure has to come before Current, which takes no slot and so depends on the picture
      // chosen here.
      session.pictures().Ensure(show, slot, false);
      // One entry is added for each slot in order, so an index into found is also the picture's
      // slot.
      found.push_back(finder.Find(session.pictures().Current()));
      ReportProgress(slot, show.pictureCount, FixedText(show.files[slot].path), found.back());
    }
  }
  std::string error;
  if (!WriteStoryboard(show, session.pictures(), found, out, error)) {
    PrintError(error);
    return kExitFailed;
  }
  std::printf("%s: %d pictures\n", out.c_str(), show.pictureCount);
  return kExitOk;
}

}  // namespace tavisk::cli
