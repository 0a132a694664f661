/*
 * Checks the key frame options dialog by queueing clicks and text before the call that opens it,
 * then comparing the key it leaves behind. Each test works out the positions of rows and buttons
 * from a geometry built on the same labels and origin as the dialog, so label order, window
 * position and call coordinates have to agree. The fixture gives each test its own window and
 * empty queues, and reports input that failed. The tests cover the longer Timeline form, the
 * four-row Stage form, and leaving by OK or Cancel.
 */
#include "app/program/keyframe_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui_commands/app_fixture.h"

// Fontconfig keeps a little memory for the life of the process; it is not
// ours to free.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its unmangled name, hence the C linkage.
  return "leak:libfontconfig\n";
}

namespace tavisk::testing {
namespace {

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

// The index is the row number used in the clicks: 2 is Width, 5 In & Out, 8 None, 9 the speed
// slider, 10 No Curves.
const std::vector<std::string> kKeyLabels = {"Horizontal Position",
                                             "Vertical Position",
                                             "Width",
                                             "Rotation",
                                             "@REases|Use Default",
                                             "@RIn & Out",
                                             "@RIn",
                                             "@ROut",
                                             "@RNone",
                                             "@SEase Speed",
                                             "@CNo Curves"};

// The dialog opens at (max(x - 250, 8), y): x 300 puts it at 50.
constexpr int kCallX = 300;
constexpr int kCallY = 20;

class KeyOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.CreatePlatformWindow(nullptr, kStylePopup));
    window_.MoveWindow(PlatformRect{0, 0, 900, 700}, false);
    window_.ShowPlatformWindow(kShowNormal);
    // Injection starts once the window is shown, and leftovers are dropped, so an earlier test's
    // input or failures cannot count here.
    SetInjectionMode(true);
    FlushInjected();
    ClearEventQueues();
    (void)TakeInjectionFailures();
  }
  void TearDown() override {
    const std::vector<std::string> failures = TakeInjectionFailures();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    SetInjectionMode(false);
    ClearEventQueues();
    window_.DestroyPlatformWindow();
  }
  // Count 4 gives the Stage form, 11 the Timeline form. kCallX must stay at 258 or more, or the
  // minimum of 8 applies and these positions miss the dialog.
  DialogGeometry Geometry(int count) {
    return DialogGeometry(window_, kCallX - 250, kCallY,
                          std::vector<std::string>(kKeyLabels.begin(), kKeyLabels.begin() + count));
  }
  PlatformWindow window_;
};

// An ease code adds style, even speed and a No Curves unit: 2051 is 2000 for In, 50 for speed and
// 1 for No Curves. Choosing None and clearing No Curves gives 4000 + 50 = 4050.
struct EaseCase {
  const char* name;
  float ease;
  std::vector<int> rowsClicked;  // rows of the Timeline form clicked before OK
  float expected;
};

TEST_F(KeyOptionsTest, TimelineFormRebuildsTheEaseCode) {
  const std::vector<EaseCase> cases = {
      {"In, speed 50, No Curves round trip", 2051, {}, 2051},
      {"default ease round trip", 0, {}, 0},
      {"Use Default with No Curves and speed 20", 21, {}, 21},
      {"choose None, switch No Curves off", 2051, {8, 10}, 4050},
      {"choose In & Out on a default key", 0, {5}, 1000},
  };
  const DialogGeometry g = Geometry(11);
  for (const EaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CameraKey key{};
    key.x = 100;
    key.ease = c.ease;
    for (int row : c.rowsClicked) Click(window_, {g.ValueX(), g.RowY(row)});
    Click(window_, g.Ok());
    ASSERT_TRUE(SetKeyFrameOptions(window_, kCallX, kCallY, key, KeyOptionsForm::kTimeline));
    EXPECT_EQ(key.ease, c.expected);
    EXPECT_EQ(key.x, 100.0f);
  }
}

TEST_F(KeyOptionsTest, TimelineFormSliderSetsAnEvenSpeed) {
  const DialogGeometry g = Geometry(11);
  CameraKey key{};
  key.ease = 3000;  // Out, speed 0
  // The first pixel from the middle on where the slider shows an odd value.
  int x = g.x + g.labelWidth + 16 + (g.labelWidth - 34) / 2;
  while (g.SliderValueAt(x) % 2 == 0) ++x;
  // An even value would pass without any rounding. If the slider shows 51, the key must end at
  // 3050.
  const int odd = g.SliderValueAt(x);
  InjectMouse(window_, EventKind::kLeftDown, x, g.RowY(9));
  InjectMouse(window_, EventKind::kLeftUp, x, g.RowY(9));
  Click(window_, g.Ok());
  ASSERT_TRUE(SetKeyFrameOptions(window_, kCallX, kCallY, key, KeyOptionsForm::kTimeline));
  // The stored speed loses the odd unit.
  EXPECT_EQ(key.ease, float(3000 + odd - 1));
}

TEST_F(KeyOptionsTest, StageFormTruncatesAndKeepsTheEase) {
  const DialogGeometry g = Geometry(4);
  // The Stage form has no ease rows, yet 4600 comes back as 4088, while 2051 and 0 survive.
  const std::vector<std::pair<float, float>> eases = {{2051, 2051}, {4600, 4088}, {0, 0}};
  for (const auto& [ease, expected] : eases) {
    CameraKey key{};
    key.x = 10.7f;
    key.y = 20.9f;
    key.width = 100.6f;
    // Truncation goes toward zero: -3.9 becomes -3, where rounding down would give -4.
    key.rotation = -3.9f;
    key.ease = ease;
    key.tiltV = 4.5f;
    Click(window_, g.Ok());
    ASSERT_TRUE(SetKeyFrameOptions(window_, kCallX, kCallY, key, KeyOptionsForm::kStage));
    EXPECT_EQ(key.x, 10.0f);
    EXPECT_EQ(key.y, 20.0f);
    EXPECT_EQ(key.width, 100.0f);
    EXPECT_EQ(key.rotation, -3.0f);
    EXPECT_EQ(key.ease, expected);
    EXPECT_EQ(key.tiltV, 4.5f);  // not an item: untouched
  }
}

TEST_F(KeyOptionsTest, TypedLettersReadAsZeroAndCancelChangesNothing) {
  const DialogGeometry g = Geometry(4);
  CameraKey key{};
  key.width = 250;
  key.x = 40;
  Click(window_, {g.ValueX(), g.RowY(2)});
  InjectText(window_, "abc");
  Click(window_, g.Ok());
  ASSERT_TRUE(SetKeyFrameOptions(window_, kCallX, kCallY, key, KeyOptionsForm::kStage));
  EXPECT_EQ(key.width, 0.0f);
  EXPECT_EQ(key.x, 40.0f);

  CameraKey before{};
  // A fraction shows that Cancel skips the truncation too: 12.5 must not become 12.
  before.x = 12.5f;
  before.ease = 2051;
  CameraKey edited = before;
  const DialogGeometry g11 = Geometry(11);
  Click(window_, {g11.ValueX(), g11.RowY(0)});
  InjectText(window_, "999");
  Click(window_, {g11.ValueX(), g11.RowY(8)});
  Click(window_, g11.Cancel());
  EXPECT_FALSE(SetKeyFrameOptions(window_, kCallX, kCallY, edited, KeyOptionsForm::kTimeline));
  EXPECT_EQ(edited.x, before.x);
  EXPECT_EQ(edited.ease, before.ease);
}

}  // namespace
}  // namespace tavisk::testing
