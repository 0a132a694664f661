#pragma once

#include <cstdint>

namespace tavisk {

class PlatformWindow;

// The colour chooser: painted over a window at (x, y) as a 230 x 230 square,
// it edits one 0x00BBGGRR colour as RGB or HLS with three sliders, a grey
// strip and a hue strip. It has no window of its own and runs its own modal
// loop on the platform's event queue.

enum ChooserMode : int { kChooserRgb = 0, kChooserHls = 1 };

// 1 when confirmed with OK; 0 when cancelled (Cancel, Esc, a release outside
// the square or in another window), colour then back at its entry value. Only
// the low 24 bits of colour are read. The square is filled light grey on
// closing; the caller repaints.
int ChooseColour(PlatformWindow& window, int x, int y, uint32_t& colour, const char* title);

// Integer conversions; hue, luminance and saturation run 0..240.
void RgbToHls(int r, int g, int b, int& h, int& l, int& s);
void HlsToRgb(int h, int l, int s, int& r, int& g, int& b);

// Paints the chooser's content (sliders, swatch, mode radios, strips,
// buttons) around the centre cx with the slider rows from top, into the
// current drawing target.
void DrawColourChooser(uint32_t colour, int cx, int top, int mode);

// The mode the chooser opens in; remembered for the run, HLS at first.
int ChooserModeNow();
void SetChooserMode(int mode);

}  // namespace tavisk
