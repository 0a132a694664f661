// The colour chooser: its integer conversions, and its strips, sliders,
// mode radios and ways out, driven through injected input.

#include "app/dialogkit/colour_chooser.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "tests/platform/dialog_test_util.h"

namespace tavisk {
namespace {

struct Hls {
  int h, l, s;
};
struct Rgb {
  int r, g, b;
};

TEST(ColourConversion, KnownValues) {
  struct ToHls {
    Rgb in;
    Hls want;
  };
  const ToHls toHls[] = {
      {{255, 0, 0}, {0, 120, 240}},     {{128, 128, 128}, {0, 120, 0}},
      {{0, 255, 0}, {80, 120, 240}},    {{0, 0, 255}, {160, 120, 240}},
      {{0, 0, 0}, {0, 0, 0}},           {{255, 255, 255}, {0, 240, 0}},
      {{255, 0, 255}, {200, 120, 240}}, {{64, 128, 192}, {140, 120, 120}},
      {{255, 200, 200}, {0, 214, 240}},
  };
  for (const ToHls& c : toHls) {
    Hls got{};
    RgbToHls(c.in.r, c.in.g, c.in.b, got.h, got.l, got.s);
    EXPECT_EQ(got.h, c.want.h) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(got.l, c.want.l) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(got.s, c.want.s) << c.in.r << "," << c.in.g << "," << c.in.b;
  }
  struct ToRgb {
    Hls in;
    Rgb want;
  };
  const ToRgb toRgb[] = {
      {{0, 120, 240}, {255, 0, 0}},     {{80, 120, 240}, {0, 255, 0}},
      {{160, 120, 240}, {0, 0, 255}},   {{240, 120, 240}, {255, 0, 0}},
      {{120, 120, 240}, {0, 255, 255}}, {{40, 120, 240}, {255, 255, 0}},
      {{0, 120, 0}, {128, 128, 128}},   {{0, 240, 0}, {255, 255, 255}},
      {{255, 120, 240}, {255, 96, 0}},  // hues above 240 wrap once
  };
  for (const ToRgb& c : toRgb) {
    Rgb got{};
    HlsToRgb(c.in.h, c.in.l, c.in.s, got.r, got.g, got.b);
    EXPECT_EQ(got.r, c.want.r) << c.in.h << "," << c.in.l << "," << c.in.s;
    EXPECT_EQ(got.g, c.want.g) << c.in.h << "," << c.in.l << "," << c.in.s;
    EXPECT_EQ(got.b, c.want.b) << c.in.h << "," << c.in.l << "," << c.in.s;
  }
}

constexpr int kX = 100;  // the chooser's corner in the window
constexpr int kY = 100;
constexpr int kCx = kX + 115;

// y inside chooser row D (the event loop's (y - top - 22) / 18).
constexpr int RowY(int d) {
  return kY + 22 + 18 * d + 5;
}

class ColourChooser : public ::testing::Test {
 public:
  void SetUp() override {
    testing::OpenWindow(window_, 640, 480);
    testing::SetInjectionMode(true);
    SetChooserMode(kChooserHls);
  }
  void TearDown() override {
    testing::SetInjectionMode(false);
    EXPECT_TRUE(testing::TakeInjectionFailures().empty());
    EXPECT_EQ(testing::PendingInjected(), 0u);
    testing::ClearEventQueues();
  }
  // Runs the chooser; only the release of the key that closed it may be
  // left of the injected input.
  int Run(uint32_t& colour) {
    const int result = ChooseColour(window_, kX, kY, colour, "Choose Color");
    EXPECT_LE(testing::PendingInjected(), 1u);
    testing::FlushInjected();
    testing::ClearEventQueues();
    return result;
  }
  void Click(int x, int y) { testing::InjectClick(window_, x, y); }
  void ClickOk() { Click(kCx + 75, kY + 210); }
  void Drag(int row, int toX) {
    testing::InjectMouse(window_, EventKind::kLeftDown, kCx + 20, RowY(row));
    testing::InjectMouse(window_, EventKind::kMouseMove, toX, RowY(row));
    testing::InjectMouse(window_, EventKind::kLeftUp, toX, RowY(row));
  }
  testing::DialogHostWindow window_;
};

TEST_F(ColourChooser, StripEnds) {
  struct Case {
    const char* what;
    int x;
    int row;
    uint32_t want;
  };
  const Case cases[] = {
      {"grey strip, right end", kCx + 100, 7, 0xFFFFFF},
      {"grey strip, left end", kCx - 100, 7, 0x000000},
      {"grey strip, middle", kCx, 7, 0x808080},
      {"hue strip, middle", kCx, 8, 0xFFFF00},           // hue 120: cyan
      {"hue strip, right end", kCx + 100, 8, 0x0000FF},  // hue 240: red
      {"hue strip, left end", kCx - 100, 8, 0x0000FF},   // hue 0: red
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t colour = 0x123456;
    Click(c.x, RowY(c.row));
    ClickOk();
    EXPECT_EQ(Run(colour), 1);
    EXPECT_EQ(colour, c.want);
  }
}

TEST_F(ColourChooser, HlsSlidersChangeOneComponent) {
  // Hue of pure red dragged to 80: pure green, luminance and saturation kept.
  uint32_t colour = 0x0000FF;
  Drag(1, kCx + 28);  // v = 28 * 100 / 35 = 80
  ClickOk();
  EXPECT_EQ(Run(colour), 1);
  EXPECT_EQ(colour, 0x00FF00u);

  // A grey has hue 0: full saturation makes it red.
  colour = 0x808080;
  Drag(3, kCx + 110);  // beyond the limit: 240
  ClickOk();
  EXPECT_EQ(Run(colour), 1);
  EXPECT_EQ(colour, 0x0000FFu);

  // Rows 0 and 1 both drag the first slider; left of the centre gives 0.
  colour = 0x00FF00;
  Drag(0, kCx - 30);
  ClickOk();
  EXPECT_EQ(Run(colour), 1);
  EXPECT_EQ(colour, 0x0000FFu);  // hue 0 at the same luminance and saturation
}

TEST_F(ColourChooser, ModeRadiosAndTheRememberedMode) {
  uint32_t colour = 0x000000;
  Click(kCx + 10, RowY(4));  // RGB
  Drag(1, kCx + 100);        // red, limited to 255
  Drag(2, kCx + 35);         // green 100
  ClickOk();
  EXPECT_EQ(Run(colour), 1);
  EXPECT_EQ(colour, 0x0064FFu);
  EXPECT_EQ(ChooserModeNow(), kChooserRgb);

  // The next use opens in RGB; the greyed Texture radio chooses HLS.
  Drag(3, kCx + 70);  // blue 200
  Click(kCx + 10, RowY(6));
  ClickOk();
  EXPECT_EQ(Run(colour), 1);
  EXPECT_EQ(colour, 0xC864FFu);
  EXPECT_EQ(ChooserModeNow(), kChooserHls);
}

TEST_F(ColourChooser, EveryWayOfCancellingRestoresTheColour) {
  testing::RecordingWindow other;
  testing::OpenWindow(other, 50, 50);
  struct Case {
    const char* what;
    void (*finish)(ColourChooser&, testing::RecordingWindow&);
  };
  const Case cases[] = {
      {"Cancel button",
       [](ColourChooser& t, testing::RecordingWindow&) { t.Click(kCx + 5, kY + 210); }},
      {"Esc", [](ColourChooser& t,
                 testing::RecordingWindow&) { testing::InjectKey(t.window_, kVkEscape); }},
      {"release outside",
       [](ColourChooser& t, testing::RecordingWindow&) { t.Click(kX + 240, kY + 100); }},
      {"release in another window",
       [](ColourChooser&, testing::RecordingWindow& o) { testing::InjectClick(o, 5, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t colour = 0x336699;
    Drag(1, kCx + 50);
    Click(kCx, RowY(8));
    c.finish(*this, other);
    EXPECT_EQ(Run(colour), 0);
    EXPECT_EQ(colour, 0x336699u);
  }
  testing::ClearEventQueues();
}

TEST_F(ColourChooser, DrawsBothModesAndErasesItself) {
  window_.savePaths = {testing::OutputPath("colour_chooser_hls.png"),
                       testing::OutputPath("colour_chooser_rgb.png")};
  uint32_t colour = 0x3080C0;
  testing::InjectPost(window_, UserEvent(1), 0);
  Click(kCx + 10, RowY(4));
  testing::InjectPost(window_, UserEvent(1), 1);
  ClickOk();
  EXPECT_EQ(Run(colour), 1);
  ASSERT_EQ(window_.saved.size(), 2u);
  EXPECT_TRUE(window_.saved[0]);
  EXPECT_TRUE(window_.saved[1]);
  // Closed: the square and one pixel around it are light grey.
  for (auto [x, y] : {std::pair{kX - 1, kY - 1}, {kX + 230, kY + 230}, {kCx, kY + 150}}) {
    EXPECT_EQ(testing::WindowPixel(window_, x, y), 0xC0C0C0u) << x << "," << y;
  }
  EXPECT_EQ(testing::WindowPixel(window_, kX + 231, kY + 231), 0xFFFFFFu);
}

TEST_F(ColourChooser, ContentPixels) {
  SetDrawContext(window_.Context());
  DrawColourChooser(0x3080C0, kCx, kY + 40, kChooserHls);
  auto pixel = [&](int x, int y) { return testing::WindowPixel(window_, x, y); };
  EXPECT_EQ(pixel(kCx - 30, kY + 40 + 70), 0x3080C0u);              // swatch
  EXPECT_EQ(pixel(kCx - 40, kY + 40 + 70), 0x000000u);              // its outline
  EXPECT_EQ(pixel(kCx - 100, kY + 40 + 120), 0x000000u);            // grey cell 0
  EXPECT_EQ(pixel(kCx - 100 + 193 + 7, kY + 40 + 120), 0xF8F8F8u);  // cell 31 at x 193
  EXPECT_EQ(pixel(kCx - 100, kY + 40 + 140), 0x0000FFu);            // hue cell 0: red
}

}  // namespace
}  // namespace tavisk
