/*
 * Turns chosen picture files into a new show, from the file chooser through an options dialog to a
 * modal progress box. NewShowFromPictures sets the order: offer to save, choose files, AskOptions,
 * MakeBehindProgressBox, then TakeOver when the result is kMade. The making fills a copy of the
 * current show, so a failure or a Cancel leaves nothing to undo. Meanwhile a worker thread writes
 * Progress under its mutex, and the calling thread polls it, paints, and raises an atomic flag the
 * worker reads at each step. The dialog's entries outlive it in one static NewShowChoices, which
 * ChosenNewShowOptions also reads.
 */
#include "app/program/new_show_dialog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dialogkit/dialog_look.h"
#include "app/dialogkit/option_dialog.h"
#include "app/program/app.h"
#include "app/program/commands.h"
#include "app/program/main_window.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "core/show/preferences.h"
#include "core/smart/new_show.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// Without music each picture lasts this long, within the shortest and
// longest the dialog gives.
constexpr double kSecondsWithoutMusic = 5;

// The dialog's values, kept for the run so that a second show starts from
// the first one's choices.
struct NewShowChoices {
  bool lively = false;
  // The numbers stay as typed text, so the dialog shows them again just as they were entered;
  // ReadNumber turns them into values wherever they are used.
  std::string shortest = "2";
  std::string longest = "10";
  std::string seed = "1";
  bool analyse = true;
  bool sound = false;
  std::string shape;  // empty: the shape of new shows
};

// One instance, built on the first call and changed in place through the reference, so what
// AskOptions stores is what ChosenNewShowOptions reads later.
NewShowChoices& Choices() {
  static NewShowChoices choices;
  return choices;
}

// The new show's options the choices make, with the durations and seed read
// from them.
NewShowOptions OptionsOfChoices(const NewShowChoices& choices, double shortest, double longest,
                                double seed) {
  NewShowOptions options;
  options.style = choices.lively ? ShowStyle::kLively : ShowStyle::kCalm;
  options.minSeconds = shortest;
  options.maxSeconds = longest;
  // std::clamp needs shortest to be no greater than longest, which both callers see to first. With
  // 2 and 10 a picture lasts 5 seconds, with 6 and 10 it lasts 6, with 2 and 3 it lasts 3.
  options.seconds = std::clamp(kSecondsWithoutMusic, shortest, longest);
  options.seed = uint64_t(seed);
  options.analyse = choices.analyse;
  return options;
}

// A number that is all of `text`, within [minimum, maximum].
bool ReadNumber(const std::string& text, double minimum, double maximum, double& value) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  char* end = nullptr;
  value = std::strtod(trimmed.c_str(), &end);
  // The number must reach the terminator, so "12s" is refused although strtod reads 12 from it,
  // and isfinite refuses the "inf" and "nan" that strtod accepts. By now `value` is written even
  // when the answer is false, so a caller that goes on must put its own default back.
  return end && *end == 0 && std::isfinite(value) && value >= minimum && value <= maximum;
}

