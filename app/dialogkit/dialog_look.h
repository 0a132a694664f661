#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tavisk {

// The look the program's own dialogs share: colours as 0x00BBGGRR and where
// a dialog drawn on the Stage puts its top left corner.
inline constexpr uint32_t kLightGrey = 0xC0C0C0;  // face
inline constexpr uint32_t kDarkGrey = 0x404040;   // shadow of a bevel
inline constexpr uint32_t kWhite = 0xFFFFFF;      // light of a bevel, fields
inline constexpr uint32_t kBlack = 0x000000;      // text, frames
inline constexpr uint32_t kGreen = 0x00FF00;      // progress done
inline constexpr uint32_t kRed = 0x0000FF;        // progress left
inline constexpr int kDialogX = 50;
inline constexpr int kDialogY = 50;

// A raised grey box drawn on `window` from outside its paint handler (a
// progress box over the Stage): for the object's lifetime drawing goes to
// the window with its origin at 0, 0; the previous drawing context and style
// come back after. Nothing is drawn when the window has no context.
class BoxOnWindow {
 public:
  BoxOnWindow(PlatformWindow& window, const PlatformRect& box)
      : context_(window.Context()), previous_(CurrentDrawContext()) {
    if (!context_) return;
    SetDrawContext(context_);
    saved_ = CurrentDrawStyle();
    SetDrawOrigin(0, 0);
    DrawBox(kLightGrey, box);
    DrawBevel(kWhite, kDarkGrey, {box.left, box.top, box.right - 1, box.bottom - 1}, 1);
  }
  ~BoxOnWindow() {
    if (!context_) return;
    RestoreDrawStyle(saved_);
    SetDrawContext(previous_);
  }
  BoxOnWindow(const BoxOnWindow&) = delete;
  BoxOnWindow& operator=(const BoxOnWindow&) = delete;

  bool Drawn() const { return context_ != nullptr; }

 private:
  DrawContext* context_;
  DrawContext* previous_;
  DrawStyle saved_{};
};

}  // namespace tavisk
