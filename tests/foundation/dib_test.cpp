/*
 * Checks the CDib bitmap by writing bytes through Row and reading them back after each operation.
 * Creation and row layout come first, since the conversion, cross-fade, flip and channel swap
 * tests all address pixels through them. Colour bytes lie in the order blue, green, red, with
 * alpha fourth at 32 bits.
 */
#include "core/image/dib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavisk {
namespace {

// Writes only as many bytes per pixel as the depth has, and starts each row from Row so that
// padding is left alone.
void Fill(CDib& dib, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
  const int bpp = dib.BytesPerPixel();
  for (int y = 0; y < dib.Height(); ++y) {
    uint8_t* p = dib.Row(y);
    for (int x = 0; x < dib.Width(); ++x, p += bpp) {
      p[0] = b;
      if (bpp > 1) p[1] = g;
      if (bpp > 2) p[2] = r;
      if (bpp > 3) p[3] = a;
    }
  }
}

TEST(CDib, NewBufferAndCreate) {
  CDib dib;
  EXPECT_EQ(dib.Width(), 16);
  EXPECT_EQ(dib.Height(), 16);
  EXPECT_EQ(dib.BitsPerPixel(), 8);
  EXPECT_EQ(dib.ColorTableEntries(), 256);
  // Table entries take four bytes, and byte 2 of entry 200 holding 200 fits a grey ramp.
  EXPECT_EQ(dib.ColorTable()[4 * 200 + 2], 200);

  ASSERT_TRUE(dib.Create(720, 486, 32));
  // The marker shows whether the second Create clears the pixels; the pointer comparison shows
  // whether it allocates anew.
  dib.Row(10)[5] = 77;
  uint8_t* bits = dib.Bits();
  ASSERT_TRUE(dib.Create(720, 486, 32));  // same geometry: contents kept
  EXPECT_EQ(dib.Bits(), bits);
  EXPECT_EQ(dib.Row(10)[5], 77);

  // A rejected size must leave the existing bitmap usable, so the checks that follow expect the
  // earlier geometry.
  EXPECT_FALSE(dib.Create(kMaxDibSide + 1, 10, 24));
  EXPECT_FALSE(dib.Create(0, 10, 24));
  EXPECT_EQ(dib.Width(), 720);
  EXPECT_EQ(dib.BitsPerPixel(), 32);
  EXPECT_EQ(dib.Header().biXPelsPerMeter, 1600);
  EXPECT_EQ(dib.ColorTableEntries(), 0);
}

TEST(CDib, Stride) {
  struct Case {
    int width, bits, stride;
  };
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits need 9 and take 12, while 3
  // at 32 bits need exactly 12.
  const Case cases[] = {{3, 24, 12}, {3, 32, 12}, {3, 8, 4}, {5, 16, 12}, {1, 24, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 100 + c.bits);
    CDib dib;
    ASSERT_TRUE(dib.Create(c.width, 2, c.bits));
    EXPECT_EQ(dib.RowBytes(), c.stride);
    EXPECT_EQ(dib.Row(1) - dib.Row(0), c.stride);
  }
}

TEST(CDib, ConvertIntoWithBorder) {
  CDib source;
  ASSERT_TRUE(source.Create(100, 100, 24));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      // Each pixel stores its own coordinates, so a shifted or swapped copy is visible in the
      // values.
      uint8_t* p = source.Row(y) + x * 3;
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 9;
    }
  CDib out;
  ASSERT_TRUE(out.Create(110, 110, 32));
  // The target is larger by twice the border, so the picture is copied without scaling. The border
  // colour has red in its lowest byte, which ends up in byte 2 of the pixel.
  ASSERT_TRUE(source.ConvertInto(out, 0x000000FF, 5));
  for (int y = 0; y < 110; ++y)
    for (int x = 0; x < 110; ++x) {
      const uint8_t* p = out.Row(y) + x * 4;
      const bool border = x < 5 || x >= 105 || y < 5 || y >= 105;
      SCOPED_TRACE(testing::Message() << x << "," << y);
      if (border) {
        ASSERT_EQ(p[0], 0);
        ASSERT_EQ(p[1], 0);
        ASSERT_EQ(p[2], 255);
      } else {
        ASSERT_EQ(p[0], x - 5);
        ASSERT_EQ(p[1], y - 5);
        ASSERT_EQ(p[2], 9);
      }
      ASSERT_EQ(p[3], 0);
    }

  // Into 100 x 100 with the same border: the inner 90 x 90 sample every 100/90.
  CDib small;
  ASSERT_TRUE(small.Create(100, 100, 32));
  ASSERT_TRUE(source.ConvertInto(small, 0x000000FF, 5));
  for (int j = 5; j < 95; ++j) {
    // Sampling truncates: column 5 reads source 0, and column 94 reads int(98.9) = 98.
    const int sx = int(double(j - 5) * (100.0 / 90.0));
    EXPECT_EQ(small.Row(50)[j * 4], sx);
  }
  EXPECT_EQ(small.Row(94)[50 * 4 + 1], int(100.0 / 90.0 * 89));
}

