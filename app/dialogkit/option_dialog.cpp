/*
 * Draws and runs a modal dialog described by a table of labels and a parallel table of value
 * texts. ParseItem turns a label into an item kind, Layout turns row numbers into pixels, and
 * DrawOptionDialog paints the whole dialog from both tables. RunOptionDialog takes events from the
 * queue, maps a press to a row, changes that row's value text and repaints. The value table is the
 * only state of the items and is written in place, so changes remain after a cancel. The items
 * must not change while the dialog is open.
 */
#include "app/dialogkit/option_dialog.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/dialogkit/colour_chooser.h"
#include "app/dialogkit/dialog_look.h"
#include "core/show/show.h"
#include "core/util/text.h"
#include "platform/platform.h"

namespace tavisk {
namespace {

constexpr uint32_t kKnobGrey = 0x606060;
constexpr uint32_t kFolderGrey = 0xE0E0E0;
constexpr int kFont = kFont10;  // the dialogs' small interface font

enum class ItemKind { kText, kCheck, kRadio, kSlider, kColour, kFolder };

struct Item {
  ItemKind kind = ItemKind::kText;
  std::string label;    // shown in the label column (group caption for a radio)
  std::string ownText;  // a radio's own label, right of its circle
  bool groupStart = false;
};

// "@RViewer Shape|Square" gives groupStart, label "Viewer Shape" and ownText "Square"; a radio
// without a bar gets an empty label and keeps its text as ownText. An "@" followed by an unknown
// letter is not stripped: the whole text becomes the label of a text field.
Item ParseItem(const OptionSlot& slot) {
  const std::string text = FixedText(slot, kOptionSlot);
  Item item;
  if (text.size() >= 2 && text[0] == '@') {
    switch (text[1]) {
      case 'C':
        item.kind = ItemKind::kCheck;
        break;
      case 'R':
        item.kind = ItemKind::kRadio;
        break;
      case 'S':
        item.kind = ItemKind::kSlider;
        break;
      case 'L':
        item.kind = ItemKind::kColour;
        break;
      case 'F':
        item.kind = ItemKind::kFolder;
        break;
      default:
        item.label = text;
        return item;
    }
    item.label = text.substr(2);
  } else {
    item.label = text;
  }
  if (item.kind == ItemKind::kRadio) {
    const size_t bar = item.label.find('|');
    if (bar != std::string::npos) {
      item.groupStart = true;
      item.ownText = item.label.substr(bar + 1);
      item.label = item.label.substr(0, bar);
    } else {
      item.ownText = item.label;
      item.label.clear();
    }
  }
  return item;
}

std::string Value(const OptionSlot* values, int i) {
  return FixedText(values[i], kOptionSlot);
}

// Any text at all counts as on, even "0"; switching an item off means emptying its slot.
bool IsOn(const std::string& value) {
  return !value.empty();
}

// A text too wide for width is cut from its end until it and "..." fit.
std::string FitWithEllipsis(const std::string& text, int width) {
  if (StringWidth(text) <= width) return text;
  std::string cut = text;
  while (!cut.empty() && StringWidth(cut + "...") > width) cut.pop_back();
  // When even the dots are wider than width, the loop has emptied the text and the dots alone are
  // returned.
  return cut + "...";
}

// Geometry shared by painting and hit testing: rows start 20 pixels apart and are 16 high. Row
// numbers from the item count on stand for the button rows below the items.
struct Layout {
  int x = 0;
  int y = 0;
  int labelWidth = 0;  // L
  int right = 0;
  int bottom = 0;
  int BoxLeft() const { return x + labelWidth + 16; }
  int BoxRight() const { return right - 8; }
  int RowTop(int row) const { return y + 36 + 20 * row; }
  int RowBottom(int row) const { return y + 52 + 20 * row; }
};

Layout MakeLayout(int x, int y, int count, const OptionSlot* items) {
  Layout layout;
  layout.x = x;
  layout.y = y;
  layout.labelWidth = OptionLabelWidth(count, items);
  layout.right = OptionDialogRight(x, count, items);
  // Leaves 6 pixels under the Cancel button. With 9 items, OK spans y + 216 to y + 232, Cancel
  // ends at y + 252 and the box at y + 258.
  layout.bottom = y + 20 * count + 78;
  return layout;
}

// A 60-pixel button: black rounded outline, text centred 30 pixels in.
void DrawButton(const char* text, int left, int top, int bottom) {
  DrawRoundFrame(kBlack, PlatformRect{left, top, left + 60, bottom}, 10, 1, kPenSolid);
  DrawString(kBlack, text, left + 30, bottom - 14, kAlignCenter);
}

// Maps a pointer position to 0..100, counted from the left edge of the value box and clamped at
// both ends, so a drag may leave the slider sideways. With labelWidth 134 the span is 100, and a
// pointer 50 pixels in gives 50. The lower bound of 1 keeps very short labels from causing a
// division by zero or a negative span.
int SliderValueAt(const Layout& layout, int mx) {
  const int span = std::max(1, layout.labelWidth - 34);
  double fraction = double(mx - (layout.x + layout.labelWidth) - 16) / double(span);
  fraction = std::clamp(fraction, 0.0, 1.0);
  return int(fraction * 100);
}

// The file last chosen through any folder item, where the next one starts.
FileSpec gLastFolderFile;

}  // namespace

std::string SlotText(const OptionSlot& slot) {
  return FixedText(slot, kOptionSlot);
}

void SetSlot(OptionSlot& slot, const std::string& text) {
  CopyToFixed(slot, kOptionSlot, text);
}

long SlotInt(const OptionSlot& slot) {
  return std::strtol(SlotText(slot).c_str(), nullptr, 10);
}

int OptionLabelWidth(int count, const OptionSlot* items) {
  const DrawStyle saved = CurrentDrawStyle();
  // The widths depend on the selected font, so the dialog's own is chosen before measuring; the
  // caller's style comes back afterwards, as this may run outside any drawing.
  SelectTextStyle(kFont, -1, -1);
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    const Item item = ParseItem(items[i]);
    widest = std::max(widest, StringWidth(item.label));
    // A radio's own text counts here too, although it is drawn in the value column, so it can
    // widen both columns.
    widest = std::max(widest, StringWidth(item.ownText));
  }
  RestoreDrawStyle(saved);
  return widest;
}

