/*
 * Runs a modal colour picker painted straight onto a window, and converts between RGB and HLS in
 * whole numbers. ChooseColour holds the colour as packed RGB; each drag step splits it into slider
 * values with Components, replaces one of them, packs the result and repaints through
 * DrawColourChooser. HLS values are therefore derived afresh each time and not stored. Hit tests
 * use pixel offsets that mirror the painted ones, so moving a control means changing both places.
 * The chosen mode lives in a file-wide variable and survives a cancelled dialog.
 */
#include "app/dialogkit/colour_chooser.h"

#include <algorithm>
#include <string>

#include "app/dialogkit/dialog_look.h"
#include "platform/platform.h"

namespace tavisk {
namespace {

constexpr uint32_t kMidGrey = 0x808080;
constexpr uint32_t kKnobGrey = 0x606060;
constexpr int kSide = 230;
constexpr int kFont = kFont10;

int gMode = kChooserHls;

// Each channel must already be 0..255: nothing is masked here, so a larger value would spill into
// the next channel. Red sits in the low byte: 192, 128, 48 pack to 0x3080C0.
uint32_t Rgb(int r, int g, int b) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}
int Red(uint32_t c) {
  return int(c & 0xFF);
}
int Green(uint32_t c) {
  return int((c >> 8) & 0xFF);
}
int Blue(uint32_t c) {
  return int((c >> 16) & 0xFF);
}

int Limit(int mode) {
  return mode == kChooserRgb ? 255 : 240;
}

// One channel as a curve over the hue circle: it climbs from m1 to m2 in the first 40 steps, stays
// at m2 up to 120, falls back by 160 and then rests at m1. One wrap each way is enough, as
// HlsToRgb shifts the hue by only 80. With m1 45, m2 181 and h 22 the result is 45 + 3012 / 40 =
// 120.
int HlsComponent(int m1, int m2, int h) {
  if (h < 0) h += 240;
  if (h > 240) h -= 240;
  if (h < 40) return m1 + ((m2 - m1) * h + 20) / 40;
  if (h < 120) return m2;
  if (h < 160) return m1 + ((m2 - m1) * (160 - h) + 20) / 40;
  return m1;
}

// The three slider values of a colour in the given mode.
void Components(uint32_t colour, int mode, int out[3]) {
  if (mode == kChooserRgb) {
    out[0] = Red(colour);
    out[1] = Green(colour);
    out[2] = Blue(colour);
  } else {
    RgbToHls(Red(colour), Green(colour), Blue(colour), out[0], out[1], out[2]);
  }
}

void DrawButton(const char* text, int left, int top, int right, int bottom, int textX) {
  DrawRoundFrame(kBlack, PlatformRect{left, top, right, bottom}, 10, 1, kPenSolid);
  DrawString(kBlack, text, textX, top + 1, kAlignCenter);
}

void DrawFrameAndTitle(int x, int y, const char* title) {
  const PlatformRect square{x, y, x + kSide, y + kSide};
  DrawBox(kLightGrey, square);
  DrawBevel(kWhite, kDarkGrey, square, 1);
  DrawRoundBox(kBlack, PlatformRect{x + 4, y + 4, x + 226, y + 24}, 8);
  DrawString(kWhite, title ? title : "", x + 115, y + 6, kAlignCenter);
}

}  // namespace

// The largest channel picks a hue base of 0, 80 or 160, and the other two channels' distances from
// it shift that base by up to 40. For 192, 128, 48: l = 57855 / 510 = 113, s = 34680 / 240 = 144,
// and rd 0, gd 18, bd 40 give hue 22.
void RgbToHls(int r, int g, int b, int& h, int& l, int& s) {
  const int mx = std::max({r, g, b});
  const int mn = std::min({r, g, b});
  l = ((mx + mn) * 240 + 255) / 510;
  // A grey has no hue, and returning here also keeps the divisors below from being zero: d for any
  // grey, the saturation divisor for black or white.
  if (mx == mn) {
    s = 0;
    h = 0;
    return;
  }
  if (l <= 120) {
    s = ((mx - mn) * 240 + (mx + mn) / 2) / (mx + mn);
  } else {
    s = ((mx - mn) * 240 + (510 - mx - mn) / 2) / (510 - mx - mn);
  }
  const int d = mx - mn;
  const int rd = ((mx - r) * 40 + d / 2) / d;
  const int gd = ((mx - g) * 40 + d / 2) / d;
  const int bd = ((mx - b) * 40 + d / 2) / d;
  if (r == mx) {
    h = bd - gd;
  } else if (g == mx) {
    h = 80 + rd - bd;
  } else {
    h = 160 + gd - rd;
  }
  // Reds that lean towards blue come out negative: 255, 0, 128 gives 20 - 40 = -20, which wraps to
  // 220.
  if (h < 0) h += 240;
  if (h > 240) h -= 240;
}

