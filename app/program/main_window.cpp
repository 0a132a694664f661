/*
 * Runs the main window: it builds the menu, creates the Stage, Timeline and Viewer, draws the
 * status panel and turns events into actions. HandleEvent is the entry point; menu ids go straight
 * to RunCommand, while keys pass through HandleKeyCode, which runs a command or acts on playback
 * or the current frame. The three children are owned through raw pointers in App(), filled by
 * Create and deleted by Destroy, and one may be null when its creation failed. The pixel offsets
 * that draw the status panel are used again by LeftRelease to tell what was clicked, so the two
 * have to agree.
 */
#include "app/program/main_window.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/program/app.h"
#include "app/program/arrange_commands.h"
#include "app/program/commands.h"
#include "app/program/new_show_dialog.h"
#include "app/program/show_steps.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "app/program/web_page_command.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kPanelGrey = 0x808080;
constexpr char kFlashProbeName[] = "libkerbloom.so";

std::string ExecutableFolder() {
  char buffer[4096];
  // readlink adds no terminating zero, so one byte of the buffer is held back for the one written
  // below. The caller appends a file name directly to the result, which relies on FolderOf keeping
  // the trailing slash.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = 0;
  return FolderOf(buffer);
}

struct MenuRow {
  int id;  // -1 separator
  const char* caption;
};

}  // namespace

std::string ShowTitleFor(const std::string& showPath) {
  if (showPath.empty()) return kTitleBase;
  return std::string(kTitleBase) + " - " + DisplayNameOf(showPath);
}

