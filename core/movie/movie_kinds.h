#pragma once

#include <string>
#include <vector>

#include "core/movie/movie_job.h"

namespace tavisk {

// The containers written through FFmpeg, whose compressor the user chooses.
enum class MovieContainer { kAvi, kQuickTime, kMp4, kMkv, kWebm };

// One kind of movie file the program writes, with everything the rest of
// the program lists about it. Every list of kinds (the save dialog's types,
// the "MovieType" values, extensions, containers, the command line's
// outputs) comes from MovieKinds().
struct MovieKindInfo {
  MovieKind kind;
  int movieType;          // the value the "MovieType" setting keeps
  const char* extension;  // ".mp4"; batch movies are named with it
  // The further endings that name this kind (".m4v"); "" for none.
  const char* otherExtension;
  // True: a path names this kind when it ends in an extension (any case);
  // false: when it holds the extension anywhere (the older kinds' rule).
  bool byEnding;
  bool viaFfmpeg;              // written through FFmpeg in `container`
  MovieContainer container;    // meaningful only when viaFfmpeg
  const char* defaultCodec;    // four-character code; "" for the component kinds
  const char* filter;          // the save dialog's entry, "MP4 Movies (*.mp4)|*.mp4|"
  RenderFilter defaultFilter;  // when no one has picked a filter (DefaultRenderFilter)
};

// Every kind, in the order the save dialog lists them: MP4 first.
const std::vector<MovieKindInfo>& MovieKinds();
// The entry of a kind; null for the null output.
const MovieKindInfo* MovieKindInfoOf(MovieKind kind);
// The entry a "MovieType" value stands for; MP4's for any unknown value.
const MovieKindInfo& MovieKindInfoOfType(int movieType);
// The kind a path names for the writer: "null:" the null output; an ending
// of a byEnding kind; else the older kinds' extensions anywhere in the path
// in table order; else AVI.
MovieKind MovieKindOfPath(const std::string& path);
// The "MovieType" a fresh settings folder starts with: MP4's.
int DefaultMovieType();

// The save dialog's filter: the kind of `movieType` first, then every other
// kind in table order, then "All Files".
std::string MovieFileFilter(int movieType);

}  // namespace tavisk
