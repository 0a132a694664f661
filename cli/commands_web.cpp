// tavisk-render web.
#include "cli/commands_web.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/web/web_export.h"

namespace tavisk::cli {
namespace {

// Exports a show as a web page folder and lets the user interrupt the export. RunWeb checks the
// options, loads the show, installs signal handlers and gives ExportWebPage a progress callback.
// This flag links the two sides: OnInterrupt sets it, and the callback reads it and returns false
// to ask the export to stop. Its type is one that the C and C++ standards allow a signal handler
// to write.
volatile sig_atomic_t gCancelled = 0;

// Setting the flag is all that is done here, because printing or freeing memory inside a signal
// handler can deadlock or corrupt state.
void OnInterrupt(int) {
  gCancelled = 1;
}

}  // namespace

std::vector<OptionSpec> WebOptions() {
  return {{"o", true, "-o FOLDER      the page's folder (index.html and its files)"},
          {"max-size", true,
           "--max-size WxH the largest frame the pictures stay sharp at (1920x1080; up to "
           "3840x2160)"},
          {"quality", true, "--quality Q    WebP quality of the pictures, 0..100 (90)"},
          {"sound", true, "--sound FILE   this sound track in place of the show's own"},
          {"force", false, "--force        replace an existing page folder"}};
}

int RunWeb(const Arguments& args) {
  if (args.positionals.size() != 1) {
    PrintError("web needs exactly one show file");
    return kExitUsage;
  }
  // A missing option and an empty value are both refused by the test below.
  const std::string folder = args.Value("o");
  if (folder.empty()) {
    PrintError("web needs -o FOLDER");
    return kExitUsage;
  }
  WebPageOptions options;
  // The parser applies one limit to both sides, so 2160x3840 passes here and is stopped by the
  // separate height test below.
  if (args.Has("max-size") &&
      !ParseSize(args.Value("max-size"), 3840, options.maxWidth, options.maxHeight)) {
    PrintError("--max-size needs WIDTHxHEIGHT, each 1 to 3840, not \"" + args.Value("max-size") +
               "\"");
    return kExitUsage;
  }
  if (options.maxHeight > 2160) {
    PrintError("--max-size allows at most 3840x2160");
    return kExitUsage;
  }
  if (args.Has("quality") && !ParseInt(args.Value("quality"), 0, 100, options.quality)) {
    PrintError("--quality needs a whole number from 0 to 100");
    return kExitUsage;
  }
  options.force = args.Has("force");
  options.sound = args.Value("sound");

  Session session;
  if (!session.Start(args)) return kExitUsage;
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;

  // The handlers go in only after the show has loaded, so an interrupt before this point ends the
  // program in the usual way.
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  // The bar is drawn only on a terminal, but the flag is checked on each call, so cancelling also
  // works when stderr is redirected.
  const WebProgress progress = [terminal](int done, int total) {
    if (terminal) {
      std::fprintf(stderr, "\r%s %d/%d ", ProgressBar(done, total).c_str(), done, total);
      std::fflush(stderr);
    }
    return gCancelled == 0;
  };
  const WebPageResult result =
      ExportWebPage(session.show(), session.pictures(), folder, options, progress);
  if (terminal) std::fputc('\n', stderr);
  // With the default action back, a further interrupt ends the program at once instead of setting
  // a flag that is no longer read.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // Cancelling is tested first so that it gets its own exit code and is not reported as a failed
  // export.
  if (result.cancelled) {
    PrintError("cancelled; nothing was written");
    return kExitCancelled;
  }
  if (!result.made) {
    PrintError("web: " + result.error + "; nothing was written");
    return kExitFailed;
  }
  // Sizes are in millions of bytes: 2500000 prints as 2.5 MB.
  std::fprintf(stderr, "tavisk-render: wrote %s: %d frames, %d pictures%s, %.1f MB\n",
               folder.c_str(), result.frames, result.pictures,
               result.sound ? ", sound" : ", no sound", double(result.bytes) / 1e6);
  return kExitOk;
}

}  // namespace tavisk::cli