// Tests by loading: first the copy beside the program, then the loader's own search path. RTLD_NOW
// resolves the symbols at once, so a library with unresolved ones counts as not loadable. The
// handle is closed again, as only the answer is wanted.
bool FlashExporterLoadable() {
  void* handle = nullptr;
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) handle = dlopen((folder + kFlashProbeName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) handle = dlopen(kFlashProbeName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

// Leaves a margin of one scroll arrow on each side and 84 pixels more at the bottom. With an arrow
// of 16 and a client area of 800 by 600 the stage is 16,16 to 784,500.
PlatformRect StageRectFor(const PlatformRect& client) {
  const int s = ScrollArrowWidth();
  return PlatformRect{client.left + s, client.top + s, client.right - s, client.bottom - s - 84};
}

// With the same numbers the timeline is 120,516 to 784,584, which keeps a 16-pixel strip free
// under the stage. The 120 pixels at the left belong to the status panel and its click areas.
PlatformRect TimelineRectFor(const PlatformRect& client) {
  const int s = ScrollArrowWidth();
  return PlatformRect{client.left + 120, client.bottom - 84, client.right - s, client.bottom - s};
}

std::string StatusLineText(const Show& show) {
  std::string text;
  if (show.draftRender) text += " / Draft Mode";
  if (show.fieldSwap) text += " / Field order swapped";
  if (show.blurFrames != 0) text += " / Motion Blur";
  if (show.preBlur != 0) text += " / Pre-Blur";
  // Contrast sits in the low byte and brightness in the next one; 49 to 51 counts as neutral for
  // both. So 12850 (50 * 256 + 50) adds nothing, while 12855 has contrast 55 and adds the note.
  const int contrast = show.contrastBrightness & 255;
  const int brightness = (show.contrastBrightness >> 8) & 255;
  if (contrast < 49 || contrast > 51 || brightness < 49 || brightness > 51) text += " / Con";
  if (show.videoColors) text += " / VS";
  if (ThePictures().Current().BitsPerPixel() > 24) text += " / Alpha";
  const std::string sound = FixedText(show.sound.path);
  if (!sound.empty()) text += " / Sound: " + DisplayNameOf(sound);
  return text;
}

// Doubles or halves the step within f / 4 and 64 * f, then rounds down: to a multiple of the frame
// rate above one second's worth, otherwise to a multiple of 5. At 30 fps, enlarging 100 gives 200
// and then 180; contracting 15 gives 7 and then 5.
int ScaledTimelineStep(int timeScale, bool enlarge, int32_t frameRate) {
  const int f = WholeFps(frameRate);
  int e = enlarge ? std::min(64 * f, 2 * timeScale) : std::max(f / 4, timeScale / 2);
  if (e > f) {
    e -= e % f;
  } else {
    e -= e % 5;
  }
  return e;
}

MainWindow::~MainWindow() {
  Destroy();
}

bool MainWindow::Create() {
  if (!CreatePlatformWindow(nullptr, kStyleOverlapped)) return false;
  App().mainWindow = this;
  MoveWindow(0, 0, 640, 480, false);
  SetShowTitle("");
  BuildMenu();
  // Pictures, sounds and shows dragged from a file manager open where they
  // are dropped: on the Stage, the Timeline or the window around them.
  AcceptFileDrops(true);
  ShowPlatformWindow(kShowMaximized);

  auto stage = std::make_unique<StageWindow>(session_);
  // The pointer is published before the child's Create runs, so code reached from there can
  // already find the window. On failure it is cleared before the object is deleted, and the main
  // window carries on without that child.
  App().stage = stage.get();
  if (!stage->Create(*this)) {
    App().stage = nullptr;
    stage.reset();
  }
  auto timeline = std::make_unique<TimelineWindow>(session_);
  App().timeline = timeline.get();
  if (!timeline->Create(*this)) {
    App().timeline = nullptr;
    timeline.reset();
  }
  auto viewer = std::make_unique<ViewerWindow>(session_);
  App().viewer = viewer.get();
  if (!viewer->Create(*this)) {
    App().viewer = nullptr;
    viewer.reset();
  }
  // From here App() holds the only owning pointers and Destroy must delete them. A child that
  // failed was already reset, so its release does nothing.
  stage.release();
  timeline.release();
  viewer.release();
  Invalidate();
  return true;
}

void MainWindow::Destroy() {
  // Makes a second call harmless: main calls Destroy itself and the destructor calls it again.
  if (!IsCreated()) return;
  WriteSettingsFile();
  AppInstances& app = App();
  if (app.stage) {
    delete app.stage;
    app.stage = nullptr;
  }
  if (app.timeline) {
    delete app.timeline;
    app.timeline = nullptr;
  }
  if (app.viewer) {
    app.viewer->Destroy();
    delete app.viewer;
    app.viewer = nullptr;
  }
  // The children were created on this window, so they go first and their App() pointers are
  // cleared before the parent is destroyed.
  DestroyPlatformWindow();
  if (app.mainWindow == this) app.mainWindow = nullptr;
}

void MainWindow::BuildMenu() {
  if (!menu_.Create(*this)) return;
  // The low four bits choose one of the four slow modes and the next four hold No Curves. A value
  // of 17 therefore checks Slow-in (17 & 15 = 1) and No Curves (17 & 240 = 16).
  const int easeType = GetIntSetting(kSettingEaseType, kDefaultEaseType);
  const auto checked = [](bool on) { return on ? kMenuChecked : 0; };

  menu_.AppendMenu("File", 0);
  const MenuRow fileRows[] = {
      {kCmdLoadPicture, "Load Picture"},
      {kCmdLoadPictureAndJump, "Load Picture and Jump/~"},
      {kCmdAddPictures, kAddPicturesItem},
      {kCmdRelinkPictures, kRelinkPicturesItem},
      {kCmdLoadSoundTrack, "Load Sound Track"},
      {-1, ""},
      {kCmdNewShow, "New Show"},
      {kCmdNewShowFromPictures, kNewShowFromPicturesItem},
      {kCmdLoadShow, "Load Show/O"},
      {kCmdSaveShow, "Save Show/S"},
      {-1, ""},
      {kCmdMakeMovie, "Make Movie File/E"},
      {kCmdBatchRender, "Batch Render Movies"},
      {kCmdMakeStill, "Make Still Image"},
  };
  for (const MenuRow& row : fileRows) menu_.AppendItem(row.id, row.caption, 0);
  // Probed once while the menu is built, and the answer is kept in flashAvailable_. The item
  // exists in both cases under the same id; without the library it is greyed and has another
  // caption.
  flashAvailable_ = FlashExporterLoadable();
  if (flashAvailable_) {
    menu_.AppendItem(kCmdMakeFlash, "Make Flash SWF Movie", 0);
  } else {
    menu_.AppendItem(kCmdMakeFlash, "Make Flash File", kMenuGreyed);
  }
  menu_.AppendItem(kCmdExportWebPage, kExportWebPageItem, 0);
  // The recent shows, filled in by UpdateRecentMenu; hidden while unused.
  menu_.AppendItem(-1, "", 0);
  // The items take consecutive ids, which RunCommand turns back into a list index. They must exist
  // before UpdateRecentMenu, which changes them by id.
  for (int i = 0; i < kRecentShowCount; ++i) menu_.AppendItem(kCmdRecentShow1 + i, "-", 0);
  UpdateRecentMenu();
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdExit, "Exit/Q", 0);

  menu_.AppendMenu("Edit", 0);
  // The editing items start greyed; UpdateEditMenu enables them once there is something to act on.
  menu_.AppendItem(kCmdUndo, "Undo/Z", kMenuGreyed);
  menu_.AppendItem(kCmdRedo, "Redo/Y", kMenuGreyed);
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdCut, "Cut/X", kMenuGreyed);
  menu_.AppendItem(kCmdCopy, "Copy/C", kMenuGreyed);
  menu_.AppendItem(kCmdPaste, "Paste/V", kMenuGreyed);
  menu_.AppendItem(kCmdDelete, "Delete", kMenuGreyed);
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdDeletePicture, "Delete Picture", 0);
  menu_.AppendItem(kCmdUniformSpeed, "Uniform Speed", 0);
  menu_.AppendItem(kCmdPrepPicture, "Prep Picture", 0);
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdPictureDurations, kPictureDurationsItem, 0);
  menu_.AppendItem(kCmdFitToMusic, kFitToMusicItem, 0);

  menu_.AppendMenu("Options", 0);
  menu_.AppendItem(kCmdAutoAddKeys, "Auto-Add Keys",
                   checked(GetIntSetting(kSettingAutoAddKey, kDefaultAutoAddKey) != 0));
  menu_.AppendItem(kCmdShowCameraPath, "Show Camera Path",
                   checked(GetIntSetting(kSettingShowCameraPath, kDefaultShowCameraPath) != 0));
  menu_.AppendItem(kCmdSetViewerAspect, "Set Viewer Aspect Ratio", 0);
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdSlowInSlowOut, "Slow-in & Slow Out", checked((easeType & 15) == 0));
  menu_.AppendItem(kCmdSlowIn, "Slow-in", checked((easeType & 15) == 1));
  menu_.AppendItem(kCmdSlowOut, "Slow-out", checked((easeType & 15) == 2));
  menu_.AppendItem(kCmdNoSlows, "No Slows", checked((easeType & 15) == 3));
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdNoCurves, "No Curves", checked((easeType & 240) != 0));

  menu_.AppendMenu("View", 0);
  menu_.AppendItem(kCmdCenterPic, "Center Pic on Stage",
                   checked(GetIntSetting(kSettingCenterPic, kDefaultCenterPic) != 0));
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdStageZoomIn, "Stage Zoom In", 0);
  menu_.AppendItem(kCmdStageZoomOut, "Stage Zoom Out", 0);
  menu_.AppendItem(kCmdStageZoomFit, "Stage Zoom to Fit", 0);
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdEnlargeTimeline, "Enlarge Timeline", 0);
  menu_.AppendItem(kCmdContractTimeline, "Contract Timeline", 0);
  menu_.AppendItem(-1, "", 0);
  menu_.AppendItem(kCmdShowViewer, kShowViewerItem, kMenuChecked);

  menu_.AppendMenu("Help", 0);
  menu_.AppendItem(kCmdContents, "Contents", 0);
  menu_.AppendItem(kCmdAbout, "About", 0);
}

