/*
 * Joins the program's arguments into one text, takes a show path from it and loads that show into
 * the session. Joining first makes a path with single spaces whole again when it arrived as
 * several arguments.
 */
#include "app/program/startup.h"

#include "app/program/app.h"
#include "app/program/commands.h"
#include "app/program/main_window.h"
#include "core/show/preferences.h"
#include "core/showfile/show_file.h"
#include "core/util/text.h"

namespace tavisk {

std::string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc && argv; ++i) {
    if (!argv[i]) continue;
    if (!text.empty()) text += ' ';
    text += argv[i];
  }
  return text;
}

std::string ShowPathFromCommandLine(const std::string& text) {
  // The size test keeps a lone quote from counting as both ends; a bare pair of quotes gives an
  // empty path, which loads nothing.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

void LoadCommandLineShow(const std::string& text) {
  EditorSession& session = TheSession();
  const std::string path = ShowPathFromCommandLine(text);
  if (path.empty() || !App().show) return;
  FileSpec file{};
  CopyToFixed(file.path, path);
  const LoadShowStatus status = LoadShowFile(TheShow(), ThePictures(), file);
  MainWindow* main = App().mainWindow;
  if (status == LoadShowStatus::kLoaded) {
    // Edits, current frame and title change just after a successful load.
    ResetSessionEdits(session);
    SetCurrentFrame(session, 0, true);
    StoreShowPrepSettings(TheShow());
    if (main) main->SetShowTitle(path);
    NoteRecentShow(path);
  } else if (status == LoadShowStatus::kNotAShow) {
    ShowMessageBox(kNotValidShowMessage, -9999);
  }
  if (main) main->Invalidate();
}

}  // namespace tavisk
