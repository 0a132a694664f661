/*
 * Runs two option dialogs on the Stage that change the current show in place: how its pictures are
 * prepared, and the Viewer's aspect. In both, text slots match a static item list by index, and
 * the Viewer is hidden while the dialog is up. PrepPictures writes the entries into the show after
 * each round, and PrepareAllPictures then rebuilds the pictures and shifts keys by the change of
 * border, so the border last applied is carried from round to round. SetViewerAspectRatio touches
 * the show only after OK and with a ratio within the limits.
 */
#include "app/program/options_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/dialogkit/dialog_look.h"
#include "app/dialogkit/option_dialog.h"
#include "app/program/app.h"
#include "app/program/main_window.h"
#include "app/program/show_steps.h"
#include "app/program/stage.h"
#include "app/program/viewer.h"
#include "core/pictures/picture_prep.h"
#include "core/settings/settings.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// An empty slot begins with the terminator, so an unticked row reads as false.
bool SlotStartsWithOne(const OptionSlot& slot) {
  return slot[0] == '1';
}

struct PrepValues {
  bool videoColors = true;
  int32_t preBlur = 0;
  int32_t borderSize = 0;
  int32_t borderColor = 0;
  // Two values in one number: contrast in the low byte, brightness in the next. 12850 is 50 + 50 *
  // 256, so both start at 50.
  int32_t contrastBrightness = 12850;
  bool ignoreAlpha = true;
};

PrepValues TakePrepValues(const Show& show) {
  // Filled by position, so this list must follow the order of the fields in PrepValues.
  return {show.videoColors,        show.preBlur,    show.borderSize, show.borderColor,
          show.contrastBrightness, show.ignoreAlpha};
}

void PutPrepValues(Show& show, const PrepValues& v) {
  show.videoColors = v.videoColors;
  show.preBlur = v.preBlur;
  show.borderSize = v.borderSize;
  show.borderColor = v.borderColor;
  show.contrastBrightness = v.contrastBrightness;
  show.ignoreAlpha = v.ignoreAlpha;
}

// The width of the picture behind a prepared one of `prepared` pixels with
// a border of `borderSize` percent; 0 when none gives it.
int UnborderedWidth(int prepared, int borderSize) {
  // Dividing gives only an estimate, since PictureBorder works in whole pixels, so widths up to 3
  // either side are tried against it. For 1000 pixels and 25 percent the guess is 800 and 797 to
  // 803 are tried; the first exact match wins.
  const int guess = int(prepared / (1.0 + 0.01 * borderSize));
  for (int width = std::max(1, guess - 3); width <= guess + 3; ++width)
    if (width + 2 * PictureBorder(borderSize, width) == prepared) return width;
  return 0;
}

// Every picture prepared again. The border grows the prepared picture on
// every side and the keys are in its pixels, so a picture's keys move with
// the change of its border (from `oldBorderSize`) to frame what they framed.
void PrepareAllPictures(Show& show, int oldBorderSize) {
  for (int i = 0; i < show.pictureCount && i < kMaxPictures; ++i) {
    const FileSpec file = show.files[i];
    ThePictures().Place(show, i, file, PictureStart(show, i));
    // A picture of one key was framed whole again by the placing.
    if (show.borderSize == oldBorderSize || show.keyCounts[i] < 2) continue;
    // Has to follow Place, since the current picture's width is taken to be that of slot i.
    const int width = UnborderedWidth(ThePictures().Current().Width(), show.borderSize);
    // If the border grows from 10 to 30 pixels the shift is 20, and a key at (100, 80) moves to
    // (120, 100). Going back to the old border gives -20 and undoes it.
    const int shift = PictureBorder(show.borderSize, width) - PictureBorder(oldBorderSize, width);
    if (width == 0 || shift == 0) continue;
    for (int k = 0; k < show.keyCounts[i] && k < kMaxKeys; ++k) {
      show.keys[i][k].x += float(shift);
      show.keys[i][k].y += float(shift);
    }
  }
}

bool SamePrep(const PrepValues& a, const PrepValues& b) {
  return a.videoColors == b.videoColors && a.preBlur == b.preBlur && a.borderSize == b.borderSize &&
         a.borderColor == b.borderColor && a.contrastBrightness == b.contrastBrightness &&
         a.ignoreAlpha == b.ignoreAlpha;
}

}  // namespace

