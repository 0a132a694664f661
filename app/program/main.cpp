// The Tavisk program: start-up, the message loop and shut-down.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/program/app.h"
#include "app/program/main_window.h"
#include "app/program/startup.h"
#include "core/pictures/picture_cache.h"
#include "core/settings/settings.h"
#include "core/util/version.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace tavisk;
  // Answered before the window system is touched, so it works without one.
  if (argc == 2 && argv[1] && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tavisk %s\n", kTaviskVersion);
    return 0;
  }
  PlatformStart(argc, argv, "Tavisk", kIconResource);

  // The session is owned here and App() only borrows pointers to it. They are set before the
  // window is built because its title and drawing code tests App().show.
  auto session = std::make_unique<EditorSession>();
  CreateSession(*session);
  AddObserver(*session, AppSessionObserver());
  App().session = session.get();
  App().show = &session->show;
  auto pictures = std::make_unique<PictureCache>();
  App().pictures = pictures.get();

  {
    // This block ends the window while the session and picture cache still exist. If Create fails,
    // the message loop is skipped but the shut-down below still runs.
    MainWindow mainWindow(*session);
    if (mainWindow.Create()) {
      LoadCommandLineShow(CommandLineText(argc, argv));
      RunMessageLoop(true);
    }
    mainWindow.Destroy();
  }

  // Each App() pointer is cleared before its object is deleted, so none dangles meanwhile.
  App().pictures = nullptr;
  pictures.reset();
  App().show = nullptr;
  App().session = nullptr;
  session.reset();
  PlatformEnd();
  return 0;
}
