#include "core/movie/make_movie.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings/settings.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

constexpr int kMaxMovieSide = 4096;
constexpr double kMaxMovieRate = 60.0;
constexpr int kMaxBatchShows = 64;
constexpr size_t kMaxOptionText = 63;
constexpr int32_t kBatchFolderNumber = 9991;

constexpr char kNoMemoryMessage[] = "Not Enough Memory to Make Movie";
constexpr char kOpenFailedMessage[] = "Error Opening Movie File";
constexpr char kWriteFailedMessage[] = "Error writing movie file";
constexpr char kMadeMessage[] = "Movie file(s) successfully made";

std::string OptionText(const char* key, const char* defaultValue) {
  std::string text = GetTextSetting(key, defaultValue);
  if (text.size() > kMaxOptionText) text.resize(kMaxOptionText);
  return text;
}

// Leading decimal digits with an optional sign; anything else reads as 0.
int IntegerOf(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int(value);
}

int MovieSide(const std::string& text) {
  const int value = IntegerOf(text);
  if (value < 1) return 0;
  return value > kMaxMovieSide ? kMaxMovieSide : value;
}

int ExpectedFrames(const MovieOptions& options) {
  const int64_t hold = options.hold > 0 ? options.hold : 0;
  int64_t count = std::llabs(int64_t(options.end) - options.start) + 2 * hold;
  if (options.reverse) count *= 2;
  return count > INT32_MAX ? INT32_MAX : int(count);
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Shows the Viewer again on every way out of the run.
class ViewerShownOnExit {
 public:
  explicit ViewerShownOnExit(MakeMovieHost& host) : host_(host) {}
  ~ViewerShownOnExit() { host_.SetViewerVisible(true); }
  ViewerShownOnExit(const ViewerShownOnExit&) = delete;
  ViewerShownOnExit& operator=(const ViewerShownOnExit&) = delete;

 private:
  MakeMovieHost& host_;
};

}  // namespace

uint32_t RenderMonitor::Ticks() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const uint32_t ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return ms == 0 ? 1 : ms;
}

int ShowEnd(const Show& show) {
  if (show.pictureCount < 1) return 0;
  const int last = show.pictureCount > kMaxPictures ? kMaxPictures - 1 : show.pictureCount - 1;
  int keyCount = show.keyCounts[last];
  if (keyCount < 1) keyCount = 1;
  if (keyCount > kMaxKeys) keyCount = kMaxKeys;
  return PictureStart(show, last) + show.keys[last][keyCount - 1].time;
}

MovieOptionTexts ReadMovieOptionTexts(const Show& show) {
  MovieOptionTexts texts;
  texts.width = OptionText("MovieWid", "720");
  texts.height = OptionText("MovieHgt", "480");
  texts.start = OptionText("MovieStart", "00:00:00");
  texts.end = FormatTimecode(ShowEnd(show), true, show.frameRate);
  texts.hold = OptionText("MovieHold", "00:00:00");
  texts.frameRate = OptionText("MovieFPS", "29.97");
  texts.quality = OptionText("MovieQuality", "100");
  texts.fields = OptionText("MovieFields", "1");
  texts.reverse = OptionText("MovieReverse", "");
  texts.filter = GetIntSetting(kRenderFilterSetting, 0) == 1 ? "1" : "";
  return texts;
}

MovieOptions DeriveMovieOptions(MovieOptionTexts& texts, int showEnd, int32_t timecodeRate) {
  MovieOptions options;
  options.width = MovieSide(texts.width);
  options.height = MovieSide(texts.height);
  options.start = ParseTimecode(texts.start, 0, timecodeRate);
  options.end = ParseTimecode(texts.end, showEnd, timecodeRate);
  options.hold = ParseTimecode(texts.hold, 0, timecodeRate);
  texts.start = FormatTimecode(options.start, true, timecodeRate);
  texts.end = FormatTimecode(options.end, true, timecodeRate);
  texts.hold = FormatTimecode(options.hold, true, timecodeRate);
  const double rate = std::strtod(texts.frameRate.c_str(), nullptr);
  if (!(rate > 0))
    options.frameRate = 0;
  else
    options.frameRate = float(rate > kMaxMovieRate ? kMaxMovieRate : rate);
  options.fieldsMode = texts.fields.empty() ? 0 : 3;
  options.quality = IntegerOf(texts.quality);
  options.reverse = !texts.reverse.empty();
  options.filter = texts.filter.empty() ? RenderFilter::kStandard : RenderFilter::kHighQuality;
  options.expectedFrames = ExpectedFrames(options);
  return options;
}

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
  // Written only when it changes, so that a settings file from before the
  // filter existed stays as it was until someone picks one.
  const int filter = texts.filter.empty() ? 0 : 1;
  if (GetIntSetting(kRenderFilterSetting, 0) != filter) SetIntSetting(kRenderFilterSetting, filter);
}

