/*
 * Checks that there is a Stage and a show with at least one picture, asks for a folder while the
 * Viewer is hidden, then hands the show and the folder to the exporter. The exporter reports
 * progress through a callback, which draws it on the Stage and answers whether to go on. The
 * cursor, the Stage and the current frame are refreshed before the result is reported.
 */
#include "app/program/web_page_command.h"

#include <filesystem>
#include <string>

#include "app/program/app.h"
#include "app/program/commands.h"
#include "app/program/main_window.h"
#include "app/program/movie_dialogs.h"
#include "app/program/stage.h"
#include "app/program/viewer.h"
#include "core/util/messages.h"
#include "core/util/text.h"
#include "core/web/web_export.h"

namespace tavisk {
namespace {

constexpr char kWebPageFilter[] = "Web Page Folder (*)|*||";
constexpr char kWebPageCaption[] = "Making web page... (Hit Esc key to cancel)";

}  // namespace

bool ExportWebPageFromMenu() {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return false;
  Show& show = TheShow();
  EditorSession& session = TheSession();
  if (show.pictureCount < 1) {
    ShowMessage("The show has no pictures");
    return false;
  }
  FileSpec target{};
  CopyToFixed(target.path, DisplayNameOf(FixedText(show.showFile.path)));
  const FileSpec initial = InitialFolderSpec();
  ViewerShow(false);
  const bool chosen = ChooseSaveFile(App().mainWindow, target, kWebPageFilter, "",
                                     initial.path[0] ? &initial : nullptr);
  // Runs before the choice is tested, so a cancelled dialog brings the Viewer back too.
  ViewerShow(true);
  if (!chosen) return false;
  const std::string folder = FixedText(target.path);
  WebPageOptions options;
  std::error_code ec;
  // The save dialog has asked before naming an existing folder; the export
  // still replaces only a folder that holds a page.
  options.force = std::filesystem::exists(folder, ec);

  SetCursorShape(11);
  const uint32_t startTick = TickCount();
  const WebProgress progress = [stage, startTick](int done, int total) {
    // A total of zero counts as complete and avoids a division by zero; 3 of 12 gives 0.25.
    const double fraction = total > 0 ? double(done) / double(total) : 1.0;
    DrawRenderProgress(*stage, kRenderProgressBox, fraction, kWebPageCaption,
                       done > 0 ? startTick : 0);
    FlushDrawing();
    return !EscapeOrQuitPending();  // one pending input event per step
  };
  const WebPageResult result = ExportWebPage(show, ThePictures(), folder, options, progress);
  SetCursorShape(1);
  stage->Invalidate();
  SetCurrentFrame(session, session.currentFrame, true);
  ShowMessage(WebResultMessage(result, folder));
  return result.made;
}

}  // namespace tavisk
