// The platform's own event queue, the window list, the translation of
// toolkit input into platform events (Windows virtual-key numbering) and the
// loops built on the queue.

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/platform_internal.h"

namespace tavisk {
namespace {

// Turns toolkit input into PlatformEvent records in one shared queue and hands them to their
// windows. SurfaceWidget::event notes modifiers, buttons and held keys, then queues the translated
// input; TakeEvent and WaitEvent run the toolkit so that this happens and take from the front, and
// DispatchEvent calls the window's HandleEvent. The window list decides whether the pointer in an
// event may still be used, so a window has to be listed before it can receive anything. The state
// has no lock: other threads go through PostEventFromWorker, which moves the posting to the
// application's thread.
struct EventState {
  std::deque<PlatformEvent> queue;
  std::vector<const void*> windows;  // platform windows and edit boxes
  std::set<int> keysDown;
  Qt::KeyboardModifiers modifiers;
  Qt::MouseButtons buttons;
  EditBox::Impl* focusedEdit = nullptr;
  int quitCode = 0;
  bool active = false;  // the program is the active application
};

EventState& State() {
  static EventState state;
  return state;
}

// Collects whatever the toolkit has pending (input on our windows becomes
// platform events) without blocking.
void PumpToolkit() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Activation notices are handed to their window as they come off the queue,
// so every loop reading it (main, modal, playback, render polling) delivers
// them and none can drop them with the input it ignores.
bool PopEvent(PlatformEvent& event) {
  // The event is popped before its handler runs, so a handler may itself read or add to the queue.
  // `event` can be overwritten even when the result is false: it then holds a notice already dealt
  // with.
  auto& queue = State().queue;
  while (!queue.empty()) {
    event = queue.front();
    queue.pop_front();
    if (event.kind != EventKind::kActivateApp) return true;
    if (IsPlatformWindow(event.window)) event.window->HandleEvent(event);
  }
  return false;
}

long MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  long flags = 0;
  if (buttons & Qt::LeftButton) flags |= kMouseLeft;
  if (buttons & Qt::RightButton) flags |= kMouseRight;
  if (buttons & Qt::MiddleButton) flags |= kMouseMiddle;
  if (buttons & Qt::XButton1) flags |= kMouseExtra1;
  if (buttons & Qt::XButton2) flags |= kMouseExtra2;
  if (modifiers & Qt::ShiftModifier) flags |= kMouseShift;
  if (modifiers & Qt::ControlModifier) flags |= kMouseControl;
  return flags;
}

// US layout: the characters of the shifted digit and punctuation keys.
int ShiftedCharacter(int c) {
  // Indexed by the digit itself: Shift+5 gives kDigits[5], '%'. Characters without a case below
  // come back unchanged.
  static const char kDigits[] = ")!@#$%^&*(";
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  switch (c) {
    case ';':
      return ':';
    case '=':
      return '+';
    case ',':
      return '<';
    case '-':
      return '_';
    case '.':
      return '>';
    case '/':
      return '?';
    case '`':
      return '~';
    case '[':
      return '{';
    case '\\':
      return '|';
    case ']':
      return '}';
    case '\'':
      return '"';
    default:
      return c;
  }
}

}  // namespace

void QueueEvent(const PlatformEvent& event, bool atFront) {
  PlatformEvent e = event;
  // A time of 0 means not yet stamped. An event put back into the queue keeps the time it first
  // got.
  if (e.time == 0) e.time = TickCount();
  if (atFront) {
    State().queue.push_front(e);
  } else {
    State().queue.push_back(e);
  }
}

void DropEventsFor(const PlatformWindow* window) {
  auto& queue = State().queue;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [window](const PlatformEvent& e) { return e.window == window; }),
              queue.end());
}

