// The option dialog engine driven through injected mouse and key input.

#include "app/dialogkit/option_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "core/util/text.h"
#include "platform/platform.h"
#include "platform/test_support.h"
#include "tests/platform/dialog_test_util.h"
#include "tests/platform/gui_test_env.h"

// fontconfig keeps a cache for the life of the process; the toolkit's
// application object is never destroyed either.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by name, hence the C linkage outside the namespaces, and
  // reads one suppression pattern from each line.
  return "leak:libfontconfig\n";
}

namespace tavisk {
namespace {

// GoogleTest owns the environment and deletes it. The variable is there so that registration
// happens during static initialisation, before any test runs.
[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::GuiEnvironment);

constexpr int kX = 20;  // the dialog's corner in the window
constexpr int kY = 20;

// Queues a complete session of clicks and keys, then lets Run play it, because RunOptionDialog
// returns only once the dialog has closed. Items has to come first: the click helpers use the row
// count and widths it stores.
class OptionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::OpenWindow(window_, 640, 480);
    testing::SetInjectionMode(true);
  }
  void TearDown() override {
    testing::SetInjectionMode(false);
    // A wait that finds no input in injection mode is recorded as a failure instead of hanging, so
    // a dialog left open by too short a script shows up here.
    EXPECT_TRUE(testing::TakeInjectionFailures().empty());
    EXPECT_EQ(testing::PendingInjected(), 0u);
    testing::ClearEventQueues();
  }

  // Takes at most 16 rows, the size of the slot arrays.
  void Items(std::vector<std::pair<const char*, const char*>> rows) {
    n_ = int(rows.size());
    for (int i = 0; i < n_; ++i) {
      CopyToFixed(items_[i], kOptionSlot, rows[size_t(i)].first);
      CopyToFixed(values_[i], kOptionSlot, rows[size_t(i)].second);
    }
    SetDrawContext(window_.Context());
    // The dialog's own measuring functions supply the geometry, so click positions follow the real
    // label widths instead of fixed numbers.
    labelWidth_ = OptionLabelWidth(n_, items_);
    right_ = OptionDialogRight(kX, n_, items_);
  }
  // Runs the dialog; only the release of the click or key that closed it
  // may be left of the injected input.
  int Run(bool apply = false) {
    // A negative count asks for the Apply button: two items are passed as -2.
    const int result =
        RunOptionDialog(window_, kX, kY, apply ? -n_ : n_, items_, values_, "Options");
    EXPECT_LE(testing::PendingInjected(), 1u);
    // Flushing moves the leftover release into the event queue, where the next call can drop it
    // before another Run sees it.
    testing::FlushInjected();
    testing::ClearEventQueues();
    return result;
  }
  std::string Value(int i) const { return FixedText(values_[i], kOptionSlot); }

  int L() const { return labelWidth_; }
  int Right() const { return right_; }
  // Rows are 20 pixels apart and start 36 below the dialog's top, and 8 more lands inside the row:
  // row 0 gives 64, row 3 gives 124. Rows n_ and n_ + 1 are the button rows.
  int RowY(int row) const { return kY + 36 + 20 * row + 8; }
  int ValueX() const { return kX + L() + 40; }
  void ClickRow(int row, int x = -1) {
    testing::InjectClick(window_, x < 0 ? ValueX() : x, RowY(row));
  }
  void ClickOk() { ClickRow(n_, Right() - 38); }

  testing::DialogHostWindow window_;
  OptionSlot items_[16] = {};
  OptionSlot values_[16] = {};
  int n_ = 0;
  int labelWidth_ = 0;
  int right_ = 0;
};

// An item counts as on when its value is "1" and off when it is empty. Choosing "Two" must
// therefore empty "One", while the two check boxes change independently.
TEST_F(OptionDialog, RadiosFormOneGroupAndCheckBoxesToggle) {
  Items({{"@RShape|One", "1"}, {"@RTwo", ""}, {"@RThree", ""}, {"@CBlur", "1"}, {"@CSafe", ""}});
  ClickRow(1);
  ClickRow(4);
  ClickRow(3);
  ClickOk();
  EXPECT_EQ(Run(), kOptionOk);
  EXPECT_EQ(Value(0), "");
  EXPECT_EQ(Value(1), "1");
  EXPECT_EQ(Value(2), "");
  EXPECT_EQ(Value(3), "");
  EXPECT_EQ(Value(4), "1");
}