PlatformRect MainWindow::ClientScreenRect() const {
  const PlatformPoint o = ClientOrigin();
  const PlatformRect c = ClientRect();
  return PlatformRect{o.x, o.y, o.x + c.Width(), o.y + c.Height()};
}

void MainWindow::SetShowTitle(const std::string& showPath) {
  // The path is kept so that UpdateTitle can rebuild the title later, when only the modified mark
  // changes.
  titlePath_ = showPath;
  UpdateTitle();
}

void MainWindow::UpdateTitle() {
  if (!IsCreated()) return;
  std::string title = ShowTitleFor(titlePath_);
  if (App().show && session_.show.modified) title += kUnsavedTitleMark;
  // UpdateEditMenu comes through here on every call, so the title is set only when its text
  // differs.
  if (title != Title()) SetTitle(title);
}

void MainWindow::LayoutChildren() {
  AppInstances& app = App();
  // Size and move events may arrive before Create has made the children, so both the pointer and
  // the window are tested.
  if (app.stage && app.stage->IsCreated()) app.stage->Layout();
  if (app.timeline && app.timeline->IsCreated()) app.timeline->Layout();
}

void MainWindow::Paint() {
  if (!IsCreated()) return;
  {
    // This scope closes before DrawStatusPanel opens its own on the same window. The panel comes
    // second because the tiles would cover it.
    WindowDrawScope target(*this);
    const PlatformRect client = ClientRect();
    for (int y = 0; y <= client.bottom; y += kBackgroundTileSize) {
      for (int x = 0; x <= client.right; x += kBackgroundTileSize) {
        DrawResourceBitmap(x, y, kBackgroundTileBitmap, kRopCopy);
      }
    }
  }
  const StageWindow* stage = App().stage;
  DrawStatusPanel(stage ? stage->camera : Camera{});
}

