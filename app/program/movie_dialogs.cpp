/*
 * Puts the movie, still image and Flash commands on the screen: it asks for options and files,
 * hands the work to the core code and shows its progress. MakeMovieFromMenu makes one host object
 * that serves MakeMovie as its dialogs and its render monitor, and the writer as its compressor
 * chooser. The option dialogs fill fixed text slots, which are copied back only after OK, so a
 * cancelled dialog leaves the caller's texts alone. The Viewer is hidden while a dialog is up and
 * shown again before any return. Both movies and Flash exports draw through DrawRenderProgress.
 */
#include "app/program/movie_dialogs.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/dialogkit/dialog_look.h"
#include "app/dialogkit/option_dialog.h"
#include "app/program/app.h"
#include "app/program/commands.h"
#include "app/program/stage.h"
#include "app/program/timeline.h"
#include "app/program/viewer.h"
#include "core/flash/flash_export.h"
#include "core/movie/make_movie.h"
#include "core/movie/movie_writer.h"
#include "core/movie/render_composer.h"
#include "core/pictures/picture_file.h"
#include "core/pictures/still_file.h"
#include "core/render/render.h"
#include "core/settings/settings.h"
#include "core/showfile/show_file.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {

// The order here is the contract for EditMovieOptions: its first eleven labels pair with the text
// fields, and the presets, the typed size, the fit and the compressor rows are found by the row
// functions below. A label added in one place must be matched in the other. With 4 presets the
// rows are 0 to 10 for texts, 11 to 14 for presets, then 15, 16 and 17.
std::vector<std::string> MovieOptionItems(float aspect) {
  std::vector<std::string> items = {"Width",
                                    "Height",
                                    "Start Timecode",
                                    "End Timecode",
                                    "Head/Tail Holds",
                                    "FrameRate",
                                    "@SQuality",
                                    "@CRender Fields?",
                                    "@CReverse too?",
                                    "@CSound track?",
                                    "@CHigh Quality Filter"};
  bool first = true;
  for (const MovieSizePreset& preset : MovieSizePresets()) {
    int width = 0, height = 0;
    MovieSizeOfPreset(preset.key, aspect, width, height);
    // Only the first radio carries the "Size|" part; the typed-size radio pushed after the loop
    // continues the same run of "@R" rows.
    items.push_back(std::string(first ? "@RSize|" : "@R") + std::to_string(width) + " x " +
                    std::to_string(height) + " (" + preset.label + ")");
    first = false;
  }
  items.push_back("@RWidth x Height above");
  items.push_back("Other Shape: crop, pad, stretch");
  items.push_back("@CChoose Compressor?");
  return items;
}

// Counted from the preset list, so a preset added there moves this row and the two after it
// without a change here.
int MovieCustomSizeRow() {
  return kMovieSizeRow + int(MovieSizePresets().size());
}
int MovieFitRow() {
  return MovieCustomSizeRow() + 1;
}
int MovieAskCodecRow() {
  return MovieCustomSizeRow() + 2;
}

// One event is taken per call, whatever its kind, so an Esc queued behind two other events is seen
// at the third call. Callers have to poll repeatedly. Anything but Esc or a quit is not acted on
// here and gives false.
bool EscapeOrQuitPending() {
  PlatformEvent event;
  if (!TakeEvent(event)) return false;
  if (event.kind == EventKind::kQuit) {
    // Taking the quit removed it from the queue; without posting it again the work would stop but
    // the program would stay open.
    PostQuit(int(event.param1));
    return true;
  }
  return event.kind == EventKind::kKeyDown && event.param1 == kVkEscape;
}

namespace {

constexpr int kMaxBatchFiles = 64;
// Also the length of the slot arrays in ChooseEncoderDialog, so the row count must be capped to
// it.
constexpr int kMaxEncoderRows = 16;
constexpr char kFlashFilter[] = "Macromedia Flash Files (*.swf)|*.swf|All Files *.*|*.*||";

// The file dialogs belong to the Stage here: the main window's header is not
// needed for an owner, and the dialogs are modal to the program either way.
PlatformWindow* MainPlatformWindow() {
  return App().stage;
}

// The dialogs and windows of a make-movie run in the GUI.
class GuiMovieHost : public MovieDialogs, public RenderMonitor, public CompressorChooser {
 public:
  explicit GuiMovieHost(StageWindow& stage) : stage_(stage) {}

