#pragma once

namespace tavisk {

// File > "Export Web Page…": asks for the page's folder and writes the show
// as a web page there, with the render's progress box on the Stage; Esc
// cancels and leaves nothing behind. True when the page was made.
inline constexpr char kExportWebPageItem[] = "Export Web Page\u2026";
bool ExportWebPageFromMenu();

}  // namespace tavisk
