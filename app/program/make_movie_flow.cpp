#include "app/program/make_movie_flow.h"

#include <string>
#include <vector>

#include "core/movie/movie_kinds.h"
#include "core/settings/settings.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

constexpr int kMaxBatchShows = 64;

constexpr char kNoMemoryMessage[] = "Not Enough Memory to Make Movie";
constexpr char kOpenFailedMessage[] = "Error Opening Movie File";
constexpr char kWriteFailedMessage[] = "Error writing movie file";
constexpr char kMadeMessage[] = "Movie file(s) successfully made";

}  // namespace

MakeMovieResult MakeMovie(Show& show, bool batch, MovieDialogs& dialogs, RenderMonitor& monitor,
                          FrameComposer& composer, MovieOutput& movie) {
  const int showEnd = ShowEnd(show);
  // The last used folder; the two folder numbers are only carried along.
  const std::string folder = GetTextSetting("InitialFolder", "");

  std::vector<std::string> showFiles;
  if (batch) {
    if (!dialogs.ChooseShowFiles(showFiles)) return MakeMovieResult::kCancelled;
    size_t count = 0;
    while (count < showFiles.size() && count < size_t(kMaxBatchShows) && !showFiles[count].empty())
      ++count;
    if (count == 0) return MakeMovieResult::kCancelled;
    showFiles.resize(count);
  }

  MovieOptionTexts texts = ReadMovieOptionTexts(show);
  const MovieOptionTexts offered = texts;
  const bool confirmed = dialogs.EditMovieOptions(texts);
  // A width or height typed over the one offered is the size wanted,
  // whatever preset is picked.
  if (texts.width != offered.width || texts.height != offered.height) texts.size = kCustomMovieSize;
  monitor.Repaint();
  if (!confirmed) return MakeMovieResult::kCancelled;
  MovieJob job = DeriveMovieOptions(texts, showEnd, show.frameRate);
  ApplyMovieSizeOrCrop(texts, show.aspect, job);
  // The filter belongs to the show: a new choice is the show's from now on;
  // the box left as offered keeps the show's (each kind's own default
  // included).
  const int32_t filter = job.filter == RenderFilter::kHighQuality ? 1 : 0;
  const bool asOffered = (show.renderFilter != 0) == (filter == 1);
  if (!asOffered) {
    // Also the filter of new shows from now on. Written only when someone
    // picks one, so that until then each kind of movie keeps its own
    // default (see ChosenRenderFilter).
    SetIntSetting(kRenderFilterSetting, filter);
    show.renderFilter = filter;
    show.modified = true;
  }

  const int lastType = GetIntSetting("MovieType", DefaultMovieType());
  MovieFileRequest request;
  request.filter = MovieFileFilter(lastType);
  request.defaultExtension = MovieExtensionOf(lastType);
  request.proposedName = DisplayNameOf(FixedText(show.showFile.path));
  request.folder = folder;
  // A show not saved yet is named after its pictures' folder, where its
  // movie goes unless a folder was used before.
  const std::string firstPicture = show.pictureCount > 0 ? FixedText(show.files[0].path) : "";
  if (request.proposedName.empty() && !firstPicture.empty()) {
    std::string pictureFolder = FolderOf(firstPicture);
    if (pictureFolder.size() > 1) pictureFolder.pop_back();
    request.proposedName = DisplayNameOf(pictureFolder);
    if (request.folder.empty()) request.folder = FolderOf(firstPicture);
  }
  if (request.proposedName.empty()) request.proposedName = "Untitled";
  std::string chosenPath;
  if (!dialogs.ChooseMovieFile(request, chosenPath)) return MakeMovieResult::kCancelled;
  FileSpec chosen{};
  CopyToFixed(chosen.path, chosenPath);
  job.output = FixedText(chosen.path);
  job.kind = WriterKindOfPath(job.output);
  job.filter = ChosenRenderFilter(show.renderFilter, texts, job.kind);
  if (showFiles.size() > 1) job.batchShows = showFiles;
  // MP4, Matroska and WebM take the compressor last chosen (or the kind's
  // default) without asking, unless the options ask for the choice.
  const MovieKindInfo* kindInfo = MovieKindInfoOf(job.kind);
  if (texts.askCodec.empty() && kindInfo && kindInfo->byEnding)
    job.codec = CodecWithoutChooser(kindInfo->container, GetTextSetting("CodecType", ""));

  if (chosenPath.find(".mov") != std::string::npos &&
      !movie.QuickTimeSettings(job.frameRate, job.quality))
    return MakeMovieResult::kCancelled;

  monitor.Repaint();
  const BatchShowLoader loader = [&dialogs](Show& target, const std::string& path, MovieJob&) {
    return dialogs.LoadBatchShow(target, path);
  };
  const MovieJobOutcome outcome = RenderMovieJob(show, job, composer, movie, monitor, loader);
  switch (outcome.result) {
    case MakeMovieResult::kNoMemory:
      ShowMessage(kNoMemoryMessage);
      return outcome.result;
    case MakeMovieResult::kOpenFailed:
      // The kind is stored as soon as it is known, even when the open fails.
      SetIntSetting("MovieType", MovieTypeOfPath(chosenPath));
      ShowMessage(kOpenFailedMessage);
      return outcome.result;
    default:
      break;
  }
  SetIntSetting("MovieType", MovieTypeOfPath(chosenPath));
  SetTextSetting("InitialFolder", FolderOf(FixedText(outcome.lastOutput.path)));
  SetIntSetting("InitialVrefnum", outcome.lastOutput.vrefnum);
  SetIntSetting("InitialParID", outcome.lastOutput.parId);
  StoreMovieOptionTexts(texts);
  if (outcome.result == MakeMovieResult::kWriteFailed) {
    ShowMessage(kWriteFailedMessage);
    return MakeMovieResult::kWriteFailed;
  }
  // A movie cut short by Esc is closed and kept (it plays), but it is not
  // the movie that was asked for.
  if (outcome.cancelled) {
    ShowMessage(CancelledMovieMessage(outcome.framesWritten));
    return MakeMovieResult::kInterrupted;
  }
  ShowMessage(kMadeMessage);
  return MakeMovieResult::kMade;
}

}  // namespace tavisk
