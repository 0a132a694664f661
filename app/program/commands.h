#pragma once

#include <string>

namespace tavisk {

struct FileSpec;

// The command branch of the main window's handler: every menu item and every
// key of the keyboard table that names a command arrives here by its id.
// Returns false for ids that are not commands (nothing happens then).
bool HandleCommand(int commandId);

// Ctrl+S: saves to the show's own file without a dialog; without a file it
// runs Save Show.
void QuickSave();

// The close request (window close button, Exit, Ctrl+Q): offers to save a
// modified show, then asks the message loop to end whatever the answer.
void RunCloseRequest();

// The "InitialFolder" triple the file dialogs start from, and its update
// from a chosen file.
FileSpec InitialFolderSpec();
void RememberFolder(const FileSpec& chosen);

// The help page opened by Help > Contents: found beside the program or in
// its installed share folder.
std::string HelpFilePath();

}  // namespace tavisk
