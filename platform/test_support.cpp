// Test hooks: the scripted answerer, injected input and backing images.

#include "platform/test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <cctype>
#include <cstring>
#include <deque>

#include "platform/platform_internal.h"

namespace tavisk {
namespace {

// Lets tests drive the program without a person. Three separate stores do this: answers that
// dialogs take instead of asking, a queue of input that DeliverOneInjected sends into the windows
// one item at a time, and a queue of actions that a timer performs on real modal boxes. Tests fill
// them through the functions in the testing namespace and afterwards read back questions,
// failures, texts and pixels. A mismatch is noted as text and does not stop the run. The stores
// are function-local statics, so their contents carry over between tests until they are cleared.
struct Script {
  bool active = false;
  std::vector<testing::ScriptedAnswer> answers;
  size_t next = 0;
  std::vector<std::string> failures;
  std::vector<testing::ScriptedQuestion> questions;
};

Script& TheScript() {
  static Script script;
  return script;
}

const char* KindName(testing::AnswerKind kind) {
  switch (kind) {
    case testing::AnswerKind::kMessage:
      return "message box";
    case testing::AnswerKind::kYesNo:
      return "yes/no question";
    case testing::AnswerKind::kYesNoCancel:
      return "yes/no/cancel question";
    case testing::AnswerKind::kText:
      return "text box";
    case testing::AnswerKind::kOpenFile:
      return "open-file dialog";
    case testing::AnswerKind::kSaveFile:
      return "save-file dialog";
    case testing::AnswerKind::kHelp:
      return "help";
  }
  return "?";
}

// One item of input; type decides which fields count. Mouse items use kind, x, y and flags; posts
// use kind and both params; keys use qtKey, modifiers, text and press. An activation uses param1
// alone and has no window.
struct Injected {
  enum class Type { kMouse, kKey, kPost, kActivate };
  Type type = Type::kMouse;
  PlatformWindow* window = nullptr;
  EventKind kind = EventKind::kNone;
  int x = 0;
  int y = 0;
  long flags = 0;
  long param1 = 0;
  long param2 = 0;
  int qtKey = 0;
  Qt::KeyboardModifiers modifiers;
  QString text;
  bool press = true;
};

struct Injection {
  bool mode = false;
  std::deque<Injected> queue;
  std::vector<std::string> failures;
  // The buttons held after the last delivered mouse item, kept because a Qt mouse event carries
  // the whole set and not only the button that changed.
  Qt::MouseButtons buttons;
};

Injection& TheInjection() {
  static Injection injection;
  return injection;
}

Qt::KeyboardModifiers ModifiersOf(long flags) {
  Qt::KeyboardModifiers m;
  if (flags & kMouseShift) m |= Qt::ShiftModifier;
  if (flags & kMouseControl) m |= Qt::ControlModifier;
  return m;
}

// Letters and digits have the same codes on both sides. The function keys are consecutive in both,
// so 116 gives Key_F1 + 4, which is F5. A code that is not listed gives 0.
int QtKeyOfVirtualKey(int vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  if (vk >= 112 && vk < 136) return Qt::Key_F1 + (vk - 112);
  switch (vk) {
    case 8:
      return Qt::Key_Backspace;
    case 9:
      return Qt::Key_Tab;
    case 13:
      return Qt::Key_Return;
    case 16:
      return Qt::Key_Shift;
    case 17:
      return Qt::Key_Control;
    case 18:
      return Qt::Key_Alt;
    case 27:
      return Qt::Key_Escape;
    case 32:
      return Qt::Key_Space;
    case 33:
      return Qt::Key_PageUp;
    case 34:
      return Qt::Key_PageDown;
    case 35:
      return Qt::Key_End;
    case 36:
      return Qt::Key_Home;
    case 37:
      return Qt::Key_Left;
    case 38:
      return Qt::Key_Up;
    case 39:
      return Qt::Key_Right;
    case 40:
      return Qt::Key_Down;
    case 45:
      return Qt::Key_Insert;
    case 46:
      return Qt::Key_Delete;
    case 186:
      return Qt::Key_Semicolon;
    case 187:
      return Qt::Key_Equal;
    case 188:
      return Qt::Key_Comma;
    case 189:
      return Qt::Key_Minus;
    case 190:
      return Qt::Key_Period;
    case 191:
      return Qt::Key_Slash;
    case 192:
      return Qt::Key_QuoteLeft;
    case 219:
      return Qt::Key_BracketLeft;
    case 220:
      return Qt::Key_Backslash;
    case 221:
      return Qt::Key_BracketRight;
    case 222:
      return Qt::Key_Apostrophe;
    default:
      return 0;
  }
}

// Queues a press and its release together, so a key is not left down. The release is a copy that
// differs only in the press field.
void PushKey(PlatformWindow& window, int qtKey, Qt::KeyboardModifiers modifiers,
             const QString& text) {
  Injected press;
  press.type = Injected::Type::kKey;
  press.window = &window;
  press.qtKey = qtKey;
  press.modifiers = modifiers;
  press.text = text;
  press.press = true;
  Injected release = press;
  release.press = false;
  TheInjection().queue.push_back(press);
  TheInjection().queue.push_back(release);
}

// Turns one item into a toolkit event or a platform event. Activation is handled before the window
// check because it names no window.
void Deliver(const Injected& in) {
  if (in.type == Injected::Type::kActivate) {
    QueueActivation(in.param1 != 0);
    return;
  }
  // The window may have been destroyed while the item waited, so the pointer is looked up in the
  // list before it is followed.
  if (!IsPlatformWindow(in.window) || !in.window->Impl()) return;
  QWidget* surface = in.window->Impl()->surface;
  if (in.type == Injected::Type::kPost) {
    PostPlatformEvent(in.window, in.kind, in.param1, in.param2);
    return;
  }
  if (in.type == Injected::Type::kKey) {
    QWidget* target = surface;
    // A visible edit field with the focus takes the keys, whichever window the item names.
    if (EditBox::Impl* edit = FocusedEdit(); edit && edit->field && edit->field->isVisible()) {
      target = edit->field;
    }
    QKeyEvent event(in.press ? QEvent::KeyPress : QEvent::KeyRelease, in.qtKey, in.modifiers,
                    in.text);
    QApplication::sendEvent(target, &event);
    return;
  }
  Injection& injection = TheInjection();
  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButton button = Qt::NoButton;
  switch (in.kind) {
    case EventKind::kLeftDown:
      type = QEvent::MouseButtonPress;
      button = Qt::LeftButton;
      break;
    case EventKind::kLeftUp:
      type = QEvent::MouseButtonRelease;
      button = Qt::LeftButton;
      break;
    case EventKind::kLeftDouble:
      type = QEvent::MouseButtonDblClick;
      button = Qt::LeftButton;
      break;
    case EventKind::kRightDown:
      type = QEvent::MouseButtonPress;
      button = Qt::RightButton;
      break;
    case EventKind::kRightUp:
      type = QEvent::MouseButtonRelease;
      button = Qt::RightButton;
      break;
    default:
      break;
  }
  // The toolkit's rule is that the set of held buttons includes the button being pressed and
  // excludes the one being released. A left press is sent with the left button in the set, a move
  // after it still has it, and the release is sent without it.
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
    injection.buttons |= button;
  } else if (type == QEvent::MouseButtonRelease) {
    injection.buttons &= ~Qt::MouseButtons(button);
  }
  QPoint local(in.x, in.y);
  QWidget* target = surface;
  // A widget lying on the surface, such as an edit field, gets the event in its own coordinates: a
  // hit at (15, 30) on a child placed at (10, 20) arrives as (5, 10).
  if (QWidget* child = surface->childAt(local)) {
    local = child->mapFrom(surface, local);
    target = child;
  }
  const QPointF global = target->mapToGlobal(QPointF(local));
  QMouseEvent event(type, QPointF(local), global, button, injection.buttons, ModifiersOf(in.flags));
  QApplication::sendEvent(target, &event);
}

struct RealAction {
  testing::RealDialogAction action;
  QString button;
  QString typed;
};

struct RealDialogs {
  std::deque<RealAction> queue;
  std::vector<testing::RealDialogSeen> seen;
  QPointer<QWidget> last;  // the box acted on last
  QTimer* timer = nullptr;
};

RealDialogs& TheRealDialogs() {
  static RealDialogs real;
  return real;
}

testing::RealDialogSeen Describe(QWidget* box) {
  testing::RealDialogSeen seen;
  seen.title = box->windowTitle().toStdString();
  // The parent may be a widget inside a window, so the title is taken from the window around it.
  if (QWidget* parent = box->parentWidget())
    seen.ownerTitle = parent->window()->windowTitle().toStdString();
  if (auto* files = qobject_cast<QFileDialog*>(box)) {
    seen.folder = files->directory().absolutePath().toStdString();
    for (const QString& f : files->nameFilters()) seen.filters.push_back(f.toStdString());
  }
  return seen;
}

// The box is described before anything is done to it, since the action may close it. Typed text
// goes into the first line edit found, and is skipped if the box has none.
void ActOnModal(QWidget* box, const RealAction& a) {
  TheRealDialogs().seen.push_back(Describe(box));
  if (!a.typed.isEmpty()) {
    if (auto* field = box->findChild<QLineEdit*>()) field->setText(a.typed);
  }
  switch (a.action) {
    case testing::RealDialogAction::kEscape:
    case testing::RealDialogAction::kEnter: {
      const int key =
          a.action == testing::RealDialogAction::kEscape ? Qt::Key_Escape : Qt::Key_Return;
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(box, &press);
      break;
    }
    case testing::RealDialogAction::kClickButton:
      for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
        // The shortcut marker is taken out before comparing, so a button labelled "&Yes" is found
        // as "Yes".
        if (b->text().remove(QLatin1Char('&')) == a.button) {
          b->click();
          break;
        }
      }
      break;
    case testing::RealDialogAction::kAccept:
      // For a file dialog the button string is the start of a file type filter, not a button
      // label.
      if (auto* files = qobject_cast<QFileDialog*>(box); files && !a.button.isEmpty()) {
        for (const QString& f : files->nameFilters()) {
          if (f.startsWith(a.button)) files->selectNameFilter(f);
        }
        // The name typed after choosing the type, as a person does.
        if (!a.typed.isEmpty()) {
          if (auto* field = box->findChild<QLineEdit*>()) field->setText(a.typed);
        }
      }
      // Closes the dialog as accepted without going through a button.
      if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->accept();
      break;
  }
}

