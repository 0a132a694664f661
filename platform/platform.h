#pragma once

// The platform layer: every call the program makes to the window system, the
// drawing system, the file system and the clock. Nothing here exposes a
// toolkit type; windows, drawing targets and files are opaque handles or small
// classes. Everything runs on the user-interface thread unless stated.
//
// Conventions at this boundary:
// - Colours are 0x00BBGGRR (red in the low byte).
// - Rectangles are (left, top, right, bottom), y downwards; right and bottom
//   are exclusive (a filled box covers left..right-1, top..bottom-1; an
//   outline's right and bottom edges lie one pixel inside right and bottom).
// - Lines do not include their end point.
// - Key events carry Windows virtual-key codes (65..90 letters, 48..57 digits,
//   112.. F1.., 13 Enter, 27 Esc, 16 Shift, 17 Ctrl, 37..40 arrows, 192 the ~
//   key, ...); character events carry character codes (Ctrl+letter gives 1..26).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavisk {

class CDib;
struct FileSpec;

struct PlatformRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

struct PlatformPoint {
  int x = 0;
  int y = 0;
};

// ---------------------------------------------------------------------------
// Start-up and shutdown

// Interface fonts, all "Arial" (Liberation Sans), by character height.
enum InterfaceFont : int {
  kNoFont = -1,  // SelectTextStyle: restore the font selected before
  kFont8 = 0,
  kFont10 = 1,
  kFont12 = 2,
  kFont13Bold = 3,
  kFont20 = 4,
};

// Creates the application object when there is none (argc/argv may be 0),
// makes the five fonts, reads the work area, keeps the base name (cut at 63
// characters), empties the window list, sets the settings base name and reads
// the settings file, and installs the message sink so that core's
// ShowMessage() reaches ShowMessageBox(). Call once before any window.
void PlatformStart(int argc, char** argv, const char* baseName, int iconId);
// Deletes the fonts, removes the message sink and writes the settings file.
void PlatformEnd();
bool PlatformStarted();

const std::string& SettingsBaseName();
// Width and height of the desktop area windows are placed in.
PlatformRect WorkArea();

// ---------------------------------------------------------------------------
// Events

enum class EventKind : int {
  kNone = 0,
  kPaint = 1,  // the window needs repainting
  kSize = 2,   // param1 = client width, param2 = client height
  kMove = 3,   // param1 = x, param2 = y (screen, window's top-left)
  kClose = 4,  // close request (window's close button); nothing is destroyed
  // The program became the active application (param1 = 1) or another
  // application did (param1 = 0). Queued to every window of the program,
  // hidden ones included, each time the program's activity changes. Never
  // returned by TakeEvent or WaitEvent: they hand it to its window's
  // HandleEvent as it comes off the queue, whichever loop is reading.
  kActivateApp = 5,
  kKeyDown = 10,    // param1 = virtual key
  kKeyUp = 11,      // param1 = virtual key
  kChar = 12,       // param1 = character code (made by translation of kKeyDown)
  kMouseMove = 20,  // mouse events: x, y client position; param1 = kMouse* flags
  kLeftDown = 21,
  kLeftUp = 22,
  kLeftDouble = 23,  // arrives in place of the second kLeftDown of a double click
  kRightDown = 24,
  kRightUp = 25,
  kHScroll = 30,  // param1 = kScroll* code, param2 = thumb position
  kVScroll = 31,
  kCommand = 40,  // param1 = command id (menu item), param2 = 0
  // Files dropped on a window that accepts them: param1 = how many, x, y =
  // client position of the drop. TakeDroppedFiles() gives their paths.
  kDropFiles = 45,
  kQuit = 50,    // param1 = exit code; never dispatched
  kUser = 1024,  // UserEvent(n): the program's own private messages
};

constexpr EventKind UserEvent(int n) {
  return EventKind(int(EventKind::kUser) + n);
}

// Mouse event param1 flags (button and modifier state at the event).
inline constexpr long kMouseLeft = 0x01;
inline constexpr long kMouseRight = 0x02;
inline constexpr long kMouseShift = 0x04;
inline constexpr long kMouseControl = 0x08;
inline constexpr long kMouseMiddle = 0x10;
inline constexpr long kMouseExtra1 = 0x20;
inline constexpr long kMouseExtra2 = 0x40;

