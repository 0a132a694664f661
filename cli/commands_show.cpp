// tavisk-render info and new: reading a show out and making one from
// pictures.
#include <cinttypes>
#include <cmath>
#include <cstdio>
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
#include "core/smart/storyboard.h"
#include "core/util/text.h"

namespace tavisk::cli {
namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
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
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(v));
  return buffer;
}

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
  std::printf(
      "prep: border %d%%  border colour 0x%06X  pre-blur %s  contrast %d  brightness %d  "
      "video-safe colours %s\n",
      show.borderSize, unsigned(show.borderColor) & 0xFFFFFFu, show.preBlur ? "on" : "off",
      show.contrastBrightness & 0xFF, (show.contrastBrightness >> 8) & 0xFF,
      show.videoColors ? "on" : "off");
  const int end = ShowEnd(show);
  std::printf("end: %s (frame %d)\n", FormatTimecode(end, false, rate).c_str(), end);
}

void PrintInfoJson(const Show& show, const std::string& path) {
  std::string out = "{\n  \"show\": " + JsonString(path) + ",\n";
  out += "  \"frameRate\": " + std::to_string(show.frameRate) + ",\n";
  out += "  \"pictures\": [";
  for (int slot = 0; slot < show.pictureCount; ++slot) {
    const CameraKey& first = show.keys[slot][0];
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
  out += show.pictureCount ? "\n  ],\n" : "],\n";
  const std::string sound = FixedText(show.sound.path);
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
  // Listing a show does not need its pictures to be readable.
  SetTextSetting("ShowPicError", "0");
  session.show().showPicError = false;
  if (!session.LoadShow(args.positionals[0])) return kExitFailed;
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
  values.clear();
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = text.find(',', at);
    if ((i < 2) != (comma != std::string::npos)) return false;
    double value = 0;
    if (!ParseDecimal(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at),
                      -1e6, 1e6, value))
      return false;
    values.push_back(float(value));
    at = comma + 1;
  }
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
  for (size_t i = 1; i < args.positionals.size(); ++i) {
    const std::string& argument = args.positionals[i];
    std::error_code error;
    if (!std::filesystem::is_directory(argument, error)) {
      pictures.push_back(argument);
      continue;
    }
    std::vector<std::string> inFolder;
    if (!ListPictureFolder(argument, inFolder)) {
      PrintError("cannot read folder " + argument);
      return kExitFailed;
    }
    if (inFolder.empty()) {
      PrintError("no pictures in folder " + argument);
      return kExitFailed;
    }
    pictures.insert(pictures.end(), inFolder.begin(), inFolder.end());
  }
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
  if (args.Has("from") != args.Has("to") ||
      (args.Has("from") && (!ParseMove(args.Value("from"), from) ||
                            !ParseMove(args.Value("to"), to) || pictures.size() != 1))) {
    PrintError("--from and --to go together, each X,Y,WIDTH in picture pixels, for one picture");
    return kExitUsage;
  }
  SmartOptions smart;
  if (!ParseSmartOptions(args, smart)) return kExitUsage;
  const std::string showPath = args.positionals[0];
  if (!EndsWithNoCase(showPath, kShowFileExtension)) {
    PrintError("the show file must end in .vrx: " + showPath);
    return kExitUsage;
  }

  Session session;
  if (!session.Start(args)) return kExitUsage;
  Show& show = session.show();
  ResetShow(show);
  const int count = int(pictures.size());
  ShowTiming timing;
  if (smart.sound.empty()) {
    const int each = std::max(1, int(std::lround(seconds * WholeFps(show.frameRate))));
    dissolve = std::min(dissolve, each);
    if (int64_t(each) * count + dissolve > show.length) {
      PrintError("the show would be longer than the timeline of " +
                 FormatTimecode(show.length, false, show.frameRate));
      return kExitUsage;
    }
    timing = EvenTiming(count, each, dissolve);
  } else if (!TimeToMusic(show, smart, count, args.Has("dissolve") ? dissolve : -1, timing)) {
    return kExitFailed;
  }

  SubjectFinder finder;
  if (smart.analyse) {
    std::string error;
    if (!finder.Load(error)) {
      PrintError(error + "; --no-analysis makes the show without looking at the pictures");
      return kExitFailed;
    }
  }
  std::vector<Subjects> found(static_cast<size_t>(count));
  for (int slot = 0; slot < count; ++slot) {
    const std::string& picture = pictures[size_t(slot)];
    if (picture.size() >= sizeof(FileSpec::path)) {
      PrintError("picture path too long: " + picture);
      return kExitUsage;
    }
    FileSpec file;
    CopyToFixed(file.path, picture);
    const int before = show.pictureCount;
    session.messages().StartWatching();
    session.pictures().Place(show, slot, file, timing.starts[size_t(slot)]);
    const std::vector<std::string> seen = session.messages().StopWatching();
    if (show.pictureCount == before || (show.showPicError && !seen.empty())) {
      // The message names the picture and says why it cannot be read.
      PrintError(seen.empty() ? "cannot read picture " + picture
                              : "cannot read picture " + seen.front());
      return kExitFailed;
    }

    // A gentle move from the whole picture towards a closer view, drifting
    // to the upper right and the lower left by turns. Every picture but the
    // last keeps moving through the next picture's dissolve.
    const CDib& image = session.pictures().Current();
    const double w = image.Width();
    const double h = image.Height();
    CameraKey& whole = show.keys[slot][0];
    whole.dissolve = float(timing.dissolves[size_t(slot)]);
    CameraKey closer = whole;
    closer.start = 0;
    closer.dissolve = 0;
    closer.stamp = 0;
    closer.spare = 0;
    closer.ease = 0;
    const double sign = slot % 2 == 0 ? 1.0 : -1.0;
    closer.width = float(whole.width * 0.72);
    closer.x = float(w * 0.5 + sign * w * 0.08);
    closer.y = float(h * 0.5 - sign * h * 0.06);
    closer.time = timing.lastKeys[size_t(slot)];

    // Where the picture has a subject, or a shape of its own, the move ends
    // on the subject or pans along the picture instead.
    if (smart.analyse) {
      found[size_t(slot)] = finder.Find(image);
      MoveRequest request;
      request.width = w;
      request.height = h;
      request.aspect = show.aspect;
      request.slot = slot;
      request.style = smart.style;
      request.seed = smart.seed;
      MoveFrame start, end;
      if (PlanMove(request, found[size_t(slot)], start, end)) {
        whole.x = float(start.x);
        whole.y = float(start.y);
        whole.width = float(start.width);
        closer.x = float(end.x);
        closer.y = float(end.y);
        closer.width = float(end.width);
      }
      ReportProgress(slot, count, picture, found[size_t(slot)]);
    }
    show.keys[slot][1] = closer;
    show.keyCounts[slot] = 2;
  }
  if (smart.analyse) KeepFacesWhole(show, found);

  // An exact move for a one-picture show: from the first key at frame 0 to
  // the last at the final frame, in a straight line without easing.
  if (!from.empty()) {
    CameraKey& first = show.keys[0][0];
    CameraKey& last = show.keys[0][1];
    first.x = from[0];
    first.y = from[1];
    first.width = from[2];
    first.ease = kStraightEase;
    last = first;
    last.start = 0;
    last.stamp = 0;
    last.x = to[0];
    last.y = to[1];
    last.width = to[2];
    last.time = timing.lastKeys[0] - 1;
  }

  // The show id comes from the seed, not the clock: the same pictures and
  // options give the same file.
  const int16_t showId = int16_t((smart.seed * 2654435761u >> 7) & 0x7fff);
  if (!WriteShowFileWithId(show, showPath, showId)) {
    PrintError("cannot write show file " + showPath);
    return kExitFailed;
  }
  if (!smart.storyboard.empty()) {
    std::string error;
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