// The options dialog on the Stage, then the sound file when one is asked
// for. False when cancelled; `options` is then left alone.
bool AskOptions(StageWindow& stage, const std::string& chosenSound, NewShowOptions& options) {
  NewShowChoices& choices = Choices();
  OptionSlot items[kNewShowOptionCount] = {};
  OptionSlot values[kNewShowOptionCount] = {};
  // Rows are known by index alone: values[i] is the entry for kNewShowOptionItems[i]. Reordering
  // the items means renumbering the slots here and in the reads below.
  for (int i = 0; i < kNewShowOptionCount; ++i) SetSlot(items[i], kNewShowOptionItems[i]);
  SetSlot(values[0], choices.lively ? "" : "1");
  SetSlot(values[1], choices.lively ? "1" : "");
  SetSlot(values[2], choices.shortest);
  SetSlot(values[3], choices.longest);
  SetSlot(values[4], choices.seed);
  SetSlot(values[5], choices.analyse ? "1" : "");
  // Music picked with the pictures ticks this row in advance; unticking it leaves that music out.
  SetSlot(values[6], choices.sound || !chosenSound.empty() ? "1" : "");
  SetSlot(values[7], choices.shape.empty() ? ShapeText(NewShowFormat().aspect) : choices.shape);
  double shortest = 0, longest = 0, seed = 0;
  float aspect = 0;
  // `values` lives outside the loop, so after a refused entry the dialog opens again with what was
  // typed.
  for (;;) {
    const int result = RunOptionDialog(stage, kDialogX, kDialogY, kNewShowOptionCount, items,
                                       values, kNewShowOptionsTitle);
    stage.Invalidate();
    if (result != kOptionOk) return false;
    if (!ReadNumber(SlotText(values[2]), 0.5, 600, shortest) ||
        !ReadNumber(SlotText(values[3]), 0.5, 600, longest) || shortest > longest) {
      ShowMessageBox(
          "Shortest and longest seconds are numbers from 0.5 to 600, the shortest no more than "
          "the longest.",
          kNoMessageCode);
      continue;
    }
    if (!ReadNumber(SlotText(values[4]), 0, 2147483647, seed) || seed != std::floor(seed)) {
      ShowMessageBox("The seed is a whole number from 0 to 2147483647.", kNoMessageCode);
      continue;
    }
    if (!ParseShape(SlotText(values[7]), aspect)) {
      ShowMessageBox("The shape is W:H, such as 16:9, 4:3, 1:1 or 9:16.", kNoMessageCode);
      continue;
    }
    break;
  }
  // Stored only after every check has passed, so refused text does not reach the next dialog. This
  // comes before the sound chooser: cancelling there still keeps the entries, while `options`
  // stays untouched.
  choices.lively = values[1][0] != 0;
  choices.shortest = SlotText(values[2]);
  choices.longest = SlotText(values[3]);
  choices.seed = SlotText(values[4]);
  choices.analyse = values[5][0] != 0;
  choices.sound = values[6][0] != 0;
  choices.shape = SlotText(values[7]);

  // Music chosen with the pictures is the track; otherwise it is asked for.
  std::string sound = choices.sound ? chosenSound : std::string();
  if (choices.sound && sound.empty()) {
    FileSpec chosen{};
    const FileSpec initial = InitialFolderSpec();
    if (!ChooseOpenFile(&stage, &chosen, 1, kSoundTrackFilter, nullptr,
                        initial.path[0] ? &initial : nullptr, false))
      return false;
    sound = FixedText(chosen.path);
  }
  options = OptionsOfChoices(choices, shortest, longest, seed);
  options.sound = sound;
  options.aspect = aspect;
  return true;
}

// What the worker last told, for the progress box.
struct Progress {
  std::mutex mutex;
  double fraction = 0;
  std::string line;
  bool changed = true;

  // Runs on the worker thread. The lock covers the whole update, so the painting thread cannot
  // read a half-written line or a fraction that belongs to another step.
  void Tell(const NewShowStep& step) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string name = std::filesystem::path(step.file).filename().string();
    // At least 1, because the fractions below divide by it.
    const int count = std::max(1, step.count);
    switch (step.kind) {
      case NewShowStep::Kind::kListening:
        if (step.seconds < 0)
          line = "Listening to " + name;
        else
          line = "Listening: " + std::to_string(int(step.seconds)) + " s";
        break;
      case NewShowStep::Kind::kListened:
        line = "Music: " + std::to_string(int(std::lround(step.bpm))) + " beats a minute";
        break;
      case NewShowStep::Kind::kPicture:
        // Slots count from 0. For slot 2 of 8 the bar stands at 2/8 = 0.25 while the line says
        // "Picture 3 of 8", and kPictureDone then moves it to 3/8 = 0.375.
        fraction = double(step.slot) / count;
        line = "Picture " + std::to_string(step.slot + 1) + " of " + std::to_string(count) + ": " +
               name;
        break;
      case NewShowStep::Kind::kPictureDone:
        fraction = double(step.slot + 1) / count;
        break;
      case NewShowStep::Kind::kHeldStill:
        break;
    }
    changed = true;
  }
};