// Scroll event codes (param1 of kHScroll / kVScroll).
inline constexpr long kScrollLineUp = 0;  // also line left
inline constexpr long kScrollLineDown = 1;
inline constexpr long kScrollPageUp = 2;
inline constexpr long kScrollPageDown = 3;
inline constexpr long kScrollThumbPosition = 4;
inline constexpr long kScrollThumbTrack = 5;
inline constexpr long kScrollTop = 6;
inline constexpr long kScrollBottom = 7;
inline constexpr long kScrollEnd = 8;

// A few virtual-key codes the program names.
inline constexpr int kVkLeftButton = 1;
inline constexpr int kVkRightButton = 2;
inline constexpr int kVkBack = 8;
inline constexpr int kVkTab = 9;
inline constexpr int kVkReturn = 13;
inline constexpr int kVkShift = 16;
inline constexpr int kVkControl = 17;
inline constexpr int kVkMenu = 18;  // Alt
inline constexpr int kVkEscape = 27;
inline constexpr int kVkSpace = 32;
inline constexpr int kVkEnd = 35;
inline constexpr int kVkHome = 36;
inline constexpr int kVkLeft = 37;
inline constexpr int kVkUp = 38;
inline constexpr int kVkRight = 39;
inline constexpr int kVkDown = 40;
inline constexpr int kVkDelete = 46;
inline constexpr int kVkF1 = 112;
inline constexpr int kVkTilde = 192;

class PlatformWindow;

struct PlatformEvent {
  PlatformWindow* window = nullptr;  // null: addressed to no window
  EventKind kind = EventKind::kNone;
  long param1 = 0;
  long param2 = 0;
  uint32_t time = 0;  // TickCount() when queued
  int x = 0;          // mouse events: client position in the window
  int y = 0;
  int screenX = 0;  // mouse position on the screen when queued
  int screenY = 0;
  int charCode = 0;  // kKeyDown: the character translation would make (0: none)
};

// The main loop: repeat { wait 10 ms; wait for the next event; on kQuit
// return its code; with ownWindowsOnly drop events whose window is not in the
// window list; translate keys to characters; dispatch }.
int RunMessageLoop(bool ownWindowsOnly);
// Removes one pending event without waiting and without dispatching it
// (toolkit input is collected first). False when none is pending.
bool TakeEvent(PlatformEvent& event);
// Waits for the next event and returns it undispatched; false on kQuit
// (the quit request is consumed; event then holds it, param1 the code, so a
// modal loop can PostQuit it again for the main loop).
bool WaitEvent(PlatformEvent& event);
// Translates (a kKeyDown with a character queues a kChar right behind it) and
// hands the event to its window's HandleEvent. Events for windows no longer
// in the list are dropped.
void DispatchEvent(const PlatformEvent& event);
// Waits ms milliseconds in steps of 10 ms; with pump, also takes and
// dispatches one event per step (waiting for it) and stops early on kQuit
// (the quit request is put back for the main loop).
void WaitMilliseconds(int ms, bool pump);
// Puts what has been drawn on the screen now, during long work that reads
// no input (a progress box); input stays queued for later.
void FlushDrawing();
// Queues an event for a window (null window: addressed to no window).
void PostPlatformEvent(PlatformWindow* window, EventKind kind, long param1, long param2);
// Calls the window's HandleEvent at once and returns its result.
long SendPlatformEvent(PlatformWindow* window, EventKind kind, long param1, long param2);
// PostPlatformEvent from any thread: the event is queued on the
// user-interface thread (dropped when the window is gone by then).
void PostEventFromWorker(PlatformWindow* window, EventKind kind, long param1, long param2);
// Queues the quit request that ends RunMessageLoop with code.
void PostQuit(int code);

// ---------------------------------------------------------------------------
// Windows

