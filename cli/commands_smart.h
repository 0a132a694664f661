#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "core/smart/moves.h"
#include "core/smart/new_show.h"
#include "core/smart/subjects.h"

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

// One line on stderr for each picture looked at.
void ReportProgress(int slot, int count, const std::string& picture, const Subjects& found);

// Prints each step of making a show on stderr: the music's decoding and
// beats, each picture looked at, each picture held still.
NewShowProgress PrintNewShowStep();

int RunStoryboard(const Arguments& args);

}  // namespace tavisk::cli
