// Message boxes, questions, the text-entry box, help and the file dialogs.
// Each goes to the scripted answerer instead when a test has one running.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>

#include "core/show/file_spec.h"
#include "core/util/messages.h"
#include "core/util/text.h"
#include "platform/platform_internal.h"
#include "platform/test_support.h"

namespace tavisk {
namespace {

using testing::AnswerKind;
using testing::ScriptedAnswer;
using testing::ScriptedDialogsActive;

// Every dialog belongs to the program's main window (the first shown window
// with a full frame): the window manager keeps it above that window and Qt
// centres it there. A dialog parented to whichever window happens to be
// active could open inside a window that is hidden or about to be.
QWidget* ActiveParent() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* frame = dynamic_cast<FrameWidget*>(widget);
    if (frame && frame->isVisible() && frame->owner &&
        (frame->owner->style & (kStyleOverlapped | kStyleOverlappedNoMin))) {
      return frame;
    }
  }
  return QApplication::activeWindow();
}

// A message box of the program. It comes up centred on the main window, as
// every dialog does, but belongs to the window kept on top of the others
// (the Viewer) while that is shown: a window manager stacks a box with the
// window it belongs to, and one that belonged to the main window would open
// under the Viewer (a picture that cannot be read while a show loads).
class ProgramMessageBox : public QMessageBox {
 public:
  ProgramMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons)
      : QMessageBox(icon, title, text, buttons, OnTopWindow()), centreOn_(ActiveParent()) {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    // Sized and placed on its owner first; then moved before it is mapped.
    QMessageBox::showEvent(event);
    if (centreOn_ && centreOn_ != parentWidget()) {
      QRect place = frameGeometry();
      place.moveCenter(centreOn_->frameGeometry().center());
      move(place.topLeft());
    }
  }

 private:
  static QWidget* OnTopWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* frame = dynamic_cast<FrameWidget*>(widget);
      if (frame && frame->isVisible() && frame->isWindow() &&
          (frame->windowFlags() & Qt::WindowStaysOnTopHint))
        return frame;
    }
    return ActiveParent();
  }

  QWidget* centreOn_;
};

// Message boxes carry the program's name in their title bar, as every other
// window of the program does, rather than the executable's file name.
QString BoxTitle(const std::string& caption) {
  if (!caption.empty()) return QString::fromStdString(caption);
  const std::string& base = SettingsBaseName();
  return QString::fromStdString(base.empty() ? std::string("Tavisk") : base);
}

int RunQuestion(const std::string& text, const std::string& caption,
                QMessageBox::StandardButtons buttons) {
  ProgramMessageBox box(QMessageBox::Question, BoxTitle(caption), QString::fromStdString(text),
                        buttons);
  box.setEscapeButton(buttons & QMessageBox::Cancel ? QMessageBox::Cancel : QMessageBox::No);
  return box.exec();
}

// "Pictures|*.bmp;*.tga|All Files (*.*)|*.*|" -> toolkit filter entries.
QStringList FilterList(const char* filter) {
  QStringList out;
  if (!filter) return out;
  const QStringList parts = QString::fromUtf8(filter).split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) continue;
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    // A description that already shows its patterns ("Vorelane Files
    // (*.vrx)") keeps one copy of them, in the toolkit's spelling.
    QString description = parts[i].trimmed();
    const qsizetype open = description.lastIndexOf(QLatin1Char('('));
    if (open > 0 && description.endsWith(QLatin1Char(')'))) {
      description = description.left(open).trimmed();
    }
    out << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
               QStringLiteral(")");
  }
  return out;
}