void QueueActivation(bool active) {
  // The window list also holds edit boxes: the program's windows are the
  // ones whose frame this layer made.
  std::map<const void*, PlatformWindow*> frames;
  if (QCoreApplication::instance()) {
    // Child areas included: they are windows of the program too.
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* frame = dynamic_cast<FrameWidget*>(widget);
      if (frame && frame->owner && frame->owner->owner) {
        frames[frame->owner->owner] = frame->owner->owner;
      }
    }
  }
  // Walking the list rather than the map keeps the list's order, since the map is sorted by
  // address. Edit boxes have no entry in the map and are passed over.
  for (const void* handle : State().windows) {
    const auto found = frames.find(handle);
    if (found == frames.end()) continue;
    PlatformEvent e;
    e.window = found->second;
    e.kind = EventKind::kActivateApp;
    e.param1 = active ? 1 : 0;
    QueueEvent(e);
  }
}

void WatchApplicationState() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  static QPointer<QGuiApplication> watched;
  // A repeated call for the same application connects nothing more, so one change isn't queued
  // twice. The QPointer becomes null when the application is destroyed, which lets a later one be
  // watched.
  if (!app || watched == app) return;
  watched = app;
  State().active = app->applicationState() == Qt::ApplicationActive;
  // Inactive, hidden and suspended all mean another application has the
  // user; only a change between that and active is reported.
  QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                   [](Qt::ApplicationState state) {
                     const bool active = state == Qt::ApplicationActive;
                     if (active == State().active) return;
                     State().active = active;
                     QueueActivation(active);
                   });
}

// Windows and edit boxes share the limit. On false nothing was added, and a window missing from
// the list gets no events.
bool AddToWindowList(const void* handle) {
  auto& windows = State().windows;
  if (int(windows.size()) >= kMaxPlatformWindows) return false;
  windows.push_back(handle);
  return true;
}

void RemoveFromWindowList(const void* handle) {
  auto& windows = State().windows;
  windows.erase(std::remove(windows.begin(), windows.end(), handle), windows.end());
}

// Compares addresses without reading through the pointer, so it can be asked about a window that
// is already deleted. Ask it before calling into a window taken from an event.
bool IsPlatformWindow(const PlatformWindow* window) {
  if (!window) return false;
  const auto& windows = State().windows;
  return std::find(windows.begin(), windows.end(), static_cast<const void*>(window)) !=
         windows.end();
}

int PlatformWindowCount() {
  return int(State().windows.size());
}

void NoteKey(int virtualKey, bool down) {
  if (virtualKey <= 0) return;
  if (down) {
    State().keysDown.insert(virtualKey);
  } else {
    State().keysDown.erase(virtualKey);
  }
}

void NoteModifiers(Qt::KeyboardModifiers modifiers) {
  State().modifiers = modifiers;
}

void SetFocusedEdit(EditBox::Impl* edit) {
  State().focusedEdit = edit;
}
EditBox::Impl* FocusedEdit() {
  return State().focusedEdit;
}

// Reports the state as of the last input noted here, not the hardware. Shift, Control, Alt and the
// two mouse buttons have their own flags; other codes are looked up among the held keys.
bool IsKeyDown(int virtualKey) {
  const EventState& state = State();
  switch (virtualKey) {
    case kVkShift:
      return (state.modifiers & Qt::ShiftModifier) != 0;
    case kVkControl:
      return (state.modifiers & Qt::ControlModifier) != 0;
    case kVkMenu:
      return (state.modifiers & Qt::AltModifier) != 0;
    case kVkLeftButton:
      return (state.buttons & Qt::LeftButton) != 0;
    case kVkRightButton:
      return (state.buttons & Qt::RightButton) != 0;
    default:
      return state.keysDown.count(virtualKey) != 0;
  }
}

