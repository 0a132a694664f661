/*
 * Turns command identifiers, dropped files and recent-show choices into work on the current show,
 * through one switch that calls a helper or another module for each command. Steps that would
 * replace the show first offer to save it, and go on only when the offer returns true. File
 * dialogs run with the Viewer hidden and start in the last used folder, which is kept in the
 * settings. Loading and most edits end in SetCurrentFrame, which refreshes the windows. The recent
 * list lives in its own file and is read afresh each time it is needed.
 */
#include "app/program/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program/app.h"
#include "app/program/arrange_commands.h"
#include "app/program/main_window.h"
#include "app/program/movie_dialogs.h"
#include "app/program/new_show_dialog.h"
#include "app/program/options_dialogs.h"
#include "app/program/show_steps.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "app/program/web_page_command.h"
#include "core/pictures/picture_file.h"
#include "core/pictures/picture_prep.h"
#include "core/render/render.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"
#include "core/showfile/show_file.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

constexpr char kAboutText[] =
    "Tavisk\nVersion 1.7\n\nStill pictures into video: a camera moving over your pictures.";
constexpr char kSaveFailedMessage[] = "The show file could not be written.";
// The sound tracks the player and the movies take: WAV as it is, the rest
// decoded through FFmpeg.
constexpr const char* kSoundTypes[] = {".wav", ".mp3",  ".m4a", ".aac", ".flac", ".ogg",
                                       ".oga", ".opus", ".wma", ".aif", ".aiff"};
constexpr char kSoundFilter[] =
    "Sound Files|*.wav;*.mp3;*.m4a;*.aac;*.flac;*.ogg;*.oga;*.opus;*.wma;*.aif;*.aiff"
    "|WAV Files (*.wav)|*.wav|MP3 Files (*.mp3)|*.mp3|AAC Files (*.m4a;*.aac)|*.m4a;*.aac"
    "|FLAC Files (*.flac)|*.flac|Ogg and Opus Files (*.ogg;*.oga;*.opus)|*.ogg;*.oga;*.opus"
    "|All Files (*.*)|*.*|";

// Expects the extension in lower case with its dot, as LowerExtension returns it.
bool IsSoundExtension(const std::string& ext) {
  return std::find(std::begin(kSoundTypes), std::end(kSoundTypes), ext) != std::end(kSoundTypes);
}

PlatformWindow* MainPlatformWindow() {
  return App().mainWindow;
}

void RepaintMain() {
  if (MainWindow* main = App().mainWindow) main->Invalidate();
}

void RepaintStage() {
  if (StageWindow* stage = App().stage) stage->Invalidate();
}

void SetMenuCheck(int id, bool checked) {
  if (MainWindow* main = App().mainWindow) main->Menu().SetItemCheck(id, checked);
}

void SetTitleFor(const std::string& path) {
  if (MainWindow* main = App().mainWindow) main->SetShowTitle(path);
}

// Without a Stage the commands work with a default camera.
Camera StageCamera() {
  StageWindow* stage = App().stage;
  return stage ? stage->camera : Camera{};
}

int TimelineScale() {
  TimelineWindow* timeline = App().timeline;
  return timeline ? timeline->timeScale : 30;
}

// One file through the open dialog, with the Viewer hidden meanwhile.
bool OpenOneFile(const char* filter, const char* extension, FileSpec& chosen) {
  // With no folder remembered yet the dialog gets a null pointer instead of an empty record.
  // `chosen` is cleared first, so nothing of an earlier choice remains in it.
  const FileSpec initial = InitialFolderSpec();
  chosen = FileSpec{};
  ViewerShow(false);
  const bool ok = ChooseOpenFile(MainPlatformWindow(), &chosen, 1, filter, extension,
                                 initial.path[0] ? &initial : nullptr, false);
  ViewerShow(true);
  return ok;
}

