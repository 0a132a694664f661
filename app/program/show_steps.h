#pragma once

// Undo steps for the commands that change much of the show at once
// (pictures added, reordered, retimed or relinked, the sound track, picture
// preparation). The key undo ring holds one key a step, so these keep the
// show as it was before and after, beside the ring. A step applies only
// while the show is exactly as the step left it: any later edit must be
// undone first, through the ring, so undo and redo keep their order.

#include <memory>

#include "core/show/show.h"

namespace tavisk {

// Taken before a command changes the show; Commit after it records the
// step when something changed (nothing when the show is as it was).
class ShowStep {
 public:
  explicit ShowStep(const Show& show);
  ~ShowStep();
  ShowStep(const ShowStep&) = delete;
  ShowStep& operator=(const ShowStep&) = delete;
  // True when a step was recorded; the show is then marked modified.
  bool Commit(Show& show);

 private:
  std::unique_ptr<Show> before_;
};

// The last step, when the show is as that step left it: the show goes back
// to how it was before (after, for Redo), is marked modified and shown at
// its current frame. False when there is no such step (the ring's step is
// then the one to take).
bool UndoShowStep(Show& show);
bool RedoShowStep(Show& show);
bool CanUndoShowStep(const Show& show);
bool CanRedoShowStep(const Show& show);
// Drops every step (a new or loaded show).
void ForgetShowSteps();

// Whether two shows hold the same pictures, keys, sound track, length and
// picture preparation (selection marks and the undo ring aside).
bool SameShowDocument(const Show& a, const Show& b);

}  // namespace tavisk
