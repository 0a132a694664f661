#pragma once

// The main window: menu bar, tiled background with the status panel, the
// placement of the Stage and the Timeline, the keyboard table every editing
// window forwards its keys to, and the close request.

#include <string>
#include <vector>

#include "app/session/editor_session.h"
#include "core/show/show.h"
#include "platform/platform.h"

namespace tavisk {

inline constexpr int kBackgroundTileBitmap = 113;
inline constexpr int kBackgroundTileSize = 128;
inline constexpr int kIconResource = 101;
inline constexpr char kTitleBase[] = "Tavisk";
// The View menu's item that shows the Viewer again after its close button
// hid it (and hides it); the V key does the same.
inline constexpr char kShowViewerItem[] = "Show Viewer (V)";

// "Tavisk", or "Tavisk - Name" for a show file (the file name cut at its
// first "."). The window's title adds kUnsavedTitleMark while the show has
// changes not saved yet.
inline constexpr char kUnsavedTitleMark[] = " (unsaved changes)";
std::string ShowTitleFor(const std::string& showPath);

// Whether the Flash exporter library can be loaded: beside the running
// executable first, then through the library path. Released at once.
bool FlashExporterLoadable();

// The rectangles of the Stage and the Timeline (screen coordinates, outer)
// for a main window whose client area covers `client` on the screen. They
// are child areas of that client area, so they follow it wherever a window
// manager puts the main window and however tall its title bar is.
PlatformRect StageRectFor(const PlatformRect& client);
PlatformRect TimelineRectFor(const PlatformRect& client);

// The status line of the status panel: " / Draft Mode", " / VS", ... then
// " / Sound: " and the sound track's display name.
std::string StatusLineText(const Show& show);

// Timeline scale after the status panel's enlarge or contract button.
int ScaledTimelineStep(int timeScale, bool enlarge, int32_t frameRate);

class MainWindow : public PlatformWindow {
 public:
  // The window works on `session`, which outlives it.
  explicit MainWindow(EditorSession& session) : session_(session) {}
  ~MainWindow() override;

  // Makes the window at (0, 0) 640 x 480, sets the title, builds the menu,
  // shows it maximised and creates the Stage, the Timeline and the Viewer.
  bool Create();
  // Writes the settings file and destroys the three editing windows and the
  // window itself.
  void Destroy();

  long HandleEvent(const PlatformEvent& event) override;

  // The client area in screen coordinates.
  PlatformRect ClientScreenRect() const;

  // Title with an optional show path ("" for none).
  void SetShowTitle(const std::string& showPath);
  // The title marks a show with changes not saved yet (kUnsavedTitleMark);
  // followed at every Timeline repaint, which every edit brings.
  void UpdateTitle();
  // Tile and status panel.
  void Paint();
  // The status panel at the bottom left, for the given camera.
  void DrawStatusPanel(const Camera& camera);
  // Cut, Copy, Paste, Delete, Undo and Redo from the show's state.
  void UpdateEditMenu();
  // The close button, Exit and Ctrl+Q: asks to save a modified show, then
  // quits whatever the answer.
  void CloseRequest();

  // The keyboard table: a key-down (isChar false) or a typed character.
  // Returns true when the code has an entry.
  bool HandleKeyCode(int code, bool isChar);

  // One frame forward or back, shown by the Viewer's quick preview.
  void StepFrame(int delta);
  void GoToEnd();
  void GoToNextKey();

  // Sets the Stage zoom, writes "Scale" and repaints the Stage.
  void SetStageScale(float scale);

  // A note kept at the end of the status line for the rest of the run
  // (a missing sound device, say); repaints the status panel.
  void SetStatusNote(const std::string& note);
  const std::string& StatusNote() const { return statusNote_; }

  // The File menu's recent shows, from the settings (files gone left out).
  void UpdateRecentMenu();
  const std::vector<std::string>& RecentMenuShows() const { return recentShown_; }

  MenuBar& Menu() { return menu_; }
  bool FlashAvailable() const { return flashAvailable_; }

 private:
  EditorSession& session_;
  void BuildMenu();
  void LayoutChildren();
  void LeftRelease(int x, int y);
  void RunCommand(int commandId);
  void SetPlayback(int direction);

  MenuBar menu_;
  bool flashAvailable_ = false;
  std::string statusNote_;
  std::vector<std::string> recentShown_;  // the paths behind the recent-show items
  std::string titlePath_;
};

}  // namespace tavisk