std::string StripTrailingSeparator(std::string path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::string SpecPath(const FileSpec& spec) {
  return std::string(spec.path, strnlen(spec.path, sizeof spec.path));
}

bool StoreSpec(FileSpec& spec, const std::string& path) {
  if (path.size() >= sizeof spec.path) return false;  // would be cut: not that file
  spec.vrefnum = 0;
  spec.parId = 0;
  CopyToFixed(spec.path, path);
  return true;
}

// Folder the dialog opens in: the initial folder's path (its folder when it
// names a file), else the proposed name's folder. A save dialog proposing a
// name in a folder that exists opens there first, so that saving a show
// again writes over it instead of making a second copy in the last folder
// used.
QString StartFolder(const FileSpec* initialFolder, const std::string& proposed,
                    bool preferProposed) {
  std::string folder;
  if (preferProposed && !FolderOf(proposed).empty() &&
      QFileInfo(QString::fromStdString(FolderOf(proposed))).isDir()) {
    folder = FolderOf(proposed);
  } else if (initialFolder) {
    const std::string path = SpecPath(*initialFolder);
    folder = QFileInfo(QString::fromStdString(path)).isDir() ? path : FolderOf(path);
  }
  if (folder.empty()) folder = FolderOf(proposed);
  return QString::fromStdString(folder);
}

std::string ExtensionText(const char* defaultExtension) {
  if (!defaultExtension) return {};
  std::string ext = defaultExtension;
  while (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
  return ext;
}

// The extension of a filter entry with a single concrete pattern
// ("QuickTime Movies (*.mov)" -> "mov"); empty for "*" or several patterns.
std::string FilterExtension(const QString& entry) {
  const qsizetype open = entry.lastIndexOf(QLatin1Char('('));
  if (open < 0 || !entry.endsWith(QLatin1Char(')'))) return {};
  const QString patterns = entry.mid(open + 1, entry.size() - open - 2).trimmed();
  if (patterns.contains(QLatin1Char(' ')) || !patterns.startsWith(QStringLiteral("*."))) return {};
  const QString ext = patterns.mid(2);
  if (ext.isEmpty() || ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?'))) return {};
  return ext.toStdString();
}

// A typed name without an extension takes the one of the file type chosen
// in the dialog, else the default extension.
std::string WithExtension(const std::string& path, const std::string& chosenType,
                          const std::string& ext) {
  if (FileNameOf(path).find('.') != std::string::npos) return path;
  if (!chosenType.empty()) return path + "." + chosenType;
  if (!ext.empty()) return path + "." + ext;
  return path;
}

bool RealFileDialog(QFileDialog::AcceptMode mode, bool multiple, const char* filter,
                    const FileSpec* initialFolder, const std::string& proposed,
                    const std::string& ext, QStringList& files, std::string* chosenType) {
  QFileDialog dialog(ActiveParent(), QString(),
                     StartFolder(initialFolder, proposed, mode == QFileDialog::AcceptSave));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);  // asked by our own rule
  dialog.setAcceptMode(mode);
  if (mode == QFileDialog::AcceptOpen) {
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  } else {
    dialog.setFileMode(QFileDialog::AnyFile);
  }
  const QStringList filters = FilterList(filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  // Opening: the toolkit adds the default extension. Saving: the caller adds
  // the chosen file type's extension, or the default one.
  if (!ext.empty() && mode == QFileDialog::AcceptOpen) {
    dialog.setDefaultSuffix(QString::fromStdString(ext));
  }
  if (!proposed.empty()) dialog.selectFile(QString::fromStdString(FileNameOf(proposed)));
  if (dialog.exec() != QDialog::Accepted) return false;
  files = dialog.selectedFiles();
  if (chosenType) *chosenType = FilterExtension(dialog.selectedNameFilter());
  return !files.isEmpty();
}

}  // namespace

void ShowMessageBox(const std::string& text, long code) {
  const std::string shown = MessageText(text, code);
  if (ScriptedDialogsActive()) {
    ScriptedAnswer answer;
    TakeScriptedAnswer(AnswerKind::kMessage, shown, "", answer);
    return;
  }
  ProgramMessageBox box(QMessageBox::NoIcon, BoxTitle(""), QString::fromStdString(shown),
                        QMessageBox::Ok);
  box.exec();
}

int AskYesNoCancel(const std::string& text, const std::string& caption) {
  if (ScriptedDialogsActive()) {
    ScriptedAnswer answer;
    if (!TakeScriptedAnswer(AnswerKind::kYesNoCancel, text, caption, answer)) return -1;
    return answer.choice > 0 ? 1 : answer.choice == 0 ? 0 : -1;
  }
  const int r =
      RunQuestion(text, caption, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  return r == QMessageBox::Yes ? 1 : r == QMessageBox::No ? 0 : -1;
}

bool AskYesNo(const std::string& text, const std::string& caption) {
  if (ScriptedDialogsActive()) {
    ScriptedAnswer answer;
    if (!TakeScriptedAnswer(AnswerKind::kYesNo, text, caption, answer)) return false;
    return answer.choice != 0;
  }
  return RunQuestion(text, caption, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void Beep(int /*soundType*/) {
  QApplication::beep();
}

void AskText(std::string& text, const std::string& caption, const std::string& line1,
             const std::string& line2) {
  constexpr size_t kMaxText = 79;
  if (ScriptedDialogsActive()) {
    ScriptedAnswer answer;
    if (TakeScriptedAnswer(AnswerKind::kText, line1, caption, answer)) text = answer.text;
    if (text.size() > kMaxText) text.resize(kMaxText);
    return;
  }
  // 186 x 95 dialog units of the 8-point dialog font: 1.5 x 1.625 pixels each.
  QDialog dialog(ActiveParent());
  dialog.setWindowTitle(QString::fromStdString(caption));
  dialog.setFixedSize(279, 154);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  dialog.setFont(font);
  QLabel label1(QString::fromStdString(line1), &dialog);
  label1.setAlignment(Qt::AlignCenter);
  label1.setGeometry(10, 12, 259, 18);
  QLabel label2(QString::fromStdString(line2), &dialog);
  label2.setAlignment(Qt::AlignCenter);
  label2.setGeometry(10, 32, 259, 18);
  QLineEdit field(QString::fromStdString(text), &dialog);
  field.setGeometry(40, 60, 199, 22);
  QPushButton ok(QStringLiteral("OK"), &dialog);
  ok.setGeometry(189, 116, 75, 26);
  ok.setDefault(true);
  QObject::connect(&ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  field.setFocus();
  dialog.exec();  // OK, Enter, Esc and closing all end it the same way
  text = field.text().toStdString();
  if (text.size() > kMaxText) text.resize(kMaxText);
}

void ShowHelpIndex(PlatformWindow* /*window*/, const std::string& helpFile) {
  if (ScriptedDialogsActive()) {
    ScriptedAnswer answer;
    TakeScriptedAnswer(AnswerKind::kHelp, helpFile, "", answer);
    return;
  }
  // Shown in a window of the program's own: a desktop without a browser
  // registered for web pages would otherwise show nothing at all.
  QDialog dialog(ActiveParent());
  dialog.setWindowTitle(QStringLiteral("Tavisk Help"));
  dialog.resize(720, 560);
  QVBoxLayout layout(&dialog);
  QTextBrowser page;
  page.setOpenExternalLinks(false);
  const QString path = QString::fromStdString(helpFile);
  if (QFileInfo(path).isFile()) {
    page.setSource(QUrl::fromLocalFile(path));
  } else {
    page.setPlainText(QStringLiteral("The guide was not found at ") + path + ".");
  }
  layout.addWidget(&page);
  QPushButton close(QStringLiteral("Close"));
  close.setDefault(true);
  QObject::connect(&close, &QPushButton::clicked, &dialog, &QDialog::accept);
  layout.addWidget(&close, 0, Qt::AlignRight);
  dialog.exec();  // Close, Esc and the window's close button end it
}

bool ChooseOpenFile(PlatformWindow* /*owner*/, FileSpec* targets, int listCapacity,
                    const char* filter, const char* defaultExtension, const FileSpec* initialFolder,
                    bool multiple) {
  if (!targets || listCapacity < 1) return false;
  const std::string proposed = StripTrailingSeparator(SpecPath(targets[0]));
  std::vector<std::string> chosen;
  if (ScriptedDialogsActive()) {
    ScriptedAnswer answer;
    if (!TakeScriptedAnswer(AnswerKind::kOpenFile, proposed, filter ? filter : "", answer)) {
      return false;
    }
    chosen = answer.paths;
    for (const std::string& path : chosen) {
      if (!QFileInfo(QString::fromStdString(path)).isFile()) return false;  // must exist
    }
  } else {
    QStringList files;
    if (!RealFileDialog(QFileDialog::AcceptOpen, multiple, filter, initialFolder, proposed,
                        ExtensionText(defaultExtension), files, nullptr)) {
      return false;
    }
    for (const QString& f : files) chosen.push_back(f.toStdString());
  }
  if (chosen.empty()) return false;
  if (!multiple) return StoreSpec(targets[0], chosen.front());
  int n = 0;
  for (const std::string& path : chosen) {
    if (n + 1 >= listCapacity) break;  // keep room for the closing empty record
    if (StoreSpec(targets[n], path)) ++n;
  }
  targets[n] = FileSpec{};
  return n > 0;
}

bool ChooseSaveFile(PlatformWindow* /*owner*/, FileSpec& target, const char* filter,
                    const char* defaultExtension, const FileSpec* initialFolder) {
  std::string proposed = StripTrailingSeparator(SpecPath(target));
  const std::string ext = ExtensionText(defaultExtension);
  for (;;) {
    std::string path;
    std::string chosenType;
    if (ScriptedDialogsActive()) {
      ScriptedAnswer answer;
      if (!TakeScriptedAnswer(AnswerKind::kSaveFile, proposed, filter ? filter : "", answer) ||
          answer.paths.empty() || answer.paths.front().empty()) {
        return false;
      }
      path = answer.paths.front();
    } else {
      QStringList files;
      if (!RealFileDialog(QFileDialog::AcceptSave, false, filter, initialFolder, proposed, ext,
                          files, &chosenType)) {
        return false;
      }
      path = files.front().toStdString();
    }
    path = WithExtension(path, chosenType, ext);
    if (QFileInfo::exists(QString::fromStdString(path)) &&
        !AskYesNo(FileNameOf(path) + " already exists.\nDo you want to replace it?",
                  "Confirm Save As")) {
      proposed = path;
      continue;
    }
    return StoreSpec(target, path);
  }
}

}  // namespace tavisk