// Style flags of CreatePlatformWindow.
inline constexpr int kStyleThinBorder = 0x01;
inline constexpr int kStylePopup = 0x02;
inline constexpr int kStyleSizingFrame = 0x04;
inline constexpr int kStyleCaption = 0x08;
inline constexpr int kStyleSystemMenu = 0x10;
inline constexpr int kStyleHScroll = 0x20;
inline constexpr int kStyleVScroll = 0x40;
inline constexpr int kStyleOverlapped = 0x80;        // caption, menu, sizing, min and max
inline constexpr int kStyleOverlappedNoMin = 0x100;  // the same without minimise
// A child area inside its parent's client area rather than a window of its
// own: it moves with the parent, never goes behind it, and no window manager
// stacks it. Its rectangles are still given and reported in screen
// coordinates, like every other window's.
inline constexpr int kStyleChild = 0x200;
// An owned window of its own (a tool window): the window manager keeps it
// above its owner, not above other programs' windows; the user moves,
// resizes, maximizes and closes it like any other window. Minimizing it
// minimizes its owner with it (and restoring the owner brings it back), as
// window managers keep an owned group together.
inline constexpr int kStyleToolWindow = 0x400;

// ShowPlatformWindow codes.
inline constexpr int kShowHide = 0;
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMaximized = 2;
// Shown at its normal size (back from minimized or maximized) and raised.
inline constexpr int kShowRestored = 3;

inline constexpr int kMaxPlatformWindows = 256;

struct DrawContext;  // a drawing target: a window's backing image
struct WindowImpl;

// The base of the program's windows. Derive and override HandleEvent (the
// window procedure). Each window keeps a 32-bit backing image the size of its
// client area; drawing goes into it and the screen shows it. Resizing keeps
// the old contents at the top left and queues kSize then kPaint.
class PlatformWindow {
 public:
  PlatformWindow();
  virtual ~PlatformWindow();  // destroys the window when it still exists
  PlatformWindow(const PlatformWindow&) = delete;
  PlatformWindow& operator=(const PlatformWindow&) = delete;

  // Creates the window (hidden, empty title, at (0, 0) size 0 x 0) and adds
  // it to the window list. parent: the owner of a pop-up (may be null).
  // False when the window cannot be made.
  bool CreatePlatformWindow(PlatformWindow* parent, int styleFlags);
  // Removes it from the window list and destroys it. Pending events for it
  // are dropped.
  void DestroyPlatformWindow();
  bool IsCreated() const { return impl_ != nullptr; }

  // The window procedure. The default does nothing and returns 0.
  virtual long HandleEvent(const PlatformEvent& event);

  // Outer rectangle in screen coordinates (includes any frame and menu bar).
  void MoveWindow(const PlatformRect& rect, bool repaint);
  void MoveWindow(int x, int y, int right, int bottom, bool repaint) {
    MoveWindow(PlatformRect{x, y, right, bottom}, repaint);
  }
  // Above `other` (null: above all windows and kept there), without moving
  // or sizing; optionally shows it.
  void PlaceAbove(PlatformWindow* other, bool show);
  void ShowPlatformWindow(int code);
  bool IsVisible() const;
  // Maximized or minimized by the user or the window manager: its size and
  // place are then not the ones to remember.
  bool IsMaximized() const;
  bool IsMinimized() const;
  void SetTitle(const std::string& title);
  std::string Title() const;
  // (0, 0, width, height) of the drawing area (inside scroll bars and menu).
  PlatformRect ClientRect() const;
  // Outer rectangle in screen coordinates.
  PlatformRect WindowRect() const;
  // Screen position of the client area's top-left corner.
  PlatformPoint ClientOrigin() const;
  // Queues kPaint (at most one pending per window).
  void Invalidate();

  // Scroll bars: horizontal range 0..h, vertical 0..v, one page size for
  // both; positions reset to 0. Positions run 0..max(0, range - page + 1).
  void SetScrollRanges(int h, int v, int page, bool redraw);
  void ShowScrollBar(bool horizontal, bool show);
  void SetHScrollPos(int pos);
  void SetVScrollPos(int pos);
  int HScrollPos() const;
  int VScrollPos() const;
  // The standard response to a kHScroll/kVScroll event: line codes move by
  // step, page codes by the client width/height, thumb codes follow the
  // thumb; other codes are ignored. True when the position changed.
  bool HandleScrollMessage(const PlatformEvent& event, int step);

