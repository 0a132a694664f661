#pragma once

#include <string>

namespace tavisk {

class PlatformWindow;

// The option dialog engine: one dialog described by two parallel tables of
// 64-character slots, labels and value texts. A label prefix picks the item:
//   "@C" check box (value "" off, "1" on)
//   "@R" radio (all radios of a dialog form one group; "@RCaption|Label"
//        starts the group with a caption and a bracket in the label column)
//   "@S" slider, value 0..100 as decimal text
//   "@L" colour, decimal 0x00BBGGRR value, edited by the colour chooser
//   "@F" folder path, picked through the open-file dialog
//   anything else: a text field edited in place
// The dialog is painted over a window and has no window of its own.

inline constexpr int kOptionSlot = 64;
using OptionSlot = char[kOptionSlot];

// A slot's text; writing one cuts the text to the slot.
std::string SlotText(const OptionSlot& slot);
void SetSlot(OptionSlot& slot, const std::string& text);
// A slot's text read as a whole number: its leading digits, 0 for none.
long SlotInt(const OptionSlot& slot);

enum OptionDialogResult : int { kOptionCancelled = 0, kOptionOk = 1, kOptionApply = 2 };

// Shows the dialog with its top-left corner at (x, y) of the window's client
// area and runs it until it closes. n < 0 means |n| items and an "Apply"
// button. The value texts keep every change made while it was open, whatever
// the result. The caller repaints the window afterwards.
int RunOptionDialog(PlatformWindow& window, int x, int y, int n, const OptionSlot* items,
                    OptionSlot* values, const char* title);

// Paints the dialog of count items into the current drawing target.
void DrawOptionDialog(int x, int y, int count, const OptionSlot* items, const OptionSlot* values,
                      const char* title, bool applyMode);

// L: the width of the widest label text in the dialog's font.
int OptionLabelWidth(int count, const OptionSlot* items);
// The dialog's right edge for its left edge x: x + 2L + 16, wider when a
// radio's own text would not fit.
int OptionDialogRight(int x, int count, const OptionSlot* items);

}  // namespace tavisk
