/*
 * Movie options pass through here in three forms: stored settings, editable texts and the fields
 * of a MovieJob. ReadMovieOptionTexts builds the texts from the settings and the show,
 * DeriveMovieOptions parses them into a job, and StoreMovieOptionTexts saves them again. The
 * derivation takes the width and height texts as they stand, so ApplyMovieSize or
 * ApplyMovieSizeOrCrop has to run on the same texts and job to bring in the preset and the fit.
 * Both steps rewrite texts, and storing after them saves the rewritten form. The remaining
 * functions map output paths to movie types and extensions and name the movies of a batch.
 */
#include "core/movie/make_movie.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings/settings.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

constexpr int kMaxMovieSide = 4096;
constexpr double kMaxMovieRate = 60.0;
// Applied both when a setting is read and when it is stored, so an overlong value from a
// hand-edited file is cut before it is parsed.
constexpr size_t kMaxOptionText = 63;

std::string OptionText(const char* key, const char* defaultValue) {
  std::string text = GetTextSetting(key, defaultValue);
  if (text.size() > kMaxOptionText) text.resize(kMaxOptionText);
  return text;
}

// Leading decimal digits with an optional sign; anything else reads as 0.
int IntegerOf(const std::string& text) {
  // strtoll stops at the first character that is not a digit, so "12abc" gives 12, and it
  // saturates on overflow. A very long run of digits therefore still lands on the INT32 limits
  // below instead of wrapping.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int(value);
}