  // Files dragged from a file manager may be dropped on the window (and on
  // any child area inside it); each drop queues kDropFiles.
  void AcceptFileDrops(bool accept);

  // The window's drawing target (valid while the window exists).
  DrawContext* Context() const;

  WindowImpl* Impl() const { return impl_; }

 private:
  WindowImpl* impl_ = nullptr;
};

// The local paths of the files of the last drop, in the order given; taking
// empties the list.
std::vector<std::string> TakeDroppedFiles();

// Is the window in the window list (created by this layer and not destroyed)?
bool IsPlatformWindow(const PlatformWindow* window);
int PlatformWindowCount();

// System sizes in pixels.
int MenuBarHeight();
int CaptionHeight();
int ScrollArrowWidth();  // also the horizontal scroll bar's height

// ---------------------------------------------------------------------------
// Menus

// Item flags.
inline constexpr int kMenuChecked = 0x01;
inline constexpr int kMenuGreyed = 0x02;
inline constexpr int kMenuDisabled = 0x04;  // disabled without greying (shown greyed here too)

// A window's menu bar. Choosing an item queues kCommand(id) to the window.
// "Save Show/S" is shown as "Save Show", a tab and "Ctrl+S" (a label only:
// the keys work through the program's keyboard table). Id -1 makes a
// separator.
class MenuBar {
 public:
  MenuBar() = default;
  ~MenuBar() = default;
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  bool Create(PlatformWindow& window);
  // Appends a drop-down menu; flag bit 2 (kMenuDisabled) disables its title.
  void AppendMenu(const std::string& title, int flags);
  // Appends an item to the last drop-down.
  void AppendItem(int id, const std::string& text, int flags);
  // A new text (after the "/" rule) and whether the item is shown at all.
  void SetItemText(int id, const std::string& text);
  void SetItemVisible(int id, bool visible);
  // Sets checked / greyed / disabled from flags, keeping the text.
  void SetItemState(int id, int flags);
  void SetItemCheck(int id, bool checked);
  // As shown (after the "/" rule); empty for an unknown id.
  std::string ItemText(int id) const;
  // Current kMenuChecked | kMenuGreyed bits; -1 for an unknown id.
  int ItemFlags(int id) const;

 private:
  PlatformWindow* window_ = nullptr;
};

// The caption a menu item text is shown with: "Copy/C" -> "Copy\tCtrl+C".
std::string MenuCaption(const std::string& text);

// ---------------------------------------------------------------------------
// Drawing (into the current target)

// Pen styles.
inline constexpr int kPenSolid = 0;
inline constexpr int kPenDash = 1;
inline constexpr int kPenDot = 2;
inline constexpr int kPenDashDot = 3;
inline constexpr int kPenDashDotDot = 4;

// Text alignment of DrawString: the reference point at the text's top left,
// top right or top centre.
inline constexpr int kAlignLeft = 0;
inline constexpr int kAlignRight = 2;
inline constexpr int kAlignCenter = 6;

// Text background modes of SelectTextStyle.
inline constexpr int kBackTransparent = 1;
inline constexpr int kBackOpaque = 2;

// Raster operations of DrawResourceBitmap.
inline constexpr uint32_t kRopCopy = 0x00CC0020;    // source
inline constexpr uint32_t kRopAnd = 0x008800C6;     // source AND destination
inline constexpr uint32_t kRopPaint = 0x00EE0086;   // source OR destination
inline constexpr uint32_t kRopInvert = 0x00660046;  // source XOR destination

// Makes ctx the current target (null: none; drawing then does nothing). Each
// target keeps its state: font (initially kFont12), text background (opaque,
// white, as a fresh window-system target), origin (0, 0).
void SetDrawContext(DrawContext* ctx);
DrawContext* CurrentDrawContext();

// The current target's text style and origin, so code that draws over
// another's window (the modal dialogs) can put them back afterwards.
struct DrawStyle {
  int font = kFont12;
  int previousFont = kFont12;
  uint32_t backColour = 0x00FFFFFF;
  int backMode = kBackOpaque;
  int originX = 0;
  int originY = 0;
};
DrawStyle CurrentDrawStyle();
void RestoreDrawStyle(const DrawStyle& style);