void MainWindow::DrawStatusPanel(const Camera& camera) {
  if (!IsCreated() || !App().show) return;
  const Show& show = session_.show;
  WindowDrawScope target(*this);
  const DrawStyle style = CurrentDrawStyle();
  const PlatformRect client = ClientRect();
  const int l = client.left;
  const int b = client.bottom;

  // The background under the status line first: the text is drawn without
  // a background of its own, and a shorter line must not leave the end of
  // the longer one behind.
  const int lineTop = b - 14;
  // Rounds down to the tile grid that Paint starts at 0, so the repainted strip lines up with the
  // rest of the background. If tiles were 64 pixels high, a lineTop of 586 would start at 576.
  for (int y = lineTop / kBackgroundTileSize * kBackgroundTileSize; y <= b;
       y += kBackgroundTileSize) {
    for (int x = 0; x <= client.right; x += kBackgroundTileSize) {
      DrawResourceBitmap(x, y, kBackgroundTileBitmap, kRopCopy);
    }
  }
  DrawResourceBitmap(l, b - 128, kBackgroundTileBitmap, kRopCopy);
  SelectTextStyle(kFont10, -1, kBackTransparent);

  const float scale = App().stage ? App().stage->scale : 0.5f;
  // 0.5 and 0.25 are exact in a float, so they can be compared directly. A scale in between, such
  // as 0.75, lights no dot.
  const bool on[4] = {scale >= 1.0f, scale == 0.5f, scale == 0.25f, scale <= 0.1f};
  const char* const labels[4] = {"100%", "50%", "25%", "10%"};
  for (int i = 0; i < 4; ++i) {
    // The rows are 10 pixels apart from b - 82 down, the same bands LeftRelease tests. Row 2 (25%)
    // covers b - 62 to b - 53.
    const PlatformRect box{l + 10, b - 82 + 10 * i, l + 19, b - 73 + 10 * i};
    DrawRadioDot(kBlack, box, on[i]);
    DrawString(kBlack, labels[i], box.left + 13, box.top - 1, kAlignLeft);
  }

  char line[96];
  std::snprintf(line, sizeof line, "Pos   %d,%d", ClampToWindowInt(double(camera.x)),
                ClampToWindowInt(double(camera.y)));
  DrawString(kBlack, line, l + 10, b - 39, kAlignLeft);
  std::snprintf(line, sizeof line, "Wid  %d", ClampToWindowInt(double(camera.width)));
  DrawString(kBlack, line, l + 10, b - 29, kAlignLeft);
  std::snprintf(line, sizeof line, "Rot   %d,%d,%d", ClampToWindowInt(double(camera.rotation)),
                ClampToWindowInt(double(camera.tiltV)), ClampToWindowInt(double(camera.tiltH)));
  DrawString(kBlack, line, l + 10, b - 19, kAlignLeft);

  std::string line2 = ShowLengthText(show) + StatusLineText(show);
  if (!statusNote_.empty()) line2 += " / " + statusNote_;
  DrawString(kBlack, line2, client.right / 2, b - 13, kAlignCenter);

  // The right triangle with a plus enlarges the timeline step and the left one with a minus
  // contracts it. LeftRelease divides them at l + 100.
  DrawTriangle(kPanelGrey, l + 108, b - 20, 5, 90);
  DrawLineXY(kWhite, l + 104, b - 20, l + 108, b - 20, 2, kPenSolid);
  DrawLineXY(kWhite, l + 106, b - 22, l + 106, b - 18, 2, kPenSolid);
  DrawTriangle(kPanelGrey, l + 94, b - 20, 5, 270);
  DrawLineXY(kWhite, l + 93, b - 20, l + 97, b - 20, 2, kPenSolid);
  RestoreDrawStyle(style);
}