bool Inside(const PlatformRect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

// Runs the making on a worker thread while this thread keeps the windows
// painted and watches for Cancel. Input for the windows is dropped
// meanwhile: the box is modal. A Cancel is kept even when the worker had
// just finished, so that the show stays as it was whenever the user asked.
NewShowResult MakeBehindProgressBox(StageWindow& stage, const std::vector<std::string>& pictures,
                                    const NewShowOptions& options, Show& made, std::string& error) {
  Progress progress;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  // `result`, `error` and `made` have no lock of their own: the worker has them until it is
  // joined, and they are to be read only after that.
  NewShowResult result = NewShowResult::kCancelled;
  std::thread worker([&] {
    // Nothing thrown may end the program with the user's work in it: a
    // library's exception becomes the reason given.
    try {
      result = MakeNewShow(pictures, options, made, error, [&](const NewShowStep& step) {
        progress.Tell(step);
        // This is how a Cancel reaches MakeNewShow. The flag is read only when a step is told, so
        // the box may say "Cancelling…" for a while before the worker ends.
        return !cancelled.load();
      });
    } catch (const std::exception& e) {
      result = NewShowResult::kFailed;
      error = e.what();
    }
    // Comes last, after the normal and the caught way out alike, because the loop below ends on
    // it.
    finished = true;
  });

  bool quit = false;
  long quitCode = 0;
  double fraction = 0;
  std::string line;
  // The box goes over the Stage at once and again after each of its
  // repaints.
  const auto drawBox = [&] {
    // Paints from this thread's own copies, so no lock is held while drawing. Once cancelled, the
    // worker's later lines no longer show.
    DrawNewShowProgress(stage, fraction, cancelled ? "Cancelling\u2026" : line);
    FlushDrawing();
  };
  SetCursorShape(11);
  drawBox();
  do {
    PlatformEvent event;
    while (TakeEvent(event)) {
      if (event.kind == EventKind::kQuit) {
        // The quit event has been taken off the queue here, so its code is kept and posted again
        // after the join; otherwise the program's own loop would not see it.
        quit = true;
        quitCode = event.param1;
        cancelled = true;
      } else if (event.kind == EventKind::kPaint || int(event.kind) >= int(EventKind::kUser)) {
        // Paints and events from kUser up still reach their windows. Whatever matches no branch
        // here is taken off the queue and dropped.
        DispatchEvent(event);
        if (event.kind == EventKind::kPaint && event.window == &stage) drawBox();
      } else if (event.kind == EventKind::kKeyDown && event.param1 == kVkEscape) {
        cancelled = true;
        drawBox();
      } else if (event.kind == EventKind::kLeftDown && event.window == &stage &&
                 Inside(kNewShowCancelButton, event.x, event.y)) {
        cancelled = true;
        drawBox();
      }
    }
    bool changed = false;
    {
      // Only the copying happens under the lock, so the worker is not held up in Tell while the
      // box is painted.
      std::lock_guard<std::mutex> lock(progress.mutex);
      changed = progress.changed;
      progress.changed = false;
      fraction = progress.fraction;
      line = progress.line;
    }
    if (changed) drawBox();
    // The pause keeps this loop from spinning; it is skipped when the worker is done, so the box
    // closes without a last delay.
    if (!finished) WaitMilliseconds(20, false);
  } while (!finished);
  // Needed before returning: the worker's lambda refers to locals of this function, and destroying
  // a std::thread that is still joinable ends the program.
  worker.join();
  SetCursorShape(1);
  stage.Invalidate();
  if (quit) PostQuit(int(quitCode));
  return cancelled ? NewShowResult::kCancelled : result;
}

// Asks nothing and shows no message: an entry that does not read falls back on a default. A
// longest below the shortest is raised to it, which keeps the clamp in OptionsOfChoices valid.
NewShowOptions ChosenNewShowOptions() {
  const NewShowChoices& choices = Choices();
  double shortest = 2, longest = 10, seed = 1;
  if (!ReadNumber(choices.shortest, 0.5, 600, shortest)) shortest = 2;
  if (!ReadNumber(choices.longest, 0.5, 600, longest) || longest < shortest) longest = shortest;
  if (!ReadNumber(choices.seed, 0, 2147483647, seed)) seed = 1;
  NewShowOptions options = OptionsOfChoices(choices, shortest, longest, seed);
  options.aspect = 0;
  return options;
}

namespace {

// The made show takes the place of the current one, untitled and modified.
void TakeOver(const Show& made) {
  Show& show = TheShow();
  EditorSession& session = TheSession();
  show = made;
  // Set after the copy, which would otherwise overwrite it with the made show's own flag.
  show.modified = true;
  ResetSessionEdits(session);
  // The Viewer takes the made show's shape.
  ViewerRelayout();
  if (MainWindow* main = App().mainWindow) main->SetShowTitle("");
  if (TimelineWindow* timeline = App().timeline) timeline->RecomputeExtent(show.length);
  SetCurrentFrame(session, 0, true);
  if (MainWindow* main = App().mainWindow) main->Invalidate();
}

}  // namespace

bool IsMusicFile(const std::string& path) {
  std::string lower = path;
  // The cast matters for bytes above 127: std::tolower is undefined for negative values other than
  // EOF, and a plain char may be negative.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* ext : kMusicExtensions) {
    const size_t n = std::strlen(ext);
    // The path must be longer than the ending, so ".mp3" alone is not music while "Song.MP3" is.
    if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// Takes the text between the first two bars and adds the music endings to it. "All Graphics
// Files|*.bmp|" becomes "Pictures and Music|*.bmp;*.wav;*.mp3;…|All Graphics Files|*.bmp|".
// Without a second bar the new entry lists music only, and the first ending then gets no
// semicolon.
std::string PicturesAndMusicFilter(const std::string& pictureFilter) {
  // The picture patterns are the first entry's: "All Graphics Files|*.bmp;...|".
  const size_t first = pictureFilter.find('|');
  const size_t end = first == std::string::npos ? first : pictureFilter.find('|', first + 1);
  std::string patterns =
      end == std::string::npos ? std::string() : pictureFilter.substr(first + 1, end - first - 1);
  for (const char* ext : kMusicExtensions)
    patterns += std::string(patterns.empty() ? "" : ";") + "*" + ext;
  return "Pictures and Music|" + patterns + "|" + pictureFilter;
}

void DrawNewShowProgress(PlatformWindow& window, double fraction, const std::string& line) {
  const PlatformRect& box = kNewShowProgressBox;
  const BoxOnWindow drawing(window, box);
  if (!drawing.Drawn()) return;
  SelectTextStyle(kFont12, long(kLightGrey), kBackTransparent);
  DrawString(kBlack, kNewShowProgressCaption, box.left + 12, box.top + 8, kAlignLeft);
  SelectTextStyle(kFont10, long(kLightGrey), kBackTransparent);
  DrawString(kBlack, line, box.left + 12, box.top + 30, kAlignLeft);
  const PlatformRect bar{box.left + 12, box.top + 52, box.right - 12, box.top + 68};
  // The bar runs from 36 to 332, and a pixel at each end belongs to the frame, leaving 294 to
  // fill: a fraction of 0.5 gives 147. The clamp keeps the fill inside the frame.
  const int filled = int(std::lround(std::clamp(fraction, 0.0, 1.0) * (bar.Width() - 2)));
  DrawBox(kWhite, bar);
  DrawBox(kGreen, {bar.left + 1, bar.top + 1, bar.left + 1 + filled, bar.bottom - 1});
  DrawFrame(kBlack, bar, 1, kPenSolid);
  // The same rectangle is hit-tested in MakeBehindProgressBox, so the button moves on screen and
  // under the mouse together.
  const PlatformRect& b = kNewShowCancelButton;
  DrawBox(kLightGrey, b);
  DrawBevel(kWhite, kDarkGrey, {b.left, b.top, b.right - 1, b.bottom - 1}, 1);
  DrawFrame(kBlack, b, 1, kPenSolid);
  DrawString(kBlack, "Cancel", (b.left + b.right) / 2, b.top + 5, kAlignCenter);
}

bool NewShowFromPictures() {
  EditorSession& session = TheSession();
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return false;
  if (!OfferToSave("Do you want to save current show?", kNewShowSaveCaption)) return false;

  // One record more than a show holds, so that choosing too many is noticed.
  std::vector<FileSpec> list(size_t(kMaxPictures) + 2);
  const FileSpec initial = InitialFolderSpec();
  // The Viewer is hidden from here on, so each return below has to come after a ViewerShow(true).
  ViewerShow(false);
  const std::string filter = PicturesAndMusicFilter(PictureFilter(TheShow().jpegAvailable));
  const bool chosen = ChooseOpenFile(stage, list.data(), int(list.size()), filter.c_str(), nullptr,
                                     initial.path[0] ? &initial : nullptr, true);
  std::vector<std::string> pictures;
  std::string music;
  for (const FileSpec& spec : list) {
    // An empty path ends the list of chosen files.
    if (spec.path[0] == 0) break;
    const std::string path = FixedText(spec.path);
    if (IsMusicFile(path)) {
      // The first music file becomes the track; further ones are ignored, and none of them counts
      // toward the picture limit.
      if (music.empty()) music = path;
    } else {
      pictures.push_back(path);
    }
  }
  NewShowOptions options;
  bool go = chosen && !pictures.empty();
  if (go && pictures.size() > size_t(kMaxPictures)) {
    ShowMessageBox(
        "A show holds at most " + std::to_string(kMaxPictures) + " pictures: choose fewer.",
        kNoMessageCode);
    go = false;
  }
  if (go) {
    RememberFolder(list[0]);
    go = AskOptions(*stage, music, options);
  }
  if (!go) {
    stage->Invalidate();
    ViewerShow(true);
    return false;
  }

  // The worker writes into this copy while paints go on reading the current show, which changes
  // only in TakeOver.
  auto made = std::make_unique<Show>(TheShow());
  std::string error;
  const NewShowResult result = MakeBehindProgressBox(*stage, pictures, options, *made, error);
  ViewerShow(true);
  if (result == NewShowResult::kMade) {
    TakeOver(*made);
    return true;
  }
  if (result == NewShowResult::kNoModels) {
    ShowMessageBox("The show could not be made: " + error +
                       ".\nWithout \"Look for faces and subjects\" it is made without looking "
                       "at the pictures.",
                   kNoMessageCode);
  } else if (result != NewShowResult::kCancelled) {
    ShowMessageBox("The show could not be made: " + error, kNoMessageCode);
  }
  SetCurrentFrame(session, session.currentFrame, true);
  return false;
}

}  // namespace tavisk