void DrawFrame(uint32_t colour, const PlatformRect& rect, int penWidth, int penStyle);
void DrawBox(uint32_t colour, const PlatformRect& rect);
void DrawLine(uint32_t colour, const PlatformRect& rect, int penWidth, int penStyle);
void DrawLineXY(uint32_t colour, int x1, int y1, int x2, int y2, int penWidth, int penStyle);
void DrawRoundFrame(uint32_t colour, const PlatformRect& rect, int corner, int penWidth,
                    int penStyle);
void DrawRoundBox(uint32_t colour, const PlatformRect& rect, int corner);
void DrawOval(uint32_t colour, const PlatformRect& rect, int penWidth, int penStyle);
void DrawDisc(uint32_t colour, const PlatformRect& rect);
void DrawPolyline(uint32_t colour, int penWidth, int count, const PlatformPoint* points,
                  int penStyle);
// direction 0 up, 90 right, 180 down, anything else left; s is the half size.
void DrawTriangle(uint32_t colour, int x, int y, int size, int direction);

// Inverting figures: every pixel under the pen is inverted exactly once, so
// drawing the same figure twice restores the target bit for bit.
void InvertFrame(const PlatformRect& rect, int penWidth, int penStyle);
void InvertOval(const PlatformRect& rect, int penWidth, int penStyle);
void InvertLine(const PlatformRect& rect, int penWidth, int penStyle);
void InvertPolyline(int count, const PlatformPoint* points, int penWidth, int penStyle);

void DrawBevel(uint32_t colourA, uint32_t colourB, const PlatformRect& rect, int penWidth);
void DrawRadioDot(uint32_t colour, const PlatformRect& rect, bool filled);
void DrawCheckBox(uint32_t colour, const PlatformRect& rect, bool checked);
void DrawSlider(uint32_t backColour, uint32_t barColour, const PlatformRect& rect, int value,
                int topNumber);
// The program's bitmap resource id at its own size with its top-left at
// (left, top). Unknown ids draw nothing.
void DrawResourceBitmap(int left, int top, int bitmapId, uint32_t rop);
// Size of a bitmap resource (0 x 0 when unknown).
PlatformPoint ResourceBitmapSize(int bitmapId);

// font: an InterfaceFont or kNoFont; backColour / backMode: -1 leaves them.
void SelectTextStyle(int font, long backColour, int backMode);
void DrawString(uint32_t colour, const std::string& text, int x, int y, int alignment);
int StringWidth(const std::string& text);
// The logical point that appears at the target's top-left corner.
void SetDrawOrigin(int x, int y);

// Pictures: stretches the source rectangle of the image (pixels counted from
// the picture's top-left, as it appears) onto dest by nearest neighbour
// (colour-on-colour), plain copy. 8-bit pixels go through the colour table.
// Nothing is drawn for a buffer without image.
void DrawDib(const CDib& dib, const PlatformRect& dest, const PlatformRect& source);
void DrawDib(const CDib& dib, const PlatformRect& dest);  // the whole picture
void DrawDib(DrawContext* ctx, const CDib& dib, const PlatformRect& dest,
             const PlatformRect& source);

// ---------------------------------------------------------------------------
// Cursors

// 1 arrow, 2 cross, 3 I-beam, 4 not-allowed, 5 move, 6 NE-SW, 7 vertical,
// 8 NW-SE, 9 horizontal, 10 up arrow, 11 wait, 12 rotate, 13 hand, 14 tilt;
// anything else hides the cursor. Applies to all the program's windows.
void SetCursorShape(int code);
int CurrentCursorShape();

// ---------------------------------------------------------------------------
// Messages and questions (modal, always on top)