void MainWindow::UpdateEditMenu() {
  if (!IsCreated() || !App().show) return;
  UpdateTitle();
  // Undo and Redo have two sources, the editing state and the show steps. Either one is enough to
  // enable the item.
  const EditMenuState state = QueryEditMenuState(session_);
  const auto set = [this](int id, bool enabled) {
    menu_.SetItemState(id, enabled ? 0 : kMenuGreyed);
  };
  set(kCmdCut, state.cut);
  set(kCmdCopy, state.copy);
  set(kCmdPaste, state.paste);
  set(kCmdDelete, state.deleteKey);
  set(kCmdUndo, state.undo || CanUndoShowStep(TheShow()));
  set(kCmdRedo, state.redo || CanRedoShowStep(TheShow()));
}

void MainWindow::CloseRequest() {
  if (App().show && !OfferToSave(kExitQuestion, kExitCaption)) return;
  // This only ends the message loop; main destroys the window afterwards.
  PostQuit(0);
}

void MainWindow::SetStatusNote(const std::string& note) {
  // An empty note removes the old one, since the panel is redrawn at once and skips empty notes.
  statusNote_ = note;
  const StageWindow* stage = App().stage;
  DrawStatusPanel(stage ? stage->camera : Camera{});
}

void MainWindow::SetStageScale(float scale) {
  StageWindow* stage = App().stage;
  if (!stage) return;
  stage->scale = scale;
  // The setting is stored in whole percent: 0.25 is kept as 25.
  SetIntSetting(kSettingScale, int(scale * 100.0f));
  if (stage->IsCreated()) stage->Paint();
}

void MainWindow::LeftRelease(int x, int y) {
  AppInstances& app = App();
  // A drag begun in a child may end with the button released over this window, so both children
  // are told.
  SendEndDrag(app.timeline);
  SendEndDrag(app.stage);
  const PlatformRect client = ClientRect();
  const int l = client.left;
  const int b = client.bottom;

  // Each band excludes its border rows. With b = 600, y = 523 picks 100% and y = 533 picks 50%,
  // while y = 528 matches no band and keeps the current scale.
  if (x < 40 && b - 82 < y && y < b - 42) {
    float scale = app.stage ? app.stage->scale : 0.5f;
    if (y > b - 82 && y < b - 72) {
      scale = 1.0f;
    } else if (y > b - 72 && y < b - 62) {
      scale = 0.5f;
    } else if (y > b - 62 && y < b - 52) {
      scale = 0.25f;
    } else if (y > b - 52 && y < b - 42) {
      scale = 0.1f;
    }
    SetStageScale(scale);
  }

  // The whole strip left of the timeline responds, not just the triangles: x = l + 105 enlarges
  // and x = l + 95 contracts. The extent is recomputed before painting because it depends on the
  // new step.
  if (y > b - 30 && x < l + 120 && app.timeline && app.show) {
    const int e = ScaledTimelineStep(app.timeline->timeScale, x > l + 100, session_.show.frameRate);
    app.timeline->timeScale = e;
    SetIntSetting(kSettingTimeScale, e);
    if (app.timeline->IsCreated()) {
      app.timeline->RecomputeExtent(session_.show.length);
      app.timeline->Paint();
    }
  }
}