// Qt's codes for letters and main digits equal the virtual-key numbers and pass through. With the
// keypad flag 5 becomes 96 + 5 = 101, and F5 becomes 112 + 4 = 116. Both characters of a US key
// lead to one code, so ';' and ':' give 186. The result is 0 when no code is known.
int VirtualKeyOf(int key, Qt::KeyboardModifiers modifiers) {
  const bool keypad = (modifiers & Qt::KeypadModifier) != 0;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return keypad ? 96 + (key - Qt::Key_0) : key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 9;
    case Qt::Key_Clear:
      return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Shift:
      return 16;
    case Qt::Key_Control:
      return 17;
    case Qt::Key_Alt:
      return 18;
    case Qt::Key_Pause:
      return 19;
    case Qt::Key_CapsLock:
      return 20;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Space:
      return 32;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Print:
      return 44;
    case Qt::Key_Insert:
      return 45;
    case Qt::Key_Delete:
      return 46;
    // Shifted digits (real input reports the symbol) map back to the digit key.
    case Qt::Key_ParenRight:
      return '0';
    case Qt::Key_Exclam:
      return '1';
    case Qt::Key_At:
      return '2';
    case Qt::Key_NumberSign:
      return '3';
    case Qt::Key_Dollar:
      return '4';
    case Qt::Key_Percent:
      return '5';
    case Qt::Key_AsciiCircum:
      return '6';
    case Qt::Key_Ampersand:
      return '7';
    case Qt::Key_Asterisk:
      return keypad ? 106 : '8';
    case Qt::Key_ParenLeft:
      return '9';
    case Qt::Key_Plus:
      return keypad ? 107 : 187;
    case Qt::Key_Minus:
      return keypad ? 109 : 189;
    case Qt::Key_Period:
      return keypad ? 110 : 190;
    case Qt::Key_Slash:
      return keypad ? 111 : 191;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
      return 186;
    case Qt::Key_Equal:
      return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less:
      return 188;
    case Qt::Key_Underscore:
      return 189;
    case Qt::Key_Greater:
      return 190;
    case Qt::Key_Question:
      return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
      return kVkTilde;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
      return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
      return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
      return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
      return 222;
    default:
      return 0;
  }
}

int CharCodeOf(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  const bool shift = (modifiers & Qt::ShiftModifier) != 0;
  if (modifiers & Qt::ControlModifier) {
    // Control characters: Ctrl+C is 67 - 65 + 1 = 3. Control combinations not listed here type
    // nothing.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    if (key == Qt::Key_BracketLeft) return 27;
    if (key == Qt::Key_Backslash) return 28;
    if (key == Qt::Key_BracketRight) return 29;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return 10;
    if (key == Qt::Key_Backspace) return 127;
    return 0;
  }
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
      return 9;
    case Qt::Key_Space:
      return 32;
    default:
      break;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return shift ? key : key - Qt::Key_A + 'a';
  if (key > 0x20 && key < 0x7F) {
    // Handles both forms of a shifted key: '1' with Shift becomes '!', and a key already reported
    // as '!' passes through. Keypad keys keep their character under Shift.
    if (shift && !(modifiers & Qt::KeypadModifier)) return ShiftedCharacter(key);
    return key;
  }
  if (!text.isEmpty()) {
    const int c = text.at(0).unicode();
    if (c >= 0x20 && c != 0x7F) return c;
  }
  return 0;
}

// ---------------------------------------------------------------------------