// Runs from the timer, which keeps firing inside a modal box's own event loop. Each box gets one
// action: the box acted on last is passed over, so two queued actions need two boxes. The pointer
// to it becomes null when that box is deleted, so a new box at the same address is not mistaken
// for it.
void PollRealDialogs() {
  RealDialogs& real = TheRealDialogs();
  QWidget* box = QApplication::activeModalWidget();
  if (!box || box == real.last.data() || real.queue.empty()) return;
  // The action is copied and removed, and the box marked, before acting. Acting can open another
  // modal box whose loop calls this function again, and that call must see the next action.
  const RealAction a = real.queue.front();
  real.queue.pop_front();
  real.last = box;
  ActOnModal(box, a);
  if (real.queue.empty() && real.timer) real.timer->stop();
}

}  // namespace

// Gives a dialog its next scripted answer; answer is written only when the result is true. The
// question is recorded even if no answer fits it. False means either that no script is active or
// that the script failed, and only the second adds a failure.
bool TakeScriptedAnswer(testing::AnswerKind kind, const std::string& text,
                        const std::string& caption, testing::ScriptedAnswer& answer) {
  Script& script = TheScript();
  if (!script.active) return false;
  script.questions.push_back(testing::ScriptedQuestion{kind, text, caption});
  if (script.next >= script.answers.size()) {
    script.failures.push_back(std::string("no answer left for the ") + KindName(kind) + " \"" +
                              text + "\"");
    return false;
  }
  // The answer is used up even if its kind is wrong. With a yes/no and then a message answer
  // queued, a message box asked first fails on the yes/no, and the next question gets the message
  // answer.
  const testing::ScriptedAnswer& next = script.answers[script.next++];
  if (next.kind != kind) {
    script.failures.push_back(std::string("the ") + KindName(kind) + " \"" + text +
                              "\" found an answer for a " + KindName(next.kind));
    return false;
  }
  answer = next;
  return true;
}