// A message box with an empty caption and OK. A code other than -9999 is
// appended as "  [ %ld ]". Core's ShowMessage() reaches it through the sink
// installed by PlatformStart.
void ShowMessageBox(const std::string& text, long code);
// 1 yes, 0 no, -1 cancel (also Esc and closing the box).
int AskYesNoCancel(const std::string& text, const std::string& caption);
bool AskYesNo(const std::string& text, const std::string& caption);
void Beep(int soundType);
// The text-entry box: caption as title, two centred labels, a field holding
// text; every way of closing it returns the field's text (at most 79
// characters) into text.
void AskText(std::string& text, const std::string& caption, const std::string& line1,
             const std::string& line2);
// Shows the help file (an HTML page) in a window of the program until it
// is closed: it needs no browser.
void ShowHelpIndex(PlatformWindow* window, const std::string& helpFile);

// A one-line bordered edit field that scrolls sideways, a child of a window.
// It takes its own keys and clicks (they never reach the event queue).
class EditBox {
 public:
  EditBox() = default;
  ~EditBox();  // destroys it
  EditBox(const EditBox&) = delete;
  EditBox& operator=(const EditBox&) = delete;

  // Created at (x, y, width, height) of the parent's client area, added to
  // the window list, shown and focused; font kNoFont keeps the default.
  bool Create(PlatformWindow& parent, int x, int y, int width, int height, int controlId, int font);
  void SetText(const std::string& text, bool selectAllAndFocus);
  // Copies at most capacity - 1 characters and terminates.
  void GetText(char* buffer, int capacity) const;
  std::string Text() const;
  void Destroy();
  bool IsCreated() const { return impl_ != nullptr; }
  int ControlId() const;

  struct Impl;

 private:
  Impl* impl_ = nullptr;
};

// ---------------------------------------------------------------------------
// File dialogs
//
// filter: pairs of description and pattern, each followed by "|"
// ("Pictures|*.bmp;*.tga|All Files (*.*)|*.*|"). Patterns match regardless
// of case; "*.*" matches every file.

// Single selection (listCapacity 1): the chosen file must exist; the path of
// targets[0] is the proposed name (a trailing "\" or "/" is removed) and the
// result. Multiple: the chosen files fill consecutive records (each the full
// path), followed by a record with an empty path, never more than
// listCapacity records in all. initialFolder (may be null): the dialog opens
// in its path's folder. Volume and folder numbers are set to 0. False on
// cancel (targets unchanged).
bool ChooseOpenFile(PlatformWindow* owner, FileSpec* targets, int listCapacity, const char* filter,
                    const char* defaultExtension, const FileSpec* initialFolder, bool multiple);
// The path of target is the proposed name (a trailing "\" or "/" removed) and
// the result; the default extension (".mov" or "mov") is added when the
// chosen name has none; an existing file is replaced only after the user
// agrees (else the dialog opens again). False on cancel.
bool ChooseSaveFile(PlatformWindow* owner, FileSpec& target, const char* filter,
                    const char* defaultExtension, const FileSpec* initialFolder);

// ---------------------------------------------------------------------------
// Files

class PlatformFile {
 public:
  PlatformFile() = default;
  ~PlatformFile();  // closes
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;

  static constexpr int kRead = 1;
  static constexpr int kWrite = 2;  // created or truncated
  static constexpr int kFromStart = 0;
  static constexpr int kFromEnd = 1;
  static constexpr int kFromCurrent = 2;

  bool Open(const FileSpec& spec, int mode);
  bool IsOpen() const { return file_ != nullptr; }
  // Bytes read / written, or -1 when no file is open.
  long Read(void* buffer, long n);
  long Write(const void* buffer, long n);
  bool Seek(long offset, int from);
  // One line of at most n - 1 characters, the line end kept, terminated;
  // its length (0 at the end), -1 when no file is open.
  long ReadLine(char* buffer, long n);
  void Close();
  const FileSpec& Spec() const;

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> spec_;  // a copy of the FileSpec it was opened with
};

// ---------------------------------------------------------------------------
// Time and input state

uint32_t TickCount();        // milliseconds since start-up of the system; wraps
int64_t PreciseFrequency();  // ticks per second of PreciseCounter
int64_t PreciseCounter();
// True while the key (virtual-key code; 1 and 2 the mouse buttons) is held.
bool IsKeyDown(int virtualKey);

}  // namespace tavisk