TEST_F(OptionDialog, ADoubleClickActsOnce) {
  Items({{"@CMotion Blur Frames", ""}});
  ClickRow(0);
  // A double click arrives as down, up, double, up, and ClickRow supplied the first pair. If the
  // double counted as another press, the box would toggle back to empty.
  testing::InjectMouse(window_, EventKind::kLeftDouble, ValueX(), RowY(0));
  testing::InjectMouse(window_, EventKind::kLeftUp, ValueX(), RowY(0));
  ClickOk();
  EXPECT_EQ(Run(), kOptionOk);
  EXPECT_EQ(Value(0), "1");
}

TEST_F(OptionDialog, ClickingAnotherRowStoresTheTypedTextFirst) {
  Items({{"Border Width", "old"}, {"@CVideo Safe", ""}, {"Frames", "2"}});
  ClickRow(0);
  testing::InjectText(window_, "new");  // the whole value was selected: replaced
  ClickRow(1);
  ClickRow(2);
  // End drops the selection, so the 5 is appended to "2". Without it the 5 would replace the whole
  // value.
  testing::InjectKey(window_, kVkEnd);
  testing::InjectText(window_, "5");
  ClickRow(0);  // stores "25", then edits row 0 again
  // Reopening the row selects the stored "new", so the result is "x" and not "newx".
  testing::InjectText(window_, "x");
  testing::InjectKey(window_, kVkReturn);  // stays in the field
  ClickOk();
  EXPECT_EQ(Run(), kOptionOk);
  EXPECT_EQ(Value(0), "x");
  EXPECT_EQ(Value(1), "1");
  EXPECT_EQ(Value(2), "25");
}

TEST_F(OptionDialog, EscAndEnterInTheFieldDoNotCloseAndCancellingKeepsTheText) {
  Items({{"Specify aspect ratio here", "1.333"}});
  ClickRow(0);
  testing::InjectText(window_, "abc");
  testing::InjectKey(window_, kVkEscape);
  testing::InjectKey(window_, kVkReturn);
  // This click has to be what closes the dialog. Had Esc closed it, the result would also be a
  // cancel, but the unread Return and click would exceed Run's limit of one pending input.
  testing::InjectClick(window_, 600, 400);  // outside the dialog
  EXPECT_EQ(Run(), kOptionCancelled);
  EXPECT_EQ(Value(0), "abc");
}

TEST_F(OptionDialog, TypedValuesAreCutAt63Characters) {
  Items({{"Name", ""}});
  ClickRow(0);
  testing::InjectText(window_, std::string(70, 'q'));
  testing::InjectKey(window_, kVkReturn);
  ClickOk();
  EXPECT_EQ(Run(), kOptionOk);
  EXPECT_EQ(Value(0), std::string(63, 'q'));
}

TEST_F(OptionDialog, KeysCloseWhenNoFieldIsOpen) {
  Items({{"@CFlag", ""}});
  testing::InjectKey(window_, kVkReturn);
  EXPECT_EQ(Run(), kOptionOk);
  testing::InjectKey(window_, kVkEscape);
  EXPECT_EQ(Run(), kOptionCancelled);
}

TEST_F(OptionDialog, SliderDragsStopAtBothEnds) {
  Items({{"@SMotion Blur Amount", "50"}});
  const int trackLeft = kX + L() + 16;
  // The expected value is the distance from trackLeft divided by span, times 100, with the
  // fraction cut off. With a label width of 160 the span is 126, a quarter is 31 pixels, and 31 /
  // 126 gives 24.
  const int span = L() - 34;
  struct Case {
    int x;
    const char* want;
  };
  const Case cases[] = {
      {630, "100"},
      {0, "0"},
      {trackLeft + span / 4, nullptr},  // worked out below
      {trackLeft, "0"},
      {trackLeft + span, "100"},
  };
  // The value carries over from one run to the next. Neighbouring cases expect different results,
  // so a drag that did nothing would fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    testing::InjectMouse(window_, EventKind::kLeftDown, ValueX(), RowY(0));
    testing::InjectMouse(window_, EventKind::kMouseMove, (ValueX() + c.x) / 2, RowY(0));
    testing::InjectMouse(window_, EventKind::kMouseMove, c.x, RowY(0));
    testing::InjectMouse(window_, EventKind::kLeftUp, c.x, RowY(0));
    testing::InjectMouse(window_, EventKind::kMouseMove, ValueX(), RowY(0));  // not dragging
    testing::InjectKey(window_, kVkReturn);
    EXPECT_EQ(Run(), kOptionOk);
    const std::string want =
        c.want ? c.want : std::to_string(int(double(span / 4) / double(span) * 100));
    EXPECT_EQ(Value(0), want);
  }
}

