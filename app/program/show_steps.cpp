/*
 * Keeps whole-show copies from before and after each large command in one list for the program,
 * and moves the show between them. A command builds a ShowStep, changes the show and calls Commit,
 * which appends the pair; undo and redo then move `done` back and forth over the list. Both first
 * compare the live show with the copy next to `done`, so a show edited since then is left alone.
 */
#include "app/program/show_steps.h"

#include <cstring>
#include <utility>
#include <vector>

#include "app/program/app.h"
#include "app/program/main_window.h"
#include "app/program/timeline.h"

namespace tavisk {
namespace {

// Enough for a long session of such commands; each costs two copies of the
// show (about half a megabyte).
constexpr size_t kMostSteps = 16;

struct Step {
  std::unique_ptr<Show> before;
  std::unique_ptr<Show> after;
};

struct StepList {
  std::vector<Step> steps;
  size_t done = 0;  // steps [0, done) are applied
};

StepList& Steps() {
  static StepList list;
  return list;
}

std::unique_ptr<Show> Snapshot(const Show& show) {
  return std::make_unique<Show>(show);
}

// Compares without tolerance, so a coordinate that differs only by rounding counts as a change.
bool SameKey(const CameraKey& a, const CameraKey& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.tiltV == b.tiltV && a.tiltH == b.tiltH && a.rotation == b.rotation && a.ease == b.ease &&
         a.start == b.start && a.dissolve == b.dissolve && a.time == b.time;
}

bool SameFile(const FileSpec& a, const FileSpec& b) {
  // The comparison ends at the first NUL, so leftover bytes behind a shorter path do not matter.
  return std::strncmp(a.path, b.path, sizeof a.path) == 0;
}

// The show takes the document of `from`; the editing session (undo ring,
// clipboard, current frame, windows) is the session's and stays.
void RestoreDocument(Show& show, const Show& from) {
  show = from;
  show.modified = true;
}

void ShowRestored(Show& show) {
  // The restored show may have another length, so the timeline gets it before the current frame is
  // set again.
  if (TimelineWindow* timeline = App().timeline) timeline->RecomputeExtent(show.length);
  EditorSession& session = TheSession();
  SetCurrentFrame(session, session.currentFrame, true);
  if (MainWindow* main = App().mainWindow) main->Invalidate();
}

}  // namespace

bool SameShowDocument(const Show& a, const Show& b) {
  if (a.pictureCount != b.pictureCount || a.length != b.length || !SameFile(a.sound, b.sound) ||
      a.videoColors != b.videoColors || a.preBlur != b.preBlur || a.borderSize != b.borderSize ||
      a.borderColor != b.borderColor || a.contrastBrightness != b.contrastBrightness ||
      a.ignoreAlpha != b.ignoreAlpha || a.aspect != b.aspect)
    return false;
  // Every slot and key place is compared, not just those in use, so leftovers past pictureCount or
  // keyCounts also make two shows differ.
  for (int slot = 0; slot < kMaxPictures; ++slot) {
    if (a.keyCounts[slot] != b.keyCounts[slot] || !SameFile(a.files[slot], b.files[slot]))
      return false;
    for (int i = 0; i < kMaxKeys; ++i)
      if (!SameKey(a.keys[slot][i], b.keys[slot][i])) return false;
  }
  return true;
}

ShowStep::ShowStep(const Show& show) : before_(Snapshot(show)) {}

ShowStep::~ShowStep() = default;

bool ShowStep::Commit(Show& show) {
  // A recorded step has given `before_` away, so a second Commit on the same object records
  // nothing.
  if (!before_ || SameShowDocument(*before_, show)) return false;
  StepList& list = Steps();
  // Drops the undone steps: with 5 steps and done = 3, two go and the new one becomes the fourth.
  list.steps.resize(list.done);
  list.steps.push_back(Step{std::move(before_), Snapshot(show)});
  if (list.steps.size() > kMostSteps) list.steps.erase(list.steps.begin());
  list.done = list.steps.size();
  show.modified = true;
  return true;
}

bool CanUndoShowStep(const Show& show) {
  const StepList& list = Steps();
  return list.done > 0 && SameShowDocument(*list.steps[list.done - 1].after, show);
}

bool CanRedoShowStep(const Show& show) {
  const StepList& list = Steps();
  return list.done < list.steps.size() && SameShowDocument(*list.steps[list.done].before, show);
}

bool UndoShowStep(Show& show) {
  if (!CanUndoShowStep(show)) return false;
  StepList& list = Steps();
  --list.done;
  RestoreDocument(show, *list.steps[list.done].before);
  ShowRestored(show);
  return true;
}

bool RedoShowStep(Show& show) {
  if (!CanRedoShowStep(show)) return false;
  StepList& list = Steps();
  RestoreDocument(show, *list.steps[list.done].after);
  ++list.done;
  ShowRestored(show);
  return true;
}

void ForgetShowSteps() {
  StepList& list = Steps();
  list.steps.clear();
  list.done = 0;
}

}  // namespace tavisk