int OptionDialogRight(int x, int count, const OptionSlot* items) {
  const int L = OptionLabelWidth(count, items);
  // A radio's own text starts 30 pixels into the value column; a long one
  // (an encoder's name) widens the dialog instead of running off its edge.
  const DrawStyle saved = CurrentDrawStyle();
  SelectTextStyle(kFont, -1, -1);
  int ownText = 0;
  for (int i = 0; i < count; ++i) {
    const Item item = ParseItem(items[i]);
    if (item.kind == ItemKind::kRadio) ownText = std::max(ownText, StringWidth(item.ownText));
  }
  RestoreDrawStyle(saved);
  // The second width wins once ownText exceeds L - 24. With L 100, an own text of 60 keeps x +
  // 216, while one of 90 moves the edge to x + 230.
  return std::max(x + 2 * L + 16, x + L + 30 + ownText + 10);
}

// Works out the layout from the items on every call, so it agrees with the hit tests of
// RunOptionDialog only while both see the same items. It selects the font but does not restore the
// caller's style.
void DrawOptionDialog(int x, int y, int count, const OptionSlot* items, const OptionSlot* values,
                      const char* title, bool applyMode) {
  SelectTextStyle(kFont, -1, kBackTransparent);
  const Layout layout = MakeLayout(x, y, count, items);
  const int L = layout.labelWidth;
  const PlatformRect box{x, y, layout.right, layout.bottom};
  DrawBox(kLightGrey, box);
  DrawBevel(kWhite, kDarkGrey, box, 1);
  DrawRoundBox(kBlack, PlatformRect{x + 8, y + 8, layout.right - 8, y + 24}, 8);
  DrawString(kWhite, title ? title : "", x + L + 8, y + 9, kAlignCenter);

  // Counted ahead because the group's first radio draws the bracket for the whole group before the
  // later rows are reached.
  int radios = 0;
  for (int i = 0; i < count; ++i) {
    if (ParseItem(items[i]).kind == ItemKind::kRadio) ++radios;
  }

  const int boxLeft = layout.BoxLeft();
  const int boxRight = layout.BoxRight();
  for (int i = 0; i < count; ++i) {
    const Item item = ParseItem(items[i]);
    const std::string value = Value(values, i);
    const int top = layout.RowTop(i);
    const int bottom = layout.RowBottom(i);
    const int textTop = bottom - 14;
    const PlatformRect valueBox{boxLeft, top, boxRight, bottom};
    if (item.kind != ItemKind::kRadio)
      DrawString(kBlack, item.label, x + L + 12, textTop, kAlignRight);
    switch (item.kind) {
      case ItemKind::kText:
        DrawBox(kWhite, valueBox);
        DrawFrame(kBlack, valueBox, 1, kPenSolid);
        DrawString(kBlack, value, boxLeft + 4, textTop, kAlignLeft);
        break;
      case ItemKind::kCheck:
        DrawCheckBox(kWhite, PlatformRect{boxLeft, bottom - 14, boxLeft + 12, bottom - 2},
                     IsOn(value));
        break;
      case ItemKind::kRadio: {
        DrawRadioDot(kBlack, PlatformRect{boxLeft, bottom - 12, boxLeft + 9, bottom - 3},
                     IsOn(value));
        DrawString(kBlack, item.ownText, x + L + 30, textTop, kAlignLeft);
        if (item.groupStart) {
          const int t = StringWidth(item.label);
          // The bracket takes all radios to be consecutive rows starting with this one. With three
          // radios r is 2: the upper stroke runs from v - 8 to v + 4, the lower from v + 20 to v +
          // 32, level with the last radio, and the caption sits in the gap at v + 6.
          const int r = radios - 1;
          const int v = bottom;
          const int bx = boxLeft - t;
          DrawLineXY(kBlack, bx, v - 8, bx, v + 10 * r - 16, 1, kPenSolid);
          DrawLineXY(kBlack, bx, v + 10 * r, bx, v + 20 * r - 8, 1, kPenSolid);
          DrawLineXY(kBlack, bx, v - 8, boxLeft - 8, v - 8, 1, kPenSolid);
          DrawLineXY(kBlack, bx, v + 20 * r - 8, boxLeft - 8, v + 20 * r - 8, 1, kPenSolid);
          DrawString(kBlack, item.label, bx, v + 10 * r - 14, kAlignCenter);
        }
        break;
      }
      case ItemKind::kSlider:
        // A number outside 0..100 is clamped for drawing only; the text in the slot stays as it
        // is.
        DrawSlider(kLightGrey, kKnobGrey, PlatformRect{boxLeft, top + 5, boxRight - 19, bottom},
                   std::clamp(std::atoi(value.c_str()), 0, 100), 100);
        break;
      case ItemKind::kColour:
        // Text without a leading number reads as 0 and shows black.
        DrawBox(uint32_t(std::strtoul(value.c_str(), nullptr, 10)) & 0x00FFFFFF, valueBox);
        DrawFrame(kBlack, valueBox, 1, kPenSolid);
        break;
      case ItemKind::kFolder:
        DrawBox(kFolderGrey, valueBox);
        DrawFrame(kBlack, valueBox, 1, kPenSolid);
        DrawString(kBlack, FitWithEllipsis(value, valueBox.Width() - 9), boxLeft + 4, textTop,
                   kAlignLeft);
        break;
    }
  }

  const int okTop = layout.RowTop(count);
  const int okBottom = layout.RowBottom(count);
  DrawButton("OK", layout.right - 68, okTop, okBottom);
  DrawButton("Cancel", layout.right - 68, okTop + 20, okBottom + 20);
  if (applyMode) DrawButton("Apply", x + 8, okTop + 20, okBottom + 20);
}