void PrepPictures() {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return;
  Show& show = TheShow();
  EditorSession& session = TheSession();
  static const OptionSlot kItems[7] = {"@CVideo Safe Color",    "@CPre-Blur", "@SBorder Size %",
                                       "@LBorder Color",        "@SContrast", "@SBrightness",
                                       "@CIgnore Alpha Channel"};
  OptionSlot values[7] = {};
  SetSlot(values[0], show.videoColors ? "1" : "");
  SetSlot(values[1], show.preBlur != 0 ? "1" : "");
  SetSlot(values[2], std::to_string(show.borderSize));
  SetSlot(values[3], std::to_string(show.borderColor));
  SetSlot(values[4], std::to_string(show.contrastBrightness & 255));
  SetSlot(values[5], std::to_string((show.contrastBrightness >> 8) & 255));
  SetSlot(values[6], show.ignoreAlpha ? "1" : "");

  // Both this copy and the undo step are taken before the dialog can change anything; they are
  // what Cancel and the undo go back to.
  const PrepValues before = TakePrepValues(show);
  ShowStep step(show);
  int applied = show.borderSize;  // the border the keys stand for
  ViewerShow(false);
  int result = kOptionApply;
  // Apply comes round again with the same slots; OK and Cancel leave after one last preparing of
  // the pictures.
  while (result == kOptionApply) {
    result = RunOptionDialog(*stage, kDialogX, kDialogY, -7, kItems, values, "Prep Pictures");
    show.videoColors = SlotStartsWithOne(values[0]);
    show.preBlur = SlotStartsWithOne(values[1]) ? 1 : 0;
    show.borderSize = int32_t(SlotInt(values[2]));
    show.borderColor = int32_t(SlotInt(values[3]));
    if (result == kOptionCancelled) {
      // Puts back all six values, including any that an earlier Apply had already changed, and
      // overrides the four just read from the slots.
      PutPrepValues(show, before);
    } else {
      show.ignoreAlpha = SlotStartsWithOne(values[6]);
      // The masks keep each value within its own byte: a contrast of 300 becomes 44 and does not
      // spill into the brightness.
      show.contrastBrightness =
          int32_t((SlotInt(values[4]) & 255) | ((SlotInt(values[5]) & 255) << 8));
    }
    PrepareAllPictures(show, applied);
    // Keys now stand for this border. After an Apply from 5 to 10, a Cancel must shift them from
    // 10 back to 5, not from the border the dialog opened with.
    applied = show.borderSize;
    stage->Paint();
  }
  ViewerShow(true);
  if (MainWindow* main = App().mainWindow) main->Invalidate();
  const PrepValues after = TakePrepValues(show);
  // A Cancel, or an OK with nothing changed, leaves no undo step behind.
  if (!SamePrep(before, after)) step.Commit(show);
  // The user goes on where they were.
  SetCurrentFrame(session, session.currentFrame, true);
  SetIntSetting("VideoColors", show.videoColors ? 1 : 0);
  SetIntSetting("PreBlur", show.preBlur);
  SetIntSetting("MatteColor", show.borderColor);
  SetIntSetting("IgnoreAlpha", show.ignoreAlpha ? 1 : 0);
}

void SetViewerAspectRatio() {
  StageWindow* stage = App().stage;
  if (!stage || App().show == nullptr) return;
  Show& show = TheShow();
  static const OptionSlot kItems[6] = {
      "@RViewer Shape|Square",    "@RVideo 4:3", "@RVideo 16:9", "@RImage", "@RSpecify",
      "Specify aspect ratio here"};
  const int w = ThePictures().Current().Width();
  // Height over width, like the fixed shapes: 4:3 is 0.75 and 16:9 is 0.5625. Without a picture
  // width it is 0, which avoids the division.
  const float r = w > 0 ? float(ThePictures().Current().Height()) / float(w) : 0.0f;
  OptionSlot values[6] = {};
  int on = 4;
  // The fixed shapes are tried before the picture's own, so with a 4:3 picture and a 4:3 show the
  // Video 4:3 row is on, not Image. Exact comparison works for them because all three are exact in
  // a float.
  if (show.aspect == 1.0f) {
    on = 0;
  } else if (show.aspect == 0.75f) {
    on = 1;
  } else if (show.aspect == 0.5625f) {
    on = 2;
  } else if (show.aspect == r) {
    on = 3;
  }
  SetSlot(values[on], "1");
  char text[32];
  std::snprintf(text, sizeof(text), "%0.4f", double(show.aspect));
  SetSlot(values[5], text);

  ViewerShow(false);
  const int result =
      RunOptionDialog(*stage, kDialogX, kDialogY, 6, kItems, values, "Set Viewer Aspect ratio");
  if (result == kOptionOk) {
    int chosen = 4;
    for (int i = 0; i < 5; ++i) {
      if (values[i][0] != 0) {
        chosen = i;
        break;
      }
    }
    static const float kFixed[3] = {1.0f, 0.75f, 0.5625f};
    float v = 0;
    if (chosen < 3) {
      v = kFixed[chosen];
    } else if (chosen == 3) {
      v = r;
    } else {
      // Text that does not begin with a number reads as 0.
      v = float(std::strtod(SlotText(values[5]).c_str(), nullptr));
    }
    // A ratio that is not positive would turn the camera frame inside out.
    // The shape is the show's (it is saved with it) and the one new shows
    // start from.
    if (v >= kSmallestAspect && v <= kLargestAspect) {
      if (v != show.aspect) show.modified = true;
      // Starts from the show's own format, so only the aspect differs when it is applied.
      ShowFormat format = ShowFormatOf(show);
      format.aspect = v;
      ApplyShowFormat(show, format);
      SetIntSetting("AspectMode", show.aspectMode);
    }
  }
  ViewerShow(true);
  ViewerRelayout();
  stage->Invalidate();
}

}  // namespace tavisk
