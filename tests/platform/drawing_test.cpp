// Drawing primitives, pixel for pixel: the window system's conventions for
// end points and right/bottom edges, pen styles, the inverting figures and
// pictures drawn into windows.

#include <gtest/gtest.h>

#include <cstring>

#include "core/image/dib.h"
#include "platform/platform.h"
#include "platform/test_support.h"
#include "tests/platform/gui_test_env.h"

namespace tavisk {
namespace {

// Each test draws into a freshly opened 200 x 200 window and reads pixels back to compare them
// with exact colours. The fixture makes the window the target of the free drawing functions, so
// target, origin and text style are state shared by the calls rather than passed to them. Tests
// therefore set the origin back to (0, 0) before painting or checking in plain window coordinates.
// The inverting tests compare whole snapshots of the window instead of single points. The last
// test needs no window; it covers cursor shapes and the saving of cursor and bitmap images.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
// Colours hold red in the lowest byte, then green, then blue, so 0xFF0000 is blue and 0xFFFF00 is
// cyan.
constexpr uint32_t kRed = 0x0000FF;

class Drawing : public ::testing::Test {
 protected:
  // The origin is reset before the window is painted because a test may end with a shifted one, as
  // the inverting test does with (30, 40). The box is drawn after the reset so that it covers the
  // full client area whatever was set before.
  void SetUp() override {
    testing::OpenWindow(window_, 200, 200);
    SetDrawContext(window_.Context());
    SetDrawOrigin(0, 0);
    DrawBox(kWhite, window_.ClientRect());
  }
  uint32_t Pixel(int x, int y) const { return testing::WindowPixel(window_, x, y); }
  testing::RecordingWindow window_;
};

// A line covers its start and stops one pixel short of its end: from x = 10 to 20 it fills 10 to
// 19. DrawLine takes the rectangle as two points, left/top to right/bottom, so the diagonal from
// (40, 10) ends at (44, 14).
TEST_F(Drawing, LinesLeaveOutTheirEndPoint) {
  DrawLineXY(kBlack, 10, 10, 20, 10, 1, kPenSolid);
  DrawLineXY(kBlack, 30, 10, 30, 20, 1, kPenSolid);
  DrawLine(kBlack, PlatformRect{40, 10, 45, 15}, 1, kPenSolid);
  EXPECT_EQ(Pixel(10, 10), kBlack);
  EXPECT_EQ(Pixel(19, 10), kBlack);
  EXPECT_EQ(Pixel(20, 10), kWhite);
  EXPECT_EQ(Pixel(30, 19), kBlack);
  EXPECT_EQ(Pixel(30, 20), kWhite);
  EXPECT_EQ(Pixel(44, 14), kBlack);
  EXPECT_EQ(Pixel(45, 15), kWhite);
}

// Right and bottom are exclusive for both calls: the frame 10..20 has its last edge at 19 and
// leaves its inside alone, and the box 30..40 fills 30 to 39.
TEST_F(Drawing, RectanglesKeepRightAndBottomInside) {
  DrawFrame(kBlack, PlatformRect{10, 10, 20, 20}, 1, kPenSolid);
  for (auto [x, y] : {std::pair{10, 10}, {19, 10}, {19, 19}, {10, 19}, {15, 10}, {19, 15}}) {
    EXPECT_EQ(Pixel(x, y), kBlack) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{20, 10}, {10, 20}, {20, 20}, {15, 15}}) {
    EXPECT_EQ(Pixel(x, y), kWhite) << x << "," << y;
  }
  DrawBox(kRed, PlatformRect{30, 30, 40, 40});
  EXPECT_EQ(Pixel(30, 30), kRed);
  EXPECT_EQ(Pixel(39, 39), kRed);
  EXPECT_EQ(Pixel(40, 39), kWhite);
  EXPECT_EQ(Pixel(39, 40), kWhite);
}

// The origin is subtracted from the coordinates: with (100, 50) set, a box at (110, 60) lands on
// window pixel (10, 10).
TEST_F(Drawing, OriginShiftsEveryPrimitive) {
  SetDrawOrigin(100, 50);
  DrawBox(kRed, PlatformRect{110, 60, 111, 61});
  DrawLineXY(kBlack, 100, 70, 105, 70, 1, kPenSolid);
  SetDrawOrigin(0, 0);
  EXPECT_EQ(Pixel(10, 10), kRed);
  EXPECT_EQ(Pixel(0, 20), kBlack);
  EXPECT_EQ(Pixel(4, 20), kBlack);
  EXPECT_EQ(Pixel(5, 20), kWhite);
}

// The samples fit a dash of 18 pixels on and 6 off (0 to 17, then again from 24) and a dot of 3 on
// and 3 off. Both patterns start at the line's first pixel.
TEST_F(Drawing, PenStylesLeaveGaps) {
  DrawLineXY(kBlack, 0, 50, 100, 50, 1, kPenDash);
  DrawLineXY(kBlack, 0, 60, 100, 60, 1, kPenDot);
  EXPECT_EQ(Pixel(0, 50), kBlack);
  EXPECT_EQ(Pixel(17, 50), kBlack);
  EXPECT_EQ(Pixel(18, 50), kWhite);
  EXPECT_EQ(Pixel(23, 50), kWhite);
  EXPECT_EQ(Pixel(24, 50), kBlack);
  EXPECT_EQ(Pixel(2, 60), kBlack);
  EXPECT_EQ(Pixel(3, 60), kWhite);
  EXPECT_EQ(Pixel(6, 60), kBlack);
  // Wide pens are always solid.
  DrawLineXY(kBlack, 0, 70, 100, 70, 2, kPenDash);
  // x = 20 lies in the gap a thin dashed pen would leave. A pen 2 wide at y = 70 covers rows 69
  // and 70.
  EXPECT_EQ(Pixel(20, 70), kBlack);
  EXPECT_EQ(Pixel(20, 69), kBlack);
}

// The apex and the base lie 5 pixels either side of the centre. 0, 90, 180 and 270 point up,
// right, down and left; other values, here 45 and -1, give the left-pointing shape.
TEST_F(Drawing, TrianglesPointWhereTold) {
  struct Case {
    int direction;
    int tipX, tipY;    // the apex
    int baseX, baseY;  // a point on the base side
    int outX, outY;    // beyond the apex
  };
  const Case cases[] = {
      {0, 50, 45, 50, 55, 50, 43},   {90, 55, 50, 45, 50, 57, 50}, {180, 50, 55, 50, 45, 50, 57},
      {270, 45, 50, 55, 50, 43, 50}, {45, 45, 50, 55, 50, 43, 50}, {-1, 45, 50, 55, 50, 43, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    // Without this clearing, red from the previous direction could satisfy or spoil the checks of
    // the next one.
    DrawBox(kWhite, window_.ClientRect());
    DrawTriangle(kRed, 50, 50, 5, c.direction);
    EXPECT_EQ(Pixel(c.tipX, c.tipY), kRed);
    EXPECT_EQ(Pixel(c.baseX, c.baseY), kRed);
    EXPECT_EQ(Pixel(50, 50), kRed);
    EXPECT_EQ(Pixel(c.outX, c.outY), kWhite);
  }
}

TEST_F(Drawing, InvertingFiguresDrawnTwiceRestoreTheImage) {
  // Varied content underneath, so inversion is visible everywhere.
  for (int i = 0; i < 10; ++i) {
    DrawBox(0x102030u * uint32_t(i + 1), PlatformRect{i * 20, 0, i * 20 + 20, 200});
  }
  DrawLineXY(kBlack, 0, 0, 199, 150, 3, kPenSolid);
  const std::vector<uint32_t> before = testing::WindowPixels(window_);
  const PlatformPoint path[] = {{20, 20}, {180, 30}, {30, 170}, {170, 160}, {20, 20}, {100, 100}};
  // The drawing functions share one signature so that captureless lambdas fit the table as plain
  // function pointers; only the polylines use the point list.
  struct Figure {
    const char* what;
    void (*draw)(const PlatformPoint*);
  };
  const Figure figures[] = {
      {"frame",
       [](const PlatformPoint*) {
         InvertFrame({15, 15, 120, 90}, 1, kPenSolid);
       }},
      {"wide frame",
       [](const PlatformPoint*) {
         InvertFrame({15, 15, 120, 90}, 2, kPenSolid);
       }},
      {"dashed frame",
       [](const PlatformPoint*) {
         InvertFrame({5, 5, 190, 190}, 1, kPenDash);
       }},
      {"oval",
       [](const PlatformPoint*) {
         InvertOval({40, 30, 160, 120}, 1, kPenSolid);
       }},
      {"wide line",
       [](const PlatformPoint*) {
         InvertLine({10, 190, 190, 10}, 2, kPenSolid);
       }},
      {"crossing polyline", [](const PlatformPoint* p) { InvertPolyline(6, p, 2, kPenSolid); }},
      {"thin polyline", [](const PlatformPoint* p) { InvertPolyline(6, p, 1, kPenSolid); }},
  };
  for (const Figure& f : figures) {
    SCOPED_TRACE(f.what);
    f.draw(path);
    const std::vector<uint32_t> once = testing::WindowPixels(window_);
    size_t changed = 0;
    for (size_t i = 0; i < once.size(); ++i) {
      if (once[i] == before[i]) continue;
      ++changed;
      // A changed pixel must be the exact complement, so a blended edge fails here. The top byte
      // is masked off because it is not part of the colour. The assertion stops at the first bad
      // pixel rather than reporting thousands.
      ASSERT_EQ(once[i] & 0xFFFFFFu, ~before[i] & 0xFFFFFFu) << "pixel " << i;
    }
    // Guards against a figure that draws nothing, which would pass both the complement loop and
    // the restore check.
    EXPECT_GT(changed, 50u);
    f.draw(path);
    EXPECT_TRUE(testing::WindowPixels(window_) == before);
  }
  // With a scrolled origin the same holds, and corners are inverted once.
  SetDrawOrigin(30, 40);
  // Less the origin (30, 40) this frame covers window pixels 10 to 29 both ways. A corner inverted
  // by two edges would be back at its old value and fail the complement check. Snapshots are
  // indexed as y * 200 + x in window coordinates, whatever the origin.
  InvertFrame({40, 50, 60, 70}, 1, kPenSolid);
  const std::vector<uint32_t> inverted = testing::WindowPixels(window_);
  EXPECT_EQ(inverted[10 * 200 + 10] & 0xFFFFFFu, ~before[10 * 200 + 10] & 0xFFFFFFu);
  EXPECT_EQ(inverted[29 * 200 + 29] & 0xFFFFFFu, ~before[29 * 200 + 29] & 0xFFFFFFu);
  EXPECT_EQ(inverted[30 * 200 + 30], before[30 * 200 + 30]);
  InvertFrame({40, 50, 60, 70}, 1, kPenSolid);
  EXPECT_TRUE(testing::WindowPixels(window_) == before);
}

TEST_F(Drawing, ExtremeCoordinatesAreCutToTheImage) {
  DrawLineXY(kBlack, -1000000000, 50, 1000000000, 50, 1, kPenSolid);
  for (int x : {0, 100, 199}) EXPECT_EQ(Pixel(x, 50), kBlack) << x;
  DrawLineXY(kRed, 100, -2000000000, 100, 2000000000, 2, kPenSolid);
  EXPECT_EQ(Pixel(100, 0), kRed);
  EXPECT_EQ(Pixel(100, 199), kRed);
  const std::vector<uint32_t> before = testing::WindowPixels(window_);
  // The distance between the first two points is 4294967294, more than a 32-bit int holds, so the
  // clipping can't work with plain int differences. The line still runs through the window along x
  // = y.
  const PlatformPoint far[] = {{-2147483647, -2147483647}, {2147483647, 2147483647}, {0, 100}};
  InvertPolyline(3, far, 2, kPenSolid);
  // The frame's top edge at y = -5 and the huge oval's outline both pass outside the window, so
  // the change checked below comes from the polyline.
  InvertFrame({-2147483647, -5, 2147483647, 2147483647}, 1, kPenSolid);
  InvertOval({-100000, -100000, 100000, 100000}, 1, kPenSolid);
  EXPECT_FALSE(testing::WindowPixels(window_) == before);
  InvertOval({-100000, -100000, 100000, 100000}, 1, kPenSolid);
  InvertFrame({-2147483647, -5, 2147483647, 2147483647}, 1, kPenSolid);
  InvertPolyline(3, far, 2, kPenSolid);
  EXPECT_TRUE(testing::WindowPixels(window_) == before);
  // Applying this origin leaves the int range as well: the box's left edge becomes -2147483647 -
  // 2000000000 = -4147483647. If that wrapped round, the box could miss the window instead of
  // covering it.
  SetDrawOrigin(2000000000, -2000000000);
  DrawTriangle(kRed, 2147483647, -2147483647, 100, 0);
  DrawBox(kRed, PlatformRect{-2147483647, -2147483647, 2147483647, 2147483647});
  SetDrawOrigin(0, 0);
  EXPECT_EQ(Pixel(0, 0), kRed);  // the box covers everything

  CDib dib;
  ASSERT_TRUE(dib.Create(2, 2, 24));
  std::memset(dib.Bits(), 0, dib.ImageBytes());
  // Scaling 2 x 2 pixels to 200000000 x 200000000 must cost no more than the visible part; the
  // zeroed picture turns the whole window black.
  DrawDib(dib, PlatformRect{-100000000, -100000000, 100000000, 100000000});
  EXPECT_EQ(Pixel(0, 0), kBlack);
  EXPECT_EQ(Pixel(199, 199), kBlack);
}

TEST_F(Drawing, ControlsAndBevel) {
  DrawCheckBox(kRed, PlatformRect{10, 10, 22, 22}, true);
  EXPECT_EQ(Pixel(10, 10), kBlack);  // outline
  EXPECT_EQ(Pixel(12, 12), kBlack);  // the X from (left + 2, top + 2)
  EXPECT_EQ(Pixel(19, 19), kBlack);
  EXPECT_EQ(Pixel(20, 20), kRed);    // ... up to (right - 2, bottom - 2), end left out
  EXPECT_EQ(Pixel(19, 12), kBlack);  // the other stroke from (right - 3, top + 2)
  EXPECT_EQ(Pixel(15, 12), kRed);
  DrawCheckBox(kRed, PlatformRect{30, 10, 42, 22}, false);
  // (left + 2, top + 2) is where the X would start, so the box colour there shows that an
  // unchecked box has no mark.
  EXPECT_EQ(Pixel(32, 12), kRed);

  DrawRadioDot(kBlack, PlatformRect{50, 10, 61, 21}, true);
  DrawRadioDot(kBlack, PlatformRect{70, 10, 81, 21}, false);
  EXPECT_EQ(Pixel(55, 15), kBlack);
  EXPECT_EQ(Pixel(75, 15), kWhite);
  EXPECT_EQ(Pixel(70, 15), kBlack);

  // Unlike DrawFrame, the bevel puts its right and bottom edges on the given coordinates
  // themselves, so this one spans 51 x 41 pixels. The first colour takes left and top, the second
  // right and bottom, and the second wins the lower left corner.
  DrawBevel(kRed, kBlack, PlatformRect{100, 100, 150, 140}, 1);
  EXPECT_EQ(Pixel(100, 120), kRed);    // left edge
  EXPECT_EQ(Pixel(120, 100), kRed);    // top edge
  EXPECT_EQ(Pixel(150, 120), kBlack);  // right edge at right
  EXPECT_EQ(Pixel(120, 140), kBlack);  // bottom edge at bottom
  EXPECT_EQ(Pixel(100, 140), kBlack);  // bottom edge runs to left - 1
  EXPECT_EQ(Pixel(99, 140), kWhite);
}

TEST_F(Drawing, SliderPointerFollowsTheValue) {
  const PlatformRect rect{20, 100, 90, 111};  // bar 24..86, 62 wide
  DrawSlider(kWhite, kRed, rect, 0, 100);
  EXPECT_EQ(Pixel(24, 109), kRed);
  EXPECT_EQ(Pixel(85, 110), kRed);
  EXPECT_EQ(Pixel(25, 105), kRed);  // pointer at 24 + 1, pointing down
  EXPECT_EQ(Pixel(84, 105), kWhite);
  // Nothing is cleared between the two calls, so the white pixel at x = 25 also proves that
  // drawing the slider wipes the old pointer.
  DrawSlider(kWhite, kRed, rect, 100, 100);
  EXPECT_EQ(Pixel(84, 105), kRed);  // 24 + (6200 - 300) / 100 + 1
  EXPECT_EQ(Pixel(25, 105), kWhite);
}

TEST_F(Drawing, TextAlignsOnItsReferencePoint) {
  EXPECT_EQ(StringWidth(""), 0);
  SelectTextStyle(kFont8, -1, kBackTransparent);
  const int small = StringWidth("Luminance");
  SelectTextStyle(kFont20, -1, -1);
  EXPECT_GT(StringWidth("Luminance"), small);
  SelectTextStyle(kNoFont, -1, -1);  // back to the 8-pixel font
  EXPECT_EQ(StringWidth("Luminance"), small);

  SelectTextStyle(kFont12, -1, kBackTransparent);
  // Finds the first and last column holding any non-white pixel in rows y0 to y1 - 1. With no ink
  // it returns {1000, -1}, which the check on the rows above the text relies on.
  auto inkColumns = [&](int y0, int y1) {
    int first = 1000;
    int last = -1;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (Pixel(x, y) != kWhite) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    return std::pair{first, last};
  };
  DrawString(kBlack, "HHHH", 100, 10, kAlignLeft);
  DrawString(kBlack, "HHHH", 100, 40, kAlignRight);
  DrawString(kBlack, "HHHH", 100, 70, kAlignCenter);
  const auto left = inkColumns(10, 35);
  const auto right = inkColumns(40, 65);
  const auto centre = inkColumns(70, 95);
  EXPECT_GE(left.first, 100);
  EXPECT_LT(right.second, 100);
  EXPECT_LT(centre.first, 100);
  EXPECT_GT(centre.second, 100);
  EXPECT_EQ(inkColumns(0, 10).second, -1);  // the top of the text is at y

  // Drawn again over itself (a dialog redrawing its labels), text is unchanged.
  const std::vector<uint32_t> once = testing::WindowPixels(window_);
  // Blending soft glyph edges a second time would darken them, so the comparison fails unless
  // redrawing gives the same pixels.
  DrawString(kBlack, "HHHH", 100, 10, kAlignLeft);
  EXPECT_TRUE(testing::WindowPixels(window_) == once);

  // Opaque mode fills the text's cell with the background colour.
  SelectTextStyle(kFont12, kRed, kBackOpaque);
  DrawString(kBlack, "i", 150, 150, kAlignLeft);
  EXPECT_EQ(Pixel(150, 150), kRed);
}

TEST_F(Drawing, PicturesStretchTopRowFirst) {
  CDib dib;
  ASSERT_TRUE(dib.Create(2, 2, 24));
  // Pixels are stored blue, green, red, and a row is padded to a multiple of 4 bytes: 2 * 3 = 6
  // bytes of colour plus 2 of padding. Row 0 is the bottom of the picture.
  const uint8_t bottom[8] = {255, 0, 0, 0, 255, 0, 0, 0};   // blue, green
  const uint8_t top[8] = {0, 0, 255, 255, 255, 255, 0, 0};  // red, white
  dib.PutRow(0, bottom);
  dib.PutRow(1, top);
  DrawDib(dib, PlatformRect{10, 10, 14, 14});
  EXPECT_EQ(Pixel(10, 10), kRed);
  EXPECT_EQ(Pixel(11, 11), kRed);
  EXPECT_EQ(Pixel(13, 10), kWhite);
  EXPECT_EQ(Pixel(10, 13), 0xFF0000u);  // blue
  EXPECT_EQ(Pixel(13, 13), 0x00FF00u);  // green
  EXPECT_EQ(Pixel(14, 14), kWhite);     // dest right/bottom excluded

  DrawBox(kBlack, PlatformRect{30, 30, 34, 34});
  // The source rectangle counts from the top, unlike the buffer's rows, so y from 1 to 2 selects
  // row 0 of the buffer.
  DrawDib(dib, PlatformRect{30, 30, 32, 32}, PlatformRect{0, 1, 2, 2});  // the bottom row
  EXPECT_EQ(Pixel(30, 30), 0xFF0000u);
  EXPECT_EQ(Pixel(31, 31), 0x00FF00u);
  EXPECT_EQ(Pixel(32, 32), kBlack);

  CDib grey;  // 8 bits go through the colour table
  ASSERT_TRUE(grey.Create(1, 1, 8));
  // Table entries take 4 bytes in the order blue, green, red, so index 7 has its red at byte 30.
  // Used directly as a grey level, 7 would come out nearly black instead of red.
  grey.ColorTable()[7 * 4 + 2] = 255;
  grey.ColorTable()[7 * 4 + 1] = 0;
  grey.ColorTable()[7 * 4 + 0] = 0;
  grey.Row(0)[0] = 7;
  DrawDib(grey, PlatformRect{50, 50, 53, 53});
  EXPECT_EQ(Pixel(52, 52), kRed);
}

// 32-bit pictures at their own size take a row copy; it must land exactly
// where the pixel-by-pixel path puts them, clipped, shifted by the origin,
// from a part of the picture, mirrored, and always opaque.
TEST_F(Drawing, ThirtyTwoBitPicturesAtTheirOwnSize) {
  CDib dib;  // 3 x 2, each pixel its own colour, alpha bytes left at 0
  ASSERT_TRUE(dib.Create(3, 2, 32));
  // Red grows with x and green with y, so the six colours all differ and a misplaced pixel shows;
  // (2, 1) gives 0x008030.
  auto colourOf = [](int x, int y) {
    return uint32_t(0x10 * (x + 1)) | uint32_t(0x40 * (y + 1)) << 8;
  };
  for (int y = 0; y < 2; ++y) {
    uint8_t* row = dib.Row(1 - y);  // the buffer's rows run bottom-up
    for (int x = 0; x < 3; ++x) {
      const uint32_t c = colourOf(x, y);
      row[x * 4 + 0] = uint8_t(c >> 16);
      row[x * 4 + 1] = uint8_t(c >> 8);
      row[x * 4 + 2] = uint8_t(c);
      row[x * 4 + 3] = 0;
    }
  }
  struct Case {
    const char* what;
    PlatformRect dest;
    PlatformRect source;
    PlatformPoint origin;
    // The picture pixel (x, y) expected at window (wx, wy), or none (-1).
    int wx, wy, x, y;
  };
  // The expected pixel is window position plus origin, less the destination corner, plus the
  // source corner. Clipped at the left, window x = 0 shows picture x = 0 - (-1) = 1. For the part,
  // window (41, 40) shows (1 + 1, 0 + 1) = (2, 1). When left exceeds right the picture is flipped,
  // so 53..50 puts its first column at x = 52.
  const Case cases[] = {
      {"whole", {5, 5, 8, 7}, {0, 0, 3, 2}, {0, 0}, 7, 6, 2, 1},
      {"whole, first pixel", {5, 5, 8, 7}, {0, 0, 3, 2}, {0, 0}, 5, 5, 0, 0},
      {"clipped at the left", {-1, 0, 2, 2}, {0, 0, 3, 2}, {0, 0}, 0, 1, 1, 1},
      {"origin moved", {20, 20, 23, 22}, {0, 0, 3, 2}, {10, 5}, 10, 15, 0, 0},
      {"part of the picture", {40, 40, 42, 41}, {1, 1, 3, 2}, {0, 0}, 41, 40, 2, 1},
      {"mirrored", {53, 60, 50, 62}, {0, 0, 3, 2}, {0, 0}, 52, 60, 0, 0},
  };
  for (const Case& c : cases) {
    DrawBox(kWhite, window_.ClientRect());
    SetDrawOrigin(c.origin.x, c.origin.y);
    DrawDib(dib, c.dest, c.source);
    SetDrawOrigin(0, 0);
    EXPECT_EQ(Pixel(c.wx, c.wy), colourOf(c.x, c.y)) << c.what;
    const std::vector<uint32_t> raw = testing::WindowPixels(window_);
    // The source alpha bytes are 0, yet the window's own alpha must stay full; copying rows byte
    // for byte would break this.
    EXPECT_EQ(raw[size_t(c.wy) * 200 + size_t(c.wx)] >> 24, 0xFFu) << c.what;
  }
  // Nothing outside the destination changes.
  DrawBox(kWhite, window_.ClientRect());
  DrawDib(dib, PlatformRect{5, 5, 8, 7}, PlatformRect{0, 0, 3, 2});
  EXPECT_EQ(Pixel(4, 5), kWhite);
  EXPECT_EQ(Pixel(8, 5), kWhite);
  EXPECT_EQ(Pixel(5, 7), kWhite);
}

TEST_F(Drawing, ResourceBitmapsHaveTheirSizes) {
  struct Case {
    int id;
    int w;
    int h;
  };
  const Case cases[] = {{102, 18, 18}, {108, 18, 18}, {112, 18, 18}, {113, 128, 128},
                        {120, 12, 12}, {125, 12, 12}, {128, 12, 12}, {129, 12, 12},
                        {130, 12, 12}, {131, 12, 12}, {999, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ResourceBitmapSize(c.id).x, c.w) << c.id;
    EXPECT_EQ(ResourceBitmapSize(c.id).y, c.h) << c.id;
  }
  const std::vector<uint32_t> before = testing::WindowPixels(window_);
  DrawResourceBitmap(5, 5, 999, kRopCopy);  // unknown: nothing
  EXPECT_TRUE(testing::WindowPixels(window_) == before);
  // Inverting twice must restore the window before the copy below is checked.
  DrawResourceBitmap(5, 5, 120, kRopInvert);
  EXPECT_FALSE(testing::WindowPixels(window_) == before);
  DrawResourceBitmap(5, 5, 120, kRopInvert);
  EXPECT_TRUE(testing::WindowPixels(window_) == before);
  DrawResourceBitmap(5, 5, 120, kRopCopy);
  EXPECT_EQ(Pixel(5, 5), 0xFFFF00u);  // a cyan corner: the bar colour
  EXPECT_EQ(Pixel(10, 10), kWhite);   // the keyhole
}

TEST(Cursors, EveryCodeSetsAShapeAndTheProgramCursorsHaveImages) {
  for (int code = 0; code <= 15; ++code) {
    SetCursorShape(code);
    EXPECT_EQ(CurrentCursorShape(), code);
  }
  SetCursorShape(1);
  // Only these three codes have an image of their own that can be saved; code 1 is valid as a
  // shape but has none, so saving it must return false.
  for (int code : {12, 13, 14}) {
    EXPECT_TRUE(testing::SaveProgramCursor(
        code, testing::OutputPath("cursor_" + std::to_string(code) + ".png")));
  }
  EXPECT_FALSE(testing::SaveProgramCursor(1, testing::OutputPath("cursor_1.png")));
  // Only the success of each save is checked. The images go to the build tree under their number,
  // such as bitmap_120.png, where they can be looked at.
  for (int id : {102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 120, 125, 128, 129,
                 130, 131, 101}) {
    EXPECT_TRUE(testing::SaveResourceBitmap(
        id, testing::OutputPath("bitmap_" + std::to_string(id) + ".png")));
  }
}

}  // namespace
}  // namespace tavisk
