// tavisk-render: renders shows without the windowed program.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands_smart.h"
#include "cli/commands_web.h"
#include "core/util/version.h"

namespace tavisk::cli {
namespace {

// Shared by four commands: movie and batch take the list as it is, plan and farm pass it through
// PlanOptions and FarmOptions, so an edit here reaches all of them. Names stand without dashes,
// the flag is true where the help text shows a value, and the help text carries its own column
// layout. The output option is named "o" because Run rewrites "-o" to "--o" before parsing.
const std::vector<OptionSpec> kMovieOptions = {
    {"o", true,
     "-o OUT        output movie (.mp4, .mkv, .webm, .mov, .avi, .dps or .rtv), or null: to "
     "render every frame and write nothing; for batch any name in the output folder"},
    {"size", true,
     "--size WxH    frame size (the show's shape, 1080 lines on the short side, whole frames)"},
    {"fit", true,
     "--fit F       a --size of another shape than the show's: crop, pad (black bars) or "
     "stretch"},
    {"start", true, "--start TC    first frame rendered (MovieStart; 00:00:00)"},
    {"end", true,
     "--end TC      frame where rendering stops; +TC/-TC count from the show's end; an end "
     "before the start renders the range backwards"},
    {"hold", true, "--hold TC     still hold before and after (MovieHold; 00:00:00)"},
    {"fps", true, "--fps R       frame rate written into the movie (MovieFPS; 29.97)"},
    {"quality", true, "--quality Q   quality 0..100 (MovieQuality; 100)"},
    {"fields", false, "--fields      render interlaced fields (MovieFields; on)"},
    {"no-fields", false, "--no-fields   render whole frames"},
    {"reverse", false, "--reverse     append the range once more, played backwards"},
    {"filter", true,
     "--filter F    resampling filter: standard, or high for the High quality filter "
     "(the show's; until one is picked, high for .mp4, .mkv and .webm movies, else "
     "standard)"},
    {"frames", true,
     "--frames A:B  only frames A to B - 1 of the movie, as a movie of its own (a segment)"},
    {"codec", true,
     "--codec NAME  compressor by plain name (h264, hevc, av1, vp9, prores, ffv1, mjpeg, raw, rle) "
     "or four-character code (DIB, MJPG, FFV1, H264 for .avi; rle, jpeg, avc1, apcn for .mov); "
     "see 'tavisk-render codecs'"},
    {"preset", true,
     "--preset P    encoder speed preset for h264 and hevc (veryfast; ultrafast..veryslow) "
     "and av1 (8; 0..13)"},
    {"sound", true, "--sound FILE  this sound file in place of the show's sound track"},
    {"no-sound", false, "--no-sound    a movie without sound"},
};

// Puts the options spelled out here first and those of SmartNewOptions after them; the help of
// "new" prints them in that order.
std::vector<OptionSpec> NewOptions() {
  std::vector<OptionSpec> options = {
      {"shape", true, "--shape W:H    the show's shape: 16:9, 4:3, 1:1, 9:16 or any W:H (16:9)"},
      {"seconds", true, "--seconds N    seconds per picture (5)"},
      {"dissolve", true, "--dissolve N   dissolve length in frames (20; with --sound one beat)"},
      {"from", true, "--from X,Y,W   one picture: the first key's centre and width (pixels)"},
      {"to", true, "--to X,Y,W     one picture: the last key, at the final frame, straight"}};
  for (const OptionSpec& option : SmartNewOptions()) options.push_back(option);
  return options;
}

// One row of the command table. `name` is compared exactly with the first argument, and `usage`
// leaves out the program's name because PrintCommandHelp prints it in front. The texts are string
// literals, so the row owns only its options.
struct Command {
  const char* name;
  const char* usage;
  const char* summary;
  // Serves both as the list ParseArguments accepts and as the help text, so an option added here
  // is parsed and described together.
  std::vector<OptionSpec> options;
};

// Built on the first call and kept until the program ends, which is why Run can hold a pointer to
// a row. The first call must come after kMovieOptions is constructed, since the rows copy it;
// calls made from main onwards satisfy that. Row order is the order of the usage listing. A new
// row also needs its own line in the dispatch at the end of Run.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"movie", "movie SHOW.vrx -o OUT.(mp4|mkv|webm|mov|avi|dps|rtv) [options]",
       "Renders a show into a movie file.", kMovieOptions},
      {"batch", "batch A.vrx B.vrx ... -o DIR/any.EXT [options]",
       "Renders several shows with the same options; each goes to DIR/<show>B.EXT.", kMovieOptions},
      {"still",
       "still SHOW.vrx -o OUT.(tga|bmp|jpg|png) [--frame N] [--size WxH [--fit F]] [--filter F]",
       "Renders one frame as an image, in the format its name asks for, as the movie shows it.",
       {{"o", true, "-o OUT.tga     the image file: Targa, or .bmp, .jpg or .png"},
        {"frame", true, "--frame N      timeline frame (0)"},
        {"size", true,
         "--size WxH     image size (the show's shape, 1080 lines on the short side)"},
        {"fit", true, "--fit F        a --size of another shape: crop, pad or stretch"},
        {"filter", true,
         "--filter F     standard, or high for the High quality filter (the show's)"}}},
      {"info",
       "info SHOW.vrx [--json]",
       "Lists a show's pictures, keys, sound, preparation values and end.",
       {{"json", false, "--json         print JSON instead of text"}}},
      {"new",
       "new SHOW.vrx PICTURE|FOLDER... [--seconds N] [--dissolve N] [--from X,Y,W --to X,Y,W] "
       "[--sound FILE] [--style calm|lively] [--seed N] [--storyboard SHEET.png]",
       "Makes a show from pictures, dissolving into each other. Each move ends on the picture's "
       "subject (faces, else what stands out) without cutting a face, pans along panoramas and "
       "tall pictures, and is the plain gentle move where nothing stands out. A folder gives its "
       "pictures in order of capture time (EXIF), else of name.",
       NewOptions()},
      {"storyboard",
       "storyboard SHOW.vrx -o SHEET.png [--no-analysis]",
       "Draws each picture's first and last frame, time range and subjects on one sheet.",
       {{"o", true, "-o SHEET.png   the sheet"},
        {"no-analysis", false, "--no-analysis  no subject boxes"}}},
      {"codecs", "codecs", "Lists the compressors this build offers for each kind of movie.", {}},
      {"plan", "plan SHOW.vrx --segments N [-o OUT] [options]",
       "Prints the frame ranges A:B of a movie split into segments of equal work, each with the "
       "movie command that renders it.",
       PlanOptions(kMovieOptions)},
      {"join", "join PART... -o OUT", "Joins movie segments into one movie without re-encoding.",
       JoinOptions()},
      {"farm", "farm SHOW.vrx... -o OUT --segments N [--partition P] [--dry-run] [options]",
       "Renders shows as Slurm jobs, one task per segment (or show), and joins them.",
       FarmOptions(kMovieOptions)},
      {"swf",
       "swf SHOW.vrx -o OUT.swf [--fps N] [--quality Q] [--background N]",
       "Exports a show as a Flash movie.",
       {{"o", true, "-o OUT.swf     the Flash file"},
        {"fps", true, "--fps N        frames per second (FlashFPS)"},
        {"quality", true, "--quality Q    JPEG quality 0..100 (FlashQuality)"},
        {"background", true, "--background N background colour 0x00BBGGRR as a number"}}},
      {"web", "web SHOW.vrx -o FOLDER [--max-size WxH] [--quality Q] [--force]",
       "Makes the show a web page: a folder any browser plays, from a disk or a web server.",
       WebOptions()},
  };
  return commands;
}

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing,
// so that redirected output does not fill with usage text.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: tavisk-render COMMAND [arguments] [--set Key=Value ...]\n\nCommands:\n");
  // Names are padded to eight columns but not cut: "web" gets five spaces of padding, while a
  // longer name is printed whole.
  for (const Command& command : Commands())
    std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  std::fprintf(out,
               "\nSettings come from Tavisk.ini in $TAVISK_CONFIG_DIR (else the user's config\n"
               "folder); --set Key=Value overrides one for this run and nothing is stored.\n"
               "'tavisk-render COMMAND --help' describes a command; --version prints the\n"
               "version.\n");
}

