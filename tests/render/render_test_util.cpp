/*
 * Makes and compares pictures for the resampler tests. One filler gives repeatable noise from a
 * seed, the other writes each pixel's own position into its colour so that DecodePosition can tell
 * where a sample came from. The comparison works row by row and looks for a pixel only in a row
 * that differs.
 */
#include "tests/render/render_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavisk::testing {

void FillRandom(CDib& dib, int width, int height, int bitsPerPixel, uint32_t seed) {
  ASSERT_TRUE(dib.Create(width, height, bitsPerPixel));
  std::mt19937 random(seed);
  for (size_t i = 0; i < dib.ImageBytes(); ++i) dib.Bits()[i] = uint8_t(random());
}

void FillCoded(CDib& dib, int width, int height) {
  ASSERT_TRUE(dib.Create(width, height, 24));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib.Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x + 0] = uint8_t(x & 255);
      row[3 * x + 1] = uint8_t((x >> 8) | ((y >> 8) << 4));
      row[3 * x + 2] = uint8_t(y & 255);
    }
  }
}

// Undoes FillCoded: column 1000, row 300 is stored as blue 232, green 3 + 16 = 19, red 44, and
// comes back as 232 + 3 * 256 and 44 + 1 * 256.
Position DecodePosition(const uint8_t* pixel) {
  return {pixel[0] | (pixel[1] & 15) << 8, pixel[2] | (pixel[1] >> 4) << 8};
}

// Compares width * 4 bytes, so both pictures must be 32-bit and b at least as wide as a.
bool SameRow(const CDib& a, const CDib& b, int row) {
  return std::memcmp(a.Row(row), b.Row(row), size_t(a.Width()) * 4) == 0;
}

bool SameImage(const CDib& a, const CDib& b, std::string* where) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    if (where) *where = "sizes differ";
    return false;
  }
  for (int y = 0; y < a.Height(); ++y) {
    if (SameRow(a, b, y)) continue;
    for (int x = 0; x < a.Width(); ++x) {
      const uint8_t* p = a.Row(y) + 4 * x;
      const uint8_t* q = b.Row(y) + 4 * x;
      if (std::memcmp(p, q, 4) != 0) {
        if (where) {
          *where = "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                   "): " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                   std::to_string(p[2]) + "," + std::to_string(p[3]) + " vs " +
                   std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]) +
                   "," + std::to_string(q[3]);
        }
        return false;
      }
    }
  }
  return true;
}

void MakeTarget(CDib& dib, int width, int height, uint8_t fill) {
  ASSERT_TRUE(dib.Create(width, height, 32));
  std::memset(dib.Bits(), fill, dib.ImageBytes());
}

}  // namespace tavisk::testing