bool DeliverOneInjected() {
  Injection& injection = TheInjection();
  if (injection.queue.empty()) return false;
  // Copied and removed before delivery, because the handlers it sets off may queue or deliver
  // further input.
  const Injected in = injection.queue.front();
  injection.queue.pop_front();
  Deliver(in);
  return true;
}

bool InjectionModeOn() {
  return TheInjection().mode;
}

void NoteInjectionFailure(const std::string& what) {
  TheInjection().failures.push_back(what);
}

namespace testing {

void BeginScriptedDialogs(const std::vector<ScriptedAnswer>& answers) {
  Script& script = TheScript();
  // Starts from an empty script, so questions and failures of an earlier one are dropped.
  script = Script{};
  script.active = true;
  script.answers = answers;
}

void AddScriptedAnswer(const ScriptedAnswer& answer) {
  TheScript().answers.push_back(answer);
}

// Returns the failures and adds one line for leftover answers: three answers with one taken give
// "2 scripted answer(s) not used". The questions are not cleared, so ScriptedQuestions still works
// after this call, until the next BeginScriptedDialogs.
std::vector<std::string> EndScriptedDialogs() {
  Script& script = TheScript();
  std::vector<std::string> failures = script.failures;
  if (script.next < script.answers.size()) {
    failures.push_back(std::to_string(script.answers.size() - script.next) +
                       " scripted answer(s) not used");
  }
  script.active = false;
  script.answers.clear();
  script.next = 0;
  script.failures.clear();
  return failures;
}

bool ScriptedDialogsActive() {
  return TheScript().active;
}

const std::vector<ScriptedQuestion>& ScriptedQuestions() {
  return TheScript().questions;
}

ScriptedAnswer MessageOk() {
  return ScriptedAnswer{AnswerKind::kMessage, 1, {}, {}};
}
ScriptedAnswer YesNo(bool yes) {
  return ScriptedAnswer{AnswerKind::kYesNo, yes ? 1 : 0, {}, {}};
}
ScriptedAnswer YesNoCancel(int choice) {
  return ScriptedAnswer{AnswerKind::kYesNoCancel, choice, {}, {}};
}
ScriptedAnswer TypedText(const std::string& text) {
  return ScriptedAnswer{AnswerKind::kText, 1, text, {}};
}
ScriptedAnswer OpenFiles(const std::vector<std::string>& paths) {
  return ScriptedAnswer{AnswerKind::kOpenFile, 1, {}, paths};
}
ScriptedAnswer SaveFile(const std::string& path) {
  return ScriptedAnswer{AnswerKind::kSaveFile, 1, {}, {path}};
}

// Must be called before the box opens, or from inside its event loop, since a modal box holds up
// the code that opened it.
void ActOnRealDialog(RealDialogAction action, const std::string& button, const std::string& typed) {
  RealDialogs& real = TheRealDialogs();
  real.queue.push_back(
      RealAction{action, QString::fromStdString(button), QString::fromStdString(typed)});
  // One timer serves all actions. It belongs to the application object, which must exist by now,
  // and is started again here because PollRealDialogs stops it when the queue is empty.
  if (!real.timer) {
    real.timer = new QTimer(QCoreApplication::instance());
    QObject::connect(real.timer, &QTimer::timeout, real.timer, PollRealDialogs);
  }
  real.timer->start(20);
}

std::string MenuItemShownText(const PlatformWindow& window, int id) {
  WindowImpl* impl = window.Impl();
  if (!impl) return {};
  const auto it = impl->actions.find(id);
  // The toolkit derives iconText from the caption by taking out shortcut markers, so the "&&"
  // written by AppendItem comes back as a single "&".
  return it == impl->actions.end() ? std::string() : it->second->iconText().toStdString();
}

size_t PendingRealDialogActions() {
  return TheRealDialogs().queue.size();
}

std::vector<RealDialogSeen> TakeRealDialogsSeen() {
  std::vector<RealDialogSeen> seen;
  seen.swap(TheRealDialogs().seen);
  return seen;
}

void SetInjectionMode(bool on) {
  TheInjection().mode = on;
}

// Coordinates are relative to the client surface. Nothing happens until the item is delivered.
void InjectMouse(PlatformWindow& window, EventKind kind, int x, int y, long flags) {
  Injected in;
  in.type = Injected::Type::kMouse;
  in.window = &window;
  in.kind = kind;
  in.x = x;
  in.y = y;
  in.flags = flags;
  TheInjection().queue.push_back(in);
}

void InjectPost(PlatformWindow& window, EventKind kind, long param1, long param2) {
  Injected in;
  in.type = Injected::Type::kPost;
  in.window = &window;
  in.kind = kind;
  in.param1 = param1;
  in.param2 = param2;
  TheInjection().queue.push_back(in);
}

// The window stays null, which Deliver allows for this type alone.
void InjectActivation(bool active) {
  Injected in;
  in.type = Injected::Type::kActivate;
  in.param1 = active ? 1 : 0;
  TheInjection().queue.push_back(in);
}

void InjectClick(PlatformWindow& window, int x, int y, long flags) {
  InjectMouse(window, EventKind::kLeftDown, x, y, flags);
  InjectMouse(window, EventKind::kLeftUp, x, y, flags);
}

// Works out the text the key would produce as well as its code, since an edit field inserts the
// text and not the code.
void InjectKey(PlatformWindow& window, int virtualKey, bool shift, bool control) {
  Qt::KeyboardModifiers modifiers;
  if (shift) modifiers |= Qt::ShiftModifier;
  if (control) modifiers |= Qt::ControlModifier;
  const int qtKey = QtKeyOfVirtualKey(virtualKey);
  QString text;
  // With Ctrl held the key carries no text, so it acts as a command and types nothing.
  if (!control) {
    if (qtKey >= 'A' && qtKey <= 'Z') {
      // Key codes are capitals: 65 without shift gives 65 - 65 + 97 = 97, the letter "a", and with
      // shift it stays "A".
      text = QChar(shift ? qtKey : qtKey - 'A' + 'a');
    } else if (qtKey >= '0' && qtKey <= '9' && !shift) {
      text = QChar(qtKey);
    } else if (virtualKey == kVkReturn) {
      text = QStringLiteral("\r");
    } else if (virtualKey == kVkEscape) {
      text = QChar(27);
    } else if (virtualKey == kVkSpace) {
      text = QStringLiteral(" ");
    }
  }
  PushKey(window, qtKey, modifiers, text);
}

void InjectText(PlatformWindow& window, const std::string& text) {
  static const char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    Qt::KeyboardModifiers modifiers;
    int qtKey = c;
    if (std::isalpha(c)) {
      qtKey = std::toupper(c);
      if (std::isupper(c)) modifiers |= Qt::ShiftModifier;
    } else if (c != 0 && std::strchr(kShifted, c)) {
      modifiers |= Qt::ShiftModifier;
    }
    PushKey(window, qtKey, modifiers, QString(QChar(c)));
  }
}

