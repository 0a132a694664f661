/*
 * Carries out edits that touch many pictures at once and builds the length text for the status
 * line. An editing command makes a ShowStep before its first change to the show, commits it once
 * the change has gone through, and then calls ShowChanged to bring the windows in line. Beats
 * found in sound files stay in one map for the whole run, shared by the fit, the offer to fit and
 * the length text. Adding pictures and changing durations both finish with that offer, and a yes
 * runs the same function as the menu command.
 */
#include "app/program/arrange_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogkit/dialog_look.h"
#include "app/dialogkit/option_dialog.h"
#include "app/program/app.h"
#include "app/program/commands.h"
#include "app/program/main_window.h"
#include "app/program/new_show_dialog.h"
#include "app/program/show_arrange.h"
#include "app/program/show_steps.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "core/smart/beats.h"
#include "core/smart/timing.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// The first added picture dissolves in as long as new shows' pictures do.
constexpr int kAddedDissolve = 20;

// Shared finish of a successful edit. The Timeline's extent is recomputed first, so that the
// refresh caused by SetCurrentFrame already works with the new extent.
void ShowChanged(Show& show, int frame) {
  if (TimelineWindow* timeline = App().timeline) timeline->RecomputeExtent(show.length);
  SetCurrentFrame(TheSession(), frame, true);
  if (MainWindow* main = App().mainWindow) main->Invalidate();
}

// The pictures of `made` after the show's last one. False when they do not
// fit (too many, or past the timeline).
bool AppendPictures(Show& show, const Show& made) {
  const int count = std::clamp(show.pictureCount, 0, kMaxPictures);
  const int added = std::clamp(made.pictureCount, 0, kMaxPictures);
  if (added == 0 || count + added > kMaxPictures) return false;
  const int base = ShowEnd(show);
  // Both limits are tested before anything is written, so a refusal leaves the show as it was.
  // With the show ending at frame 900, 600 new frames and a length of 1400, 1500 is too far and
  // nothing is added. The sum is 64-bit so that it cannot wrap.
  if (int64_t(base) + ShowEnd(made) > show.length) return false;
  for (int j = 0; j < added; ++j) {
    const int slot = count + j;
    // The whole key row is copied, not just the keys in use, so nothing from an earlier picture
    // stays behind in the slot.
    for (int i = 0; i < kMaxKeys; ++i) show.keys[slot][i] = made.keys[j][i];
    show.keyCounts[slot] = made.keyCounts[j];
    show.files[slot] = made.files[j];
    // Starts in `made` count from its own beginning, so each is shifted by the old end: a start of
    // 150 with base 900 becomes 1050.
    SetPictureStart(show, slot, base + PictureStart(made, j));
    if (j == 0) {
      // The dissolve stays shorter than the picture itself: a span of 12 frames gives 11 rather
      // than 20, and a span of 0 gives 0. In an empty show there is nothing to dissolve from, so
      // the first picture gets 0.
      const int dissolve = std::min(kAddedDissolve, std::max(0, PictureSpan(made, 0) - 1));
      show.keys[slot][0].dissolve = count > 0 ? float(dissolve) : 0.0f;
    }
  }
  show.pictureCount = count + added;
  return true;
}

// The beats of sound files already looked at this run, by path.
std::map<std::string, BeatTrack>& KnownTracks() {
  static std::map<std::string, BeatTrack> tracks;
  return tracks;
}

// Fills `track` from the map or by reading the file. Failures are not kept, so a file that could
// not be read is tried again on the next call; `error` is for FindBeats to fill and is untouched
// when the path is known.
bool TrackOf(const std::string& path, BeatTrack& track, std::string& error) {
  auto& known = KnownTracks();
  const auto found = known.find(path);
  if (found != known.end()) {
    track = found->second;
    return true;
  }
  SetCursorShape(11);
  const bool ok = FindBeats(path, track, error);
  SetCursorShape(1);
  if (ok) known[path] = track;
  return ok;
}

// A slot with an empty path does not count as missing. The test is for reading, so a file that
// exists but may not be read does count.
bool Missing(const FileSpec& file) {
  const std::string path = FixedText(file.path);
  return !path.empty() && access(path.c_str(), R_OK) != 0;
}

}  // namespace

