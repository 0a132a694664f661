#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavisk {

// The 40-byte header of a device-independent bitmap, in field order.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 1600;
  int32_t biYPelsPerMeter = 1600;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Pictures are read at up to kMaxPictureSide pixels a side (larger ones are
// reduced on load or refused). A buffer may be twice that, so the prepared
// copy of the largest picture still fits with a border of up to half its
// width on every side.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int kMaxDibSide = 2 * kMaxPictureSide;

// The one image type: a device-independent bitmap with bottom-up rows padded
// to 4 bytes, at 8 (grey), 16 (5-5-5), 24 (B,G,R) or 32 (B,G,R,A) bits per
// pixel, 1..kMaxDibSide pixels a side. Row 0 is the bottom row. A new buffer holds a
// 16 x 16 8-bit image. Buffers are never copied by assignment, only through
// CopyTo or ConvertInto.
//
// Reading and writing picture files, the filters and drawing into windows
// are free functions of the picture module and the platform layer.
class CDib {
 public:
  CDib();
  ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  // Keeps the contents when the size and depth are unchanged; false (buffer
  // unchanged) for a side outside 1..kMaxDibSide or an unsupported depth; false with
  // no image when memory runs out. The pixel block is not cleared.
  [[nodiscard]] bool Create(int width, int height, int bitsPerPixel);
  // Frees both blocks; the buffer then holds no image.
  void Release();
  // Exchanges the images (header, colour table, pixels, rotation flag) of
  // two buffers without copying pixels.
  void Swap(CDib& other);

  bool HasImage() const { return hasHeader_ && pixels_ != nullptr; }
  int Width() const { return hasHeader_ ? header_.biWidth : 0; }
  int Height() const {
    return hasHeader_ ? (header_.biHeight < 0 ? -header_.biHeight : header_.biHeight) : 0;
  }
  int BitsPerPixel() const { return hasHeader_ ? header_.biBitCount : 0; }
  int BytesPerPixel() const { return BitsPerPixel() / 8; }
  int RowBytes() const { return hasHeader_ ? StrideFor(Width(), BitsPerPixel()) : 0; }
  // Row y counts from the bottom of the picture.
  uint8_t* Row(int y) { return pixels_ ? pixels_.get() + ptrdiff_t(y) * RowBytes() : nullptr; }
  const uint8_t* Row(int y) const {
    return pixels_ ? pixels_.get() + ptrdiff_t(y) * RowBytes() : nullptr;
  }
  uint8_t* Bits() { return pixels_.get(); }
  const uint8_t* Bits() const { return pixels_.get(); }
  // height x stride; the block has 4 spare bytes beyond.
  size_t ImageBytes() const { return size_t(Height()) * size_t(RowBytes()); }

  const BitmapInfoHeader& Header() const { return header_; }
  // Colour table, 4 bytes per entry (blue, green, red, 0); 256 entries at
  // 8 bits, none otherwise.
  int ColorTableEntries() const { return hasHeader_ ? paletteEntries_ : 0; }
  uint8_t* ColorTable() { return palette_; }
  const uint8_t* ColorTable() const { return palette_; }

  // Tells the renderer to take the rotating resampler for this buffer.
  bool RotationFlag() const { return rotation_; }
  void SetRotationFlag(bool on) { rotation_ = on; }

  void PutRow(int y, const uint8_t* source);
  void GetRow(int y, uint8_t* target, size_t maxBytes) const;

  // Creates `other` with this size and depth and copies the pixels (not the
  // colour table).
  bool CopyTo(CDib& other) const;
  // Copies this picture into `other` at other's own size and depth, scaled by
  // nearest neighbour inside a solid border of `border` pixels a side.
  // borderColour is 0x00BBGGRR. Output depths 16, 24 and 32.
  bool ConvertInto(CDib& other, uint32_t borderColour, int border) const;
  void FlipVertical();
  void SwapRedBlue();
  // Blends `other` (at least as large) into this buffer: weight 1 keeps this,
  // 0 gives other, a half cosine in between.
  void CrossFade(const CDib& other, double weight);

  static int StrideFor(int width, int bitsPerPixel) {
    return int(((int64_t(bitsPerPixel) / 8 * width + 3) / 4) * 4);
  }

 private:
  BitmapInfoHeader header_;
  bool hasHeader_ = false;
  int paletteEntries_ = 0;
  uint8_t palette_[256 * 4] = {};
  std::unique_ptr<uint8_t[]> pixels_;
  bool rotation_ = false;
};

}  // namespace tavisk