// Load Picture: the file comes from the open dialog, or is given (a file
// dropped on the window).
void LoadPicture(bool jump, const FileSpec* given = nullptr) {
  Show& show = TheShow();
  EditorSession& session = TheSession();
  // `t` is both where the picture goes and where the show stands afterwards. After a cancelled
  // dialog it is still the current frame, so the call at the end merely refreshes.
  int t = session.currentFrame;
  FileSpec chosen;
  if (given) chosen = *given;
  if (given || OpenOneFile(PictureFilter(show.jpegAvailable).c_str(), nullptr, chosen)) {
    // The old size has to be read before Place, because the new size is later read from the same
    // current picture.
    const int oldWidth = ThePictures().Current().Width();
    const int oldHeight = ThePictures().Current().Height();
    const int fps = WholeFps(show.frameRate);
    if (show.pictureCount == 0) t = 0;
    // How close after a picture's start the current frame must be to replace that picture, in
    // frames. It grows with the Timeline's scale: a scale of 30 at 30 fps gives 6 frames, a scale
    // of 120 gives 24. For a start at 100 and a span of 6, frames 100 to 105 replace the picture
    // and 106 does not.
    const int span = (6 * TimelineScale()) / std::max(1, fps);
    // A slot equal to the count means a new picture; the loop lowers it when an existing one is to
    // be replaced.
    int slot = show.pictureCount;
    for (int j = 0; j < show.pictureCount; ++j) {
      const int start = PictureStart(show, j);
      if (start <= t && t < start + span) {
        slot = j;
        break;
      }
    }
    const int last = show.pictureCount - 1;
    // A new picture goes in the slot after the last, so it must not start before it. If the last
    // picture starts at or after the current frame, the new one goes one second past its last key:
    // start 300, last key at 90 and 30 fps give frame 420. An empty show has `last` at -1 and
    // skips this.
    if (slot == show.pictureCount && last >= 0 &&
        PictureStart(show, last) >= session.currentFrame) {
      const int lastKey = std::max(0, show.keyCounts[last] - 1);
      t = PictureStart(show, last) + show.keys[last][lastKey].time + fps;
    }

    if (slot < kMaxPictures) {
      ThePictures().Place(show, slot, chosen, t);
      RememberFolder(chosen);
      const int newWidth = ThePictures().Current().Width();
      const int newHeight = ThePictures().Current().Height();
      // With a single key there are no moves to match, so the question comes up only for two keys
      // or more and a size that changed.
      if (slot < show.pictureCount && show.keyCounts[slot] > 1 &&
          (newWidth != oldWidth || (newHeight != oldHeight && oldWidth > 16)) &&
          AskYesNo("Match moves to new Picture size?", "Match Moves")) {
        MatchMoves(show, slot, oldWidth, oldHeight, newWidth, newHeight);
      }
      if (jump) {
        Beep(0);
        // Moves on so that the next picture gets its own place. At 30 fps without the setting, a
        // picture placed at frame 0 leaves the show at frame 90.
        t += GetIntSetting("PicJump", fps * 3);
      }
    } else {
      Beep(0);  // the show is full
    }
  }
  RepaintMain();
  ViewerShow(true);
  SetCurrentFrame(session, t, true);
}

// Cancel (or Esc) in the dialog leaves the track as it was.
void LoadSoundTrack(const FileSpec* given = nullptr) {
  Show& show = TheShow();
  FileSpec chosen;
  if (given) chosen = *given;
  bool changed = false;
  if (given || OpenOneFile(kSoundFilter, nullptr, chosen)) {
    // Made before the sound is replaced, so that the step starts from the old track. The result of
    // Commit decides whether the fit to the music is offered.
    ShowStep step(show);
    show.sound = chosen;
    RememberFolder(chosen);
    show.modified = true;
    changed = step.Commit(show);
  }
  ViewerShow(true);
  RepaintMain();
  if (changed) {
    SetCurrentFrame(TheSession(), TheSession().currentFrame, true);
    OfferFitToMusic();
  }
}

}  // namespace

