#pragma once

#include <cstdint>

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

}  // namespace tavisk
