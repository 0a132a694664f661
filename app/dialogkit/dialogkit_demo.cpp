// Opens every kind of option dialog and the colour chooser on one window,
// one after the other, and prints how each was closed and the values.
//   dialogkit_demo            all dialogs in turn
//   dialogkit_demo chooser    only the colour chooser

#include <cstdio>
#include <cstring>

#include "app/dialogkit/colour_chooser.h"
#include "app/dialogkit/option_dialog.h"
#include "core/util/text.h"
#include "platform/platform.h"

namespace {

using namespace tavisk;

// Tiles its client area with one bitmap. main calls Paint directly after a dialog closes, because
// the dialogs leave the repainting to their caller.
class DemoWindow : public PlatformWindow {
 public:
  long HandleEvent(const PlatformEvent& event) override {
    if (event.kind == EventKind::kPaint) Paint();
    if (event.kind == EventKind::kClose) PostQuit(0);
    return 0;
  }
  void Paint() {
    SetDrawContext(Context());
    const PlatformRect client = ClientRect();
    for (int y = 0; y < client.bottom; y += 128) {
      for (int x = 0; x < client.right; x += 128) DrawResourceBitmap(x, y, 113, kRopCopy);
    }
  }
};

// Writes one slot per text without checking a bound: the array needs at least as many slots as
// there are texts, and slots beyond the last text stay unset.
void Fill(OptionSlot* slots, std::initializer_list<const char*> texts) {
  int i = 0;
  for (const char* t : texts) CopyToFixed(slots[i++], kOptionSlot, t);
}

void Print(const char* title, int result, int n, const OptionSlot* values) {
  std::printf("%s -> %d:", title, result);
  for (int i = 0; i < n; ++i) std::printf(" [%s]", FixedText(values[i], kOptionSlot).c_str());
  std::printf("\n");
  // Flushed at once so that a result shows before the next dialog blocks, even when the output
  // goes to a pipe.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  PlatformStart(argc, argv, "Tavisk", 101);
  DemoWindow window;
  if (!window.CreatePlatformWindow(nullptr, kStyleOverlapped)) return 1;
  window.SetTitle("Dialog kit");
  window.MoveWindow(PlatformRect{20, 20, 700, 560}, true);
  window.ShowPlatformWindow(kShowNormal);
  WaitMilliseconds(200, false);
  window.Paint();
  const bool chooserOnly = argc > 1 && std::strcmp(argv[1], "chooser") == 0;

  if (!chooserOnly) {
    OptionSlot items[9];
    OptionSlot values[9];
    Fill(items,
         {"@RViewer Shape|Square", "@RVideo 4:3", "@RVideo 16:9", "@CMotion Blur", "@SContrast",
          "@LBorder Color", "@FAlt Image Folder", "Border Width", "@CVideo Safe"});
    // Values pair with the items by index: first radio on, check box on, slider at 50, and colour
    // 255, which is 0x0000FF or red.
    Fill(values, {"1", "", "", "1", "50", "255", "/usr/share/doc/", "12", ""});
    // The negative count asks for nine items plus the Apply button.
    int r = RunOptionDialog(window, 20, 20, -9, items, values, "Every Kind of Item");
    Print("Every Kind of Item", r, 9, values);
    window.Paint();

    OptionSlot aspectItems[6];
    OptionSlot aspectValues[6];
    Fill(aspectItems, {"@RViewer Shape|Square", "@RVideo 4:3", "@RVideo 16:9", "@RImage",
                       "@RSpecify", "Specify aspect ratio here"});
    // Just one radio starts on. The engine draws the values as given and clears the other radios
    // only when one is pressed.
    Fill(aspectValues, {"", "1", "", "", "", "1.333"});
    r = RunOptionDialog(window, 40, 40, 6, aspectItems, aspectValues, "Set Viewer Aspect ratio");
    Print("Set Viewer Aspect ratio", r, 6, aspectValues);
    window.Paint();
  }

  uint32_t colour = 0x3080C0;
  const int r = ChooseColour(window, 60, 60, colour, "Choose Color");
  // Printed in decimal, so a cancelled chooser shows the entry colour as 3178688.
  std::printf("Choose Color -> %d: %u\n", r, unsigned(colour));
  window.DestroyPlatformWindow();
  PlatformEnd();
  return 0;
}