namespace {

// The picture types the open dialog's "All Graphics Files" lists, in its
// order; a dropped file of one of them goes in as a picture.
constexpr const char* kPictureTypes[] = {".bmp",  ".tga", ".tif",  ".tiff", ".psd",  ".jpg",
                                         ".jpeg", ".png", ".webp", ".heic", ".heif", ".avif"};

bool IsJpegType(const std::string& type) {
  return type == ".jpg" || type == ".jpeg";
}

}  // namespace

// Builds pairs of a label and its patterns, all parted by bars, with semicolons between the
// patterns of one pair. Without JPEG support both extensions are left out of the first pair and
// the JPEG pair is dropped, so the list does not offer them by type.
std::string PictureFilter(bool jpeg) {
  std::string filter = "All Graphics Files|";
  const char* separator = "";
  for (const char* type : kPictureTypes) {
    if (!jpeg && IsJpegType(type)) continue;
    filter += std::string(separator) + "*" + type;
    separator = ";";
  }
  filter += "|BMP Files (*.bmp)|*.bmp|Targa Files (*.tga)|*.tga";
  filter += "|TIFF Files (*.tif;*.tiff)|*.tif;*.tiff|Photoshop Files (*.psd)|*.psd";
  if (jpeg) filter += "|Jpeg Files (*.jpg;*.jpeg)|*.jpg;*.jpeg";
  filter += "|PNG Files (*.png)|*.png|WebP Files (*.webp)|*.webp";
  filter += "|HEIC Files (*.heic;*.heif)|*.heic;*.heif|AVIF Files (*.avif)|*.avif";
  filter += "|All Files (*.*)|*.*|";
  return filter;
}

// False covers both a cancelled dialog and a failed write; OfferToSave relies on that to keep the
// show in either case. The recent list takes the file only after it has been written.
bool SaveShowWithDialog() {
  Show& show = TheShow();
  FileSpec target = show.showFile;
  const FileSpec initial = InitialFolderSpec();
  ViewerShow(false);
  const bool chosen = ChooseSaveFile(MainPlatformWindow(), target, kShowFileFilter,
                                     kShowFileExtension, initial.path[0] ? &initial : nullptr);
  ViewerShow(true);
  if (!chosen) return false;
  const bool written = SaveShowFile(show, target);
  SetTitleFor(FixedText(show.showFile.path));
  if (!written) ShowMessage(kSaveFailedMessage);
  if (written) NoteRecentShow(FixedText(target.path));
  return written;
}

// True means that the caller may now discard the show: it had no changes, it was saved, or the
// user answered No. A negative answer is Cancel and 1 is Yes.
bool OfferToSave(const char* question, const char* caption) {
  Show& show = TheShow();
  if (!show.modified) return true;
  const int answer = AskYesNoCancel(question, caption);
  if (answer < 0) return false;
  // Yes that ends without a saved file (the save dialog cancelled, the file
  // not written) keeps the show, as Cancel does. A show that has its file
  // is saved there, as Ctrl+S does, without the dialog asking again.
  if (answer != 1) return true;
  if (show.showFile.path[0] != 0) {
    // Three ways on: a failure keeps the show, a finished save lets the caller proceed, and a show
    // that needs the dialog falls through to it below.
    const QuickSaveStatus status = QuickSaveShow(show);
    if (status == QuickSaveStatus::kFailed) {
      ShowMessage(kSaveFailedMessage);
      return false;
    }
    if (status != QuickSaveStatus::kNeedsDialog) {
      NoteRecentShow(FixedText(show.showFile.path));
      return true;
    }
  }
  return SaveShowWithDialog();
}