TEST(CDib, ConvertIntoDepths) {
  CDib grey;
  ASSERT_TRUE(grey.Create(2, 1, 8));
  grey.Row(0)[0] = 10;
  grey.Row(0)[1] = 200;
  grey.ColorTable()[4 * 10 + 2] = 255;  // a palette entry that must be ignored
  CDib out;
  ASSERT_TRUE(out.Create(2, 1, 24));
  ASSERT_TRUE(grey.ConvertInto(out, 0, 0));
  EXPECT_EQ(out.Row(0)[0], 10);
  EXPECT_EQ(out.Row(0)[1], 10);
  EXPECT_EQ(out.Row(0)[2], 10);
  EXPECT_EQ(out.Row(0)[5], 200);

  CDib word;
  ASSERT_TRUE(word.Create(1, 1, 16));
  // The bytes FF 7F form 0x7FFF, with all three five-bit channels full.
  word.Row(0)[0] = 0xFF;
  word.Row(0)[1] = 0x7F;
  ASSERT_TRUE(word.ConvertInto(out, 0, 0));
  EXPECT_EQ(out.Row(0)[0], 0xF8);
  EXPECT_EQ(out.Row(0)[1], 0xFF);
  EXPECT_EQ(out.Row(0)[2], 0xFF);

  // 24 -> 16: (b/8) + 32 (g/8) + 1024 (r/8)
  CDib rgb;
  ASSERT_TRUE(rgb.Create(1, 1, 24));
  rgb.Row(0)[0] = 80;
  rgb.Row(0)[1] = 160;
  rgb.Row(0)[2] = 255;
  CDib out16;
  ASSERT_TRUE(out16.Create(1, 1, 16));
  ASSERT_TRUE(rgb.ConvertInto(out16, 0, 0));
  // The 16-bit pixel is stored low byte first. Dividing by 8 turns 80, 160 and 255 into 10, 20 and
  // 31.
  const int w = out16.Row(0)[0] | out16.Row(0)[1] << 8;
  EXPECT_EQ(w, 10 + 32 * 20 + 1024 * 31);

  CDib empty;
  empty.Release();
  // A released bitmap is refused both as target and as source.
  EXPECT_FALSE(rgb.ConvertInto(empty, 0, 0));
  EXPECT_FALSE(empty.ConvertInto(out, 0, 0));
}

TEST(CDib, CrossFadeWeights) {
  struct Case {
    double weight;
    int want;
  };
  // The weight is the share of the bitmap being changed. Results of 149 and 199 lie one below the
  // exact blends 150 and 200, so the comparison is with the integer result, not a rounded one.
  const Case cases[] = {{0.5, 149}, {1.0, 199}, {0.0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight);
    CDib a, b;
    ASSERT_TRUE(a.Create(3, 2, 32));
    // The partner is one pixel wider, so its rows are longer. Offsets 8 and 11 are blue and alpha
    // of the third pixel, the last one in a.
    ASSERT_TRUE(b.Create(4, 2, 32));
    Fill(a, 200, 200, 200, 200);
    Fill(b, 100, 100, 100, 100);
    a.CrossFade(b, c.weight);
    EXPECT_EQ(a.Row(1)[8], c.want);
    EXPECT_EQ(a.Row(1)[11], c.want);  // alpha too when both are 32-bit
  }
  CDib a, b;
  ASSERT_TRUE(a.Create(3, 2, 32));
  ASSERT_TRUE(b.Create(3, 2, 24));
  Fill(a, 200, 200, 200, 17);
  Fill(b, 100, 100, 100);
  a.CrossFade(b, 0.5);
  EXPECT_EQ(a.Row(0)[0], 149);
  EXPECT_EQ(a.Row(0)[3], 17);  // alpha kept with a 24-bit partner
}

TEST(CDib, FlipAndSwap) {
  CDib dib;
  ASSERT_TRUE(dib.Create(1, 3, 24));
  for (int y = 0; y < 3; ++y) {
    dib.Row(y)[0] = uint8_t(y);
    dib.Row(y)[2] = uint8_t(10 + y);
  }
  dib.FlipVertical();
  EXPECT_EQ(dib.Row(0)[0], 2);
  EXPECT_EQ(dib.Row(1)[0], 1);  // middle row stays
  EXPECT_EQ(dib.Row(2)[0], 0);
  // Row 0 now holds the former row 2, blue 2 and red 12, so the swap must give 12 and 2.
  dib.SwapRedBlue();
  EXPECT_EQ(dib.Row(0)[0], 12);
  EXPECT_EQ(dib.Row(0)[2], 2);
}

}  // namespace
}  // namespace tavisk