void MainWindow::SetPlayback(int direction) {
  ViewerSetPlaybackDirection(direction);
}

void MainWindow::RunCommand(int commandId) {
  if (commandId >= kCmdRecentShow1 && commandId < kCmdRecentShow1 + kRecentShowCount) {
    // The index goes into recentShown_, the list the captions were made from, rather than a
    // freshly read one, so the show opened is the one the menu named. An index past its end is
    // ignored.
    const size_t i = size_t(commandId - kCmdRecentShow1);
    if (i < recentShown_.size()) OpenRecentShow(recentShown_[i]);
    return;
  }
  HandleCommand(commandId);
}

void MainWindow::UpdateRecentMenu() {
  recentShown_ = RecentShows();
  // The fixed set of items is reused: with three recent shows, items 1 to 3 get numbered captions
  // and the other five are hidden.
  for (int i = 0; i < kRecentShowCount; ++i) {
    const bool used = size_t(i) < recentShown_.size();
    // The file's name only: a path's "/" would read as a shortcut rule.
    if (used) {
      const std::string name = std::filesystem::path(recentShown_[size_t(i)]).filename().string();
      menu_.SetItemText(kCmdRecentShow1 + i, std::to_string(i + 1) + "  " + name);
    }
    menu_.SetItemVisible(kCmdRecentShow1 + i, used);
  }
}

void MainWindow::StepFrame(int delta) {
  SetCurrentFrame(session_, session_.currentFrame + delta, false);
  // SetCurrentFrame is passed false here, and the displays are updated by hand. They read
  // session_.currentFrame instead of adding delta again, so they follow the frame that was
  // actually set.
  ViewerQuickFramePreview(session_.currentFrame);
  if (App().timeline && App().timeline->IsCreated()) App().timeline->Refresh();
  ViewerDrawTimecode(session_.currentFrame);
}

void MainWindow::GoToEnd() {
  Show& show = session_.show;
  int frame = 0;
  if (show.pictureCount > 0) {
    const int last = show.pictureCount - 1;
    // At least 1, so that count - 1 is a valid index even when the stored count is 0.
    const int count = std::clamp(show.keyCounts[last], 1, kMaxKeys);
    // Key times count from the start of their picture: a start of 300 and a last key at 120 give
    // frame 420. The sum is made in 64 bits and then clamped, so it cannot overflow an int. A show
    // without pictures goes to frame 0.
    frame = ClampToWindowInt(int64_t(PictureStart(show, last)) + show.keys[last][count - 1].time);
  }
  SetCurrentFrame(session_, frame, true);
}

void MainWindow::GoToNextKey() {
  Show& show = session_.show;
  const int current = session_.currentFrame;
  // Keys of earlier pictures lie behind the current frame, so the search begins at the picture
  // under it. If PictureAt gives a negative index the loop is skipped and the frame becomes 0.
  for (int g = PictureAt(show, current); g >= 0 && g < show.pictureCount; ++g) {
    const int start = PictureStart(show, g);
    const int count = std::clamp(show.keyCounts[g], 0, kMaxKeys);
    for (int i = 0; i < count; ++i) {
      const int frame = ClampToWindowInt(int64_t(start) + show.keys[g][i].time);
      // Strictly greater, so a key at the current frame is passed over. At frame 300, with keys at
      // 240, 300 and 340, the jump goes to 340; after the last key it wraps round to 0.
      if (frame > current) {
        SetCurrentFrame(session_, frame, true);
        return;
      }
    }
  }
  SetCurrentFrame(session_, 0, true);
}