namespace {

void SaveShow() {
  (void)SaveShowWithDialog();
}

bool OfferToSave(const char* caption) {
  // The namespace must be named here. A plain call would find this one-argument function first,
  // which hides the two-argument one outside the unnamed namespace.
  return tavisk::OfferToSave("Do you want to save current show?", caption);
}

void NewShow() {
  if (!OfferToSave("New Show")) return;
  Show& show = TheShow();
  EditorSession& session = TheSession();
  SetTitleFor("");
  // The order matters: the format of new shows is applied after the reset, which could otherwise
  // overwrite it, and the Viewer is laid out once the new aspect is in place.
  ResetShow(show);
  ResetSessionEdits(session);
  // The undo steps belong to the show that has just been replaced and must not be taken back into
  // the new one.
  ForgetShowSteps();
  // A new show takes the shape, frame rate and filter of new shows.
  ApplyShowFormat(show, NewShowFormat());
  ViewerRelayout();
  SetCurrentFrame(session, 0, true);
}

// Loads `chosen` in place of the current show, which the caller has
// offered to save. A file that fails to load leaves the show as it was.
bool LoadShowFrom(const FileSpec& chosen) {
  Show& show = TheShow();
  EditorSession& session = TheSession();
  const LoadShowStatus status = LoadShowFile(show, ThePictures(), chosen);
  if (status == LoadShowStatus::kLoaded) {
    ResetSessionEdits(session);
    SetCurrentFrame(session, 0, true);
  }
  if (status == LoadShowStatus::kNotAShow) {
    ShowMessage(kNotValidShowMessage);
  } else if (status == LoadShowStatus::kLoaded) {
    ForgetShowSteps();
    StoreShowPrepSettings(show);
    SetTitleFor(FixedText(show.showFile.path));
    NoteRecentShow(FixedText(chosen.path));
  }
  // The folder is remembered even when the file turns out not to be a show, so the next dialog
  // opens there again.
  RememberFolder(chosen);
  if (status == LoadShowStatus::kLoaded) {
    // The loaded show can have another length, so the extent is recomputed and the frame is then
    // set a second time to refresh the Timeline with it.
    if (TimelineWindow* timeline = App().timeline) timeline->RecomputeExtent(show.length);
    SetCurrentFrame(session, session.currentFrame, true);
  }
  RepaintMain();
  ViewerShow(true);
  return status == LoadShowStatus::kLoaded;
}

void LoadShow() {
  if (!OfferToSave("Load Show")) return;
  FileSpec chosen;
  if (OpenOneFile(kShowFileFilter, kShowFileExtension, chosen)) {
    (void)LoadShowFrom(chosen);
    return;
  }
  // Reached on a cancelled dialog; LoadShowFrom does the same two steps itself when a file was
  // chosen.
  RepaintMain();
  ViewerShow(true);
}

FileSpec SpecOf(const std::string& path) {
  FileSpec spec{};
  CopyToFixed(spec.path, path);
  return spec;
}

// "Holiday.TIFF" gives ".tiff", and a name without an extension gives an empty string. The cast is
// needed because tolower is undefined for negative char values, which bytes of non-ASCII names can
// be.
std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsPictureExtension(const std::string& ext) {
  return std::find(std::begin(kPictureTypes), std::end(kPictureTypes), ext) !=
         std::end(kPictureTypes);
}

// The whole picture and the camera frame with its handles, at the largest
// whole-percent zoom that shows them in the Stage, scrolled to the top left.
// A picture smaller than the Stage is enlarged to fill it, up to
// kMostFitPercent.
constexpr double kMostFitPercent = 800;

void StageZoomFit() {
  StageWindow* stage = App().stage;
  if (!stage || !stage->IsCreated()) return;
  const CDib& picture = ThePictures().Current();
  // The frame is measured at scale 1, so its corners and handle are in the same units as the
  // picture's width and height.
  const StageFrameGeometry g = FrameGeometry(stage->camera, 1.0f, TheShow().aspect, 0, 0, 0, 0);
  double right = picture.Width();
  double bottom = picture.Height();
  for (const PlatformPoint& p : g.corners) {
    right = std::max(right, double(p.x));
    bottom = std::max(bottom, double(p.y));
  }
  right = std::max(right, double(g.handle.x));
  bottom = std::max(bottom, double(g.handle.y));
  // Room for the handles' own size and the frame's pen.
  constexpr int kMargin = 12;
  const PlatformRect client = stage->ClientRect();
  // The tighter direction decides, and max keeps the divisor at 1 or more. A 4000 by 3000 picture
  // with the frame inside it, in a client area of 1024 by 768, gives 1000/4000 = 0.25 and 744/3000
  // = 0.248, so 24 percent after rounding down. Rounding up could push the edge out of sight. A
  // window narrower than its margins gives a negative fit, which the clamp raises to 1 percent.
  const double fit = std::min((client.Width() - 2 * kMargin) / std::max(1.0, right),
                              (client.Height() - 2 * kMargin) / std::max(1.0, bottom));
  const double percent = std::clamp(std::floor(fit * 100.0), 1.0, kMostFitPercent);
  stage->SetHScrollPos(0);
  stage->SetVScrollPos(0);
  const float scale = float(percent / 100.0);
  if (MainWindow* main = App().mainWindow) {
    main->SetStageScale(scale);
  } else {
    stage->scale = scale;
    stage->Invalidate();
  }
}

// The low four bits hold the choice of slows, in the order of the four menu commands, and 16 is
// the No Curves flag. A value of 19 is choice 3 with curves off, so kCmdNoSlows gets the check
// mark. The four marks are cleared first, which leaves one of them set.
void SetEaseType(int easeType) {
  Show& show = TheShow();
  show.easeType = easeType;
  for (int id = kCmdSlowInSlowOut; id <= kCmdNoSlows; ++id) SetMenuCheck(id, false);
  SetMenuCheck(kCmdSlowInSlowOut + (easeType & 15), true);
  SetIntSetting("EaseType", easeType);
}

// Flips the 16 and keeps the low four bits, so the choice of slows survives: 2 becomes 18 and then
// 2 again.
void ToggleNoCurves() {
  Show& show = TheShow();
  if ((show.easeType & 16) != 0) {
    show.easeType &= 15;
    SetMenuCheck(kCmdNoCurves, false);
  } else {
    show.easeType = (show.easeType & 15) + 16;
    SetMenuCheck(kCmdNoCurves, true);
  }
  SetIntSetting("EaseType", show.easeType);
  RepaintStage();
}

// From 100 percent, zooming out goes through 0.5 and 0.25 to 0.1, where it stops. Zooming in
// climbs back by the same steps: 0.1 is first treated as 0.125, so that doubling it gives 0.25. A
// fitted scale of 2.4 is above the limit for zooming in and stays at 2.4.
void StageZoom(bool in) {
  StageWindow* stage = App().stage;
  if (!stage) return;
  float s = stage->scale;
  if (in) {
    if (s == 0.1f) s = 0.125f;
    // Zoom In stops at 100 %; a larger fit is kept.
    s = std::max(s, std::min(2 * s, 1.0f));
  } else {
    s = 0.5f * s;
    if (s < 0.25f) s = 0.1f;
  }
  if (MainWindow* main = App().mainWindow) {
    main->SetStageScale(s);
  } else {
    stage->scale = s;
    SetIntSetting("Scale", int(s * 100));
    stage->Invalidate();
  }
}

void ScaleTimeline(bool enlarge) {
  TimelineWindow* timeline = App().timeline;
  if (!timeline) return;
  const int frameRate = TheShow().frameRate;
  const int fps = WholeFps(frameRate);
  const int t = timeline->timeScale;
  int e;
  if (enlarge) {
    // Doubles the scale up to 64 times the whole frame rate. Above the frame rate it is cut to a
    // multiple of it: at 30 fps, 25 doubles to 50 and is cut to 30, while 30 becomes 60.
    e = std::min(64 * fps, 2 * t);
    if (e > fps) e -= e % fps;
  } else {
    e = std::max((frameRate + 50) / 400, t / 2);
    e -= e % 5;
  }
  timeline->timeScale = e;
  timeline->Refresh();
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink does not add a closing zero, so the string is built from the returned length. On
  // failure the result is empty, and the help paths are then relative to the working directory.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "";
  return FolderOf(std::string(buffer, size_t(n)));
}

bool FileExists(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

}  // namespace

// Reads back the three settings RememberFolder writes, so the names must match in both. Before
// anything was remembered the path is empty, and callers test for that.
FileSpec InitialFolderSpec() {
  FileSpec spec{};
  CopyToFixed(spec.path, GetTextSetting("InitialFolder", ""));
  spec.vrefnum = int16_t(GetIntSetting("InitialVrefnum", 0));
  spec.parId = GetIntSetting("InitialParID", 0);
  return spec;
}

void RememberFolder(const FileSpec& chosen) {
  SetTextSetting("InitialFolder", FolderOf(FixedText(chosen.path)));
  SetIntSetting("InitialVrefnum", chosen.vrefnum);
  SetIntSetting("InitialParID", chosen.parId);
}

// Names are joined straight to the program's folder, which therefore has to end in a slash. The
// first readable candidate wins; if none is, the share folder's path is returned all the same, so
// the caller gets a path in any case.
std::string HelpFilePath() {
  const std::string exe = ExecutableFolder();
  const std::string candidates[] = {
      exe + "help/index.html",
      exe + "../share/tavisk/help/index.html",
      exe + "../resources/help/index.html",
      exe + "../../resources/help/index.html",
      exe + "../../../resources/help/index.html",
  };
  for (const std::string& path : candidates) {
    if (FileExists(path)) return path;
  }
  return candidates[1];
}

// The dialog route adds to the recent list itself, so the list is updated here only for a direct
// save.
void QuickSave() {
  Show& show = TheShow();
  const QuickSaveStatus status = QuickSaveShow(show);
  if (status == QuickSaveStatus::kNeedsDialog) {
    SaveShow();
  } else if (status == QuickSaveStatus::kFailed) {
    ShowMessage(kSaveFailedMessage);
  } else {
    NoteRecentShow(FixedText(show.showFile.path));
  }
}

std::string RecentShowsFile() {
  return SettingsFolder() + "/" + kRecentShowsFileName;
}

// Returns the newest first, without blank lines, repeats or files that are gone. Skipped lines do
// not count toward the limit, so later entries move up. The error code keeps a failing check from
// throwing, and a missing list file gives an empty result.
std::vector<std::string> RecentShows() {
  std::vector<std::string> shows;
  std::ifstream in(RecentShowsFile());
  std::string path;
  while (shows.size() < size_t(kRecentShowCount) && std::getline(in, path)) {
    if (path.empty() || std::find(shows.begin(), shows.end(), path) != shows.end()) continue;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    shows.push_back(path);
  }
  return shows;
}

namespace {

// Written whole at once (a new file renamed over the old), so that a
// second instance of the program never reads half a list.
void StoreRecentShows(const std::vector<std::string>& shows) {
  const std::string file = RecentShowsFile();
  const std::string temporary = file + ".new";
  std::error_code error;
  std::filesystem::create_directories(SettingsFolder(), error);
  {
    // The temporary file sits beside the real one, since a rename works only within one file
    // system. The braces close it before the rename.
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string& show : shows) out << show << '\n';
    // Flushing first makes a late write error, such as a full disk, show in the stream's state.
    // The old list then stays in place and the partial file is removed.
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return;
    }
  }
  std::filesystem::rename(temporary, file, error);
  if (MainWindow* main = App().mainWindow) main->UpdateRecentMenu();
}

}  // namespace