TEST_F(OptionDialog, LabelColumnClicksDoNothing) {
  Items({{"Name", "v"}, {"@CFlag", ""}, {"@RGroup|One", ""}, {"@SLevel of something", "40"}});
  // This x is 4 pixels short of where the controls begin, at kX + L() + 16.
  for (int row = 0; row < 4; ++row) ClickRow(row, kX + L() + 12);
  testing::InjectText(window_, "zz");  // would go into a field, had one opened
  // Esc closes the dialog only when no field is open, so it also confirms that none of the clicks
  // started an edit.
  testing::InjectKey(window_, kVkEscape);
  EXPECT_EQ(Run(), kOptionCancelled);
  EXPECT_EQ(Value(0), "v");
  EXPECT_EQ(Value(1), "");
  EXPECT_EQ(Value(2), "");
  EXPECT_EQ(Value(3), "40");
}

TEST_F(OptionDialog, ButtonRows) {
  Items({{"Border Width", "4"}, {"@CPre-Blur", ""}});
  struct Case {
    bool apply;
    int row;  // n or n + 1
    int x;
    int want;
  };
  const int n = 2;
  // With Apply, the left 80 pixels of both button rows belong to it: x = kX + 79 still applies, kX
  // + 80 is already OK. Without Apply, the same left part answers OK on row n and Cancel on row n
  // + 1.
  const Case cases[] = {
      {true, n, kX + 20, kOptionApply},
      {true, n + 1, kX + 20, kOptionApply},
      {true, n, kX + 79, kOptionApply},
      {true, n, kX + 80, kOptionOk},
      {true, n + 1, Right() - 38, kOptionCancelled},
      {false, n, kX + 20, kOptionOk},
      {false, n + 1, kX + 20, kOptionCancelled},
      {false, n + 2, Right() - 38, kOptionCancelled},  // below the buttons, inside the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.apply << " row " << c.row << " x " << c.x);
    ClickRow(c.row, c.x);
    EXPECT_EQ(Run(c.apply), c.want);
  }
}

TEST_F(OptionDialog, APressInAnotherWindowCancels) {
  Items({{"Name", "a"}});
  testing::RecordingWindow other;
  testing::OpenWindow(other, 50, 50);
  ClickRow(0);
  testing::InjectText(window_, "b");
  testing::InjectMouse(other, EventKind::kLeftDown, 5, 5);
  EXPECT_EQ(Run(), kOptionCancelled);
  EXPECT_EQ(Value(0), "b");  // stored on the way out
  // The second window is destroyed when this body ends, before TearDown, so the queues are emptied
  // while it still exists.
  testing::FlushInjected();
  testing::ClearEventQueues();
}

TEST_F(OptionDialog, ColourItemOpensTheChooser) {
  Items({{"@LBorder Color", "255"}, {"@CFlag", ""}});
  // The chooser opens at the item, kept inside the window.
  const int cx0 = std::max(1, std::min(kX + L() + 16, 640 - 232));
  // With kY at 20 this is min(56, 248), so the chooser's top is at 56; the 232 keeps its far edge
  // inside the 480-pixel window.
  const int cy0 = std::max(1, std::min(kY + 36, 480 - 232));
  const int cx = cx0 + 115;
  ClickRow(0);
  testing::InjectClick(window_, cx + 100, cy0 + 22 + 18 * 7 + 5);  // white end of the grey strip
  testing::InjectClick(window_, cx + 75, cy0 + 210);               // OK
  ClickRow(1);
  ClickOk();
  EXPECT_EQ(Run(), kOptionOk);
  EXPECT_EQ(Value(0), "16777215");
  EXPECT_EQ(Value(1), "1");
}

TEST_F(OptionDialog, FolderItemTakesTheChosenFilesFolder) {
  const std::filesystem::path dir =
      std::filesystem::path(TAVISK_BINARY_DIR) / "option-dialog-folder";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "pic.bmp").string();
  std::ofstream(file) << "x";
  Items({{"@FAlt Image Folder", "/old/place/"}});
  // The first answer picks the file, which has to exist to be accepted. The empty list stands for
  // a cancelled dialog.
  testing::BeginScriptedDialogs({testing::OpenFiles({file}), testing::OpenFiles({})});
  ClickRow(0);
  ClickRow(0);  // cancelled: the value stays
  ClickOk();
  EXPECT_EQ(Run(), kOptionOk);
  EXPECT_EQ(Value(0), dir.string() + "/");
  const auto& asked = testing::ScriptedQuestions();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].caption, "All Files (*.*)|*.*|");
  EXPECT_EQ(asked[1].text, file);  // starts from the file chosen last
  EXPECT_TRUE(testing::EndScriptedDialogs().empty());
}