// m2 is the highest channel level and m1 the lowest, mirrored around l; the three channels read
// the same curve 80 steps apart. With s at 0 both equal l, so greys need no case of their own. Hue
// 22, l 113, s 144 give m2 181 and m1 45, which scale back to 192, 128, 48.
void HlsToRgb(int h, int l, int s, int& r, int& g, int& b) {
  const int m2 = l <= 120 ? (l * (240 + s) + 120) / 240 : l + s - (l * s + 120) / 240;
  const int m1 = 2 * l - m2;
  r = (HlsComponent(m1, m2, h + 80) * 255 + 120) / 240;
  g = (HlsComponent(m1, m2, h) * 255 + 120) / 240;
  b = (HlsComponent(m1, m2, h - 80) * 255 + 120) / 240;
}

int ChooserModeNow() {
  return gMode;
}
// Any value other than kChooserRgb is taken as HLS, so gMode only ever holds one of the two.
void SetChooserMode(int mode) {
  gMode = mode == kChooserRgb ? kChooserRgb : kChooserHls;
}

void DrawColourChooser(uint32_t colour, int cx, int top, int mode) {
  colour &= 0x00FFFFFF;
  SelectTextStyle(kFont, -1, kBackTransparent);
  static const char* const kRgbNames[3] = {"Red", "Green", "Blue"};
  static const char* const kHlsNames[3] = {"Hue", "Luminance", "Saturation"};
  const int limit = Limit(mode);
  int values[3];
  Components(colour, mode, values);
  for (int i = 0; i < 3; ++i) {
    const int row = top + 18 * i;
    DrawString(kBlack, mode == kChooserRgb ? kRgbNames[i] : kHlsNames[i], cx - 8, row, kAlignRight);
    DrawSlider(kLightGrey, kKnobGrey, PlatformRect{cx + 8, row + 3, cx + 78, row + 14},
               values[i] * 100 / limit, limit);
  }
  const PlatformRect swatch{cx - 40, top + 58, cx - 8, top + 86};
  DrawBox(colour, swatch);
  DrawFrame(kBlack, swatch, 1, kPenSolid);

  static const char* const kModeNames[3] = {"RGB", "HLS", "Texture"};
  for (int i = 0; i < 3; ++i) {
    const int ry = top + 57 + 18 * i;
    const PlatformRect radio{cx + 8, ry, cx + 19, ry + 11};
    const uint32_t ink = i == 2 ? kMidGrey : kBlack;
    DrawBox(kLightGrey, radio);
    DrawRadioDot(ink, radio, i == mode);
    DrawString(ink, kModeNames[i], cx + 24, ry - 1, kAlignLeft);
  }
  // Textures are never available: the box only says so.
  DrawRoundFrame(kMidGrey, PlatformRect{cx - 100, top + 90, cx - 8, top + 106}, 8, 1, kPenSolid);
  DrawString(kMidGrey, "None", cx - 54, top + 92, kAlignCenter);

  for (int k = 0; k < 32; ++k) {
    // The 6.25 pixel step is cut to 6 or 7 while each box is 8 wide, so neighbours overlap and no
    // gap shows.
    const int left = cx - 100 + int(6.25 * k);
    DrawBox(Rgb(8 * k, 8 * k, 8 * k), PlatformRect{left, top + 111, left + 8, top + 130});
  }
  for (int k = 0; k < 32; ++k) {
    const int left = cx - 100 + int(6.25 * k);
    int r = 0;
    int g = 0;
    int b = 0;
    HlsToRgb(int(7.5 * k), 120, 240, r, g, b);
    DrawBox(Rgb(r, g, b), PlatformRect{left, top + 129, left + 8, top + 148});
  }
  DrawButton("OK", cx + 50, top + 166, cx + 100, top + 181, cx + 75);
  DrawButton("Cancel", cx - 30, top + 166, cx + 40, top + 181, cx + 5);
}

