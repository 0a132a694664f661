// tavisk-render info and new: reading a show out and making one from
// pictures.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands_smart.h"
#include "core/movie/make_movie.h"
#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_folder.h"
#include "core/settings/settings.h"
#include "core/showfile/show_file.h"
#include "core/smart/new_show.h"
#include "core/smart/storyboard.h"
#include "core/util/text.h"

namespace tavisk::cli {
namespace {

// Carries out the info and new commands. RunInfo reads one show file into a session and passes the
// show to PrintInfoText or PrintInfoJson, which write the same data to stdout in two forms. RunNew
// expands folders into a picture list, checks the options, and only then starts a session and has
// MakeNewShow fill its show. The output paths are checked against the inputs before the first
// write; then an exact move is set if asked for, the show file is written, and the storyboard
// comes last. Bad arguments end in kExitUsage, and a show or folder that cannot be read or a file
// that cannot be written in kExitFailed.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Reading the bytes as unsigned matters: as signed values, the bytes of UTF-8 letters would be
  // negative, pass the test for control characters below and be escaped one by one.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// Shortest text that reads back as the same float.
std::string Number(float v) {
  // Nine significant digits tell any two floats apart, so 0.1f comes out as 0.100000001. The
  // longest finite result, with sign, point and exponent, is well within 32 bytes.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(v));
  return buffer;
}

// Times appear both as a timecode at the show's own frame rate and as a plain frame number. The
// dissolve belongs to the picture but is read from its first key.
void PrintInfoText(const Show& show, const std::string& path) {
  const int32_t rate = show.frameRate;
  std::printf("show: %s\n", path.c_str());
  std::printf("pictures: %d\n", show.pictureCount);
  for (int slot = 0; slot < show.pictureCount; ++slot) {
    const CameraKey& first = show.keys[slot][0];
    const int start = PictureStart(show, slot);
    std::printf("picture %d: %s\n", slot, FixedText(show.files[slot].path).c_str());
    std::printf("  start %s (frame %d)  dissolve %d frames  keys %d\n",
                FormatTimecode(start, false, rate).c_str(), start, int(first.dissolve),
                show.keyCounts[slot]);
    // The loop stops at kMaxKeys even if the stored count is larger, while the line above prints
    // the count as stored.
    for (int k = 0; k < show.keyCounts[slot] && k < kMaxKeys; ++k) {
      const CameraKey& key = show.keys[slot][k];
      std::printf("  key %d: time %d  x %s  y %s  width %s  rotation %s  tilt %s/%s  ease %d\n", k,
                  key.time, Number(key.x).c_str(), Number(key.y).c_str(), Number(key.width).c_str(),
                  Number(key.rotation).c_str(), Number(key.tiltV).c_str(),
                  Number(key.tiltH).c_str(), int(key.ease));
    }
  }
  const std::string sound = FixedText(show.sound.path);
  std::printf("sound: %s\n", sound.empty() ? "none" : sound.c_str());
  // Contrast and brightness share one integer: contrast in the low byte, brightness in the next,
  // so 0x5032 prints contrast 50 and brightness 80. The colour is masked to 24 bits so that it
  // stays at six hex digits whatever the upper byte holds.
  std::printf(
      "prep: border %d%%  border colour 0x%06X  pre-blur %s  contrast %d  brightness %d  "
      "video-safe colours %s\n",
      show.borderSize, unsigned(show.borderColor) & 0xFFFFFFu, show.preBlur ? "on" : "off",
      show.contrastBrightness & 0xFF, (show.contrastBrightness >> 8) & 0xFF,
      show.videoColors ? "on" : "off");
  const int end = ShowEnd(show);
  std::printf("end: %s (frame %d)\n", FormatTimecode(end, false, rate).c_str(), end);
}

// The whole document is built in one string and written at the end. Times are frame numbers here,
// without timecodes, and borderColor is the stored integer in decimal, not masked as in the text
// listing.
void PrintInfoJson(const Show& show, const std::string& path) {
  std::string out = "{\n  \"show\": " + JsonString(path) + ",\n";
  out += "  \"frameRate\": " + std::to_string(show.frameRate) + ",\n";
  out += "  \"pictures\": [";
  for (int slot = 0; slot < show.pictureCount; ++slot) {
    const CameraKey& first = show.keys[slot][0];
    // The separator goes before each entry except the first, so no comma trails the last one,
    // which JSON would reject. The keys below follow the same pattern.
    out += slot ? ",\n" : "\n";
    out += "    {\"file\": " + JsonString(FixedText(show.files[slot].path)) +
           ", \"start\": " + std::to_string(PictureStart(show, slot)) +
           ", \"dissolve\": " + std::to_string(int(first.dissolve)) + ", \"keys\": [";
    for (int k = 0; k < show.keyCounts[slot] && k < kMaxKeys; ++k) {
      const CameraKey& key = show.keys[slot][k];
      out += k ? ",\n" : "\n";
      out += "      {\"time\": " + std::to_string(key.time) + ", \"x\": " + Number(key.x) +
             ", \"y\": " + Number(key.y) + ", \"width\": " + Number(key.width) +
             ", \"rotation\": " + Number(key.rotation) + ", \"tiltV\": " + Number(key.tiltV) +
             ", \"tiltH\": " + Number(key.tiltH) + ", \"ease\": " + std::to_string(int(key.ease)) +
             "}";
    }
    out += "]}";
  }
  // Without pictures the bracket closes on the line that opened it, giving an empty array.
  out += show.pictureCount ? "\n  ],\n" : "],\n";
  const std::string sound = FixedText(show.sound.path);
  // A show without sound gives null, so a reader can tell it from a path without comparing
  // strings.
  out += "  \"sound\": " + (sound.empty() ? std::string("null") : JsonString(sound)) + ",\n";
  out += "  \"prep\": {\"borderSize\": " + std::to_string(show.borderSize) +
         ", \"borderColor\": " + std::to_string(show.borderColor) +
         ", \"preBlur\": " + std::to_string(show.preBlur) +
         ", \"contrast\": " + std::to_string(show.contrastBrightness & 0xFF) +
         ", \"brightness\": " + std::to_string((show.contrastBrightness >> 8) & 0xFF) +
         ", \"videoColors\": " + (show.videoColors ? "true" : "false") + "},\n";
  out += "  \"end\": " + std::to_string(ShowEnd(show)) + "\n}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunInfo(const Arguments& args) {
  if (args.positionals.size() != 1) {
    PrintError("info needs exactly one show file");
    return kExitUsage;
  }
  Session session;
  if (!session.Start(args)) return kExitUsage;
  // Listing a show reads the show file only: its pictures need not be
  // readable, and are not decoded.
  const std::string& path = args.positionals[0];
  switch (ReadShowWithoutPictures(session.show(), path)) {
    case LoadShowStatus::kLoaded:
      break;
    case LoadShowStatus::kCannotOpen:
      // The reason comes from errno as the failed read left it, so no call that may change errno
      // can go between the read and this message.
      PrintError("cannot read show file " + path + ": " + std::strerror(errno));
      return kExitFailed;
    case LoadShowStatus::kNotAShow:
      PrintError(path + ": " + kNotValidShowMessage);
      return kExitFailed;
  }
  // Both printers get the path as typed on the command line, so the output names the show the way
  // the user did.
  if (args.Has("json"))
    PrintInfoJson(session.show(), args.positionals[0]);
  else
    PrintInfoText(session.show(), args.positionals[0]);
  return kExitOk;
}

namespace {

// The ease code of a straight segment without easing.
constexpr float kStraightEase = 4001;

// "X,Y,WIDTH": three numbers, the width above 0.
bool ParseMove(const std::string& text, std::vector<float>& values) {
  // Clearing first lets the caller reuse a vector. After a false return it may hold the numbers
  // read before the bad one.
  values.clear();
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = text.find(',', at);
    // The first two numbers must be followed by a comma and the third must not. "1,2" fails at the
    // second number, which has no comma after it, and "1,2,3,4" fails at the third, which has one.
    if ((i < 2) != (comma != std::string::npos)) return false;
    double value = 0;
    if (!ParseDecimal(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at),
                      -1e6, 1e6, value))
      return false;
    values.push_back(float(value));
    // After the third number comma is npos and this wraps to 0, but the loop ends there and the
    // value is not used.
    at = comma + 1;
  }
  // The loop has stored exactly three values by now. The test is on the float, so a width too
  // small for a float, such as 1e-60, has become 0 and is refused.
  return values[2] > 0;
}

}  // namespace

