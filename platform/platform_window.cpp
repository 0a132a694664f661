// Platform windows (a top-level frame holding the menu bar, the client
// surface and the scroll bars), menus and the edit field.

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "platform/platform_internal.h"

namespace tavisk {
namespace {

// Builds windows out of toolkit widgets and turns what happens to them into queued events. A frame
// holds the menu bar, the scroll bars and a surface, and the surface only copies a backing image
// that the draw context points to. SyncLayout places these parts and remakes the image when the
// client size changes. Bars, menus and the frame do not act on their own: they post events to the
// owning window, and the program answers by calling methods such as HandleScrollMessage. While a
// window is not created its impl_ is null, and the methods that need it do nothing or return an
// empty value.
constexpr QRgb kFreshPixel = 0xFFC0C0C0;  // client area not yet painted

// The tool window style is tested first and overrides the other bits. Both overlapped styles get a
// full title bar, but only kStyleOverlapped gets a minimize button. Otherwise kStyleCaption gives
// a title, with a close button only if kStyleSystemMenu is also set, and a style with none of
// these is frameless.
Qt::WindowFlags FlagsForStyle(int style) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  if (style & kStyleToolWindow) {
    // Its minimize, like its owner's, minimizes the owner and every window
    // it owns (window managers keep such a group together): the program
    // leaves the screen and comes back whole.
    return Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint;
  }
  if (style & (kStyleOverlapped | kStyleOverlappedNoMin)) {
    flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
             Qt::WindowMaximizeButtonHint;
    if (style & kStyleOverlapped) flags |= Qt::WindowMinimizeButtonHint;
    return flags;
  }
  if (style & kStyleCaption) {
    flags |= Qt::WindowTitleHint;
    if (style & kStyleSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  } else {
    flags |= Qt::FramelessWindowHint;
  }
  return flags;
}

// The bar reports requests instead of scrolling by itself: each toolkit action becomes a scroll
// code posted to the owner. The range stays 0..0 until SetScrollRanges is called. The handlers
// keep impl as a plain pointer, which holds because DestroyPlatformWindow deletes the frame, and
// the bar with it, before impl.
QScrollBar* MakeScrollBar(WindowImpl* impl, Qt::Orientation orientation) {
  auto* bar = new QScrollBar(orientation, impl->frame);
  bar->setRange(0, 0);
  const EventKind kind = orientation == Qt::Horizontal ? EventKind::kHScroll : EventKind::kVScroll;
  QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [impl, bar, kind](int action) {
    // An action without a scroll code keeps -1 and posts nothing.
    long code = -1;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub:
        code = kScrollLineUp;
        break;
      case QAbstractSlider::SliderSingleStepAdd:
        code = kScrollLineDown;
        break;
      case QAbstractSlider::SliderPageStepSub:
        code = kScrollPageUp;
        break;
      case QAbstractSlider::SliderPageStepAdd:
        code = kScrollPageDown;
        break;
      case QAbstractSlider::SliderToMinimum:
        code = kScrollTop;
        break;
      case QAbstractSlider::SliderToMaximum:
        code = kScrollBottom;
        break;
      case QAbstractSlider::SliderMove:
        code = kScrollThumbTrack;
        break;
      default:
        break;
    }
    // The toolkit moves the slider position before it emits this signal and copies it into the
    // value afterwards. Putting the position back to the value therefore cancels the step: with
    // value 50 and a page step of 10, the position is 60 here, is sent as 60, and returns to 50. A
    // drag is exempt so that the thumb follows the mouse. The position must be read before it is
    // put back.
    const int thumb = bar->sliderPosition();
    // The program moves the bar itself when it handles the event.
    if (action != QAbstractSlider::SliderMove) bar->setSliderPosition(bar->value());
    if (code >= 0) PostPlatformEvent(impl->owner, kind, code, thumb);
  });
  // The end of a drag is posted separately from the tracking events, with the thumb's last
  // position.
  QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [impl, bar, kind]() {
    PostPlatformEvent(impl->owner, kind, kScrollThumbPosition, bar->sliderPosition());
  });
  return bar;
}

}  // namespace

