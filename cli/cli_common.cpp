/*
 * Turns the words of a command line into checked values, keeps a command from writing over its own
 * input, and holds the show and picture cache a command works with. ParseArguments sorts the words
 * and collects the --set pairs; Session::Start checks those pairs against a table of rules and
 * stores them as settings before it creates the show. Session::LoadShow comes after Start and
 * reads a show file while the session's message sink collects messages instead of printing them,
 * because a message is how it learns of an unreadable picture. Failures come back as false, with a
 * text either returned or printed to stderr.
 */
#include "cli/cli_common.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>

#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_file.h"
#include "core/render/render.h"
#include "core/settings/settings.h"
#include "core/showfile/show_file.h"
#include "core/util/text.h"

namespace tavisk::cli {

void PrintError(const std::string& text) {
  std::fprintf(stderr, "tavisk-render: %s\n", text.c_str());
}

// Stops at the first error, with the words before it already stored in `out`. --help does not stop
// the loop, so a wrong option after it still fails.
bool ParseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& options,
                    Arguments& out, std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" has fewer than 2 characters and is a positional. After "--" everything is, which
    // is how a file name starting with a dash can be given.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) {
      error = "unknown option " + arg;
      return false;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    // Only the first "=" splits, so --set=MovieWid=640 gives the name "set" and the value
    // "MovieWid=640".
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // --set is accepted for every command without being in its option list.
    bool takesValue = name == "set";
    bool known = takesValue;
    for (const OptionSpec& option : options) {
      if (name == option.name) {
        known = true;
        takesValue = option.takesValue;
      }
    }
    if (!known) {
      error = "unknown option --" + name;
      return false;
    }
    if (!takesValue) {
      if (inlineValue) {
        error = "option --" + name + " takes no value";
        return false;
      }
      // A flag is stored with an empty value; that the key is there is what says it was given.
      out.values[name] = "";
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option --" + name + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, so a negative number such as -5 works as a
      // value although it would be an unknown option by itself.
      value = args[++i];
    }
    // Each --set is kept, in order, while any other option given twice keeps its last value.
    if (name == "set")
      out.sets.push_back(value);
    else
      out.values[name] = value;
  }
  return true;
}

// The whole text must be a number within the limits, and `value` is left alone otherwise. The
// limits must fit an int, as the result is cast to one. The first test is there because strtol
// skips leading white space.
bool ParseInt(const std::string& text, long minimum, long maximum, int& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol sets errno on overflow, and `end` stays on the first character it did not take: "12a"
  // stops at the "a" and a lone "-" at the dash, so both fail.
  if (errno != 0 || *end != 0 || v < minimum || v > maximum) return false;
  value = int(v);
  return true;
}

bool ParseDecimal(const std::string& text, double minimum, double maximum, double& value) {
  // Plain decimals only: strtod would also take "0x1E", "1e2", "inf".
  if (text.empty() || text.find_first_not_of("+-0123456789.") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The character filter still lets "1.2.3" or "+-" through; strtod stops early in these, and the
  // test of `end` refuses them.
  if (errno != 0 || *end != 0 || !std::isfinite(v) || v < minimum || v > maximum) return false;
  value = v;
  return true;
}

// Takes "1280x720" or "1280X720". On false, `width` may already be set: "640x0" stores 640 before
// the height fails.
bool ParseSize(const std::string& text, int maximum, int& width, int& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const std::string w = text.substr(0, x);
  const std::string h = text.substr(x + 1);
  // ParseInt would take a sign, so digits are checked first and "+640x480" is refused.
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(w) && digits(h) && ParseInt(w, 1, maximum, width) &&
         ParseInt(h, 1, maximum, height);
}

// Checks the characters only, not the fields: "99:99:99" passes, while ":" fails for want of a
// digit.
bool IsTimecodeText(const std::string& text) {
  if (text.empty()) return false;
  size_t first = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  bool digit = false;
  for (size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c)))
      digit = true;
    else if (c != ':' && c != '.' && c != ';')
      return false;
  }
  return digit;
}

std::string ProgressBar(int done, int total, int width) {
  // Rounded down, so the bar is full only when all is done: 99 of 100 at width 20 gives 19.8 and
  // draws 19. A total of 0 draws a full bar, and the clamp holds a `done` past the total to the
  // width.
  const int filled = total > 0 ? std::clamp(int(double(width) * done / total), 0, width) : width;
  std::string bar = "[";
  bar.append(size_t(filled), '#');
  bar.append(size_t(width - filled), '.');
  return bar + "]";
}