// An encoder's long name as a radio's own text stays inside the dialog:
// nothing is drawn right of its edge, and OK still answers there.
TEST_F(OptionDialog, LongRadioTextsWidenTheDialog) {
  Items({{"@RCompressor|Full Frames (Uncompressed) (DIB )", "1"},
         {"@RMotion JPEG (MJPG)", ""},
         {"@RH.264 (H264)", ""}});
  // Queued ahead of the closing click, so the picture is saved while the dialog is still running.
  testing::InjectPost(window_, UserEvent(1), 0);
  window_.savePaths = {testing::OutputPath("option_dialog_long_radio.png")};
  testing::InjectClick(window_, Right() - 38, RowY(n_));
  EXPECT_EQ(Run(), kOptionOk);
  // The drawing stays in the window after Run returns, so stray text would still differ from the
  // background sampled at (630, 5).
  for (int x = Right() + 1; x < Right() + 60; ++x) {
    EXPECT_EQ(testing::WindowPixel(window_, x, RowY(0)), testing::WindowPixel(window_, 630, 5))
        << "drawn outside the dialog at x = " << x;
  }
}

TEST_F(OptionDialog, DrawsEveryKindOfItem) {
  Items({{"@RViewer Shape|Square", "1"},
         {"@RVideo 4:3", ""},
         {"@RVideo 16:9", ""},
         {"@CMotion Blur", "1"},
         {"@CVideo Safe", ""},
         {"@SContrast", "75"},
         {"@LBorder Color", "255"},
         {"@FAlt Image Folder", "/a/rather/long/folder/path/that/does/not/fit/in/the/box/"},
         {"Specify aspect ratio here", "1.333"}});
  window_.savePaths = {testing::OutputPath("option_dialog.png")};
  testing::InjectPost(window_, UserEvent(1), 0);
  testing::InjectKey(window_, kVkEscape);
  EXPECT_EQ(Run(true), kOptionCancelled);
  ASSERT_EQ(window_.saved.size(), 1u);
  EXPECT_TRUE(window_.saved[0]);

  auto pixel = [&](int x, int y) { return testing::WindowPixel(window_, x, y); };
  const int bottom = kY + 20 * n_ + 78;
  EXPECT_EQ(pixel(kX + 4, kY + 30), 0xC0C0C0u);                      // light grey body
  EXPECT_EQ(pixel(kX, kY + 30), 0xFFFFFFu);                          // white left edge
  EXPECT_EQ(pixel(Right(), kY + 30), 0x404040u);                     // dark right edge
  EXPECT_EQ(pixel(kX + 4, bottom), 0x404040u);                       // dark bottom edge
  EXPECT_EQ(pixel(kX + 12, kY + 16), 0x000000u);                     // title bar
  EXPECT_EQ(pixel(Right() - 20, kY + 36 + 20 * 6 + 8), 0x0000FFu);   // colour swatch
  EXPECT_EQ(pixel(kX + L() + 20, kY + 36 + 20 * 7 + 2), 0xE0E0E0u);  // folder box
  EXPECT_EQ(pixel(Right() - 12, kY + 36 + 20 * 8 + 2), 0xFFFFFFu);   // text field
  // Controls are placed from their row's bottom, kY + 52 + 20 * row. For row 3 the box top is 20 +
  // 52 + 60 - 14 = 118.
  const int checkTop = kY + 52 + 20 * 3 - 14;                        // the X of "Motion Blur"
  EXPECT_EQ(pixel(kX + L() + 16 + 2, checkTop + 2), 0x000000u);
  EXPECT_EQ(pixel(kX + L() + 16 + 3, checkTop + 2 + 20), 0xFFFFFFu);  // "Video Safe" off
  const int radioBottom = kY + 52;
  // The dot is sampled at y = 64 and the next radio at y = 84, the same spot one row lower, where
  // an unselected button shows the body colour.
  EXPECT_EQ(pixel(kX + L() + 16 + 4, radioBottom - 8), 0x000000u);   // dot of "Square"
  EXPECT_EQ(pixel(kX + L() + 16 + 4, radioBottom + 12), 0xC0C0C0u);  // "Video 4:3" off
}

}  // namespace
}  // namespace tavisk