int MovieTypeOfPath(const std::string& path) {
  if (Contains(path, ".dps")) return 2;
  if (Contains(path, ".mov")) return 1;
  if (Contains(path, ".rtv")) return 3;
  return 0;
}

const char* MovieExtensionOf(int movieType) {
  switch (movieType) {
    case 1:
      return ".mov";
    case 2:
      return ".dps";
    case 3:
      return ".rtv";
    default:
      return ".avi";
  }
}

const char* MovieFileFilter(int movieType) {
  switch (movieType) {
    case 1:
      return "QuickTime Movies (*.mov)|*.mov|AVI Files (*.avi)|*.avi|DPS Files (*.dps)|*.dps|"
             "VideoToaster Files (*.rtv)|*.rtv|All Files *.*|*.*||";
    case 2:
      return "DPS Files (*.dps)|*.dps|AVI Files (*.avi)|*.avi|QuickTime Movies (*.mov)|*.mov|"
             "VideoToaster Files (*.rtv)|*.rtv|All Files *.*|*.*||";
    case 3:
      return "VideoToaster Files (*.rtv)|*.rtv|AVI Files (*.avi)|*.avi|QuickTime Movies "
             "(*.mov)|*.mov|DPS Files (*.dps)|*.dps|All Files *.*|*.*||";
    default:
      return "AVI Files (*.avi)|*.avi|QuickTime Movies (*.mov)|*.mov|DPS Files (*.dps)|*.dps|"
             "VideoToaster Files (*.rtv)|*.rtv|All Files *.*|*.*||";
  }
}

std::string BatchMoviePath(const std::string& outputFolder, const std::string& showPath,
                           const char* extension) {
  return outputFolder + DisplayNameOf(showPath) + "B" + extension;
}

ProgressFigures RenderProgressFigures(double fraction, uint32_t startTick, uint32_t now,
                                      int barWidth) {
  ProgressFigures figures;
  if (startTick != 0) {
    int64_t secs = 0;
    if (fraction > 0) {
      const int64_t elapsed = int64_t(uint32_t(now - startTick));
      const int64_t projected = int64_t(double(elapsed) / fraction);
      const int64_t remaining = projected - elapsed;
      secs = remaining / 1000;
    }
    // The seconds are shown rounded up: 1 to 60.
    char text[64];
    std::snprintf(text, sizeof text, "Time to go: %02" PRId64 ":%02" PRId64, secs / 60,
                  secs % 60 + 1);
    figures.timeToGo = text;
  }
  char percent[32];
  std::snprintf(percent, sizeof percent, "%d%c", int(100.0 * fraction), '%');
  figures.percent = percent;
  figures.redLeft = int(double(barWidth) * fraction);
  return figures;
}

bool RenderSequence(const RenderJob& job, CDib& buffer, int fieldsMode, int from, int to, int hold,
                    RenderFilter filter) {
  Show& show = job.show;
  SetCurrentFrame(show, from, true);
  const uint32_t startTick = job.monitor.Ticks();
  int current = from;
  const int64_t count = std::llabs(int64_t(to) - from);
  const int step = to >= from ? 1 : -1;
  const int width = buffer.Width(), height = buffer.Height();
  bool result = true;

  for (int64_t i = 0; i < count; ++i) {
    job.monitor.DrawProgress(double(i) / double(count), kRenderCaption, startTick);
    job.monitor.FrameStarted(current);
    if (job.monitor.CancelRequested()) break;

    FrameRequest request{current, fieldsMode, width, height, true};
    request.filter = filter;
    job.composer.ComposeFrame(show, request, buffer);

    // At the start of a picture that dissolves in, cross-fade the outgoing
    // render with one of the incoming picture along a half cosine.
    const int picture = PictureAt(show, current);
    if (picture >= 0 && picture < kMaxPictures) {
      const int dissolve = int(show.keys[picture][0].dissolve);
      const int pictureStart = PictureStart(show, picture);
      if (dissolve != 0 && pictureStart <= current &&
          int64_t(current) < int64_t(pictureStart) + dissolve) {
        CDib incoming;
        if (incoming.Create(width, height, 32)) {
          FrameRequest incomingRequest{current, 0, width, height, false};
          incomingRequest.filter = filter;
          job.composer.ComposeFrame(show, incomingRequest, incoming);
          buffer.CrossFade(incoming, 1.0 - double(current - pictureStart) / double(dissolve));
        }
      }
    }

    if (i == 0 && hold >= 1) {
      for (int k = 0; k < hold; ++k) {
        if (!job.movie.WriteMovieFrame(-1, buffer)) {
          result = false;
          break;
        }
        job.monitor.DrawProgress(double(k) / double(hold), kHoldCaption, 0);
      }
    }

    if (!job.movie.WriteMovieFrame(-1, buffer)) {
      result = false;
      break;
    }
    current += step;
  }

  // The tail hold repeats whatever the buffer holds last.
  for (int k = 0; k < hold; ++k) {
    if (!job.movie.WriteMovieFrame(-1, buffer)) {
      result = false;
      break;
    }
    job.monitor.DrawProgress(double(k) / double(hold), kHoldCaption, 0);
  }

  SetCurrentFrame(show, current, true);
  job.monitor.SequenceEnded();
  return result;
}