namespace {

// What --set takes for each setting: the same ranges as the options that
// stand for them, and for the others what the program reads them as.
struct SettingRule {
  const char* key;
  enum Kind { kInt, kDecimal, kTimecode, kText } kind;
  // Timecode rows leave both limits unread, and text rows use only the maximum.
  double minimum;
  double maximum;  // for kText the longest text
};

// The largest 32-bit int. As a maximum it stands for no upper limit, and RangeText then says "or
// more".
constexpr int kAny = 2147483647;

const SettingRule kSettingRules[] = {
    // Movie and Flash output, as movie and swf check their options.
    {"MovieWid", SettingRule::kInt, 1, 4096},
    {"MovieHgt", SettingRule::kInt, 1, 4096},
    {"MovieStart", SettingRule::kTimecode, 0, 0},
    {"MovieHold", SettingRule::kTimecode, 0, 0},
    {"MovieFPS", SettingRule::kDecimal, kMinMovieFps, kMaxMovieFps},
    {"MovieQuality", SettingRule::kInt, 0, 100},
    {"MovieFields", SettingRule::kText, 0, 63},
    {"MovieReverse", SettingRule::kText, 0, 63},
    {"MovieSound", SettingRule::kText, 0, 63},
    {"MovieType", SettingRule::kInt, 0, 6},
    {"CodecType", SettingRule::kText, 0, 4},
    {"RenderFilter", SettingRule::kInt, 0, 1},
    {"FlashFPS", SettingRule::kInt, 1, 120},
    {"FlashQuality", SettingRule::kInt, 0, 100},
    {"FlashRed", SettingRule::kInt, 0, 255},
    {"FlashGreen", SettingRule::kInt, 0, 255},
    {"FlashBlue", SettingRule::kInt, 0, 255},
    // Show and rendering.
    {"EaseType", SettingRule::kInt, 0, 31},
    {"AlwaysUseRotation", SettingRule::kInt, 0, 1},
    {"AspectMode", SettingRule::kInt, 1, 100000},
    {"FieldSwap", SettingRule::kInt, 0, 1},
    {"MultiProcess", SettingRule::kInt, 0, 1},
    {"DraftRender", SettingRule::kInt, 0, 1},
    {"FlopTopField", SettingRule::kInt, 0, 1},
    {"FrameRate", SettingRule::kInt, 100, 6000},
    {"BlurFrames", SettingRule::kInt, 0, 1},
    {"AltImageFolder", SettingRule::kText, 0, 255},
    {"PreBlur", SettingRule::kInt, 0, kAny},
    {"MatteColor", SettingRule::kInt, 0, 0xFFFFFF},
    {"VideoColors", SettingRule::kInt, 0, 1},
    {"ShowPicError", SettingRule::kInt, 0, 1},
    {"MultiProcOffset", SettingRule::kInt, -kAny, kAny},
    {"AutoAddKey", SettingRule::kInt, 0, 1},
    {"IgnoreAlpha", SettingRule::kInt, 0, 1},
    // Views and dialogs: nothing here reads them, but a settings file may.
    {"ShowCameraPath", SettingRule::kInt, 0, 1},
    {"CenterPic", SettingRule::kInt, 0, 1},
    {"ShowTVSafe", SettingRule::kInt, 0, 1},
    {"Scale", SettingRule::kInt, 1, kAny},
    {"TimeScale", SettingRule::kInt, 1, kAny},
    {"ViewerTop", SettingRule::kInt, -kAny, kAny},
    {"ViewerLeft", SettingRule::kInt, -kAny, kAny},
    {"ViewerWidth", SettingRule::kInt, 1, kAny},
    {"PicJump", SettingRule::kInt, 0, kAny},
    {"InitialFolder", SettingRule::kText, 0, 255},
    {"InitialVrefnum", SettingRule::kInt, -kAny, kAny},
    {"InitialParID", SettingRule::kInt, -kAny, kAny},
};

std::string RangeText(double minimum, double maximum) {
  auto number = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  if (maximum >= kAny) return number(minimum) + " or more";
  return number(minimum) + " to " + number(maximum);
}

// False with `error` set when `value` is not a value of the setting.
bool CheckSetting(const std::string& key, const std::string& value, std::string& error) {
  const SettingRule* rule = nullptr;
  for (const SettingRule& candidate : kSettingRules)
    if (key == candidate.key) rule = &candidate;
  if (!rule) {
    error = "--set: unknown setting \"" + key + "\" (the names are case-sensitive, e.g. MovieWid)";
    return false;
  }
  // The parsed numbers are thrown away: only validity matters here, and Session::Start stores the
  // setting as the text that was given.
  int whole = 0;
  double decimal = 0;
  switch (rule->kind) {
    case SettingRule::kInt:
      if (ParseInt(value, long(rule->minimum), long(rule->maximum), whole)) return true;
      error = "--set " + key + " needs a whole number from " +
              RangeText(rule->minimum, rule->maximum) + ", not \"" + value + "\"";
      return false;
    case SettingRule::kDecimal:
      if (ParseDecimal(value, rule->minimum, rule->maximum, decimal)) return true;
      error = "--set " + key + " needs a number from " + RangeText(rule->minimum, rule->maximum) +
              ", not \"" + value + "\"";
      return false;
    case SettingRule::kTimecode:
      if (IsTimecodeText(value)) return true;
      error = "--set " + key + " needs a timecode such as 00:10:00, not \"" + value + "\"";
      return false;
    case SettingRule::kText:
      if (value.size() <= size_t(rule->maximum)) return true;
      error =
          "--set " + key + " takes at most " + std::to_string(int(rule->maximum)) + " characters";
      return false;
  }
  // Each case above returns, so only a kind outside the enum gets here.
  return false;
}

}  // namespace