FrameWidget::FrameWidget(WindowImpl* ownerImpl, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner(ownerImpl) {}

void FrameWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  owner->SyncLayout();
}

// Both branches give screen coordinates: the outer corner, title bar included, for a top-level
// window, and the mapped corner for a child, whose own geometry is relative to its parent.
void FrameWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  const QPoint p = isWindow() ? frameGeometry().topLeft() : mapToGlobal(QPoint(0, 0));
  PostPlatformEvent(owner->owner, EventKind::kMove, p.x(), p.y());
}

void FrameWidget::closeEvent(QCloseEvent* event) {
  event->ignore();  // the program decides what a close request does
  PostPlatformEvent(owner->owner, EventKind::kClose, 0, 0);
}

namespace {

// One list serves all windows. The drop event carries only a count, and the receiver fetches the
// names with TakeDroppedFiles; a second drop before that replaces the first one's names.
std::vector<std::string>& DroppedFiles() {
  static std::vector<std::string> files;
  return files;
}

// Only local files are taken; a drag of anything else is refused.
std::vector<std::string> LocalFilesOf(const QMimeData* data) {
  std::vector<std::string> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  }
  return files;
}

}  // namespace

void FrameWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalFilesOf(event->mimeData()).empty()) event->acceptProposedAction();
}

void FrameWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (!LocalFilesOf(event->mimeData()).empty()) event->acceptProposedAction();
}

void FrameWidget::dropEvent(QDropEvent* event) {
  std::vector<std::string> files = LocalFilesOf(event->mimeData());
  if (files.empty()) return;
  event->acceptProposedAction();
  // The drop point is relative to the frame, while the event reports it relative to the client
  // surface: under a menu bar 20 pixels high, y 120 becomes 100.
  const QPoint local = owner->surface->mapFrom(this, event->position().toPoint());
  // Counted before the move below, after which the vector's contents can no longer be relied on.
  const long count = long(files.size());
  DroppedFiles() = std::move(files);
  PlatformEvent e;
  e.window = owner->owner;
  e.kind = EventKind::kDropFiles;
  e.param1 = count;
  e.x = local.x();
  e.y = local.y();
  e.time = TickCount();
  QueueEvent(e);
}

// The swap leaves the shared list empty, so the names of a drop are handed out once.
std::vector<std::string> TakeDroppedFiles() {
  std::vector<std::string> files;
  files.swap(DroppedFiles());
  return files;
}

void PlatformWindow::AcceptFileDrops(bool accept) {
  if (impl_) impl_->frame->setAcceptDrops(accept);
}

void SurfaceWidget::paintEvent(QPaintEvent* event) {
  ++owner->paints;
  // Only the part asked for: drawing leaves the rest of the window alone, so
  // a playback frame repaints the picture and not the whole window around it.
  const QRect asked = event->rect();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  const QRect fromImage = asked.intersected(owner->image.rect());
  if (!fromImage.isEmpty()) painter.drawImage(fromImage.topLeft(), owner->image, fromImage);
  // Where the widget is larger than the image, the strips to the right and below get the fresh
  // colour. A widget of 300 x 200 over an image of 280 x 200 fills 20 columns on the right, and
  // the lower strip has no height.
  if (owner->image.width() < width() || owner->image.height() < height()) {
    painter.fillRect(owner->image.width(), 0, width() - owner->image.width(), height(),
                     QColor(kFreshPixel));
    painter.fillRect(0, owner->image.height(), width(), height() - owner->image.height(),
                     QColor(kFreshPixel));
  }
}