// What Ctrl-C and SIGTERM do to the commands that write for long.
const char* SignalNote(const std::string& command) {
  // Both commands run through RunMovie and so share one note. The statuses are 128 plus the signal
  // number: SIGINT is 2, giving 130, and SIGTERM is 15, giving 143.
  if (command == "movie" || command == "batch")
    return "Ctrl-C ends the render early: the tail hold is still written and the movie is\n"
           "closed and kept, playable (exit status 130). A second Ctrl-C or a SIGTERM stops\n"
           "at once and also keeps what was written (130, or 143 for SIGTERM).\n";
  if (command == "join")
    return "Ctrl-C or SIGTERM ends the join: nothing is written and the output keeps what\n"
           "it held (exit status 130, or 143 for SIGTERM).\n";
  // Null means there is nothing to say about signals; PrintCommandHelp tests for it before
  // printing.
  return nullptr;
}

// Builds the page from the command's table row, on stdout. Each option's help already begins with
// its dashes and value name, so it only gets an indent.
void PrintCommandHelp(const Command& command) {
  std::printf("Usage: tavisk-render %s\n\n%s\n\nOptions:\n", command.usage, command.summary);
  for (const OptionSpec& option : command.options) std::printf("  %s\n", option.help);
  // These two are in none of the tables written out here, so they are printed for each command
  // separately from its own options.
  std::printf("  --set Key=Value  override a setting for this run (repeatable)\n");
  std::printf("  --help         this text\n");
  if (const char* note = SignalNote(command.name)) std::printf("\n%s", note);
}

