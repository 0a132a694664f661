#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "core/image/dib.h"

namespace tavisk::testing {

// A picture of random bytes (alpha too, at 32 bits).
void FillRandom(CDib& dib, int width, int height, int bitsPerPixel, uint32_t seed);

// A 24-bit picture whose pixels name their own position: blue = column low
// byte, red = row low byte, green = column high nibble + 16 x row high
// nibble. Up to 4096 x 4096.
void FillCoded(CDib& dib, int width, int height);
struct Position {
  int column = -1;
  int row = -1;
};
Position DecodePosition(const uint8_t* pixel);

// Every byte of the pixel area of two 32-bit images of the same size; on a
// difference, the first differing pixel.
bool SameImage(const CDib& a, const CDib& b, std::string* where = nullptr);
bool SameRow(const CDib& a, const CDib& b, int row);

// A 32-bit target filled with one byte value, to see which rows are written.
void MakeTarget(CDib& dib, int width, int height, uint8_t fill = 0xA5);

}  // namespace tavisk::testing
