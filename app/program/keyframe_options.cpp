/*
 * Turns a camera key into text slots, runs the option dialog on them and, only on OK, packs the
 * slots back into the key. The Timeline form shows all eleven slots, the Stage form the first
 * four. Slot positions tie the labels, the filling and the reading together, so the three must
 * change as one.
 */
#include "app/program/keyframe_options.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/dialogkit/option_dialog.h"
#include "app/program/viewer.h"
#include "core/util/text.h"
#include "platform/platform.h"

namespace tavisk {
namespace {

constexpr int kStageItems = 4;
constexpr int kTimelineItems = 11;

bool SlotOn(const OptionSlot& slot) {
  return slot[0] != 0;
}

}  // namespace

bool SetKeyFrameOptions(PlatformWindow& stageWindow, int x, int y, CameraKey& key,
                        KeyOptionsForm form) {
  static const OptionSlot kItems[kTimelineItems] = {"Horizontal Position",
                                                    "Vertical Position",
                                                    "Width",
                                                    "Rotation",
                                                    "@REases|Use Default",
                                                    "@RIn & Out",
                                                    "@RIn",
                                                    "@ROut",
                                                    "@RNone",
                                                    "@SEase Speed",
                                                    "@CNo Curves"};

  const int ease = int(key.ease);
  // The ease number packs kind times 1000, an even speed up to 254 and No Curves in bit 0. So 2051
  // reads as kind 2 (In), speed 50, No Curves on.
  int kind = ease < 0 ? 0 : std::min(int(double(key.ease) * double(0.001f) + 0.5), 4);
  OptionSlot values[kTimelineItems] = {};
  SetSlot(values[0], std::to_string(int(key.x)));
  SetSlot(values[1], std::to_string(int(key.y)));
  SetSlot(values[2], std::to_string(int(key.width)));
  SetSlot(values[3], std::to_string(int(key.rotation)));
  for (int k = 0; k <= 4; ++k) SetSlot(values[4 + k], kind == k ? "1" : "");
  SetSlot(values[9], std::to_string((ease % 1000) & 254));
  SetSlot(values[10], (ease & 1) != 0 ? "1" : "");

  const int count = form == KeyOptionsForm::kStage ? kStageItems : kTimelineItems;
  ViewerShow(false);
  const int result = RunOptionDialog(stageWindow, std::max(x - 250, 8), y, count, kItems, values,
                                     "Set KeyFrame Options");
  ViewerShow(true);
  if (result != kOptionOk) return false;

  // The slots were filled with whole numbers, so OK turns a position of 12.7 into 12 even when it
  // was not edited.
  key.x = float(SlotInt(values[0]));
  key.y = float(SlotInt(values[1]));
  key.width = float(SlotInt(values[2]));
  key.rotation = float(SlotInt(values[3]));
  // Slots 4 to 10 are filled for both forms because this packing runs for the Stage form too. Use
  // Default has no branch and leaves the thousands at 0.
  long code = 0;
  if (SlotOn(values[5])) {
    code = 1000;
  } else if (SlotOn(values[6])) {
    code = 2000;
  } else if (SlotOn(values[7])) {
    code = 3000;
  } else if (SlotOn(values[8])) {
    code = 4000;
  }
  if (SlotOn(values[10])) code += 1;
  code += SlotInt(values[9]) & 254;
  key.ease = float(code);
  return true;
}

}  // namespace tavisk