int RunNew(const Arguments& args) {
  if (args.positionals.size() < 2) {
    PrintError("new needs a show file and at least one picture");
    return kExitUsage;
  }
  // Folders stand for the pictures in them.
  std::vector<std::string> pictures;
  // Counting starts at 1 because the first positional is the show file to write.
  for (size_t i = 1; i < args.positionals.size(); ++i) {
    const std::string& argument = args.positionals[i];
    std::error_code error;
    // The error_code form does not throw. A path that does not exist is simply not a directory, so
    // it joins the list as a picture and is dealt with when the show is made.
    if (!std::filesystem::is_directory(argument, error)) {
      pictures.push_back(argument);
      continue;
    }
    std::vector<std::string> inFolder;
    if (!ListPictureFolder(argument, inFolder)) {
      PrintError("cannot read folder " + argument);
      return kExitFailed;
    }
    // An empty folder stops the command even when other arguments supply pictures, so that a
    // mistyped folder does not go unnoticed.
    if (inFolder.empty()) {
      PrintError("no pictures in folder " + argument);
      return kExitFailed;
    }
    // The folder's pictures take the folder's place in the command line order: a.jpg, a folder,
    // b.jpg keeps that sequence in the show.
    pictures.insert(pictures.end(), inFolder.begin(), inFolder.end());
  }
  // The limit applies after folders are expanded, so a single folder argument can exceed it.
  if (pictures.size() > size_t(kMaxPictures)) {
    PrintError("a show holds at most 64 pictures, not " + std::to_string(pictures.size()));
    return kExitUsage;
  }
  double seconds = 5;
  if (args.Has("seconds") && !ParseDecimal(args.Value("seconds"), 0.1, 600, seconds)) {
    PrintError("--seconds needs a number of seconds from 0.1 to 600");
    return kExitUsage;
  }
  int dissolve = 20;
  if (args.Has("dissolve") && !ParseInt(args.Value("dissolve"), 0, 100000, dissolve)) {
    PrintError("--dissolve needs a number of frames, 0 or more");
    return kExitUsage;
  }
  std::vector<float> from, to;
  // The first test leaves both options present or both absent, so the parsing runs only when there
  // is text for each. The picture count is the expanded one: a folder holding a single picture
  // qualifies. Without the options, from stays empty, and that is what later skips the exact move.
  if (args.Has("from") != args.Has("to") ||
      (args.Has("from") && (!ParseMove(args.Value("from"), from) ||
                            !ParseMove(args.Value("to"), to) || pictures.size() != 1))) {
    PrintError("--from and --to go together, each X,Y,WIDTH in picture pixels, for one picture");
    return kExitUsage;
  }
  float aspect = kDefaultShowAspect;
  if (args.Has("shape") && !ParseShape(args.Value("shape"), aspect)) {
    PrintError("--shape needs W:H such as 16:9, 4:3, 1:1 or 9:16, not \"" + args.Value("shape") +
               "\"");
    return kExitUsage;
  }
  SmartOptions smart;
  if (!ParseSmartOptions(args, smart)) return kExitUsage;
  const std::string showPath = args.positionals[0];
  // The comparison ignores case, so a name ending in .VRX is accepted too.
  if (!EndsWithNoCase(showPath, kShowFileExtension)) {
    PrintError("the show file must end in .vrx: " + showPath);
    return kExitUsage;
  }

  Session session;
  if (!session.Start(args)) return kExitUsage;
  Show& show = session.show();
  NewShowOptions options;
  options.analyse = smart.analyse;
  options.style = smart.style;
  options.seed = smart.seed;
  options.sound = smart.sound;
  options.minSeconds = smart.minSeconds;
  options.maxSeconds = smart.maxSeconds;
  options.seconds = seconds;
  // Zero is a valid request for no dissolve, so a missing option has to be passed as a different
  // value, -1.
  options.dissolve = args.Has("dissolve") ? dissolve : -1;
  options.aspect = aspect;
  std::vector<Subjects> found;
  std::string error;
  // This fills the session's show and, in found, what was seen in the pictures, which the
  // storyboard needs later.
  const NewShowResult made =
      MakeNewShow(pictures, options, show, error, PrintNewShowStep(), &found);
  // This result is handled apart from the other failures only to add the hint about --no-analysis.
  if (made == NewShowResult::kNoModels) {
    PrintError(error + "; --no-analysis makes the show without looking at the pictures");
    return kExitFailed;
  }
  if (made != NewShowResult::kMade) {
    PrintError(error);
    return made == NewShowResult::kBadRequest ? kExitUsage : kExitFailed;
  }

  // Neither the show nor the sheet may replace a picture or the music.
  InputFiles inputs;
  // The arguments as typed are added as well as the paths stored in the show, so a folder argument
  // counts as an input along with the pictures found in it.
  for (size_t i = 1; i < args.positionals.size(); ++i) inputs.Add(args.positionals[i]);
  for (int i = 0; i < std::clamp(show.pictureCount, 0, kMaxPictures); ++i)
    inputs.Add(FixedText(show.files[i].path));
  inputs.Add(smart.sound);
  // Both outputs are checked before either is written, so a refused storyboard path does not leave
  // a new show file behind.
  if (!CheckOutput("new", showPath, inputs) ||
      (!smart.storyboard.empty() && !CheckOutput("new", smart.storyboard, inputs)))
    return kExitUsage;

  // An exact move for a one-picture show: from the first key at frame 0 to
  // the last at the final frame, in a straight line without easing.
  if (!from.empty()) {
    CameraKey& first = show.keys[0][0];
    CameraKey& last = show.keys[0][1];
    // The time is saved first because copying the first key over the last one below overwrites it.
    const int lastTime = int(last.time);
    first.x = from[0];
    first.y = from[1];
    first.width = from[2];
    first.ease = kStraightEase;
    // Copying carries over rotation, tilt, dissolve and the straight ease, so that only position
    // and width differ between the two ends.
    last = first;
    last.start = 0;
    last.stamp = 0;
    last.x = to[0];
    last.y = to[1];
    last.width = to[2];
    // Frames count from 0, so a saved time of 150 puts the last key on frame 149.
    last.time = lastTime - 1;
  }

  // The show id comes from the seed, not the clock: the same pictures and
  // options give the same file.
  const int16_t showId = int16_t((smart.seed * 2654435761u >> 7) & 0x7fff);
  // The mask keeps the id within 0 to 32767, so it fits int16_t without turning negative. The
  // default seed of 1 gives 28403: 2654435761 shifted right by 7 is 20737779, and its low 15 bits
  // are 28403.
  if (!WriteShowFileWithId(show, showPath, showId)) {
    PrintError("cannot write show file " + showPath);
    return kExitFailed;
  }
  // The sheet is drawn after the exact move is set, so it shows the final keys. If it fails, the
  // command reports failure but the show file already written stays.
  if (!smart.storyboard.empty()) {
    if (!WriteStoryboard(show, session.pictures(), found, smart.storyboard, error)) {
      PrintError(error);
      return kExitFailed;
    }
  }
  std::printf("%s: %d pictures, %s\n", showPath.c_str(), show.pictureCount,
              FormatTimecode(ShowEnd(show), false, show.frameRate).c_str());
  return kExitOk;
}

}  // namespace tavisk::cli