  // Never 0, because DrawRenderProgress takes a start tick of 0 to mean that no time to go is
  // shown.
  uint32_t Ticks() override { return std::max<uint32_t>(1, TickCount()); }

  void DrawProgress(double fraction, const char* caption, uint32_t startTick) override {
    const PlatformRect& b = kRenderProgressBox;
    DrawRenderProgress(stage_, b, fraction, caption, startTick);
  }

  // The cursor is set again at each frame; SequenceEnded puts shape 1 back, and MakeMovieFromMenu
  // does so too for runs that end before any sequence. The Timeline may be absent.
  void FrameStarted(int frame) override {
    SetCursorShape(11);
    ViewerDrawTimecode(frame);
    if (TimelineWindow* timeline = App().timeline) timeline->Refresh(frame);
  }

  // One input event per frame; Esc ends the pass.
  bool CancelRequested() override { return EscapeOrQuitPending(); }

  void SequenceEnded() override { SetCursorShape(1); }

  bool ChooseShowFiles(std::vector<std::string>& paths) override {
    // The entries start out empty, and the loop below stops at the first empty path, so slots the
    // dialog did not fill are not returned. MakeMovie applies its own limit of 64 to the result.
    std::vector<FileSpec> list(kMaxBatchFiles + 1);
    const FileSpec initial = InitialFolderSpec();
    if (!ChooseOpenFile(MainPlatformWindow(), list.data(), int(list.size()), kShowFileFilter,
                        kShowFileExtension, initial.path[0] ? &initial : nullptr, true))
      return false;
    paths.clear();
    for (const FileSpec& spec : list) {
      if (spec.path[0] == 0) break;
      paths.push_back(FixedText(spec.path));
    }
    return true;
  }

  bool EditMovieOptions(MovieOptionTexts& texts) override {
    // Pointers in the row order of MovieOptionItems, so that one loop can fill the slots and
    // another can read them back.
    std::string* fields[kMovieOptionTextRows] = {
        &texts.width,   &texts.height, &texts.start,   &texts.end,   &texts.hold,  &texts.frameRate,
        &texts.quality, &texts.fields, &texts.reverse, &texts.sound, &texts.filter};
    const float aspect = App().show ? TheShow().aspect : kDefaultShowAspect;
    const std::vector<std::string> labels = MovieOptionItems(aspect);
    const int count = int(labels.size());
    std::vector<OptionSlot> items(labels.size());
    std::vector<OptionSlot> values(labels.size());
    for (int i = 0; i < count; ++i) {
      SetSlot(items[size_t(i)], labels[size_t(i)]);
      SetSlot(values[size_t(i)], "");
    }
    for (int i = 0; i < kMovieOptionTextRows; ++i) SetSlot(values[size_t(i)], *fields[i]);
    const std::vector<MovieSizePreset>& presets = MovieSizePresets();
    // A stored size that matches no preset key falls to the typed-size radio, so some radio is set
    // when the dialog opens.
    int chosenRow = MovieCustomSizeRow();
    for (size_t i = 0; i < presets.size(); ++i)
      if (texts.size == presets[i].key) chosenRow = kMovieSizeRow + int(i);
    SetSlot(values[size_t(chosenRow)], "1");
    SetSlot(values[size_t(MovieFitRow())], texts.fit);
    SetSlot(values[size_t(MovieAskCodecRow())], texts.askCodec);
    // A fit text that does not parse brings the dialog back with the same value slots, so what was
    // typed elsewhere is kept. Cancel returns before texts is written.
    for (;;) {
      const int result = RunOptionDialog(stage_, kDialogX, kDialogY, count, items.data(),
                                         values.data(), kMovieOptionsTitle);
      stage_.Invalidate();
      if (result != kOptionOk) return false;
      // Needed only as the target of the parse; the text itself is what goes back to MakeMovie.
      FrameFit fit = FrameFit::kCrop;
      if (!ParseMovieFit(SlotText(values[size_t(MovieFitRow())]), fit)) {
        ShowMessage(kMovieFitError);
        continue;
      }
      break;
    }
    // The radio picks the size (MakeMovie takes a size typed over the one
    // offered instead).
    texts.size = kCustomMovieSize;
    // No preset row set means the typed-size radio was picked, and the custom key assigned above
    // stands.
    for (size_t i = 0; i < presets.size(); ++i)
      if (values[kMovieSizeRow + i][0] != 0) texts.size = presets[i].key;
    for (int i = 0; i < kMovieOptionTextRows; ++i) *fields[i] = SlotText(values[size_t(i)]);
    texts.fit = SlotText(values[size_t(MovieFitRow())]);
    texts.askCodec = SlotText(values[size_t(MovieAskCodecRow())]);
    return true;
  }

