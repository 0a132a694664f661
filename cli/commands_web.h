#pragma once

#include <vector>

#include "cli/cli_common.h"

namespace tavisk::cli {

// tavisk-render web: the show as a web page folder.
std::vector<OptionSpec> WebOptions();
int RunWeb(const Arguments& args);

}  // namespace tavisk::cli