MakeMovieResult MakeMovie(Show& show, bool batch, MakeMovieHost& host, FrameComposer& composer,
                          MovieOutput& movie) {
  CDib buffer;
  const int showEnd = ShowEnd(show);
  // The last used folder; the two folder numbers are only carried along.
  const std::string folder = GetTextSetting("InitialFolder", "");
  host.SetViewerVisible(false);
  ViewerShownOnExit viewerGuard(host);

  std::vector<std::string> showFiles;
  int showCount = 1;
  if (batch) {
    if (!host.ChooseShowFiles(showFiles)) return MakeMovieResult::kCancelled;
    showCount = 0;
    while (showCount < int(showFiles.size()) && showCount < kMaxBatchShows &&
           !showFiles[size_t(showCount)].empty())
      ++showCount;
    if (showCount == 0) return MakeMovieResult::kCancelled;
  }

  MovieOptionTexts texts = ReadMovieOptionTexts(show);
  const bool confirmed = host.EditMovieOptions(texts);
  SetCurrentFrame(show, show.currentFrame, true);
  if (!confirmed) return MakeMovieResult::kCancelled;
  MovieOptions options = DeriveMovieOptions(texts, showEnd, show.frameRate);

  const int lastType = GetIntSetting("MovieType", 0);
  MovieFileRequest request;
  request.filter = MovieFileFilter(lastType);
  request.defaultExtension = MovieExtensionOf(lastType >= 1 && lastType <= 3 ? lastType : 0);
  request.proposedName = DisplayNameOf(FixedText(show.showFile.path));
  request.folder = folder;
  std::string chosenPath;
  if (!host.ChooseMovieFile(request, chosenPath)) return MakeMovieResult::kCancelled;
  FileSpec output{};
  CopyToFixed(output.path, chosenPath);

  if (Contains(chosenPath, ".mov") && !movie.QuickTimeSettings(options.frameRate, options.quality))
    return MakeMovieResult::kCancelled;

  host.RepaintViewer();
  SetCurrentFrame(show, show.currentFrame, true);
  if (!buffer.Create(options.width, options.height, 32)) {
    ShowMessage(kNoMemoryMessage);
    return MakeMovieResult::kNoMemory;
  }

  const int movieType = MovieTypeOfPath(chosenPath);
  SetIntSetting("MovieType", movieType);
  const char* extension = MovieExtensionOf(movieType);
  const std::string outputFolder = FolderOf(chosenPath);

  RenderJob job{show, composer, movie, host};
  bool written = true;
  int moviesOpened = 0;
  for (int i = 0; i < showCount; ++i) {
    if (showCount > 1) {
      const std::string& showPath = showFiles[size_t(i)];
      if (!host.LoadBatchShow(show, showPath)) continue;
      CopyToFixed(output.path, BatchMoviePath(outputFolder, showPath, extension));
      output.vrefnum = kBatchFolderNumber;
      output.parId = kBatchFolderNumber;
      options.end = ShowEnd(show);
      options.expectedFrames = ExpectedFrames(options);
    }
    host.SetViewerVisible(true);

    // The compressor is asked for once per run, before its first movie.
    if (!movie.OpenMovie(moviesOpened != 0, output, buffer, options.frameRate, options.quality,
                         options.expectedFrames)) {
      movie.CloseMovie();
      ShowMessage(kOpenFailedMessage);
      return MakeMovieResult::kOpenFailed;
    }
    ++moviesOpened;
    if (!RenderSequence(job, buffer, options.fieldsMode, options.start, options.end, options.hold,
                        options.filter))
      written = false;
    if (options.reverse && !RenderSequence(job, buffer, options.fieldsMode, options.end,
                                           options.start, options.hold, options.filter))
      written = false;
    if (!movie.CloseMovie()) written = false;
  }

  SetTextSetting("InitialFolder", FolderOf(FixedText(output.path)));
  SetIntSetting("InitialVrefnum", output.vrefnum);
  SetIntSetting("InitialParID", output.parId);
  StoreMovieOptionTexts(texts);
  if (!written) {
    ShowMessage(kWriteFailedMessage);
    return MakeMovieResult::kWriteFailed;
  }
  ShowMessage(kMadeMessage);
  return MakeMovieResult::kMade;
}

}  // namespace tavisk