  bool ChooseMovieFile(const MovieFileRequest& request, std::string& path) override {
    FileSpec target{};
    // The proposed name goes in through the same FileSpec that brings the chosen path back. An
    // empty folder is passed as a null pointer instead of an empty path.
    CopyToFixed(target.path, request.proposedName);
    FileSpec initial{};
    CopyToFixed(initial.path, request.folder);
    if (!ChooseSaveFile(MainPlatformWindow(), target, request.filter.c_str(),
                        request.defaultExtension, initial.path[0] ? &initial : nullptr))
      return false;
    path = FixedText(target.path);
    return true;
  }

  bool LoadBatchShow(Show& show, const std::string& path) override {
    FileSpec file{};
    CopyToFixed(file.path, path);
    if (LoadShowFile(show, ThePictures(), file) != LoadShowStatus::kLoaded) return false;
    // The undo steps were about the show it replaced.
    if (&show == &TheShow()) ResetSessionEdits(TheSession());
    return true;
  }

  void MovedTo(int frame) override { SetCurrentFrame(TheSession(), frame, true); }
  // Moves to the frame the session is already at, which makes the windows follow again after a
  // dialog without changing the position.
  void Repaint() override { SetCurrentFrame(TheSession(), TheSession().currentFrame, true); }

  // The Viewer, hidden while the dialogs are up, shows each movie's frames.
  void MovieOpening(const std::string&, int) override {
    ViewerShow(true);
    if (ViewerWindow* viewer = TheViewer()) viewer->Invalidate();
  }

  // Called by the movie writer, not by MakeMovie. On cancel the stored "CodecType" stays as it
  // was.
  bool ChooseCompressor(const CompressorRequest& request, std::string& codecType) override {
    // Asked with the Viewer out of the way; it shows the timecode again for
    // the render that follows.
    ViewerShow(false);
    const bool chosen = ChooseEncoderDialog(stage_, request.offered, request.preset, codecType);
    // Kept for the next run's preset.
    if (chosen) SetTextSetting("CodecType", codecType);
    ViewerShow(true);
    stage_.Invalidate();
    return chosen;
  }

 private:
  // Not owned; the Stage must outlive the host, which lives only for one MakeMovieFromMenu call.
  StageWindow& stage_;
};

}  // namespace

void DrawRenderProgress(PlatformWindow& window, const PlatformRect& box, double fraction,
                        const char* caption, uint32_t startTick) {
  const BoxOnWindow drawing(window, box);
  if (!drawing.Drawn()) return;
  // The bar is smaller than the box: the time to go and the caption are drawn 18 and 30 above its
  // top and the percentage to its right.
  const ProgressRect b = ProgressBarOf({box.left, box.top, box.right, box.bottom});
  const PlatformRect bar{b.left, b.top, b.right, b.bottom};
  const ProgressFigures figures =
      RenderProgressFigures(fraction, startTick, TickCount(), bar.Width());
  DrawBox(kGreen, bar);
  // Red is painted over the green from the reached point on. The clamp keeps the left edge inside
  // the bar: for a bar from 40 to 240 and a redLeft of 210, it is 240 and not 250, which leaves no
  // red.
  DrawBox(kRed, {std::min(bar.right, bar.left + figures.redLeft), bar.top, bar.right, bar.bottom});
  DrawFrame(kBlack, bar, 1, kPenSolid);
  SelectTextStyle(kFont10, long(kLightGrey), kBackTransparent);
  if (!figures.timeToGo.empty())
    DrawString(kBlack, figures.timeToGo, bar.left, bar.top - 18, kAlignLeft);
  DrawString(kBlack, caption ? caption : "", bar.left, bar.top - 30, kAlignLeft);
  DrawString(kBlack, figures.percent, bar.right + 4, bar.bottom - 14, kAlignLeft);
}

