/*
 * Allocates the pixel block of a bitmap and runs whole-picture operations on it: copying, scaling
 * inside a border, flipping, channel swapping and blending. Create is the one place that
 * allocates, and Release drops the block together with the header, so the pixel operations test
 * HasImage before they touch a row. Rows lie a padded stride apart. CopyTo and ConvertInto write
 * into a second buffer; the flip, channel swap and fade work in place.
 */
#include "core/image/dib.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace tavisk {

namespace {

// Large pictures are read along turned lines that cross hundreds of rows,
// touching far more 4 KB pages than the TLB holds. Asking for 2 MB pages on
// the whole-page middle of the block (before it is first written) cuts the
// page walks; where the system declines, nothing changes.
void AdviseHugePages(uint8_t* block, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  // The start is rounded up and the end down to 2 MB: a block from 3 MB to 9 MB gives 4 MB to 8
  // MB. For a small block end can fall below first, and the unsigned length would wrap without the
  // test.
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

CDib::CDib() {
  (void)Create(16, 16, 8);
}

CDib::~CDib() = default;

bool CDib::Create(int width, int height, int bitsPerPixel) {
  // Width and Height are 0 without a header, so this matches only a live image; its pixels, colour
  // table and rotation flag stay as they are.
  if (hasHeader_ && pixels_ && width == Width() && height == Height() &&
      bitsPerPixel == BitsPerPixel())
    return true;
  if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) return false;
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
    return false;

  // The old block goes before the new one is requested, so the two never take memory together, and
  // a failed allocation leaves no image.
  Release();
  // The product is taken in size_t because the largest buffer, 32768 rows of 131072 bytes, comes
  // to 2^32 and overflows an int.
  const size_t bytes = size_t(height) * size_t(StrideFor(width, bitsPerPixel)) + 4;
  pixels_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!pixels_) return false;
  AdviseHugePages(pixels_.get(), bytes);

  header_ = BitmapInfoHeader{};
  header_.biWidth = width;
  header_.biHeight = height;
  header_.biBitCount = uint16_t(bitsPerPixel);
  paletteEntries_ = bitsPerPixel == 8 ? 256 : 0;
  for (int i = 0; i < paletteEntries_; ++i) {
    palette_[i * 4 + 0] = uint8_t(i);
    palette_[i * 4 + 1] = uint8_t(i);
    palette_[i * 4 + 2] = uint8_t(i);
    palette_[i * 4 + 3] = 0;
  }
  hasHeader_ = true;
  return true;
}

void CDib::Release() {
  pixels_.reset();
  hasHeader_ = false;
  paletteEntries_ = 0;
  header_ = BitmapInfoHeader{};
}

void CDib::Swap(CDib& other) {
  std::swap(header_, other.header_);
  std::swap(hasHeader_, other.hasHeader_);
  std::swap(paletteEntries_, other.paletteEntries_);
  std::swap(palette_, other.palette_);
  std::swap(pixels_, other.pixels_);
  std::swap(rotation_, other.rotation_);
}

// source must supply RowBytes() bytes, padding included: 16 for a 5-pixel row at 24 bits, whose
// pixels take 15.
void CDib::PutRow(int y, const uint8_t* source) {
  if (!HasImage() || y < 0 || y >= Height()) return;
  std::memcpy(Row(y), source, size_t(RowBytes()));
}

void CDib::GetRow(int y, uint8_t* target, size_t maxBytes) const {
  if (!HasImage() || y < 0 || y >= Height()) return;
  std::memcpy(target, Row(y), std::min(size_t(RowBytes()), maxBytes));
}

bool CDib::CopyTo(CDib& other) const {
  if (!HasImage()) return false;
  if (!other.Create(Width(), Height(), BitsPerPixel())) return false;
  std::memcpy(other.Bits(), Bits(), ImageBytes());
  return true;
}

