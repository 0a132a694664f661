#pragma once

// Shared between the platform layer's own sources; the only header besides
// the .cpp files that includes Qt. Nothing outside platform/ includes it.

#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <map>
#include <string>

#include "platform/platform.h"

class QMenu;
class QMenuBar;
class QScrollBar;
class QAction;

namespace tavisk {

namespace testing {
enum class AnswerKind;
struct ScriptedAnswer;
}  // namespace testing

struct DrawContext {
  QImage* image = nullptr;     // the window's backing image (Format_RGB32)
  QWidget* surface = nullptr;  // shown on screen; updated after drawing
  DrawStyle style;             // text style and origin
};

class SurfaceWidget;
class FrameWidget;

struct WindowImpl {
  PlatformWindow* owner = nullptr;
  int style = 0;
  FrameWidget* frame = nullptr;      // top-level widget
  SurfaceWidget* surface = nullptr;  // client area
  QScrollBar* hbar = nullptr;
  QScrollBar* vbar = nullptr;
  bool hbarShown = false;
  bool vbarShown = false;
  int hRange = 0;
  int vRange = 0;
  int page = 0;
  QMenuBar* menuBar = nullptr;
  QMenu* currentMenu = nullptr;
  std::map<int, QAction*> actions;
  QImage image;
  DrawContext ctx;
  bool paintPending = false;
  int clientWidth = 0;
  int clientHeight = 0;
  uint64_t paints = 0;  // times the client area reached the screen

  // Places menu bar, scroll bars and surface inside the frame and keeps the
  // backing image the size of the client area (queues kSize and kPaint when
  // it changes).
  void SyncLayout();
};

// The client area: shows the backing image and turns toolkit input into
// platform events.
class SurfaceWidget : public QWidget {
 public:
  SurfaceWidget(WindowImpl* owner, QWidget* parent);
  WindowImpl* owner;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class FrameWidget : public QWidget {
 public:
  FrameWidget(WindowImpl* owner, QWidget* parent, Qt::WindowFlags flags);
  WindowImpl* owner;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The edit field: keeps every key it gets, Enter, Esc and Tab included.
class EditField : public QLineEdit {
 public:
  explicit EditField(QWidget* parent) : QLineEdit(parent) {}

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

struct EditBox::Impl {
  QPointer<EditField> field;  // the parent window may delete it first
  int controlId = 0;
};

// Event queue, window list and input state (platform_events.cpp).
void QueueEvent(const PlatformEvent& event, bool atFront = false);
void DropEventsFor(const PlatformWindow* window);
// Queues kActivateApp (param1 1 when active) to every window in the list, in
// the order they were made.
void QueueActivation(bool active);
// Follows the toolkit's application state and queues kActivateApp when the
// program gains or loses the activity (platform_start.cpp calls it once).
void WatchApplicationState();
void ClearQueuedEvents();
bool AddToWindowList(const void* handle);
void RemoveFromWindowList(const void* handle);
void NoteKey(int virtualKey, bool down);
void NoteModifiers(Qt::KeyboardModifiers modifiers);
int VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);
int CharCodeOf(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
void SetFocusedEdit(EditBox::Impl* edit);
EditBox::Impl* FocusedEdit();

// Test hooks (test_support.cpp): deliver one injected input through the
// toolkit (false when none is waiting); is the injection mode on; record a
// failure of the injection mode.
bool DeliverOneInjected();
bool InjectionModeOn();
void NoteInjectionFailure(const std::string& what);

// While dialogs are scripted: records the question and takes the next
// answer into `answer` (true), or records a failure (false: the box counts as
// cancelled). Returns false without recording when scripting is off; check
// ScriptedDialogsActive() first.
bool TakeScriptedAnswer(testing::AnswerKind kind, const std::string& text,
                        const std::string& caption, testing::ScriptedAnswer& answer);

// Fonts and the program icon (platform_start.cpp).
const QFont& InterfaceQFont(int font);
int ProgramIconId();

// Resources (platform_resources.cpp).
const QImage* ResourceBitmap(int id);
void ApplyCursor(QWidget* widget);
// The image of a program cursor (codes 12..14); null image for others.
QImage ProgramCursorImage(int code);

// 0x00BBGGRR to a toolkit colour and back.
inline QRgb ToQRgb(uint32_t colour) {
  return qRgb(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}
inline uint32_t FromQRgb(QRgb rgb) {
  return uint32_t(qRed(rgb)) | (uint32_t(qGreen(rgb)) << 8) | (uint32_t(qBlue(rgb)) << 16);
}

}  // namespace tavisk
