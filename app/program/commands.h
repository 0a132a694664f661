#pragma once

#include <string>
#include <vector>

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
// modified show (Yes / No / Cancel), then asks the message loop to end
// unless the user cancelled.
void RunCloseRequest();
inline constexpr char kExitQuestion[] = "Do you want to save this show?";
inline constexpr char kExitCaption[] = "Exit Application";

// The recent-shows list of the File menu: up to eight show files, the last
// opened or saved first; files no longer there are left out. Kept in a file
// of its own in the settings folder, one path a line: eight full paths would
// not fit the settings store's 1 KB beside the other settings.
inline constexpr int kRecentShowCount = 8;
inline constexpr char kRecentShowsFileName[] = "RecentShows";
std::string RecentShowsFile();
std::vector<std::string> RecentShows();
// Puts a show file at the head of the list (once) and updates the menu.
void NoteRecentShow(const std::string& path);
// Opens a show of the list (after the offer to save); a file gone since is
// said and dropped from the list.
void OpenRecentShow(const std::string& path);

// Files dropped on the window: a show file is loaded (after the offer to
// save), pictures are placed as Load Picture places them (several one after
// another), a WAV file becomes the sound track; other files are named in a
// message.
void OpenDroppedFiles(const std::vector<std::string>& paths);

// Save Show with its dialog; true when the show was written.
bool SaveShowWithDialog();

// Asks Yes / No / Cancel before a modified show is replaced or the program
// ends. True to go on: the show was unmodified, No, or Yes and the show was
// saved. Cancel, Esc, closing the box, or cancelling the save dialog that
// Yes opens give false, and nothing is lost.
bool OfferToSave(const char* question, const char* caption);

// The "InitialFolder" triple the file dialogs start from, and its update
// from a chosen file.
FileSpec InitialFolderSpec();
void RememberFolder(const FileSpec& chosen);

// The open dialog's filter for pictures: every kind the program reads (JPEG
// only when `jpeg`), together and one by one.
std::string PictureFilter(bool jpeg);

// The help page opened by Help > Contents: found beside the program or in
// its installed share folder.
std::string HelpFilePath();

}  // namespace tavisk