bool ChooseEncoderDialog(PlatformWindow& window, const std::vector<EncoderInfo>& offered,
                         const std::string& preset, std::string& codecType) {
  // With nothing offered there is no dialog, and the result is the same as for a cancel.
  if (offered.empty()) return false;
  // Encoders past the sixteenth are not listed. With 20 offered and the preset at index 18, 16
  // rows appear and the first one is chosen.
  const int count = std::min<int>(int(offered.size()), kMaxEncoderRows);
  OptionSlot items[kMaxEncoderRows] = {};
  OptionSlot values[kMaxEncoderRows] = {};
  int chosen = 0;
  for (int i = 0; i < count; ++i) {
    const EncoderInfo& info = offered[size_t(i)];
    const std::string label = info.description + " (" + info.codecType + ")";
    SetSlot(items[i], (i == 0 ? "@RCompressor|" : "@R") + label);
    if (info.codecType == preset) chosen = i;
  }
  for (int i = 0; i < count; ++i) SetSlot(values[i], i == chosen ? "1" : "");
  const int result =
      RunOptionDialog(window, kDialogX, kDialogY, count, items, values, kEncoderDialogTitle);
  if (result != kOptionOk) return false;
  for (int i = 0; i < count; ++i) {
    if (values[i][0] != 0) {
      codecType = offered[size_t(i)].codecType;
      return true;
    }
  }
  // OK with no radio set falls back to the row chosen at the start, so true always comes with a
  // codecType from the list.
  codecType = offered[size_t(chosen)].codecType;
  return true;
}

bool MakeMovieFromMenu(bool batch) {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return false;
  // Declared before the writer, which is given a pointer to it, so the host is destroyed after the
  // writer.
  GuiMovieHost host(*stage);
  MovieWriter writer;
  writer.SetCompressorChooser(&host);
  writer.SetCodecPreset(GetTextSetting("CodecType", ""));
  RendererComposer composer(ThePictures());
  // The Viewer stays out of the way of the dialogs; it is shown again before
  // the first movie and on every way out.
  ViewerShow(false);
  const MakeMovieResult result = MakeMovie(TheShow(), batch, host, host, composer, writer);
  SetCursorShape(1);
  stage->Invalidate();
  ViewerShow(true);
  // A movie cut short by Esc is kept on disk but comes back as kInterrupted, so it counts as false
  // here.
  return result == MakeMovieResult::kMade;
}

