// Start-up and shutdown, the interface fonts, files and clocks.

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/settings/settings.h"
#include "core/show/file_spec.h"
#include "core/util/messages.h"
#include "platform/platform_internal.h"

namespace tavisk {
namespace {

// Brings the toolkit up and down around one shared state object, and supplies fonts, clocks and
// file access to the rest of the program. PlatformStart creates the application object first,
// because fonts, screen and settings are set up after it, and then installs a message sink that
// PlatformEnd takes out again. The small getters read the shared state, so before a start they
// return its defaults. The clocks and the file class do not depend on it.
struct StartState {
  bool started = false;
  std::string baseName;
  int iconId = 0;
  PlatformRect workArea;
  QFont fonts[5];
  MessageSink* previousSink = nullptr;
};

StartState& Start() {
  static StartState state;
  return state;
}

// Shows core's messages in the platform's message box.
class MessageBoxSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text, long code) override {
    // A box can only open on the interface thread; a message from a worker
    // (a picture read ahead) goes to stderr instead of crashing the toolkit.
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no interface thread to compare with, so that case goes
    // to stderr too.
    if (!app || QThread::currentThread() != app->thread()) {
      std::fprintf(stderr, "tavisk: %s\n", MessageText(text, code).c_str());
      return;
    }
    ShowMessageBox(text, code);
  }
};

MessageBoxSink gMessageBoxSink;

// Used when the caller passes no command line. The application object refers to the count and the
// array for its whole life, so they need static storage.
int gArgc = 1;
char gArgv0[] = "tavisk";
char* gArgv[] = {gArgv0, nullptr};

void MakeFonts() {
  // The position in this table is the font constant that InterfaceQFont uses as an index, so the
  // order must match those constants.
  static const int kHeights[5] = {8, 10, 12, 13, 20};
  for (int i = 0; i < 5; ++i) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kHeights[i]);
    font.setWeight(i == kFont13Bold ? QFont::Bold : QFont::Medium);
    font.setItalic(false);
    font.setUnderline(false);
    font.setHintingPreference(QFont::PreferFullHinting);
    // Plain pixels, as the window system draws them: text drawn again over
    // itself (a dialog redrawing its labels) stays the same.
    font.setStyleStrategy(QFont::NoAntialias);
    Start().fonts[i] = font;
  }
}

}  // namespace

void PlatformStart(int argc, char** argv, const char* baseName, int iconId) {
  StartState& state = Start();
  if (!QApplication::instance()) {
    // QApplication takes the count by reference, so it must outlive this call.
    static int argcKept = 0;
    if (argc > 0 && argv) {
      argcKept = argc;
      new QApplication(argcKept, argv);
    } else {
      new QApplication(gArgc, gArgv);
    }
  }
  WatchApplicationState();
  state.iconId = iconId;
  MakeFonts();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    // The right and bottom edges are exclusive: x 0 and width 1920 give a right edge of 1920,
    // where QRect::right() would give 1919.
    state.workArea = PlatformRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
  }
  state.baseName = baseName ? std::string(baseName).substr(0, 63) : std::string();
  SetSettingsBaseName(state.baseName);
  ReadSettingsFile();
  state.previousSink = SetMessageSink(&gMessageBoxSink);
  state.started = true;
}

// A call without a start returns at the check. The sink is put back before the settings are
// written, and the application object stays alive.
void PlatformEnd() {
  StartState& state = Start();
  if (!state.started) return;
  for (QFont& font : state.fonts) font = QFont();
  SetMessageSink(state.previousSink);
  state.previousSink = nullptr;
  WriteSettingsFile();
  state.started = false;
}

bool PlatformStarted() {
  return Start().started;
}

const std::string& SettingsBaseName() {
  return Start().baseName;
}

PlatformRect WorkArea() {
  return Start().workArea;
}

int ProgramIconId() {
  return Start().iconId;
}

const QFont& InterfaceQFont(int font) {
  if (font < kFont8 || font > kFont20) font = kFont12;
  return Start().fonts[font];
}

// ---------------------------------------------------------------------------

uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The 32-bit count wraps after about 49.7 days, so compare times by unsigned subtraction.
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// PreciseCounter counts nanoseconds; a difference of 250,000,000 divided by this is 0.25 seconds.
int64_t PreciseFrequency() {
  return 1000000000;
}

int64_t PreciseCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---------------------------------------------------------------------------

PlatformFile::~PlatformFile() {
  Close();
}

// The old file is closed before anything is checked, so a failed call leaves no file open. Write
// mode empties an existing file.
bool PlatformFile::Open(const FileSpec& spec, int mode) {
  Close();
  const std::string path(spec.path, strnlen(spec.path, sizeof spec.path));
  if (mode != kRead && mode != kWrite) return false;
  file_ = std::fopen(path.c_str(), mode == kRead ? "rb" : "wb");
  if (!file_) return false;
  spec_.assign(reinterpret_cast<const char*>(&spec),
               reinterpret_cast<const char*>(&spec) + sizeof(FileSpec));
  return true;
}

long PlatformFile::Read(void* buffer, long n) {
  if (!file_) return -1;
  if (n <= 0) return 0;
  return long(std::fread(buffer, 1, size_t(n), file_));
}

long PlatformFile::Write(const void* buffer, long n) {
  if (!file_) return -1;
  if (n <= 0) return 0;
  return long(std::fwrite(buffer, 1, size_t(n), file_));
}

bool PlatformFile::Seek(long offset, int from) {
  if (!file_) return false;
  const int whence = from == kFromEnd ? SEEK_END : from == kFromCurrent ? SEEK_CUR : SEEK_SET;
  return std::fseek(file_, offset, whence) == 0;
}

// The newline stays in the buffer, so with room for it a blank line returns 1, while end of file
// returns 0.
long PlatformFile::ReadLine(char* buffer, long n) {
  if (!file_) return -1;
  if (!buffer || n <= 0) return 0;
  if (!std::fgets(buffer, int(std::min<long>(n, 1 << 30)), file_)) {
    buffer[0] = 0;
    return 0;
  }
  return long(std::strlen(buffer));
}

void PlatformFile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// The spec outlives Close; before the first successful Open the stored bytes have the wrong size
// and an empty spec is returned.
const FileSpec& PlatformFile::Spec() const {
  static const FileSpec kEmpty{};
  if (spec_.size() != sizeof(FileSpec)) return kEmpty;
  return *reinterpret_cast<const FileSpec*>(spec_.data());
}

}  // namespace tavisk