// Divides the frame between menu bar, scroll bars and surface. A frame of 640 x 480 with a menu 22
// high and both bars 16 thick leaves a surface of 624 x 442 at y 22. It can be called at any time
// after the surface exists, since unchanged sizes end early.
void WindowImpl::SyncLayout() {
  const int w = frame->width();
  const int h = frame->height();
  int top = 0;
  if (menuBar) {
    const int mh = MenuBarHeight();
    menuBar->setGeometry(0, 0, w, mh);
    top = mh;
  }
  const int bar = ScrollArrowWidth();
  const int cw = std::max(0, w - (vbarShown ? bar : 0));
  const int ch = std::max(0, h - top - (hbarShown ? bar : 0));
  surface->setGeometry(0, top, cw, ch);
  if (hbar) {
    hbar->setGeometry(0, top + ch, cw, bar);
    hbar->setVisible(hbarShown);
  }
  if (vbar) {
    vbar->setGeometry(cw, top, bar, ch);
    vbar->setVisible(vbarShown);
  }
  // Without this return every call would remake the image and post another size event. The null
  // test lets the first layout through even when the size is still 0 x 0.
  if (cw == clientWidth && ch == clientHeight && !image.isNull()) return;
  // A QImage with a zero side is null and cannot be painted on, so the image is at least 1 x 1
  // while clientWidth and clientHeight keep the true zero.
  QImage next(std::max(cw, 1), std::max(ch, 1), QImage::Format_RGB32);
  next.fill(kFreshPixel);
  // The old picture is kept at the top left, so only newly uncovered area shows the fresh colour
  // until the program repaints.
  if (!image.isNull()) {
    QPainter painter(&next);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
  }
  // The draw context holds the address of this member, so assigning to it keeps that pointer valid
  // across a resize.
  image = next;
  clientWidth = cw;
  clientHeight = ch;
  PostPlatformEvent(owner, EventKind::kSize, cw, ch);
  owner->Invalidate();
}

// ---------------------------------------------------------------------------

PlatformWindow::PlatformWindow() = default;

PlatformWindow::~PlatformWindow() {
  DestroyPlatformWindow();
}

// Fails if the window already exists, if there is no application object or if the window limit is
// reached. A child is a plain widget inside the parent's surface; other windows with a parent are
// top-level windows owned by the parent's frame. The child style without a created parent is
// treated as top-level.
bool PlatformWindow::CreatePlatformWindow(PlatformWindow* parent, int styleFlags) {
  if (impl_ || !QApplication::instance()) return false;
  if (PlatformWindowCount() >= kMaxPlatformWindows) return false;
  auto* impl = new WindowImpl;
  impl->owner = this;
  impl->style = styleFlags;
  const bool child = (styleFlags & kStyleChild) && parent && parent->impl_;
  QWidget* parentWidget = nullptr;
  if (child) {
    parentWidget = parent->impl_->surface;
  } else if (parent && parent->impl_) {
    parentWidget = parent->impl_->frame;
  }
  impl->frame = new FrameWidget(impl, parentWidget, child ? Qt::Widget : FlagsForStyle(styleFlags));
  impl->frame->setAttribute(Qt::WA_DeleteOnClose, false);
  impl->surface = new SurfaceWidget(impl, impl->frame);
  // Focus given to the frame lands on the surface.
  impl->frame->setFocusProxy(impl->surface);
  if (styleFlags & kStyleHScroll) {
    impl->hbar = MakeScrollBar(impl, Qt::Horizontal);
    impl->hbarShown = true;
  }
  if (styleFlags & kStyleVScroll) {
    impl->vbar = MakeScrollBar(impl, Qt::Vertical);
    impl->vbarShown = true;
  }
  impl->ctx.image = &impl->image;
  impl->ctx.surface = impl->surface;
  impl->frame->setWindowTitle(QString());
  if (const QImage* icon = ResourceBitmap(ProgramIconId())) {
    impl->frame->setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
  }
  impl->frame->move(0, 0);
  impl->frame->resize(0, 0);
  ApplyCursor(impl->surface);
  // Must be set before the layout, which ends in Invalidate: that posts no paint event while impl_
  // is null.
  impl_ = impl;
  impl->SyncLayout();
  AddToWindowList(this);
  return true;
}