void MakeStillImage() {
  if (App().show == nullptr) return;
  Show& show = TheShow();
  FileSpec target{};
  const FileSpec initial = InitialFolderSpec();
  ViewerShow(false);
  const bool chosen = ChooseSaveFile(MainPlatformWindow(), target, kStillFilter, ".png",
                                     initial.path[0] ? &initial : nullptr);
  ViewerShow(true);
  if (!chosen) return;
  // The movie's frame: its size and, for a size of another shape, its fit.
  MovieOptionTexts texts = ReadMovieOptionTexts(show);
  // The same two calls in the same order as in MakeMovie, which is what gives the still the
  // movie's size. The second adjusts the job that the first returns, so they cannot be swapped.
  MovieJob size = DeriveMovieOptions(texts, ShowEnd(show), show.frameRate);
  ApplyMovieSizeOrCrop(texts, show.aspect, size);
  CDib image;
  if (!image.Create(size.width, size.height, 32)) {
    ShowMessage("The still image could not be made.");
    return;
  }
  RenderFormat format = ShowRenderFormat(show);
  // The composer reads the fit from the format, not from the job, so it has to be carried over
  // before ComposeFrame.
  format.fit = size.fit;
  // The frame as the movie shows it, dissolves included.
  if (!ComposeFrame(show, format, ThePictures(),
                    {TheSession().currentFrame, size.width, size.height}, image)) {
    ShowMessage("The still image could not be made.");
    return;
  }
  const std::string path = FixedText(target.path);
  StillFormat kind = StillFormat::kTarga;
  bool written = false;
  // The name's ending decides the writer; an ending that is not recognised goes to
  // SavePictureFile.
  if (StillFormatOfPath(path, kind)) {
    std::string error;
    written = WriteStillFile(image, path, error);
    if (!written) ShowMessage("The still image could not be written: " + error);
  } else {
    written = SavePictureFile(image, target, true);
  }
  // Said in words, with the file's name: a beep alone leaves the user
  // guessing whether and where anything was written.
  if (written) {
    Beep(0);
    ShowMessageBox("Still image saved as " + path, -9999);
  }
}

bool MakeFlashMovie() {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return false;
  Show& show = TheShow();
  EditorSession& session = TheSession();
  FlashOptionTexts texts = ReadFlashOptionTexts();
  static const OptionSlot kItems[3] = {"@LBackGround Color", "SWF Output FrameRate", "@SQuality"};
  OptionSlot values[3] = {};
  SetSlot(values[0], texts.colour);
  SetSlot(values[1], texts.frameRate);
  SetSlot(values[2], texts.quality);

  ViewerShow(false);
  const int result =
      RunOptionDialog(*stage, kDialogX, kDialogY, 3, kItems, values, "Make Flash File Options");
  ViewerShow(true);
  stage->Invalidate();
  SetCurrentFrame(session, session.currentFrame, true);
  if (result != kOptionOk) return false;
  texts.colour = SlotText(values[0]);
  texts.frameRate = SlotText(values[1]);
  texts.quality = SlotText(values[2]);
  // Runs before the save dialog, so cancelling the choice of file does not take the new options
  // back.
  const FlashOptions options = StoreFlashOptionTexts(texts);

  FileSpec target{};
  const FileSpec initial = InitialFolderSpec();
  ViewerShow(false);
  const bool chosen = ChooseSaveFile(MainPlatformWindow(), target, kFlashFilter, ".swf",
                                     initial.path[0] ? &initial : nullptr);
  ViewerShow(true);
  if (!chosen) return false;

  SetCursorShape(11);
  // The render's progress box, on the Stage, picture by picture: an export
  // of a long show takes a while and would otherwise look hung.
  const uint32_t startTick = TickCount();
  const FlashProgress progress = [stage, startTick](int done, int total) {
    // A total of 0 counts as finished, which avoids dividing by zero; 3 of 12 gives 0.25. Until
    // the first picture is done the start tick is passed as 0, since there is no pace yet to
    // estimate the time to go from.
    const double fraction = total > 0 ? double(done) / double(total) : 1.0;
    DrawRenderProgress(*stage, kRenderProgressBox, fraction, kFlashProgressCaption,
                       done > 0 ? startTick : 0);
    // The export runs to its end inside this command, so the box is pushed out here and does not
    // wait for the main loop.
    FlushDrawing();
  };
  // A negative result is a failure. FlashResultMessage words both outcomes, so the message is
  // shown either way.
  const int exported = ExportFlash(show, ThePictures(), target, options.quality, options.colour,
                                   options.frameRate, kFlashLibraryName, progress);
  // The Stage is left at the last picture the export went through.
  if (exported >= 0 && show.pictureCount > 0)
    SetCurrentFrame(session, PictureStart(show, std::min(show.pictureCount, kMaxPictures) - 1) + 1,
                    true);
  SetCursorShape(1);
  ShowMessage(FlashResultMessage(exported));
  return exported >= 0;
}

}  // namespace tavisk
