#include "core/smart/new_show.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/pictures/picture_cache.h"
#include "core/smart/beats.h"
#include "core/smart/timing.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

constexpr int kPlainDissolve = 20;

std::string TooLongFor(const Show& show) {
  return "the show would be longer than the timeline of " +
         FormatTimecode(show.length, false, show.frameRate);
}

// Times `count` pictures to the beats of the music (more when the pictures
// are shown again to fill a long track) and makes it the show's
// sound track.
NewShowResult TimeToMusic(Show& show, const NewShowOptions& options, int& count,
                          const NewShowProgress& progress, ShowTiming& timing, std::string& error) {
  if (options.sound.size() >= sizeof(FileSpec::path)) {
    error = "sound path too long: " + options.sound;
    return NewShowResult::kFailed;
  }
  bool cancelled = false;
  const auto tell = [&](NewShowStep step) {
    step.count = count;
    if (progress && !progress(step)) cancelled = true;
  };
  NewShowStep listening;
  listening.kind = NewShowStep::Kind::kListening;
  listening.seconds = -1;
  listening.file = options.sound;
  tell(listening);
  if (cancelled) return NewShowResult::kCancelled;
  BeatTrack track;
  if (!FindBeats(options.sound, track, error, [&](double seconds) {
        NewShowStep step;
        step.kind = NewShowStep::Kind::kListening;
        step.seconds = seconds;
        tell(step);
      })) {
    return NewShowResult::kFailed;
  }
  if (cancelled) return NewShowResult::kCancelled;
  // A track longer than the pictures can fill at their longest: the
  // pictures are shown again, in the same order, as often as it takes (up
  // to the show's limit), rather than one picture staying on for minutes.
  std::string again;
  const int given = count;
  if (options.maxSeconds > 0 && track.seconds > count * options.maxSeconds + 1e-9) {
    count = std::min(kMaxPictures, int(std::ceil(track.seconds / (0.9 * options.maxSeconds))));
    if (count > given) {
      again = "the " + std::to_string(given) + " pictures are shown again, " +
              std::to_string(count) + " in all, to fill the track";
    }
  }
  BeatTimingRequest request;
  request.count = count;
  request.fps = show.frameRate / 100.0;
  request.minSeconds = options.minSeconds;
  request.maxSeconds = options.maxSeconds;
  request.style = options.style;
  request.dissolve = options.dissolve;
  NewShowStep listened;
  listened.kind = NewShowStep::Kind::kListened;
  timing = BeatTiming(track, request, listened.note);
  if (!again.empty()) {
    // With the pictures again, any note about durations outside the limits
    // is about the last picture only (the show's limit was reached).
    listened.note = again + (listened.note.empty() ? "" : "; " + listened.note);
  }
  listened.seconds = track.seconds;
  listened.bpm = track.bpm;
  listened.onBeat = timing.onBeat;
  tell(listened);
  if (cancelled) return NewShowResult::kCancelled;
  const int64_t end = int64_t(timing.starts.back()) + timing.lastKeys.back();
  if (end > show.length) {
    error = TooLongFor(show);
    return NewShowResult::kFailed;
  }
  CopyToFixed(show.sound.path, options.sound);
  return NewShowResult::kMade;
}

// Makes a picture hold still where its planned move would cut a face at
// some frame.
bool KeepFacesWhole(Show& show, const std::vector<Subjects>& found,
                    const NewShowProgress& progress) {
  for (int slot = 0; slot < show.pictureCount && size_t(slot) < found.size(); ++slot) {
    const std::vector<SubjectBox>& faces = found[size_t(slot)].faces;
    if (FacesWholeAtRest(show, slot, faces)) continue;
    CameraKey& end = show.keys[slot][show.keyCounts[slot] - 1];
    const CameraKey& start = show.keys[slot][0];
    end.x = start.x;
    end.y = start.y;
    end.width = start.width;
    NewShowStep step;
    step.kind = NewShowStep::Kind::kHeldStill;
    step.slot = slot;
    step.count = show.pictureCount;
    if (progress && !progress(step)) return false;
  }
  return true;
}

}  // namespace