void NoteRecentShow(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  // One show named in two ways should appear once, so the path is made absolute and its "." and
  // ".." parts are taken out. This works on the text alone and does not follow links.
  std::string full = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error) full = path;
  std::vector<std::string> shows = RecentShows();
  // An entry already listed moves to the front: noting C in A, B, C gives C, A, B. A full list
  // loses its oldest entry.
  shows.erase(std::remove(shows.begin(), shows.end(), full), shows.end());
  shows.insert(shows.begin(), full);
  if (shows.size() > size_t(kRecentShowCount)) shows.resize(size_t(kRecentShowCount));
  StoreRecentShows(shows);
}

void OpenRecentShow(const std::string& path) {
  std::error_code error;
  // Checked before the offer to save, so the user is not asked about the current show for a file
  // that cannot be opened. RecentShows leaves out the missing file, and storing its result makes
  // that permanent.
  if (!std::filesystem::is_regular_file(path, error)) {
    ShowMessageBox("The show " + path + " is no longer there.", -9999);
    StoreRecentShows(RecentShows());  // drops it
    return;
  }
  if (!OfferToSave("Load Show")) return;
  (void)LoadShowFrom(SpecOf(path));
}

// Sorts the files by extension first, so the order in which they were dropped does not decide what
// is loaded first. Of several shows the first is taken, and of several sounds the last.
void OpenDroppedFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> shows;
  std::vector<std::string> pictures;
  std::vector<std::string> sounds;
  std::string refused;
  for (const std::string& path : paths) {
    const std::string ext = LowerExtension(path);
    if (ext == kShowFileExtension) {
      shows.push_back(path);
    } else if (IsSoundExtension(ext)) {
      sounds.push_back(path);
    } else if (IsPictureExtension(ext)) {
      pictures.push_back(path);
    } else {
      refused += "\n" + std::filesystem::path(path).filename().string();
    }
  }
  // A show replaces the current one first (after the offer to save); the
  // pictures then go in as Load Picture places them, several one after
  // another as Load Picture and Jump does; a sound becomes the track.
  if (!shows.empty()) {
    // Cancelling here, or a show that fails to load, ends the whole drop, so the pictures and
    // sounds do not end up in the old show.
    if (!OfferToSave("Load Show")) return;
    if (!LoadShowFrom(SpecOf(shows.front()))) return;
  }
  for (const std::string& picture : pictures) {
    const FileSpec spec = SpecOf(picture);
    // A lone picture leaves the show at its place. With several, each load moves the current frame
    // on, so the next one has its own spot to go to.
    LoadPicture(pictures.size() > 1, &spec);
  }
  if (!sounds.empty()) {
    const FileSpec spec = SpecOf(sounds.back());
    LoadSoundTrack(&spec);
  }
  if (!refused.empty())
    ShowMessageBox("These files are not pictures, sounds or shows:" + refused, -9999);
}

