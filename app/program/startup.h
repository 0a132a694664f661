#pragma once

// The parts of start-up that tests can run without the message loop.

#include <string>

namespace tavisk {

// The command line as one text: the arguments after the program name joined
// by single spaces.
std::string CommandLineText(int argc, char** argv);
// The show path a command-line text names: surrounding double quotes are
// dropped; a path the shell already unquoted is taken as it stands.
std::string ShowPathFromCommandLine(const std::string& text);
// Loads the show the command line names (nothing for an empty text). A file
// that cannot be opened is ignored; one that is not a show is reported.
// A loaded show puts its name in the title.
void LoadCommandLineShow(const std::string& text);

}  // namespace tavisk