// Works from the general to the particular: program-wide words, command lookup, parsing against
// that command's options, help, then the command itself. The result is the process's exit status.
int Run(int argc, char** argv) {
  // Must come first, because argv[1] is read right after it.
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  // Tested before the table lookup, which would otherwise reject these words as unknown commands.
  // They count only as the first argument; a later --help is left to ParseArguments.
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("tavisk-render %s\n", kTaviskVersion);
    return kExitOk;
  }
  // Points into the static table, so it stays valid for the rest of the run. The loop needs no
  // break because the names in the table are unique.
  const Command* command = nullptr;
  for (const Command& c : Commands())
    if (name == c.name) command = &c;
  if (!command) {
    PrintError("unknown command \"" + name + "\"; try tavisk-render --help");
    return kExitUsage;
  }

  // "-o" is the one short option; treat it as "--o".
  std::vector<std::string> rest;
  // Starts at 2 to skip the program and command names. For "movie a.vrx -o b.mp4" the result is
  // "a.vrx", "--o", "b.mp4". Only an argument that is exactly "-o" is rewritten; "-ob.mp4" passes
  // through unchanged.
  for (int i = 2; i < argc; ++i) rest.push_back(std::strcmp(argv[i], "-o") == 0 ? "--o" : argv[i]);
  Arguments args;
  std::string error;
  // Only the chosen command's options are offered to the parser, so the same option can be valid
  // for one command and an error for another. The message names the command and its help page.
  if (!ParseArguments(rest, command->options, args, error)) {
    PrintError(name + ": " + error + "; try tavisk-render " + name + " --help");
    return kExitUsage;
  }
  // Reached only when parsing succeeded, and placed before the dispatch so that asking for help
  // starts no work.
  if (args.help) {
    PrintCommandHelp(*command);
    return kExitOk;
  }
  // One function serves both commands; the flag tells it whether to run as a batch.
  if (name == "movie") return RunMovie(args, false);
  if (name == "batch") return RunMovie(args, true);
  if (name == "still") return RunStill(args);
  if (name == "codecs") return RunCodecs(args);
  if (name == "info") return RunInfo(args);
  if (name == "new") return RunNew(args);
  if (name == "storyboard") return RunStoryboard(args);
  if (name == "plan") return RunPlan(args);
  if (name == "join") return RunJoin(args);
  if (name == "farm") return RunFarm(args);
  if (name == "web") return RunWeb(args);
  // Only "swf" can be left here, as the lookup has turned away names outside the table. A command
  // added to the table without a line above this one would run as swf.
  return RunSwf(args);
}

}  // namespace
}  // namespace tavisk::cli

int main(int argc, char** argv) {
  return tavisk::cli::Run(argc, argv);
}
