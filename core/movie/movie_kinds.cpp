/*
 * Answers questions about movie kinds by scanning one constant table from its first row down. Row
 * order therefore carries meaning: the first row is the default and the fallback for unknown
 * types, and among the kinds matched anywhere in a path the earlier row wins. The null output has
 * no row, so code that looks up a kind must expect a null pointer for it.
 */
#include "core/movie/movie_kinds.h"

#include "core/util/text.h"

namespace tavisk {

const std::vector<MovieKindInfo>& MovieKinds() {
  using C = MovieContainer;
  constexpr RenderFilter kHigh = RenderFilter::kHighQuality;
  constexpr RenderFilter kStandard = RenderFilter::kStandard;
  // Built on the first call and never changed, so references and pointers to its rows stay valid
  // for the rest of the run.
  static const std::vector<MovieKindInfo> kinds = {
      {MovieKind::kMp4, 4, ".mp4", ".m4v", true, true, C::kMp4, "avc1", "MP4 Movies (*.mp4)|*.mp4|",
       kHigh},
      {MovieKind::kMkv, 5, ".mkv", "", true, true, C::kMkv, "H264",
       "Matroska Movies (*.mkv)|*.mkv|", kHigh},
      {MovieKind::kWebm, 6, ".webm", "", true, true, C::kWebm, "VP90",
       "WebM Movies (*.webm)|*.webm|", kHigh},
      {MovieKind::kQuickTime, 1, ".mov", "", false, true, C::kQuickTime, "raw ",
       "QuickTime Movies (*.mov)|*.mov|", kStandard},
      {MovieKind::kAvi, 0, ".avi", "", false, true, C::kAvi, "DIB ", "AVI Files (*.avi)|*.avi|",
       kStandard},
      {MovieKind::kDps, 2, ".dps", "", false, false, C::kAvi, "", "DPS Files (*.dps)|*.dps|",
       kStandard},
      {MovieKind::kRtv, 3, ".rtv", "", false, false, C::kAvi, "",
       "VideoToaster Files (*.rtv)|*.rtv|", kStandard},
  };
  return kinds;
}

const MovieKindInfo* MovieKindInfoOf(MovieKind kind) {
  for (const MovieKindInfo& info : MovieKinds())
    if (info.kind == kind) return &info;
  return nullptr;
}

const MovieKindInfo& MovieKindInfoOfType(int movieType) {
  for (const MovieKindInfo& info : MovieKinds())
    if (info.movieType == movieType) return info;
  return MovieKinds().front();
}

MovieKind MovieKindOfPath(const std::string& path) {
  if (path == "null:") return MovieKind::kNull;
  // Rows without a second ending hold "", which every path ends in, so an empty ending must never
  // match.
  const auto endsWith = [&path](const std::string& ext) {
    return !ext.empty() && EndsWithNoCase(path, ext);
  };
  for (const MovieKindInfo& info : MovieKinds())
    if (info.byEnding && (endsWith(info.extension) || endsWith(info.otherExtension)))
      return info.kind;
  // Runs only when no ending matched, so "a.dps.mp4" is already MP4. The search heeds case, and
  // AVI is passed over because it is the fallback: "x.avi.rtv" gives RTV.
  for (const MovieKindInfo& info : MovieKinds())
    if (!info.byEnding && info.kind != MovieKind::kAvi &&
        path.find(info.extension) != std::string::npos)
      return info.kind;
  return MovieKind::kAvi;
}

int DefaultMovieType() {
  return MovieKinds().front().movieType;
}

std::string MovieFileFilter(int movieType) {
  const MovieKindInfo& first = MovieKindInfoOfType(movieType);
  std::string filter = first.filter;
  // The chosen row is recognised by its address, which works because both references point into
  // the same table.
  for (const MovieKindInfo& info : MovieKinds())
    if (&info != &first) filter += info.filter;
  return filter + "All Files *.*|*.*||";
}

}  // namespace tavisk