SurfaceWidget::SurfaceWidget(WindowImpl* ownerImpl, QWidget* parent)
    : QWidget(parent), owner(ownerImpl) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt doesn't clear the area before painting, so paintEvent has to cover every pixel it is asked
  // for.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool SurfaceWidget::event(QEvent* qevent) {
  PlatformEvent e;
  e.window = owner->owner;
  switch (qevent->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(qevent);
      NoteModifiers(me->modifiers());
      // Qt gives the buttons as they are after the event: a left press has kMouseLeft in param1,
      // the release that follows does not.
      State().buttons = me->buttons();
      const QPoint local = me->position().toPoint();
      const QPoint global = me->globalPosition().toPoint();
      e.x = local.x();
      e.y = local.y();
      e.screenX = global.x();
      e.screenY = global.y();
      e.param1 = MouseFlags(me->buttons(), me->modifiers());
      const bool left = me->button() == Qt::LeftButton;
      const bool right = me->button() == Qt::RightButton;
      switch (qevent->type()) {
        case QEvent::MouseMove:
          e.kind = EventKind::kMouseMove;
          break;
        case QEvent::MouseButtonPress:
          e.kind = left ? EventKind::kLeftDown : right ? EventKind::kRightDown : EventKind::kNone;
          break;
        case QEvent::MouseButtonRelease:
          e.kind = left ? EventKind::kLeftUp : right ? EventKind::kRightUp : EventKind::kNone;
          break;
        default:
          // Qt sends this in place of the second press. A right double-click counts as another
          // kRightDown; buttons other than left and right queue nothing.
          e.kind = left ? EventKind::kLeftDouble : right ? EventKind::kRightDown : EventKind::kNone;
          break;
      }
      if (e.kind != EventKind::kNone) QueueEvent(e);
      qevent->accept();
      return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* ke = static_cast<QKeyEvent*>(qevent);
      NoteModifiers(ke->modifiers());
      const bool down = qevent->type() == QEvent::KeyPress;
      // Auto-repeat sends pairs of release and press. Dropping those releases keeps the key
      // recorded as held and leaves a single kKeyUp at the end.
      if (!down && ke->isAutoRepeat()) return true;
      const int vk = VirtualKeyOf(ke->key(), ke->modifiers());
      NoteKey(vk, down);
      if (vk != 0) {
        e.kind = down ? EventKind::kKeyDown : EventKind::kKeyUp;
        e.param1 = vk;
        // The character travels inside kKeyDown, and DispatchEvent makes the kChar from it. A loop
        // that takes the key without dispatching it gets no kChar.
        if (down) e.charCode = CharCodeOf(ke->key(), ke->modifiers(), ke->text());
        QueueEvent(e);
      } else if (down) {
        // A key without a virtual-key code may still type a character.
        const int c = CharCodeOf(ke->key(), ke->modifiers(), ke->text());
        if (c != 0) {
          e.kind = EventKind::kChar;
          e.param1 = c;
          QueueEvent(e);
        }
      }
      qevent->accept();
      return true;
    }
    case QEvent::ShortcutOverride:
      // Accepting makes Qt deliver the key as an ordinary KeyPress rather than trigger a shortcut.
      qevent->accept();
      return true;
    default:
      return QWidget::event(qevent);
  }
}

bool EditField::event(QEvent* qevent) {
  // Called directly because QWidget::event would use Tab and Backtab to move the focus.
  if (qevent->type() == QEvent::KeyPress) {
    keyPressEvent(static_cast<QKeyEvent*>(qevent));
    return true;
  }
  if (qevent->type() == QEvent::ShortcutOverride) {
    qevent->accept();
    return true;
  }
  return QLineEdit::event(qevent);
}

void EditField::keyPressEvent(QKeyEvent* qevent) {
  QLineEdit::keyPressEvent(qevent);
  qevent->accept();  // Enter and Esc stay in the field
}

// ---------------------------------------------------------------------------

void PostPlatformEvent(PlatformWindow* window, EventKind kind, long param1, long param2) {
  PlatformEvent e;
  e.window = window;
  e.kind = kind;
  e.param1 = param1;
  e.param2 = param2;
  const QPoint pos = QCursor::pos();
  e.screenX = pos.x();
  e.screenY = pos.y();
  // Paint requests collapse: while one is waiting, further ones are dropped. Whatever takes a
  // kPaint out of the queue for a live window has to lower the flag, or later requests are lost
  // too.
  if (kind == EventKind::kPaint && window && window->Impl()) {
    if (window->Impl()->paintPending) return;
    window->Impl()->paintPending = true;
  }
  QueueEvent(e);
}

// Skips the queue: the handler runs before this returns and its result is passed back, or 0 for a
// window not in the list.
long SendPlatformEvent(PlatformWindow* window, EventKind kind, long param1, long param2) {
  if (!IsPlatformWindow(window)) return 0;
  PlatformEvent e;
  e.window = window;
  e.kind = kind;
  e.param1 = param1;
  e.param2 = param2;
  e.time = TickCount();
  return window->HandleEvent(e);
}

void PostQuit(int code) {
  PlatformEvent e;
  e.kind = EventKind::kQuit;
  e.param1 = code;
  QueueEvent(e);
}