// The order matters. The window leaves the list and its queued events are dropped first, so that
// none of them is delivered to a dead window, and the current draw context is cleared if it is
// this one. impl_ is null before the frame goes, so a call made during the teardown finds no
// window. impl is deleted last because the widgets point to it.
void PlatformWindow::DestroyPlatformWindow() {
  if (!impl_) return;
  RemoveFromWindowList(this);
  DropEventsFor(this);
  if (CurrentDrawContext() == &impl_->ctx) SetDrawContext(nullptr);
  WindowImpl* impl = impl_;
  impl_ = nullptr;
  impl->frame->hide();
  delete impl->frame;
  delete impl;
}

long PlatformWindow::HandleEvent(const PlatformEvent&) {
  return 0;
}

// The rectangle is in screen coordinates and includes the title bar and borders, but the toolkit's
// resize takes the inner size, so the decoration is subtracted: 400 wide with 8 pixels of border
// gives 392.
void PlatformWindow::MoveWindow(const PlatformRect& rect, bool repaint) {
  if (!impl_) return;
  FrameWidget* frame = impl_->frame;
  const QRect outer = frame->frameGeometry();
  const QRect inner = frame->geometry();
  const int extraW = outer.width() - inner.width();
  const int extraH = outer.height() - inner.height();
  QPoint topLeft(rect.left, rect.top);
  if (!frame->isWindow() && frame->parentWidget()) {
    topLeft = frame->parentWidget()->mapFromGlobal(topLeft);
  }
  frame->move(topLeft);
  frame->resize(std::max(0, rect.Width() - extraW), std::max(0, rect.Height() - extraH));
  // A hidden widget gets its resize event only when it is shown, so the layout is brought up to
  // date here directly.
  impl_->SyncLayout();
  if (repaint) Invalidate();
}

void PlatformWindow::PlaceAbove(PlatformWindow* other, bool show) {
  if (!impl_) return;
  FrameWidget* frame = impl_->frame;
  // A null window asks for a place above everything, done with the stay-on-top flag. Changing a
  // window flag hides a visible window, hence the second show.
  if (!other && frame->isWindow()) {
    const bool visible = frame->isVisible();
    if (!(frame->windowFlags() & Qt::WindowStaysOnTopHint)) {
      frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
      if (visible) frame->show();
    }
  }
  if (show) frame->show();
  frame->raise();
}

void PlatformWindow::ShowPlatformWindow(int code) {
  if (!impl_) return;
  switch (code) {
    case kShowHide:
      impl_->frame->hide();
      break;
    case kShowMaximized:
      impl_->frame->showMaximized();
      break;
    // Unlike the other codes, this one also brings the window to the front and makes it active.
    case kShowRestored:
      impl_->frame->showNormal();
      impl_->frame->raise();
      impl_->frame->activateWindow();
      break;
    default:
      impl_->frame->show();
      break;
  }
  impl_->SyncLayout();
}

bool PlatformWindow::IsVisible() const {
  return impl_ && impl_->frame->isVisible();
}