void RunCloseRequest() {
  // The main window handles closing when there is one; otherwise the offer to save and the quit
  // happen here.
  if (MainWindow* main = App().mainWindow) {
    main->CloseRequest();
    return;
  }
  if (!tavisk::OfferToSave(kExitQuestion, kExitCaption)) return;
  PostQuit(0);
}

// True means that the identifier was recognised, even if the user then cancelled or a window was
// absent. False is for an unknown identifier or a call before the show exists.
bool HandleCommand(int commandId) {
  if (App().show == nullptr) return false;
  Show& show = TheShow();
  EditorSession& session = TheSession();
  switch (commandId) {
    // File
    case kCmdLoadPicture:
      LoadPicture(false);
      return true;
    case kCmdLoadPictureAndJump:
      LoadPicture(true);
      return true;
    case kCmdLoadSoundTrack:
      LoadSoundTrack();
      return true;
    case kCmdAddPictures:
      AddPictures();
      return true;
    case kCmdRelinkPictures:
      RelinkPictures();
      return true;
    case kCmdPictureDurations:
      PictureDurations();
      return true;
    case kCmdFitToMusic:
      FitShowToMusic();
      return true;
    case kCmdNewShow:
      NewShow();
      return true;
    case kCmdNewShowFromPictures:
      (void)NewShowFromPictures();
      return true;
    case kCmdLoadShow:
      LoadShow();
      return true;
    case kCmdSaveShow:
      SaveShow();
      return true;
    case kCmdMakeMovie:
      (void)MakeMovieFromMenu(false);
      return true;
    case kCmdBatchRender:
      (void)MakeMovieFromMenu(true);
      return true;
    case kCmdMakeStill:
      MakeStillImage();
      return true;
    case kCmdMakeFlash:
      (void)MakeFlashMovie();
      return true;
    case kCmdExportWebPage:
      (void)ExportWebPageFromMenu();
      return true;
    case kCmdExit:
      RunCloseRequest();
      return true;

    // Edit
    case kCmdUndo:
      // Steps on the show as a whole are tried first; the session's own undo runs when there was
      // none to take. Redo follows the same order.
      if (UndoShowStep(show)) return true;
      Undo(session);
      SetCurrentFrame(session, session.currentFrame, true);
      return true;
    case kCmdRedo:
      if (RedoShowStep(show)) return true;
      Redo(session);
      SetCurrentFrame(session, session.currentFrame, true);
      return true;
    case kCmdCopy:
      CopyKey(session);
      return true;
    case kCmdCut:
      CutKey(session);
      return true;
    case kCmdDelete:
      DeleteCurrentKey(session);
      return true;
    case kCmdPaste:
      PasteKey(session, StageCamera());
      return true;
    case kCmdDeletePicture:
      if (AskYesNo("Are you sure?", "Delete Picture"))
        DeletePicture(show, PictureAt(show, session.currentFrame));
      // Runs after a No as well, so the windows are refreshed once the question has closed.
      SetCurrentFrame(session, session.currentFrame, true);
      return true;
    case kCmdUniformSpeed:
      if (AskYesNo("Space keys at a uniform speed?", "Uniform Speed"))
        UniformSpeed(session, PictureAt(show, session.currentFrame));
      SetCurrentFrame(session, 0, true);
      return true;
    case kCmdPrepPicture:
      PrepPictures();
      return true;

    // Options
    case kCmdAutoAddKeys:
      // The toggle returns the new state, which goes straight into the menu's check mark.
      SetMenuCheck(kCmdAutoAddKeys, ToggleAutoAddKey(session));
      return true;
    case kCmdShowCameraPath:
      if (StageWindow* stage = App().stage) {
        stage->showCameraPath = !stage->showCameraPath;
        SetMenuCheck(kCmdShowCameraPath, stage->showCameraPath);
        SetIntSetting("ShowCameraPath", stage->showCameraPath ? 1 : 0);
        stage->Invalidate();
      }
      return true;
    case kCmdSlowInSlowOut:
    case kCmdSlowIn:
    case kCmdSlowOut:
    case kCmdNoSlows:
      // The four identifiers run in sequence, so the difference is the choice from 0 to 3. The 16
      // is carried over to keep No Curves as it was: Slow Out with curves off gives 2 | 16 = 18.
      SetEaseType((commandId - kCmdSlowInSlowOut) | (show.easeType & 16));
      return true;
    case kCmdNoCurves:
      ToggleNoCurves();
      return true;
    case kCmdShowViewer:
      // A minimized Viewer comes back rather than being hidden.
      if (ViewerWindow* viewer = TheViewer())
        viewer->SetShownByUser(!viewer->ShownByUser() || viewer->IsMinimized());
      return true;
    case kCmdSetViewerAspect:
      SetViewerAspectRatio();
      return true;

    // View
    case kCmdCenterPic:
      if (StageWindow* stage = App().stage) {
        // The Stage holds the state; the menu mark and the setting are copied from it after the
        // flip, so all three agree.
        stage->centrePicture = !stage->centrePicture;
        SetMenuCheck(kCmdCenterPic, stage->centrePicture);
        SetIntSetting("CenterPic", stage->centrePicture ? 1 : 0);
        stage->Invalidate();
      }
      return true;
    case kCmdStageZoomIn:
      StageZoom(true);
      return true;
    case kCmdStageZoomOut:
      StageZoom(false);
      return true;
    case kCmdStageZoomFit:
      StageZoomFit();
      return true;
    case kCmdEnlargeTimeline:
      ScaleTimeline(true);
      return true;
    case kCmdContractTimeline:
      ScaleTimeline(false);
      return true;

    // Help
    case kCmdContents:
      ShowHelpIndex(MainPlatformWindow(), HelpFilePath());
      return true;
    case kCmdAbout:
      ShowMessage(kAboutText);
      return true;
    default:
      return false;
  }
}

}  // namespace tavisk
