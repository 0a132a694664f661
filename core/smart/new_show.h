#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/show/show.h"
#include "core/smart/moves.h"
#include "core/smart/subjects.h"

namespace tavisk {

// How a show is made from pictures: looking at them, following music, the
// style of the moves.
struct NewShowOptions {
  bool analyse = true;  // look for faces and subjects
  ShowStyle style = ShowStyle::kCalm;
  uint64_t seed = 1;
  std::string sound;      // music the pictures change to; empty: none
  double minSeconds = 2;  // with music: shortest and longest picture
  double maxSeconds = 10;
  double seconds = 5;  // without music: each picture
  // Frames of each dissolve; below 0: 20 without music, a beat (calm) or
  // half a beat (lively) with it.
  int dissolve = -1;
  // The new show's shape (frame height / width); 0 keeps the show's own.
  float aspect = kDefaultShowAspect;
  // Lines of the movie the show is made for: no move magnifies a picture
  // more than twice beyond its own pixels at that size.
  int outputLines = 1080;
};

// One step of the making, as it is told to the progress callback.
struct NewShowStep {
  enum class Kind {
    kListening,    // decoding the music: `seconds` decoded so far (-1: starting)
    kListened,     // the music's beats are known
    kPicture,      // about to read picture `slot` of `count`
    kPictureDone,  // picture `slot` read and, when asked, looked at
    kHeldStill,    // picture `slot` holds still: its move would cut a face
  };
  Kind kind = Kind::kPicture;
  int slot = 0;
  int count = 0;
  std::string file;  // kPicture, kPictureDone: the picture; kListening: the music
  // kPictureDone with analysis: what was found in it; null without.
  const Subjects* found = nullptr;
  // kListening: seconds decoded; kListened: the track's length.
  double seconds = 0;
  double bpm = 0;  // kListened: beats a minute (0: no steady beat)
  int onBeat = 0;  // kListened: picture changes that fall on a beat
  // kListened: what the timing could not meet; kPictureDone: that the
  // picture is smaller than the frame and shown with black around it.
  std::string note;
};

// Told each step; false cancels the making (the music's decoding finishes
// first). Called on the thread that makes the show.
using NewShowProgress = std::function<bool(const NewShowStep&)>;

enum class NewShowResult {
  kMade,
  kBadRequest,  // the pictures or options cannot make a show (too many, too long)
  kNoModels,    // analysis asked for, but the face models cannot be loaded
  kFailed,      // a picture or the music cannot be read
  kCancelled,
};

// Makes a show of `pictures` in `show`: each moves gently from the whole
// picture towards a closer view, or, with analysis, ends on its subject or
// pans along its shape, never cutting a face; with music the pictures
// change on its beats, the show lasts as long, and the music becomes its
// sound track; a track longer than the pictures fill at `maxSeconds` each
// shows them again, in order (the kListened note says so). The show takes
// the options' shape; its own settings (frame rate, filter, length, picture
// preparation, whether unreadable pictures are an error) are kept; its
// pictures, keys, sound track and file are replaced, and it is
// marked modified. The same pictures and options always give the same show.
//
// Anything but kMade leaves `show` as it was, with `error` saying what and
// why (empty for kCancelled). `subjects`, when given, gets what was found in
// each picture (empty without analysis). Messages the pictures' readers show
// are kept from the message sink, so this may run on a worker thread.
NewShowResult MakeNewShow(const std::vector<std::string>& pictures, const NewShowOptions& options,
                          Show& show, std::string& error, const NewShowProgress& progress = {},
                          std::vector<Subjects>* subjects = nullptr);

}  // namespace tavisk