void AddPictures() {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return;
  Show& show = TheShow();
  // One record more than a show holds, so that choosing too many is noticed.
  std::vector<FileSpec> list(size_t(kMaxPictures) + 2);
  const FileSpec initial = InitialFolderSpec();
  ViewerShow(false);
  const std::string filter = PictureFilter(show.jpegAvailable);
  const bool chosen = ChooseOpenFile(stage, list.data(), int(list.size()), filter.c_str(), nullptr,
                                     initial.path[0] ? &initial : nullptr, true);
  std::vector<std::string> pictures;
  // The records start out empty, so the first one without a path marks the end of the choice.
  for (const FileSpec& spec : list) {
    if (spec.path[0] == 0) break;
    pictures.push_back(FixedText(spec.path));
  }
  const int room = kMaxPictures - std::clamp(show.pictureCount, 0, kMaxPictures);
  if (!chosen || pictures.empty() || int(pictures.size()) > room) {
    if (chosen && int(pictures.size()) > room)
      ShowMessageBox("The show has room for " + std::to_string(room) + " more pictures.",
                     kNoMessageCode);
    stage->Invalidate();
    ViewerShow(true);
    return;
  }
  RememberFolder(list[0]);

  NewShowOptions options = ChosenNewShowOptions();
  // The new pictures are made in a separate copy of the show. Cancelling or failing behind the
  // progress box therefore leaves the real show untouched; AppendPictures is what carries the
  // result over.
  auto made = std::make_unique<Show>();
  *made = show;
  std::string error;
  NewShowResult result = MakeBehindProgressBox(*stage, pictures, options, *made, error);
  if (result == NewShowResult::kNoModels) {
    // Without the face models the pictures still get their plain moves.
    options.analyse = false;
    result = MakeBehindProgressBox(*stage, pictures, options, *made, error);
  }
  ViewerShow(true);
  if (result != NewShowResult::kMade) {
    if (result != NewShowResult::kCancelled)
      ShowMessageBox("The pictures could not be added: " + error, kNoMessageCode);
    SetCurrentFrame(TheSession(), TheSession().currentFrame, true);
    return;
  }
  // Taken before the append raises the count: with 4 pictures in the show, the first added one
  // lands in slot 4, and that is where the show jumps afterwards.
  const int first = show.pictureCount;
  ShowStep step(show);
  if (!AppendPictures(show, *made)) {
    ShowMessageBox("The pictures would not fit on the show's timeline.", kNoMessageCode);
    SetCurrentFrame(TheSession(), TheSession().currentFrame, true);
    return;
  }
  step.Commit(show);
  ShowChanged(show, PictureStart(show, first));
  OfferFitToMusic();
}

void ReorderPicture(int from, int to) {
  if (App().show == nullptr) return;
  Show& show = TheShow();
  ShowStep step(show);
  // Commit runs only after a move that succeeded. When either reports false, the current frame is
  // just shown again, which redraws the Timeline after the drag.
  if (MovePictureTo(show, from, to) && step.Commit(show)) {
    ShowChanged(show, PictureStart(show, to));
    return;
  }
  SetCurrentFrame(TheSession(), TheSession().currentFrame, true);
}

void PictureDurations() {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return;
  Show& show = TheShow();
  if (show.pictureCount < 1) return;
  const int current = PictureAt(show, TheSession().currentFrame);
  // The frame rate is stored in hundredths, so 2997 means 29.97 frames per second. The lower limit
  // of 1 keeps the division below away from zero.
  const double fps = std::max(1, show.frameRate) / 100.0;
  OptionSlot items[kDurationOptionCount] = {};
  OptionSlot values[kDurationOptionCount] = {};
  for (int i = 0; i < kDurationOptionCount; ++i) SetSlot(items[i], kDurationOptionItems[i]);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", PictureSpan(show, current) / fps);
  SetSlot(values[0], text);
  // Row 1, the current picture, starts out chosen; row 2 starts empty, and any text in it after
  // the dialog means all pictures.
  SetSlot(values[1], "1");
  ViewerShow(false);
  double seconds = 0;
  int result = kOptionCancelled;
  // Asks again until the number is usable or the dialog is cancelled. `values` is not reset
  // between rounds, so the slots carry over what the last round left in them.
  for (;;) {
    result = RunOptionDialog(*stage, kDialogX, kDialogY, kDurationOptionCount, items, values,
                             kPictureDurationsTitle);
    stage->Invalidate();
    if (result != kOptionOk) break;
    char* end = nullptr;
    const std::string typed = SlotText(values[0]);
    seconds = std::strtod(typed.c_str(), &end);
    // Empty text leaves `end` at the start, and "5s" leaves it on the "s"; both are refused.
    // strtod also accepts "inf" and "nan", which the finite test turns away.
    if (end != typed.c_str() && *end == 0 && std::isfinite(seconds) && seconds >= 0.1 &&
        seconds <= 3600)
      break;
    ShowMessageBox("Seconds is a number from 0.1 to 3600.", kNoMessageCode);
  }
  ViewerShow(true);
  if (result != kOptionOk) return;
  // Rounded to the nearest frame: 2.5 seconds at 29.97 is 74.925, so 75 frames. A very short time
  // at a low rate is raised to 2 frames.
  const int frames = std::max(2, int(std::lround(seconds * fps)));
  const bool all = values[2][0] != 0;
  ShowStep step(show);
  if (!SetPictureDurations(show, all ? 0 : current, all ? show.pictureCount - 1 : current,
                           frames)) {
    ShowMessageBox("The show would be longer than its timeline.", kNoMessageCode);
  } else {
    step.Commit(show);
  }
  ShowChanged(show, PictureStart(show, current));
  OfferFitToMusic();
}