// Full screen counts as maximized.
bool PlatformWindow::IsMaximized() const {
  return impl_ && (impl_->frame->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

bool PlatformWindow::IsMinimized() const {
  return impl_ && (impl_->frame->windowState() & Qt::WindowMinimized);
}

void PlatformWindow::SetTitle(const std::string& title) {
  if (impl_) impl_->frame->setWindowTitle(QString::fromStdString(title));
}

std::string PlatformWindow::Title() const {
  return impl_ ? impl_->frame->windowTitle().toStdString() : std::string();
}

PlatformRect PlatformWindow::ClientRect() const {
  if (!impl_) return {};
  return PlatformRect{0, 0, impl_->clientWidth, impl_->clientHeight};
}

PlatformRect PlatformWindow::WindowRect() const {
  if (!impl_) return {};
  QRect r = impl_->frame->frameGeometry();
  // A child's geometry is relative to its parent, so its corner is moved to screen coordinates to
  // match a top-level window.
  if (!impl_->frame->isWindow()) r.moveTopLeft(impl_->frame->mapToGlobal(QPoint(0, 0)));
  return PlatformRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

PlatformPoint PlatformWindow::ClientOrigin() const {
  if (!impl_) return {};
  const QPoint p = impl_->surface->mapToGlobal(QPoint(0, 0));
  return PlatformPoint{p.x(), p.y()};
}

// Nothing is drawn here; the paint event asks the program to redraw its image.
void PlatformWindow::Invalidate() {
  if (impl_) PostPlatformEvent(this, EventKind::kPaint, 0, 0);
}

DrawContext* PlatformWindow::Context() const {
  return impl_ ? &impl_->ctx : nullptr;
}

// Scroll bars follow the window system's model: range 0..r with a page p
// gives thumb positions 0..r - p + 1.
void PlatformWindow::SetScrollRanges(int h, int v, int page, bool redraw) {
  if (!impl_) return;
  impl_->hRange = h;
  impl_->vRange = v;
  impl_->page = page;
  auto setUp = [page](QScrollBar* bar, int range) {
    if (!bar) return;
    // Signals are held back while the program itself sets the bar.
    const QSignalBlocker block(bar);
    // A range of 100 with a page of 10 lets the thumb run from 0 to 91. A page larger than the
    // range would give a negative maximum, so it is held at 0 and the bar cannot move.
    bar->setRange(0, std::max(0, range - page + 1));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(std::max(1, page / 10));
    bar->setValue(0);
  };
  setUp(impl_->hbar, h);
  setUp(impl_->vbar, v);
  if (redraw) {
    if (impl_->hbar) impl_->hbar->update();
    if (impl_->vbar) impl_->vbar->update();
  }
}

// A bar is made the first time it is shown and then only hidden, so it keeps its range. A new bar
// has the range 0..0 until the next SetScrollRanges. SyncLayout applies the visibility and gives
// the freed or taken space to the surface.
void PlatformWindow::ShowScrollBar(bool horizontal, bool show) {
  if (!impl_) return;
  bool& shown = horizontal ? impl_->hbarShown : impl_->vbarShown;
  QScrollBar*& bar = horizontal ? impl_->hbar : impl_->vbar;
  if (show && !bar) bar = MakeScrollBar(impl_, horizontal ? Qt::Horizontal : Qt::Vertical);
  if (shown == show) return;
  shown = show;
  impl_->SyncLayout();
}

void PlatformWindow::SetHScrollPos(int pos) {
  if (impl_ && impl_->hbar) {
    const QSignalBlocker block(impl_->hbar);
    impl_->hbar->setValue(pos);
  }
}

void PlatformWindow::SetVScrollPos(int pos) {
  if (impl_ && impl_->vbar) {
    const QSignalBlocker block(impl_->vbar);
    impl_->vbar->setValue(pos);
  }
}

int PlatformWindow::HScrollPos() const {
  return impl_ && impl_->hbar ? impl_->hbar->value() : 0;
}
int PlatformWindow::VScrollPos() const {
  return impl_ && impl_->vbar ? impl_->vbar->value() : 0;
}

// Moves the bar for a scroll event posted by MakeScrollBar and tells whether this call changed its
// value. A line moves by step and a page by the visible client size. With a maximum of 91, value
// 85 and step 10, a line down gives 95, held at 91, and returns true; a second one returns false.
bool PlatformWindow::HandleScrollMessage(const PlatformEvent& event, int step) {
  if (!impl_) return false;
  const bool horizontal = event.kind == EventKind::kHScroll;
  if (!horizontal && event.kind != EventKind::kVScroll) return false;
  QScrollBar* bar = horizontal ? impl_->hbar : impl_->vbar;
  if (!bar) return false;
  const int old = bar->value();
  const int pageSize = horizontal ? impl_->clientWidth : impl_->clientHeight;
  int pos = old;
  switch (event.param1) {
    case kScrollLineUp:
      pos -= step;
      break;
    case kScrollLineDown:
      pos += step;
      break;
    case kScrollPageUp:
      pos -= pageSize;
      break;
    case kScrollPageDown:
      pos += pageSize;
      break;
    case kScrollThumbPosition:
    case kScrollThumbTrack:
      pos = int(event.param2);
      break;
    default:
      return false;
  }
  pos = std::clamp(pos, bar->minimum(), bar->maximum());
  const QSignalBlocker block(bar);
  bar->setValue(pos);
  return pos != old;
}

// Measured once, from a temporary bar with one menu in it, and then reused. The first call needs
// the application object, since it creates a widget.
int MenuBarHeight() {
  static int height = [] {
    QMenuBar bar;
    bar.setNativeMenuBar(false);
    bar.addMenu(QStringLiteral("File"));
    return bar.sizeHint().height();
  }();
  return height;
}

int CaptionHeight() {
  return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

int ScrollArrowWidth() {
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// ---------------------------------------------------------------------------

std::string MenuCaption(const std::string& text) {
  // The character after the first slash is the Ctrl key to show: "Open/O" becomes "Open", a tab
  // and "Ctrl+O", and the toolkit puts what follows the tab in the shortcut column. Text without a
  // slash is returned as it is.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return text;
  std::string caption = text.substr(0, slash) + "\tCtrl+";
  if (slash + 1 < text.size()) caption += text[slash + 1];
  return caption;
}

namespace {

// An action can only be checked while it is checkable, so that is set first. The flags are stored
// in the action as well, where SetItemCheck and ItemFlags read them back.
void ApplyItemFlags(QAction* action, int flags) {
  action->setCheckable((flags & kMenuChecked) != 0);
  action->setChecked((flags & kMenuChecked) != 0);
  action->setEnabled((flags & (kMenuGreyed | kMenuDisabled)) == 0);
  action->setData(flags);
}

}  // namespace

// A window that already has a menu bar keeps it. The window is held as a plain pointer that the
// other methods follow, so it must outlive their use.
bool MenuBar::Create(PlatformWindow& window) {
  WindowImpl* impl = window.Impl();
  if (!impl) return false;
  if (!impl->menuBar) {
    impl->menuBar = new QMenuBar(impl->frame);
    impl->menuBar->setNativeMenuBar(false);
    impl->menuBar->show();
  }
  window_ = &window;
  impl->SyncLayout();
  return true;
}

// The new menu becomes the one that AppendItem adds to, so a menu must be appended before its
// items.
void MenuBar::AppendMenu(const std::string& title, int flags) {
  if (!window_ || !window_->Impl()) return;
  WindowImpl* impl = window_->Impl();
  impl->currentMenu = impl->menuBar->addMenu(QString::fromStdString(title));
  if (flags & kMenuDisabled) impl->currentMenu->setEnabled(false);
  impl->SyncLayout();
}

void MenuBar::AppendItem(int id, const std::string& text, int flags) {
  if (!window_ || !window_->Impl() || !window_->Impl()->currentMenu) return;
  WindowImpl* impl = window_->Impl();
  // The id -1 stands for a separator, which is not recorded and cannot be changed later.
  if (id == -1) {
    impl->currentMenu->addSeparator();
    return;
  }
  // "&" is the toolkit's shortcut marker: a caption's own "&" is doubled so
  // that "Slow-in & Slow Out" shows as written.
  QString caption = QString::fromStdString(MenuCaption(text));
  caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
  QAction* action = impl->currentMenu->addAction(caption);
  ApplyItemFlags(action, flags);
  // The handler copies the window pointer and the id rather than this object, so it does not
  // depend on the MenuBar's lifetime.
  PlatformWindow* window = window_;
  QObject::connect(action, &QAction::triggered, action,
                   [window, id]() { PostPlatformEvent(window, EventKind::kCommand, id, 0); });
  // If an id is used twice, the later item replaces the earlier one here, and state changes reach
  // only the later.
  impl->actions[id] = action;
}

void MenuBar::SetItemState(int id, int flags) {
  if (!window_ || !window_->Impl()) return;
  auto& actions = window_->Impl()->actions;
  auto it = actions.find(id);
  if (it != actions.end()) ApplyItemFlags(it->second, flags);
}

void MenuBar::SetItemText(int id, const std::string& text) {
  if (!window_ || !window_->Impl()) return;
  auto& actions = window_->Impl()->actions;
  auto it = actions.find(id);
  if (it == actions.end()) return;
  QString caption = QString::fromStdString(MenuCaption(text));
  caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
  it->second->setText(caption);
}

void MenuBar::SetItemVisible(int id, bool visible) {
  if (!window_ || !window_->Impl()) return;
  auto& actions = window_->Impl()->actions;
  auto it = actions.find(id);
  if (it != actions.end()) it->second->setVisible(visible);
}

void MenuBar::SetItemCheck(int id, bool checked) {
  if (!window_ || !window_->Impl()) return;
  auto& actions = window_->Impl()->actions;
  auto it = actions.find(id);
  if (it == actions.end()) return;
  // Starting from the stored flags keeps the greyed and disabled bits as they were.
  const int flags = it->second->data().toInt();
  ApplyItemFlags(it->second, checked ? (flags | kMenuChecked) : (flags & ~kMenuChecked));
}

// Undoes the doubling of "&" but not MenuCaption: an item made from "Save/S" returns "Save", a tab
// and "Ctrl+S".
std::string MenuBar::ItemText(int id) const {
  if (!window_ || !window_->Impl()) return {};
  const auto& actions = window_->Impl()->actions;
  auto it = actions.find(id);
  if (it == actions.end()) return std::string();
  return it->second->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
}

// An unknown id gives -1, which is distinct from 0, an item with no flags set.
int MenuBar::ItemFlags(int id) const {
  if (!window_ || !window_->Impl()) return -1;
  const auto& actions = window_->Impl()->actions;
  auto it = actions.find(id);
  if (it == actions.end()) return -1;
  return it->second->data().toInt() & (kMenuChecked | kMenuGreyed | kMenuDisabled);
}

// ---------------------------------------------------------------------------

EditBox::~EditBox() {
  Destroy();
}

// An earlier field is destroyed first, so one EditBox holds at most one field. A font number
// outside kFont8..kFont20 leaves the toolkit's own font in place.
bool EditBox::Create(PlatformWindow& parent, int x, int y, int width, int height, int controlId,
                     int font) {
  Destroy();
  WindowImpl* owner = parent.Impl();
  if (!owner) return false;
  auto* impl = new Impl;
  impl->controlId = controlId;
  impl->field = new EditField(owner->surface);
  impl->field->setFrame(true);
  impl->field->setGeometry(x, y, width, height);
  if (font >= kFont8 && font <= kFont20) impl->field->setFont(InterfaceQFont(font));
  impl->field->show();
  impl->field->setFocus(Qt::OtherFocusReason);
  AddToWindowList(impl);
  SetFocusedEdit(impl);
  impl_ = impl;
  return true;
}

void EditBox::SetText(const std::string& text, bool selectAllAndFocus) {
  if (!impl_ || !impl_->field) return;
  impl_->field->setText(QString::fromStdString(text));
  if (selectAllAndFocus) {
    impl_->field->selectAll();
    impl_->field->setFocus(Qt::OtherFocusReason);
    SetFocusedEdit(impl_);
  }
}

// Cuts the text to fit and ends it with a zero: "Hello" with a capacity of 5 gives "Hell".
void EditBox::GetText(char* buffer, int capacity) const {
  if (!buffer || capacity <= 0) return;
  const std::string text = Text();
  const size_t n = std::min(text.size(), size_t(capacity - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
}

std::string EditBox::Text() const {
  return impl_ && impl_->field ? impl_->field->text().toStdString() : std::string();
}

// impl_ is cleared first, so a nested or repeated call returns at once. The record leaves the
// window list and the focused-edit slot before it is deleted, since both hold its address.
void EditBox::Destroy() {
  if (!impl_) return;
  Impl* impl = impl_;
  impl_ = nullptr;
  RemoveFromWindowList(impl);
  if (FocusedEdit() == impl) SetFocusedEdit(nullptr);
  if (impl->field) {
    // The parent is fetched while the field still exists, and takes the focus so that typing goes
    // back to the window.
    QWidget* parent = impl->field->parentWidget();
    delete impl->field.data();
    if (parent) parent->setFocus(Qt::OtherFocusReason);
  }
  delete impl;
}

int EditBox::ControlId() const {
  return impl_ ? impl_->controlId : 0;
}

}  // namespace tavisk