void PostEventFromWorker(PlatformWindow* window, EventKind kind, long param1, long param2) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The lambda runs later on the application's thread, where the queue and list may be touched.
  // The window is looked up there because it can be gone by the time the call is delivered.
  QMetaObject::invokeMethod(
      app,
      [window, kind, param1, param2] {
        if (IsPlatformWindow(window)) PostPlatformEvent(window, kind, param1, param2);
      },
      Qt::QueuedConnection);
}

// User input stays with the toolkit until a later pump, so showing the drawing doesn't add input
// to the queue.
void FlushDrawing() {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TakeEvent(PlatformEvent& event) {
  PumpToolkit();
  // Injected input is fed one at a time and only when the queue is empty, so earlier events are
  // read first. Unlike WaitEvent, this function hands over kQuit as an ordinary event.
  if (State().queue.empty()) {
    DeliverOneInjected();
    PumpToolkit();
  }
  return PopEvent(event);
}

// Blocks until there is an event. False means that kQuit was read or that injected input ran out;
// callers tell the two apart by event.kind.
bool WaitEvent(PlatformEvent& event) {
  for (;;) {
    PumpToolkit();
    if (PopEvent(event)) {
      if (event.kind == EventKind::kQuit) {
        State().quitCode = int(event.param1);
        return false;
      }
      return true;
    }
    if (DeliverOneInjected()) continue;
    if (InjectionModeOn()) {
      NoteInjectionFailure("WaitEvent: no input left");
      // `event` may still hold an activation notice or whatever the caller had in it; the reset
      // keeps this case from being taken for a quit.
      event = PlatformEvent{};
      return false;
    }
    if (QCoreApplication::instance()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
      QThread::msleep(10);
    }
  }
}

void DispatchEvent(const PlatformEvent& event) {
  PlatformWindow* window = event.window;
  if (!IsPlatformWindow(window) || event.kind == EventKind::kQuit) return;
  if (event.kind == EventKind::kKeyDown && event.charCode != 0) {
    // Goes to the front so the character is read before input queued behind the key, even by a
    // loop that the handler starts. The 'a' key has param1 65 and charCode 97, and yields a kChar
    // with param1 97.
    PlatformEvent c = event;
    c.kind = EventKind::kChar;
    c.param1 = event.charCode;
    c.charCode = 0;
    QueueEvent(c, true);
  }
  // Lowered before the handler runs, so a repaint requested during painting is queued again rather
  // than dropped.
  if (event.kind == EventKind::kPaint && window->Impl()) window->Impl()->paintPending = false;
  window->HandleEvent(event);
}

int RunMessageLoop(bool ownWindowsOnly) {
  for (;;) {
    QThread::msleep(10);
    PlatformEvent event;
    // Also reached when injected input runs out; the result is then the code of the last quit
    // read, or 0 if there was none.
    if (!WaitEvent(event)) return State().quitCode;
    if (ownWindowsOnly && !IsPlatformWindow(event.window)) continue;
    DispatchEvent(event);
  }
}

void WaitMilliseconds(int ms, bool pump) {
  // Counts turns of 10 ms, rounded up: 25 takes three turns, and 0 or less returns at once. With
  // pump, a turn also waits for an event, so the call can last longer than ms.
  for (int waited = 0; waited < ms; waited += 10) {
    QThread::msleep(10);
    if (!pump) {
      PumpToolkit();
      continue;
    }
    PlatformEvent event;
    if (!WaitEvent(event)) {
      // WaitEvent has already taken the quit off the queue; unless it is put back, the outer loop
      // won't see it.
      if (event.kind == EventKind::kQuit) QueueEvent(event, true);  // for the main loop
      return;
    }
    DispatchEvent(event);
  }
}

void ClearQueuedEvents() {
  for (const PlatformEvent& e : State().queue) {
    // A flag left raised after its kPaint is gone would make PostPlatformEvent drop later paint
    // requests for that window.
    if (e.kind == EventKind::kPaint && IsPlatformWindow(e.window) && e.window->Impl()) {
      e.window->Impl()->paintPending = false;
    }
  }
  State().queue.clear();
}

}  // namespace tavisk