int ChooseColour(PlatformWindow& window, int x, int y, uint32_t& colour, const char* title) {
  DrawContext* ctx = window.Context();
  if (!ctx) return 0;
  DrawContext* previousTarget = CurrentDrawContext();
  SetDrawContext(ctx);
  // Read after the target is switched and restored before it is switched back, so both steps
  // happen with the window's context selected.
  const DrawStyle savedStyle = CurrentDrawStyle();
  SetDrawOrigin(0, 0);
  SelectTextStyle(kFont, -1, kBackTransparent);

  const uint32_t entry = colour & 0x00FFFFFF;
  uint32_t current = entry;
  const int cx = x + 115;
  const int ty = y + 40;
  int mode = gMode;
  bool dragging = false;
  int dragged = 0;

  auto drawAll = [&]() {
    DrawFrameAndTitle(x, y, title);
    DrawColourChooser(current, cx, ty, mode);
  };
  drawAll();

  int result = -1;
  while (result < 0) {
    PlatformEvent event;
    if (!WaitEvent(event)) {
      // This loop has taken the quit from the queue, so it is posted again for the loop of whoever
      // called.
      if (event.kind == EventKind::kQuit) PostQuit(int(event.param1));
      current = entry;
      result = 0;
      break;
    }
    const bool here = event.window == &window;
    // Rows of 18 pixels: 1 to 3 are the sliders, 4 to 6 the mode radios, 7 the grey strip and 8
    // the hue strip. The first slider's top, y + 40, gives 18 / 18 = 1.
    int d = (event.y - y - 22) / 18;
    if (d < 1) d = 0;
    switch (event.kind) {
      case EventKind::kKeyDown:
      case EventKind::kChar:
        if (event.param1 == kVkEscape) {
          current = entry;
          result = 0;
        }
        break;
      case EventKind::kLeftDown:
        if (d <= 3) {
          dragging = true;
          dragged = std::max(0, d - 1);  // rows 0 and 1 both take the first slider
        }
        break;
      case EventKind::kMouseMove:
        if (dragging) {
          int v = (event.x - cx) * 100 / 35;
          if (v <= 0) v = 0;
          v = std::min(v, Limit(mode));
          int c[3];
          Components(current, mode, c);
          c[dragged] = v;
          if (mode == kChooserRgb) {
            current = Rgb(c[0], c[1], c[2]);
          } else {
            int r = 0;
            int g = 0;
            int b = 0;
            HlsToRgb(c[0], c[1], c[2], r, g, b);
            current = Rgb(r, g, b);
          }
          DrawColourChooser(current, cx, ty, mode);
        }
        break;
      case EventKind::kLeftUp: {
        dragging = false;
        const int mx = event.x;
        const int my = event.y;
        const bool buttonRow = here && y + 200 < my && my < y + 220;
        if (buttonRow && cx + 50 < mx && mx < cx + 100) {
          result = 1;
        } else if (buttonRow && cx - 30 < mx && mx < cx + 40) {
          current = entry;
          result = 0;
        } else if (!here || mx < x || mx > x + kSide || my < y || my > y + kSide) {
          current = entry;
          result = 0;
        } else {
          if (d >= 4 && d <= 6 && cx < mx && mx < cx + 20) {
            // The slider names are drawn without a background and differ between the modes, so the
            // old ones must be wiped before the repaint.
            DrawBox(kLightGrey, PlatformRect{x + 12, y + 38, cx - 7, y + 96});
            mode = std::min(d - 4, 1);
            gMode = mode;
          } else if (d == 7) {
            // The strip's 200 pixels map to 0..256, hence the clamp; a release at cx gives 128.
            const int level = std::clamp(128 * (mx - cx + 100) / 100, 0, 255);
            current = Rgb(level, level, level);
          } else if (d == 8) {
            // 1.2 hue steps per pixel reach 240 at the strip's right end. A release just left of
            // the strip gives a small negative hue, which HlsComponent wraps.
            const int hue = std::min(12 * (mx - cx + 100) / 10, 255);
            int r = 0;
            int g = 0;
            int b = 0;
            HlsToRgb(hue, 120, 240, r, g, b);
            current = Rgb(r, g, b);
          }
          DrawColourChooser(current, cx, ty, mode);
        }
        break;
      }
      default:
        // Other windows keep painting; commands and other input wait no more
        // than this loop does (they are dropped, as the dialog is modal).
        if (event.kind == EventKind::kPaint || event.kind == EventKind::kSize ||
            event.kind == EventKind::kMove || event.kind >= EventKind::kUser) {
          DispatchEvent(event);
          if (here && event.kind == EventKind::kPaint) {
            // The window's handler has just run and may have painted over the square or changed
            // the drawing state, so target, origin and font are set again before everything is
            // redrawn.
            SetDrawContext(ctx);
            SetDrawOrigin(0, 0);
            SelectTextStyle(kFont, -1, kBackTransparent);
            drawAll();
          }
        }
        break;
    }
  }
  gMode = mode;
  // Every way out of the loop comes through here; the cancelling branches have already put entry
  // back into current.
  colour = current;
  SetDrawContext(ctx);
  DrawBox(kLightGrey, PlatformRect{x - 1, y - 1, x + kSide + 1, y + kSide + 1});
  RestoreDrawStyle(savedStyle);
  SetDrawContext(previousTarget);
  return result;
}

}  // namespace tavisk