int RunOptionDialog(PlatformWindow& window, int x, int y, int n, const OptionSlot* items,
                    OptionSlot* values, const char* title) {
  DrawContext* ctx = window.Context();
  // Without a context or either table nothing is drawn, and the caller sees the same result as for
  // a cancel.
  if (!ctx || !items || !values) return kOptionCancelled;
  // Only the sign of n carries the Apply button; from here on count is the number of rows.
  const bool applyMode = n < 0;
  const int count = n < 0 ? -n : n;

  DrawContext* previousTarget = CurrentDrawContext();
  SetDrawContext(ctx);
  // Taken with the window's context selected and restored before the previous target returns; the
  // opposite order would apply the style to the wrong target.
  const DrawStyle savedStyle = CurrentDrawStyle();
  SetDrawOrigin(0, 0);
  SelectTextStyle(kFont, -1, kBackTransparent);
  const Layout layout = MakeLayout(x, y, count, items);
  const int L = layout.labelWidth;

  auto redraw = [&]() {
    SetDrawContext(ctx);
    SetDrawOrigin(0, 0);
    DrawOptionDialog(x, y, count, items, values, title, applyMode);
  };

  EditBox edit;
  int editRow = -1;
  // Moves the open field's text into its slot and closes the field; without an open field it does
  // nothing. editRow is valid only while the field exists, so the slot must be written before it
  // is reset.
  auto storeEdit = [&]() {
    if (!edit.IsCreated()) return;
    char text[kOptionSlot];
    edit.GetText(text, kOptionSlot);  // at most 63 characters
    SetSlot(values[editRow], text);
    edit.Destroy();
    editRow = -1;
  };

  bool dragging = false;
  int result = -1;
  redraw();
  while (result < 0) {
    PlatformEvent event;
    if (!WaitEvent(event)) {
      // Posted again because this loop consumed it, so that the caller's loop gets to see the quit
      // as well.
      if (event.kind == EventKind::kQuit) PostQuit(int(event.param1));
      result = kOptionCancelled;
      break;
    }
    const bool here = event.window == &window;
    switch (event.kind) {
      case EventKind::kRightDown:
      case EventKind::kRightUp:
        break;
      case EventKind::kKeyDown:
      case EventKind::kChar:
        // Escape and Return therefore do not close the dialog while a field is open; a press with
        // the mouse ends the editing first.
        if (edit.IsCreated()) break;  // typing belongs to the field
        if (event.param1 == kVkEscape) result = kOptionCancelled;
        if (event.param1 == kVkReturn) result = kOptionOk;
        break;
      case EventKind::kLeftUp:
        dragging = false;
        break;
      case EventKind::kMouseMove: {
        if (!dragging || !here) break;
        // The row comes from the pointer, not from where the drag began, so a drag that moves onto
        // another slider sets that one. Rows of other kinds are left alone.
        const int row = (event.y - y - 36) / 20;
        if (row >= 0 && row < count && ParseItem(items[row]).kind == ItemKind::kSlider) {
          SetSlot(values[row], std::to_string(SliderValueAt(layout, event.x)));
          redraw();
        }
        break;
      }
      case EventKind::kLeftDouble:
        // The second press of a double click comes as its own kind: only
        // presses act, so a quick double click on a check box toggles it
        // once, as the window system's own loops see it.
        break;
      case EventKind::kLeftDown: {
        // A press in another window closes the dialog and is not passed on to that window.
        if (!here) {
          result = kOptionCancelled;
          break;
        }
        const int mx = event.x;
        const int my = event.y;
        // Must come before any item is handled: the one EditBox is reused for each text row, and a
        // second press on the same row reads the value back from its slot.
        storeEdit();
        const int row = (my - y - 36) / 20;
        if (row < 0) {
          redraw();
          break;
        }
        if (mx < x || mx > layout.right || my < y || my > layout.bottom) {
          result = kOptionCancelled;
          break;
        }
        if (row < count) {
          // Labels do not react to a press; the repaint is still needed because a field may just
          // have been closed.
          if (mx <= x + L + 12) {  // the label column
            redraw();
            break;
          }
          switch (ParseItem(items[row]).kind) {
            case ItemKind::kCheck:
              SetSlot(values[row], IsOn(Value(values, row)) ? "" : "1");
              break;
            case ItemKind::kRadio:
              // Every radio in the table is cleared, wherever it stands, so a dialog can hold one
              // group only.
              for (int i = 0; i < count; ++i) {
                if (ParseItem(items[i]).kind == ItemKind::kRadio) SetSlot(values[i], "");
              }
              SetSlot(values[row], "1");
              break;
            case ItemKind::kSlider:
              dragging = true;
              SetSlot(values[row], std::to_string(SliderValueAt(layout, mx)));
              break;
            case ItemKind::kColour: {
              uint32_t colour =
                  uint32_t(std::strtoul(Value(values, row).c_str(), nullptr, 10)) & 0x00FFFFFF;
              // Placed at the item, kept inside the window.
              const PlatformRect client = window.ClientRect();
              // 232 is the chooser's 230 pixel square plus the pixel it fills on each side when
              // closing. In a window too small for it, the left and top edges win.
              const int cx = std::max(1, std::min(layout.BoxLeft(), client.right - 232));
              const int cy = std::max(1, std::min(layout.RowTop(row), client.bottom - 232));
              ChooseColour(window, cx, cy, colour, "Choose Color");
              // Stored whatever the chooser returned, since a cancel puts the entry colour back.
              // An empty slot then becomes "0".
              SetSlot(values[row], std::to_string(colour));
              break;
            }
            case ItemKind::kFolder: {
              // The file dialog works on a copy, so cancelling it leaves the remembered file as it
              // was.
              FileSpec target = gLastFolderFile;
              const FileSpec* start = gLastFolderFile.path[0] ? &gLastFolderFile : nullptr;
              if (ChooseOpenFile(&window, &target, 1, "All Files (*.*)|*.*|", ".bmp", start,
                                 false)) {
                gLastFolderFile = target;
                // Only the folder goes into the slot, cut to 63 characters, while the whole file
                // path is remembered as the next starting point.
                SetSlot(values[row], FolderOf(FixedText(target.path)).substr(0, kOptionSlot - 1));
              }
              break;
            }
            case ItemKind::kText:
              // editRow is set only once the field exists; if creation fails, the slot keeps its
              // value and nothing is stored later.
              if (edit.Create(window, x + L + 15, layout.RowTop(row), L - 8, 20, 1, kFont)) {
                editRow = row;
                edit.SetText(Value(values, row), true);
              }
              break;
          }
          // Shows the new value, and also paints over the grey square that the colour chooser
          // leaves behind.
          redraw();
          break;
        }
        // The button rows.
        if (applyMode && mx < x + 80) {
          result = kOptionApply;
        } else if (row == count) {
          result = kOptionOk;
        } else {
          result = kOptionCancelled;
        }
        break;
      }
      default:
        // Other windows keep painting; other input is dropped while the
        // dialog is up.
        if (event.kind == EventKind::kPaint || event.kind == EventKind::kSize ||
            event.kind == EventKind::kMove || event.kind >= EventKind::kUser) {
          DispatchEvent(event);
          // The window's own painting covers the dialog, so it is drawn again on top.
          if (here && event.kind == EventKind::kPaint) redraw();
        }
        break;
    }
  }
  // Catches a field still open when the loop ended without a press inside this window, such as on
  // a quit or a press in another window.
  storeEdit();
  SetDrawContext(ctx);
  RestoreDrawStyle(savedStyle);
  SetDrawContext(previousTarget);
  return result;
}

}  // namespace tavisk
