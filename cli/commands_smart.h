#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "core/smart/moves.h"
#include "core/smart/subjects.h"
#include "core/smart/timing.h"

namespace tavisk::cli {

// What new does beyond placing pictures: looking at them, following music,
// the style of the moves and the storyboard.
struct SmartOptions {
  bool analyse = true;
  ShowStyle style = ShowStyle::kCalm;
  uint64_t seed = 1;
  std::string sound;
  double minSeconds = 2;
  double maxSeconds = 10;
  std::string storyboard;
};

// The options of new that SmartOptions holds; prints why and returns false
// for a bad one.
std::vector<OptionSpec> SmartNewOptions();
bool ParseSmartOptions(const Arguments& args, SmartOptions& options);

// Times `count` pictures to the beats of options.sound and makes it the
// show's sound track; prints why and returns false when it cannot.
bool TimeToMusic(Show& show, const SmartOptions& options, int count, int dissolve,
                 ShowTiming& timing);

// One line on stderr for each picture looked at.
void ReportProgress(int slot, int count, const std::string& picture, const Subjects& found);

// Makes a picture hold still where its planned move would cut a face at
// some frame.
void KeepFacesWhole(Show& show, const std::vector<Subjects>& found);

int RunStoryboard(const Arguments& args);

}  // namespace tavisk::cli
