#pragma once

// Hooks for tests of the platform layer and of code built on it: a scripted
// answerer for every modal box and file dialog, input injection through the
// same path real input takes, and access to the windows' backing images.
// Never used by the program itself.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tavisk::testing {

enum class AnswerKind {
  kMessage,      // ShowMessageBox: closed with OK
  kYesNo,        // AskYesNo: choice 1 yes, 0 no
  kYesNoCancel,  // AskYesNoCancel: choice 1, 0 or -1
  kText,         // AskText: the text typed (replaces the field)
  kOpenFile,     // ChooseOpenFile: paths (empty: cancelled)
  kSaveFile,     // ChooseSaveFile: paths[0] typed (empty: cancelled)
  kHelp,         // ShowHelpIndex
};

struct ScriptedAnswer {
  AnswerKind kind = AnswerKind::kMessage;
  int choice = 0;
  std::string text;
  std::vector<std::string> paths;
};

// What a scripted box was asked: kind, the shown text (message text after the
// code rule, question text, label line 1, proposed file name) and caption or
// filter.
struct ScriptedQuestion {
  AnswerKind kind = AnswerKind::kMessage;
  std::string text;
  std::string caption;
};

// While scripted, no real box opens: each box takes the next answer. A box of
// another kind than the next answer, or with no answer left, records a
// failure and is cancelled (message boxes just close).
void BeginScriptedDialogs(const std::vector<ScriptedAnswer>& answers = {});
void AddScriptedAnswer(const ScriptedAnswer& answer);
// Ends scripting; returns the failures recorded since Begin (empty when every
// box found its answer). Answers left over count as a failure too.
std::vector<std::string> EndScriptedDialogs();
bool ScriptedDialogsActive();
const std::vector<ScriptedQuestion>& ScriptedQuestions();

ScriptedAnswer MessageOk();
ScriptedAnswer YesNo(bool yes);
ScriptedAnswer YesNoCancel(int choice);
ScriptedAnswer TypedText(const std::string& text);
ScriptedAnswer OpenFiles(const std::vector<std::string>& paths);
ScriptedAnswer SaveFile(const std::string& path);

// Driving the real toolkit dialogs (a few end-to-end tests): each action
// waits for the next modal box to open (one that was not acted on before),
// optionally types text into its first text field, then presses Esc, presses
// Enter, clicks the button with the given caption ("&" ignored), or accepts
// the dialog (a file dialog takes its typed name).
enum class RealDialogAction { kEscape, kEnter, kClickButton, kAccept };
void ActOnRealDialog(RealDialogAction action, const std::string& button = {},
                     const std::string& typed = {});
// For kAccept on a file dialog, a non-empty `button` chooses the file type
// whose filter entry starts with it before the name is taken.
// Actions that found no box yet.
size_t PendingRealDialogActions();
// What each real box acted on looked like, oldest first; taking empties it.
struct RealDialogSeen {
  std::string title;
  std::string ownerTitle;  // title of the window it belongs to ("" for none)
  std::string folder;      // file dialogs: the folder shown when it was acted on
  std::vector<std::string> filters;
};
std::vector<RealDialogSeen> TakeRealDialogsSeen();

// Injected input. Events wait in a queue of their own and are delivered, one
// at a time and in order, through the toolkit (so they take the same path as
// real input) whenever the platform's queue runs empty. While injection mode
// is on, WaitEvent returns false (and records a failure) when both queues are
// empty instead of blocking.
void SetInjectionMode(bool on);
// Mouse event at the client position of window; kind is one of the mouse
// EventKinds; flags are kMouseShift / kMouseControl modifiers.
void InjectMouse(PlatformWindow& window, EventKind kind, int x, int y, long flags = 0);
// A left click: kLeftDown then kLeftUp.
void InjectClick(PlatformWindow& window, int x, int y, long flags = 0);
// Key press and release by virtual key; delivered to the focused edit field
// when one is open, else to window. shift/control give the modifiers.
void InjectKey(PlatformWindow& window, int virtualKey, bool shift = false, bool control = false);
// When its turn comes, queues a platform event (as PostPlatformEvent), so a
// test can act (save an image, say) at a point of a modal loop.
void InjectPost(PlatformWindow& window, EventKind kind, long param1 = 0, long param2 = 0);
// When its turn comes, the program becomes the active application (true) or
// another application does (false): every window gets kActivateApp, as when
// the toolkit reports the change.
void InjectActivation(bool active);
// Types the text, one key press and release per character (ASCII).
void InjectText(PlatformWindow& window, const std::string& text);
// Delivers every injected input and collects the toolkit's events without
// dispatching platform events.
void FlushInjected();
size_t PendingInjected();
// Drags local files onto the client position (x, y) of window and drops them
// there, through the toolkit's drag-and-drop events (entering, then the
// drop), at once. True when the drop was accepted.
bool InjectFileDrop(PlatformWindow& window, const std::vector<std::string>& paths, int x, int y);
// Failures recorded by the injection mode (ran out of input).
std::vector<std::string> TakeInjectionFailures();

// The window's backing image.
uint32_t WindowPixel(const PlatformWindow& window, int x, int y);  // 0x00BBGGRR
// Raw 32-bit pixels, row by row from the top.
std::vector<uint32_t> WindowPixels(const PlatformWindow& window);
bool SaveWindowImage(const PlatformWindow& window, const std::string& pngPath);
// How often the window's client area has been painted on the screen, and a
// paint of all of it at once (the backing image drawn and sent to the
// window system before this returns).
uint64_t WindowPaintCount(const PlatformWindow& window);
void RepaintNow(PlatformWindow& window);
// The program's own images as PNG, for a person to look at: a bitmap
// resource, or the image of a program cursor (codes 12..14).
bool SaveResourceBitmap(int bitmapId, const std::string& pngPath);
bool SaveProgramCursor(int code, const std::string& pngPath);

// A menu item's text as the toolkit shows it (shortcut markers taken out).
std::string MenuItemShownText(const PlatformWindow& window, int id);

// Is an edit field open with the keyboard focus, and its text.
bool EditFieldOpen();
std::string FocusedEditText();

// Drops every queued platform event and injected input.
void ClearEventQueues();

}  // namespace tavisk::testing