bool CDib::ConvertInto(CDib& other, uint32_t borderColour, int border) const {
  if (!HasImage() || !other.HasImage()) return false;
  const int W = Width(), H = Height();
  const int w = other.Width(), h = other.Height();
  const int srcBits = BitsPerPixel(), dstBits = other.BitsPerPixel();
  if (srcBits == dstBits && W == w && H == h && border == 0) return CopyTo(other);
  if (dstBits != 16 && dstBits != 24 && dstBits != 32) return false;

  const uint8_t borderBlue = uint8_t(borderColour >> 16);
  const uint8_t borderGreen = uint8_t(borderColour >> 8);
  const uint8_t borderRed = uint8_t(borderColour);
  const int dstBpp = dstBits / 8;
  const int srcBpp = srcBits / 8;

  std::vector<uint8_t> outRow(size_t(w) * 4 + 32, 0);
  std::vector<uint8_t> inRow(size_t(W) * 4 + 32, 0);
  // With a border of half the width or more this is 0 or negative, but then the border test below
  // takes every column and the step goes unused.
  const int innerW = w - 2 * border;
  const int innerH = h - 2 * border;
  // Column step as the division W / (w - 2 border), in floating point.
  const double columnStep = innerW != 0 ? double(W) / double(innerW) : 0.0;
  const double rowStep = innerH != 0 ? double(H) / double(innerH) : 0.0;

  for (int i = 0; i < h; ++i) {
    const bool borderRow = i < border || i >= h - border;
    int sy = 0;
    if (!borderRow) {
      // With H = 100, h = 60 and border = 5 the step is 2, so output row 7 reads source row 4. The
      // clamp catches floating-point rounding at the ends.
      sy = int(rowStep * double(i - border));
      sy = std::clamp(sy, 0, H - 1);
      GetRow(sy, inRow.data(), inRow.size());
    }
    for (int j = 0; j < w; ++j) {
      uint8_t b, g, r, a;
      if (borderRow || j < border || j >= w - border) {
        b = borderBlue;
        g = borderGreen;
        r = borderRed;
        a = 0;
      } else {
        int sx = int(double(j - border) * columnStep);
        sx = std::clamp(sx, 0, W - 1);
        const uint8_t* s = inRow.data() + ptrdiff_t(sx) * srcBpp;
        switch (srcBits) {
          case 8:
            b = g = r = s[0];
            a = 0;
            break;
          case 16: {
            // The low byte comes first. The casts below cut off higher bits, so each five-bit
            // channel fills the top of its byte: 0x7C00 gives b = 0, g = 0, r = 248.
            const unsigned p = unsigned(s[0]) | unsigned(s[1]) << 8;
            b = uint8_t(p * 8);
            g = uint8_t(p >> 2);
            r = uint8_t(p >> 7);
            a = 0;
            break;
          }
          case 24:
            b = s[0];
            g = s[1];
            r = s[2];
            a = 0;
            break;
          default:
            b = s[0];
            g = s[1];
            r = s[2];
            a = s[3];
            break;
        }
      }
      uint8_t* d = outRow.data() + ptrdiff_t(j) * dstBpp;
      if (dstBpp == 2) {
        // Each channel keeps its top five bits: b = 255, g = 128, r = 0 gives 31 + 32 * 16 = 543,
        // stored as 0x1F, 0x02.
        const unsigned word = unsigned(b / 8) + 32u * unsigned(g / 8) + 1024u * unsigned(r / 8);
        d[0] = uint8_t(word);
        d[1] = uint8_t(word >> 8);
      } else {
        d[0] = b;
        d[1] = g;
        d[2] = r;
        if (dstBpp == 4) d[3] = a;
      }
    }
    other.PutRow(i, outRow.data());
  }
  return true;
}

void CDib::FlipVertical() {
  if (!HasImage()) return;
  const int h = Height();
  const size_t stride = size_t(RowBytes());
  std::vector<uint8_t> temp(stride);
  for (int i = 0; i < h / 2; ++i) {
    uint8_t* a = Row(i);
    uint8_t* b = Row(h - 1 - i);
    std::memcpy(temp.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, temp.data(), stride);
  }
}

void CDib::SwapRedBlue() {
  if (!HasImage()) return;
  const int bpp = BytesPerPixel();
  if (bpp < 3) return;
  const int w = Width(), h = Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = Row(y);
    for (int x = 0; x < w; ++x, p += bpp) std::swap(p[0], p[2]);
  }
}

void CDib::CrossFade(const CDib& other, double weight) {
  if (!HasImage() || !other.HasImage()) return;
  if (other.Width() < Width() || other.Height() < Height()) return;
  const int bpp = BytesPerPixel(), otherBpp = other.BytesPerPixel();
  if (bpp < 3 || otherBpp < 3) return;
  // The constants are single-precision values used in double arithmetic.
  const double pi = double(3.1414f);
  // e is this buffer's share and stays within 0..1 for any weight, so the blend fits a byte. A
  // weight of 0.25 gives a cosine of about 0.707, hence e near 0.146 and f near 0.854.
  const double e = 1.0 + (std::cos(pi * weight) + 1.0) * double(-0.5f);
  const double f = 1.0 - e;
  // Unless both pictures have 32 bits there is no pair of alphas to blend, and a 32-bit buffer
  // keeps its own.
  const bool alpha = bpp == 4 && otherBpp == 4;
  const int w = Width(), h = Height();
  for (int i = 0; i < h; ++i) {
    uint8_t* p = Row(i);
    const uint8_t* q = other.Row(i);
    for (int j = 0; j < w; ++j, p += bpp, q += otherBpp) {
      p[0] = uint8_t(int(e * p[0] + f * q[0]));
      p[1] = uint8_t(int(e * p[1] + f * q[1]));
      p[2] = uint8_t(int(e * p[2] + f * q[2]));
      if (alpha) p[3] = uint8_t(int(e * p[3] + f * q[3]));
    }
  }
}

}  // namespace tavisk
