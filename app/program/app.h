#pragma once

// The program-wide single instances and the identifiers every window and
// command shares. There is one editor session (and its show), one main
// window and one of each editing window per run. The windows get the session
// when they are made; commands reach it and the windows through App() and
// skip a window that has not been created yet.

#include <cstdint>

#include "app/session/editor_session.h"
#include "core/pictures/picture_cache.h"
#include "core/show/show.h"
#include "platform/platform.h"

namespace tavisk {

class MainWindow;
class StageWindow;
class TimelineWindow;
class ViewerWindow;

// The numeric command identifiers, the same whether a command comes from a
// menu item, a key or another window.
enum CommandId : int {
  kCmdShowCameraPath = 1000,
  kCmdAutoAddKeys = 1001,
  kCmdSlowInSlowOut = 1002,
  kCmdSlowIn = 1003,
  kCmdSlowOut = 1004,
  kCmdNoSlows = 1005,
  kCmdNoCurves = 1006,
  kCmdSetViewerAspect = 1008,
  kCmdLoadPicture = 1010,
  kCmdLoadPictureAndJump = 1011,
  kCmdMakeMovie = 1013,
  kCmdBatchRender = 1014,
  kCmdMakeFlash = 1018,
  kCmdLoadSoundTrack = 1019,
  kCmdContents = 1020,
  kCmdUniformSpeed = 1022,
  kCmdDeletePicture = 1023,
  kCmdPrepPicture = 1024,
  kCmdAbout = 1025,
  kCmdMakeStill = 1036,
  kCmdCenterPic = 1041,
  kCmdStageZoomIn = 1042,
  kCmdStageZoomOut = 1043,
  kCmdEnlargeTimeline = 1044,
  kCmdContractTimeline = 1045,
  kCmdStageZoomFit = 1046,
  kCmdExportWebPage = 1047,
  kCmdShowViewer = 1060,
  // 3000..3099: commands on the show's pictures as a whole.
  kCmdAddPictures = 3000,
  kCmdRelinkPictures = 3001,
  kCmdPictureDurations = 3002,
  kCmdFitToMusic = 3003,
  kCmdExit = 2001,
  kCmdSaveShow = 2003,
  kCmdLoadShow = 2004,
  kCmdNewShow = 2005,
  kCmdNewShowFromPictures = 2006,
  kCmdRecentShow1 = 2010,  // to kCmdRecentShow1 + 7
  kCmdCopy = 9000,
  kCmdCut = 9001,
  kCmdPaste = 9002,
  kCmdDelete = 9003,
  kCmdUndo = 9004,
  kCmdRedo = 9005,
};

// The private message that makes the Stage or the Timeline drop any mouse
// drag. The main window, the Stage, the Timeline and the Viewer send it on
// their own left-button releases.
inline constexpr EventKind kEndDragNotice = EventKind(int(EventKind::kUser) + 1);

// The private message that tells the Timeline a thumbnail is ready.
inline constexpr EventKind kThumbnailReady = EventKind(int(EventKind::kUser) + 2);

// Sends the end-drag notice to a window when it exists.
void SendEndDrag(PlatformWindow* window);

struct AppInstances {
  EditorSession* session = nullptr;
  Show* show = nullptr;  // the session's document
  PictureCache* pictures = nullptr;
  MainWindow* mainWindow = nullptr;
  StageWindow* stage = nullptr;
  TimelineWindow* timeline = nullptr;
  ViewerWindow* viewer = nullptr;
};

AppInstances& App();
// The editor's session, its show and the cache of its prepared pictures;
// only valid once start-up has created them.
EditorSession& TheSession();
Show& TheShow();
PictureCache& ThePictures();

// Whole frames per second of the frame rate in force.
int AppFps();

// Truncates toward zero, limited to +-2^28, so values read from a file (up
// to 1e9, times a zoom) can never overflow the window arithmetic.
int ClampToWindowInt(double value);
int ClampToWindowInt(int64_t value);

// Draws into a window's backing image while it lives and puts the previous
// target back afterwards.
class WindowDrawScope {
 public:
  explicit WindowDrawScope(const PlatformWindow& window);
  ~WindowDrawScope();
  WindowDrawScope(const WindowDrawScope&) = delete;
  WindowDrawScope& operator=(const WindowDrawScope&) = delete;

 private:
  DrawContext* previous_;
};

// The observer the program adds to its session: SetCurrentFrame brings the
// picture playing at the frame into the picture cache, pushes the camera
// into the Stage and refreshes the Stage, the Viewer and the Timeline.
SessionObserver& AppSessionObserver();

}  // namespace tavisk