// Receives key-down codes and character codes through one switch, and the same number can mean
// different things in each, so isChar separates them where it matters. Codes below 27 that come as
// characters are Ctrl combinations: 26 is Ctrl+Z, 19 is Ctrl+S. Returns true when the code was
// used, and false without a show.
bool MainWindow::HandleKeyCode(int code, bool isChar) {
  if (!App().show) return false;
  switch (code) {
    case 16:
      return true;
    case 112:
      // As a character 112 is the letter p and plays; as a key-down it is F1 and opens the help.
      if (isChar) {
        SetPlayback(1);
      } else {
        RunCommand(kCmdContents);
      }
      return true;
    case 192:
      if (!isChar) RunCommand(kCmdLoadPictureAndJump);
      return true;
    case 17:
      // As a key-down 17 is the Ctrl key itself, so without this test pressing Ctrl alone would
      // ask to close.
      if (isChar) CloseRequest();
      return true;
    case 22:
      RunCommand(kCmdPaste);
      return true;
    case 26:
      RunCommand(kCmdUndo);
      return true;
    case 25:
      RunCommand(kCmdRedo);
      return true;
    case 3:
      RunCommand(kCmdCopy);
      return true;
    case 24:
      RunCommand(kCmdCut);
      return true;
    case 19:
      tavisk::QuickSave();
      return true;
    case 15:
      RunCommand(kCmdLoadShow);
      return true;
    case 14:
      if (isChar) RunCommand(kCmdNewShowFromPictures);
      return true;
    case 5:
      if (isChar) RunCommand(kCmdMakeMovie);
      return true;
    case 46:
    case 8:
      RunCommand(kCmdDelete);
      return true;
    case 80:
    case 32:
    case 76:
    case 108:
      SetPlayback(1);
      return true;
    case 82:
    case 114:
    case 74:
    case 106:
      SetPlayback(-1);
      return true;
    case 75:
    case 107:
      SetPlayback(0);
      return true;
    case 48:
      session_.currentFrame = 0;
      SetPlayback(1);
      return true;
    case 43:
      StepFrame(1);
      return true;
    case 45:
      StepFrame(-1);
      return true;
    case 36:
      SetCurrentFrame(session_, 0, true);
      return true;
    case 35:
      GoToEnd();
      return true;
    case 13:
      // Enter arrives both as a key-down and as a character; taking only the first stores one key
      // for each press.
      if (!isChar && App().stage) StoreCameraAsKey(session_, App().stage->camera);
      return true;
    case 9:
      // Tab also arrives twice, and acting on both would skip a key.
      if (isChar) GoToNextKey();
      return true;
    case 86:
    case 118:
      if (isChar) RunCommand(kCmdShowViewer);
      return true;
    default:
      return false;
  }
}

long MainWindow::HandleEvent(const PlatformEvent& event) {
  // Every branch returns 0, and the result of HandleKeyCode is dropped, so the caller cannot tell
  // a used key from an ignored one.
  switch (event.kind) {
    case EventKind::kPaint:
      Paint();
      return 0;
    case EventKind::kSize:
    case EventKind::kMove:
      LayoutChildren();
      return 0;
    case EventKind::kClose:
      CloseRequest();
      return 0;
    case EventKind::kKeyDown:
      HandleKeyCode(int(event.param1), false);
      return 0;
    case EventKind::kChar:
      HandleKeyCode(int(event.param1), true);
      return 0;
    case EventKind::kMouseMove:
      SetCursorShape(1);
      return 0;
    case EventKind::kLeftUp:
      LeftRelease(event.x, event.y);
      return 0;
    case EventKind::kCommand:
      RunCommand(int(event.param1));
      return 0;
    case EventKind::kDropFiles:
      OpenDroppedFiles(TakeDroppedFiles());
      return 0;
    default:
      return 0;
  }
}

}  // namespace tavisk