void InputFiles::AddShow(const Show& show) {
  Add(FixedText(show.showFile.path));
  // The clamp keeps the loop within the file table whatever count the show holds.
  const int count = std::clamp(show.pictureCount, 0, kMaxPictures);
  for (int i = 0; i < count; ++i) Add(FixedText(show.files[i].path));
  Add(FixedText(show.sound.path));
}

// Refuses a folder, a device or any of the inputs as output, with the reason printed. A file that
// exists and is not an input is accepted, so it may be overwritten.
bool CheckOutput(const std::string& command, const std::string& output, const InputFiles& inputs) {
  namespace fs = std::filesystem;
  if (output == "null:") return true;
  std::error_code ec;
  const fs::file_status status = fs::status(output, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    PrintError(command + " cannot write " + output + ": " +
               (fs::is_directory(status) ? "it is a folder" : "it is not a regular file"));
    return false;
  }
  // Absolute and normalised, so "out/../a.avi" and "a.avi" compare equal. This works on the text
  // alone and does not follow links; the comparison by file covers those.
  const fs::path outputName = fs::absolute(output, ec).lexically_normal();
  for (const std::string& input : inputs.paths) {
    // The same file by device and inode, or the same name (the output may
    // not exist yet, nor a missing picture).
    std::error_code fileError, nameError;
    // equivalent() reports an error when a file is missing; that counts as no match here and
    // leaves the decision to the names.
    const bool sameFile = fs::equivalent(input, output, fileError) && !fileError;
    const bool sameName = fs::absolute(input, nameError).lexically_normal() == outputName;
    if (sameFile || (sameName && !nameError)) {
      PrintError(command + " would write over its input " + input);
      return false;
    }
  }
  return true;
}

void CliMessages::ShowMessage(const std::string& text, long code) {
  const std::string line = MessageText(text, code);
  // While LoadShow is watching, messages are kept for it to put into its own error text; at other
  // times they are printed at once.
  if (watching_) {
    seen_.push_back(line);
    return;
  }
  PrintError(line);
}

Session::Session() : show_(std::make_unique<Show>()), pictures_(std::make_unique<PictureCache>()) {}

Session::~Session() {
  // Reading ahead must have ended before the members are destroyed. The earlier sink is then put
  // back, since messages_ goes away with the session and must not stay registered.
  pictures_->WaitForReadAhead();
  if (previousSink_) SetMessageSink(previousSink_);
}

bool Session::Start(const Arguments& args, std::string& error) {
  previousSink_ = SetMessageSink(&messages_);
  SetSettingsBaseName("Tavisk");
  // The settings file is read before the --set pairs are stored, so the command line wins over the
  // file.
  ReadSettingsFile();
  for (const std::string& set : args.sets) {
    // Without "=" the key becomes the whole text and the test below refuses it before eq + 1 is
    // used. A value may hold "=" itself: AltImageFolder=a=b sets "a=b".
    const size_t eq = set.find('=');
    const std::string key = set.substr(0, eq);
    const bool keyOk = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
    if (eq == std::string::npos || !keyOk) {
      error = "--set needs Key=Value with a key of letters and digits, not \"" + set + "\"";
      return false;
    }
    if (!CheckSetting(key, set.substr(eq + 1), error)) return false;
    SetTextSetting(key.c_str(), set.substr(eq + 1));
  }
  CreateShow(*show_);
  SetPlaceholderFunction(&LoadPlaceholderPicture);
  return true;
}

bool Session::LoadShow(const std::string& path, std::string& error) {
  FileSpec file{};
  CopyToFixed(file.path, path);
  Show& show = *show_;
  messages_.StartWatching();
  const LoadShowStatus status = LoadShowFile(show, *pictures_, file);
  // Copied at once, because StopWatching and the string work after it may change errno.
  const int openError = errno;
  const std::vector<std::string> seen = messages_.StopWatching();
  if (status == LoadShowStatus::kCannotOpen) {
    error = "cannot read show file " + path + ": " + std::strerror(openError);
    return false;
  }
  if (status == LoadShowStatus::kNotAShow) {
    error = path + ": " + kNotValidShowMessage;
    return false;
  }
  // Messages from the load count as a failure only when the show's showPicError is on; with it off
  // the load succeeds despite them.
  if (seen.empty() || !show.showPicError) return true;

  // The message names the first picture that could not be read and why.
  error = path + ": cannot read picture " + seen.front() +
          " (set ShowPicError=0 to render a placeholder instead)";
  return false;
}

// The forms without an error text print it themselves, for callers that only need to know whether
// to go on.
bool Session::Start(const Arguments& args) {
  std::string error;
  if (Start(args, error)) return true;
  PrintError(error);
  return false;
}

bool Session::LoadShow(const std::string& path) {
  std::string error;
  if (LoadShow(path, error)) return true;
  PrintError(error);
  return false;
}

}  // namespace tavisk::cli