void FitShowToMusic() {
  if (App().show == nullptr) return;
  Show& show = TheShow();
  const std::string sound = FixedText(show.sound.path);
  if (show.pictureCount < 1) return;
  if (sound.empty()) {
    ShowMessageBox("The show has no sound track to fit.", kNoMessageCode);
    return;
  }
  BeatTrack track;
  std::string error;
  if (!TrackOf(sound, track, error)) {
    ShowMessageBox("The music could not be read: " + error, kNoMessageCode);
    return;
  }
  const NewShowOptions chosen = ChosenNewShowOptions();
  BeatTimingRequest request;
  request.count = show.pictureCount;
  request.fps = show.frameRate / 100.0;
  // The pictures share the whole track, however many there are.
  request.minSeconds = std::min(chosen.minSeconds, track.seconds / (2.0 * request.count));
  // Widening the chosen limits keeps the even share between them. For 180 seconds and 20 pictures
  // the share is 9 seconds, so the minimum is at most 4.5 and the maximum at least 13.5. The count
  // is at least 1 here, as checked above.
  request.maxSeconds = std::max(chosen.maxSeconds, 1.5 * track.seconds / request.count);
  request.style = chosen.style;
  std::string note;
  const ShowTiming timing = BeatTiming(track, request, note);
  ShowStep step(show);
  if (!ApplyTiming(show, timing.starts, timing.dissolves, timing.lastKeys)) {
    ShowMessageBox("The show would be longer than its timeline.", kNoMessageCode);
    return;
  }
  step.Commit(show);
  ShowChanged(show, TheSession().currentFrame);
}

// Stays silent when there is no track or it cannot be read, since the user did not ask for a fit.
// After a yes, FitShowToMusic finds the beats already in the map.
void OfferFitToMusic() {
  if (App().show == nullptr) return;
  Show& show = TheShow();
  const std::string sound = FixedText(show.sound.path);
  if (sound.empty() || show.pictureCount < 1) return;
  BeatTrack track;
  std::string error;
  if (!TrackOf(sound, track, error)) return;
  const double fps = show.frameRate / 100.0;
  const double showSeconds = ShowEnd(show) / fps;
  if (std::abs(showSeconds - track.seconds) <= 0.5) return;
  const std::string question =
      "The show lasts " + FormatTimecode(ShowEnd(show), true, show.frameRate) + ", its music " +
      FormatTimecode(int(std::lround(track.seconds * fps)), true, show.frameRate) +
      ".\nFit the show to the music?";
  if (AskYesNo(question, kFitToMusicCaption)) FitShowToMusic();
}

void RelinkPictures() {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return;
  Show& show = TheShow();
  const int count = std::clamp(show.pictureCount, 0, kMaxPictures);
  int missing = 0;
  for (int slot = 0; slot < count; ++slot) missing += Missing(show.files[slot]) ? 1 : 0;
  if (missing == 0) {
    ShowMessageBox("No picture of the show is missing.", kNoMessageCode);
    return;
  }
  FileSpec chosen{};
  const FileSpec initial = InitialFolderSpec();
  ViewerShow(false);
  const std::string filter = PictureFilter(show.jpegAvailable);
  const bool picked = ChooseOpenFile(stage, &chosen, 1, filter.c_str(), nullptr,
                                     initial.path[0] ? &initial : nullptr, false);
  ViewerShow(true);
  if (!picked) return;
  // Only the folder of the chosen file matters; the file itself need not be one of the missing
  // pictures.
  const std::string folder = FolderOf(FixedText(chosen.path));
  ShowStep step(show);
  int found = 0;
  std::string still;
  for (int slot = 0; slot < count; ++slot) {
    if (!Missing(show.files[slot])) continue;
    const std::string name = FileNameOf(FixedText(show.files[slot].path));
    const std::string candidate = folder + name;
    FileSpec file{};
    // The path must be shorter than its field to leave room for the closing zero; a longer one is
    // listed as still missing rather than cut short.
    if (candidate.size() < sizeof file.path && access(candidate.c_str(), R_OK) == 0) {
      CopyToFixed(file.path, candidate);
      // The new record starts from zeros, so nothing but the path is carried into the slot.
      show.files[slot] = file;
      ++found;
    } else {
      still += "\n" + name;
    }
  }
  step.Commit(show);
  RememberFolder(chosen);
  ShowChanged(show, TheSession().currentFrame);
  std::string message =
      std::to_string(found) + (found == 1 ? " picture" : " pictures") + " found in " + folder + ".";
  if (!still.empty()) message += "\nStill missing:" + still;
  ShowMessageBox(message, kNoMessageCode);
}

// Looks only at tracks already in the map and never reads a sound file itself, so the music part
// appears once a fit or an offer has read the track.
std::string ShowLengthText(const Show& show) {
  if (show.pictureCount < 1) return "";
  std::string text = "Length " + FormatTimecode(ShowEnd(show), true, show.frameRate);
  const auto known = KnownTracks().find(FixedText(show.sound.path));
  if (known != KnownTracks().end()) {
    const int frames = int(std::lround(known->second.seconds * show.frameRate / 100.0));
    text += " (music " + FormatTimecode(frames, true, show.frameRate) + ")";
  }
  return text;
}

}  // namespace tavisk