NewShowResult MakeNewShow(const std::vector<std::string>& pictures, const NewShowOptions& options,
                          Show& show, std::string& error, const NewShowProgress& progress,
                          std::vector<Subjects>* subjects) {
  error.clear();
  int count = int(pictures.size());
  if (count == 0) {
    error = "a show needs at least one picture";
    return NewShowResult::kBadRequest;
  }
  if (count > kMaxPictures) {
    error = "a show holds at most " + std::to_string(kMaxPictures) + " pictures, not " +
            std::to_string(count);
    return NewShowResult::kBadRequest;
  }
  // Made in a copy, so that a failure or a cancel leaves the show alone.
  auto made = std::make_unique<Show>();
  Show& work = *made;
  work = show;
  ResetShow(work);
  // The shape first: placing a picture frames it at the show's shape.
  if (options.aspect >= kSmallestAspect && options.aspect <= kLargestAspect) {
    ShowFormat format = ShowFormatOf(work);
    format.aspect = options.aspect;
    ApplyShowFormat(work, format);
  }

  ShowTiming timing;
  if (options.sound.empty()) {
    const int each = std::max(1, int(std::lround(options.seconds * WholeFps(work.frameRate))));
    const int dissolve = std::min(options.dissolve < 0 ? kPlainDissolve : options.dissolve, each);
    if (int64_t(each) * count + dissolve > work.length) {
      error = TooLongFor(work);
      return NewShowResult::kBadRequest;
    }
    timing = EvenTiming(count, each, dissolve);
  } else {
    const NewShowResult timed = TimeToMusic(work, options, count, progress, timing, error);
    if (timed != NewShowResult::kMade) return timed;
  }

  SubjectFinder finder;
  if (options.analyse && !finder.Load(error)) return NewShowResult::kNoModels;
  std::vector<Subjects> found(static_cast<size_t>(count));
  PictureCache cache;
  for (int slot = 0; slot < count; ++slot) {
    const std::string& picture = pictures[size_t(slot) % pictures.size()];
    NewShowStep step;
    step.kind = NewShowStep::Kind::kPicture;
    step.slot = slot;
    step.count = count;
    step.file = picture;
    if (progress && !progress(step)) return NewShowResult::kCancelled;
    if (picture.size() >= sizeof(FileSpec::path)) {
      error = "picture path too long: " + picture;
      return NewShowResult::kBadRequest;
    }
    FileSpec file;
    CopyToFixed(file.path, picture);
    // Told nothing: this may run on a worker thread, and a failure is
    // told in this function's own words.
    const PlaceResult placed = cache.Place(work, slot, file, timing.starts[size_t(slot)], false);
    if (!placed.note.empty()) ShowNote(placed.note);
    if (placed.placed == PlacedPicture::kFailed || !placed.message.empty()) {
      // The message names the picture and says why it cannot be read.
      error = "cannot read picture " +
              (placed.message.empty() ? picture : MessageText(placed.message, placed.code));
      return NewShowResult::kFailed;
    }

    // A gentle move over the picture, or, with analysis, one that ends on
    // its subject or pans along its shape. Every picture but the last keeps
    // moving through the next picture's dissolve.
    const CDib& image = cache.Current();
    CameraKey& whole = work.keys[slot][0];
    whole.dissolve = float(timing.dissolves[size_t(slot)]);
    MoveRequest request;
    request.width = image.Width();
    request.height = image.Height();
    request.aspect = work.aspect;
    request.slot = slot;
    request.style = options.style;
    request.seed = options.seed;
    // The movie's frame: `outputLines` on its short side, as movies of the
    // show's shape are made.
    int frameWidth = 0, frameHeight = 0;
    if (options.outputLines > 0)
      FrameSizeOfShape(work.aspect, options.outputLines, frameWidth, frameHeight);
    request.outputWidth = frameWidth;
    MoveFrame start, end;
    if (options.analyse) found[size_t(slot)] = finder.Find(image);
    if (!options.analyse || !PlanMove(request, found[size_t(slot)], start, end))
      PlainMove(request, start, end);
    CameraKey closer = whole;
    closer.start = 0;
    closer.dissolve = 0;
    closer.stamp = 0;
    closer.spare = 0;
    closer.ease = 0;
    closer.time = timing.lastKeys[size_t(slot)];
    whole.x = float(start.x);
    whole.y = float(start.y);
    whole.width = float(start.width);
    closer.x = float(end.x);
    closer.y = float(end.y);
    closer.width = float(end.width);
    work.keys[slot][1] = closer;
    work.keyCounts[slot] = 2;
    step.kind = NewShowStep::Kind::kPictureDone;
    step.found = options.analyse ? &found[size_t(slot)] : nullptr;
    if (SmallerThanFrame(request)) {
      step.note = "smaller than the " + std::to_string(frameWidth) + " x " +
                  std::to_string(frameHeight) +
                  " frame: shown at most twice its size, with black around it";
    }
    if (progress && !progress(step)) return NewShowResult::kCancelled;
  }
  if (options.analyse && !KeepFacesWhole(work, found, progress)) return NewShowResult::kCancelled;

  work.modified = true;
  show = work;
  if (subjects) *subjects = options.analyse ? std::move(found) : std::vector<Subjects>();
  return NewShowResult::kMade;
}

}  // namespace tavisk