// Items queued by the handlers during the loop are delivered too. The toolkit's own waiting events
// are processed only after the queue is empty.
void FlushInjected() {
  while (DeliverOneInjected()) {
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

size_t PendingInjected() {
  return TheInjection().queue.size();
}

std::vector<std::string> TakeInjectionFailures() {
  std::vector<std::string> failures;
  failures.swap(TheInjection().failures);
  return failures;
}

// Reads the backing image and not the screen, so it also works for a hidden or covered window. A
// point outside the image gives 0.
uint32_t WindowPixel(const PlatformWindow& window, int x, int y) {
  const WindowImpl* impl = window.Impl();
  if (!impl || !impl->image.valid(x, y)) return 0;
  return FromQRgb(impl->image.pixel(x, y));
}

// The pixels come row by row from the top, so (5, 2) in an image 100 wide is at index 205. They
// are the toolkit's raw values, not passed through FromQRgb as in WindowPixel.
std::vector<uint32_t> WindowPixels(const PlatformWindow& window) {
  std::vector<uint32_t> pixels;
  const WindowImpl* impl = window.Impl();
  if (!impl || impl->image.isNull()) return pixels;
  const QImage& image = impl->image;
  pixels.reserve(size_t(image.width()) * size_t(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    // Reading a row as QRgb relies on the 32-bit format that SyncLayout gives the image.
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    pixels.insert(pixels.end(), row, row + image.width());
  }
  return pixels;
}

bool SaveWindowImage(const PlatformWindow& window, const std::string& pngPath) {
  const WindowImpl* impl = window.Impl();
  if (!impl || impl->image.isNull()) return false;
  return impl->image.save(QString::fromStdString(pngPath), "PNG");
}

// Goes through the same two steps as a real drag. The toolkit offers the enter event to the
// surface and then to its parents until one accepts drops, so AcceptFileDrops must be on. Paths
// that give no local file are refused at the enter step, and the result is false.
bool InjectFileDrop(PlatformWindow& window, const std::vector<std::string>& paths, int x, int y) {
  WindowImpl* impl = window.Impl();
  if (!impl) return false;
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& path : paths)
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
  data.setUrls(urls);
  const QPointF at(x, y);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(impl->surface, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(impl->surface, &drop);
  return drop.isAccepted();
}

uint64_t WindowPaintCount(const PlatformWindow& window) {
  const WindowImpl* impl = window.Impl();
  return impl ? impl->paints : 0;
}

void RepaintNow(PlatformWindow& window) {
  // repaint draws at once, where update would wait for the event loop, so a paint count read
  // afterwards includes it if the surface is visible.
  if (WindowImpl* impl = window.Impl()) impl->surface->repaint();
}

bool SaveResourceBitmap(int bitmapId, const std::string& pngPath) {
  const QImage* image = ResourceBitmap(bitmapId);
  return image && image->save(QString::fromStdString(pngPath), "PNG");
}

bool SaveProgramCursor(int code, const std::string& pngPath) {
  const QImage image = ProgramCursorImage(code);
  return !image.isNull() && image.save(QString::fromStdString(pngPath), "PNG");
}

bool EditFieldOpen() {
  EditBox::Impl* edit = FocusedEdit();
  return edit && edit->field;
}

std::string FocusedEditText() {
  EditBox::Impl* edit = FocusedEdit();
  return edit && edit->field ? edit->field->text().toStdString() : std::string();
}

// Held buttons are reset too; otherwise a press whose release was dropped would turn later moves
// into drags. The injection mode and the noted failures are kept.
void ClearEventQueues() {
  ClearQueuedEvents();
  TheInjection().queue.clear();
  TheInjection().buttons = Qt::NoButton;
}

}  // namespace testing
}  // namespace tavisk