// A side of the frame in pixels, with 0 standing for no usable size: "" and "-5" give 0, "5000"
// gives 4096.
int MovieSide(const std::string& text) {
  const int value = IntegerOf(text);
  if (value < 1) return 0;
  return value > kMaxMovieSide ? kMaxMovieSide : value;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

MovieOptionTexts ReadMovieOptionTexts(const Show& show) {
  MovieOptionTexts texts;
  // A size stored by an older settings file stays the size typed; a fresh
  // one starts at the show's shape.
  const std::string storedWidth = OptionText("MovieWid", "");
  const std::string storedHeight = OptionText("MovieHgt", "");
  // One stored side is enough to count as older; the side that is missing then falls back to 720
  // or 480, not to the show's shape.
  const bool older = !storedWidth.empty() || !storedHeight.empty();
  int width = 0, height = 0;
  FrameSizeOfShape(show.aspect, 1080, width, height);
  texts.width = older ? (storedWidth.empty() ? "720" : storedWidth) : std::to_string(width);
  texts.height = older ? (storedHeight.empty() ? "480" : storedHeight) : std::to_string(height);
  texts.size = OptionText("MovieSize", older ? kCustomMovieSize : "1080p");
  // A preset is worked out again for this show's shape, replacing sides that may have been stored
  // for a show of another shape. With "custom" the call returns false and the texts above stay.
  if (MovieSizeOfPreset(texts.size, show.aspect, width, height)) {
    texts.width = std::to_string(width);
    texts.height = std::to_string(height);
  }
  texts.start = OptionText("MovieStart", "00:00:00");
  texts.end = FormatTimecode(ShowEnd(show), true, show.frameRate);
  texts.hold = OptionText("MovieHold", "00:00:00");
  texts.frameRate = OptionText("MovieFPS", "29.97");
  texts.quality = OptionText("MovieQuality", "100");
  texts.fields = OptionText("MovieFields", "");
  texts.reverse = OptionText("MovieReverse", "");
  texts.sound = OptionText("MovieSound", "1");
  texts.filter = show.renderFilter != 0 ? "1" : "";
  texts.fit = OptionText("MovieFit", "crop");
  texts.askCodec = OptionText("MovieAskCodec", "");
  return texts;
}

const std::vector<MovieSizePreset>& MovieSizePresets() {
  static const std::vector<MovieSizePreset> presets = {
      {"720p", "720p", 720, 0, 0},
      {"1080p", "1080p", 1080, 0, 0},
      {"4k", "4K", 2160, 0, 0},
      {"square", "square", 0, 1080, 1080},
      {"vertical", "vertical", 0, 1080, 1920},
      {"ntsc", "NTSC SD", 0, 720, 480},
      {"pal", "PAL SD", 0, 720, 576},
  };
  return presets;
}

bool MovieSizeOfPreset(const std::string& key, float aspect, int& width, int& height) {
  for (const MovieSizePreset& preset : MovieSizePresets()) {
    // An unknown key, "custom" included, runs through the whole table and leaves width and height
    // untouched, which callers rely on to keep the typed size.
    if (key != preset.key) continue;
    if (preset.lines == 0) {
      width = preset.width;
      height = preset.height;
    } else {
      FrameSizeOfShape(aspect > 0 ? aspect : kDefaultShowAspect, preset.lines, width, height);
    }
    return true;
  }
  return false;
}

bool MovieSizeFitsAspect(int width, int height, float aspect) {
  // With no usable size or aspect there is nothing to compare, so it counts as a match; the
  // negated test also catches a NaN aspect.
  if (width <= 0 || height <= 0 || !(aspect > 0)) return true;
  const bool standardVideo =
      (width == 720 || width == 704) && (height == 480 || height == 486 || height == 576);
  if (standardVideo) return true;
  const double wanted = double(width) * double(aspect);
  // The tolerance is 1 % of the height but at least one line, so rounding does not fail small
  // frames. At aspect 0.5625, 1920 x 1080 wants 1080 lines and matches, while 1440 x 1080 wants
  // 810 and is 270 off, far beyond the 10.8 allowed.
  return std::abs(wanted - height) <= std::max(1.0, 0.01 * height);
}

bool ParseMovieFit(const std::string& text, FrameFit& fit) {
  const size_t first = text.find_first_not_of(" \t");
  // When a first non-blank exists, find_last_not_of finds one too, so the length cannot underflow;
  // a text of blanks alone becomes empty and reads as crop.
  std::string word = first == std::string::npos
                         ? ""
                         : text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
  return FitOfWord(word.empty() ? FitWord(FrameFit::kCrop) : word, fit);
}

bool ApplyMovieSize(MovieOptionTexts& texts, float aspect, MovieJob& job) {
  FrameFit fit = FrameFit::kCrop;
  // Parsed into a local before anything is written, because a false return promises that texts and
  // job are unchanged.
  if (!ParseMovieFit(texts.fit, fit)) return false;
  int width = 0, height = 0;
  if (MovieSizeOfPreset(texts.size, aspect, width, height)) {
    texts.width = std::to_string(width);
    texts.height = std::to_string(height);
  } else {
    texts.size = kCustomMovieSize;
  }
  job.width = MovieSide(texts.width);
  job.height = MovieSide(texts.height);
  // The chosen fit matters only when the shapes differ. A matching size is stretched, which takes
  // up the small difference the tolerance lets through without bars or cropping.
  job.fit = MovieSizeFitsAspect(job.width, job.height, aspect) ? FrameFit::kStretch : fit;
  return true;
}

void ApplyMovieSizeOrCrop(MovieOptionTexts& texts, float aspect, MovieJob& job) {
  if (ApplyMovieSize(texts, aspect, job)) return;
  texts.fit.clear();
  // An empty fit text reads as crop, so this second call gets past the check that stopped the
  // first.
  ApplyMovieSize(texts, aspect, job);
}

MovieJob DeriveMovieOptions(MovieOptionTexts& texts, int showEnd, int32_t timecodeRate) {
  MovieJob options;
  options.width = MovieSide(texts.width);
  options.height = MovieSide(texts.height);
  options.start = ParseTimecode(texts.start, 0, timecodeRate);
  // The show's end is offered as its short timecode, but that text is for
  // reading only: the short form has no hours, and at 29.97 a minute is
  // formatted as 1798 frames yet read back as 1800. So the end's own text,
  // left as offered, stands for the frame count it was made from.
  const bool endAsOffered =
      texts.end.empty() || texts.end == FormatTimecode(showEnd, true, timecodeRate);
  options.end = endAsOffered ? showEnd : ParseTimecode(texts.end, showEnd, timecodeRate);
  options.hold = ParseTimecode(texts.hold, 0, timecodeRate);
  // The texts are rewritten after all three have been parsed, since the test for an untouched end
  // compares the text as it came in. The job keeps the parsed frame numbers, not a reading of the
  // new texts.
  texts.start = FormatTimecode(options.start, true, timecodeRate);
  texts.end = FormatTimecode(options.end, true, timecodeRate);
  texts.hold = FormatTimecode(options.hold, true, timecodeRate);
  const double rate = std::strtod(texts.frameRate.c_str(), nullptr);
  // Written as a negation so that NaN ends up at 0 together with empty, unreadable and negative
  // texts.
  if (!(rate > 0))
    options.frameRate = 0;
  else
    options.frameRate = float(rate > kMaxMovieRate ? kMaxMovieRate : rate);
  options.fieldsMode = texts.fields.empty() ? 0 : 3;
  options.quality = IntegerOf(texts.quality);
  options.reverse = !texts.reverse.empty();
  options.sound.enabled = !texts.sound.empty();
  // The movie kind is not known here, so any non-empty text means High quality; ChosenRenderFilter
  // makes the choice that depends on the kind.
  options.filter = texts.filter.empty() ? RenderFilter::kStandard : RenderFilter::kHighQuality;
  return options;
}

// The filter is left out as well as the end, because ReadMovieOptionTexts takes both from the
// show.
void StoreMovieOptionTexts(const MovieOptionTexts& texts) {
  auto store = [](const char* key, const std::string& text) {
    SetTextSetting(key, text.substr(0, kMaxOptionText));
  };
  store("MovieWid", texts.width);
  store("MovieHgt", texts.height);
  store("MovieStart", texts.start);
  store("MovieHold", texts.hold);
  store("MovieFPS", texts.frameRate);
  store("MovieQuality", texts.quality);
  store("MovieFields", texts.fields);
  store("MovieReverse", texts.reverse);
  store("MovieSound", texts.sound);
  // An empty size or fit names no choice, so the earlier setting is kept. The yes/no texts are
  // stored even when empty, since empty is how they say no.
  if (!texts.size.empty()) store("MovieSize", texts.size);
  if (!texts.fit.empty()) store("MovieFit", texts.fit);
  store("MovieAskCodec", texts.askCodec);
}

RenderFilter ChosenRenderFilter(int32_t showFilter, const MovieOptionTexts& texts, MovieKind kind) {
  if (texts.filter.empty()) return RenderFilter::kStandard;
  return showFilter == kShowFilterByKind ? DefaultRenderFilter(kind) : RenderFilter::kHighQuality;
}

int MovieTypeOfPath(const std::string& path) {
  const MovieKindInfo* byWriter = MovieKindInfoOf(WriterKindOfPath(path));
  // The writer's kind settles the type only for kinds marked byEnding; other paths go on to the
  // substring search.
  if (byWriter && byWriter->byEnding) return byWriter->movieType;
  // Here ".dps" is looked for before ".mov": a path holding both is stored
  // as DPS but written as QuickTime.
  for (const MovieKind kind : {MovieKind::kDps, MovieKind::kQuickTime, MovieKind::kRtv}) {
    // The result is used without a null test, so the kinds table must keep entries for these three
    // kinds and for AVI below.
    const MovieKindInfo* info = MovieKindInfoOf(kind);
    if (Contains(path, info->extension)) return info->movieType;
  }
  return MovieKindInfoOf(MovieKind::kAvi)->movieType;
}

const char* MovieExtensionOf(int movieType) {
  return MovieKindInfoOfType(movieType).extension;
}

std::string BatchMoviePath(const std::string& outputFolder, const std::string& showPath,
                           const char* extension) {
  // The parts are joined as they are, so the folder must already end in its separator and the
  // extension must bring its dot.
  return outputFolder + DisplayNameOf(showPath) + "B" + extension;
}

}  // namespace tavisk
