#pragma once

#include <cstddef>
#include <cstdint>

namespace tavisk {

// A small JPEG codec layer with four calls on one properties record:
// JpegInit, JpegRead, JpegWrite, JpegFree. The caller zeroes the record,
// calls JpegInit, fills in the fields it needs, reads or writes, and always
// ends with JpegFree. libjpeg-turbo stands behind it; its types never leave
// jpeg_codec.cpp.

// Colour layouts, both of the caller's pixels (dibColor) and of the JPEG
// data (jpgColor).
inline constexpr int32_t kJpegColorOther = 0;
inline constexpr int32_t kJpegRgb = 1;    // pixels red, green, blue[, pad]
inline constexpr int32_t kJpegBgr = 2;    // pixels blue, green, red[, pad]
inline constexpr int32_t kJpegYCbCr = 3;  // three-component JPEG
inline constexpr int32_t kJpegGray = 4;   // one-component JPEG

// Chroma subsampling of the JPEG data written. k411 halves the chroma in
// both directions (what is usually called 4:2:0); k422 halves it across.
inline constexpr int32_t kJpegSubsampleNone = 0;
inline constexpr int32_t kJpegSubsample411 = 1;
inline constexpr int32_t kJpegSubsample422 = 2;

// Operations of JpegRead and JpegWrite. "File" takes the data from the file
// named by jpgFile; "Buffer" from jpgBytes / jpgSizeBytes.
enum class JpegOperation : int32_t {
  kFileReadParams = 0,
  kBufferReadParams = 1,
  kFileReadWholeImage = 2,
  kBufferReadWholeImage = 3,
  kFileWriteWholeImage = 8,
  kBufferWriteWholeImage = 9,
};

// Results: 0 success, negative failure.
inline constexpr int kJpegOk = 0;
inline constexpr int kJpegNotReady = -1;     // no JpegInit, or JpegFree already called
inline constexpr int kJpegBadArgument = -2;  // a field the operation needs is missing or wrong
inline constexpr int kJpegBadData = -3;      // corrupt, truncated or unsupported JPEG data
inline constexpr int kJpegNoMemory = -4;
inline constexpr int kJpegFileError = -5;
inline constexpr int kJpegBufferTooSmall = -6;

struct JpegCodecState;

// The properties record. Pixel rows ("DIB" side) start at dibBytes, each
// dibWidth x dibChannels bytes followed by dibPadBytes. A positive dibHeight
// puts the top picture row first at dibBytes; a negative one puts it last.
struct JpegProperties {
  int32_t dibWidth = 0;
  int32_t dibHeight = 0;
  int32_t dibPadBytes = 0;
  int32_t dibChannels = 0;  // 1 (grey), 3 or 4 (the fourth byte is padding)
  int32_t dibColor = kJpegColorOther;
  int32_t dibSubsampling = kJpegSubsampleNone;  // only none is supported
  uint8_t* dibBytes = nullptr;

  // JPEG side. ReadParams fills jpgWidth, jpgHeight, jpgChannels and
  // jpgColor from the data. For a buffer write with jpgBytes null the layer
  // keeps the output itself: afterwards jpgBytes points at it and
  // jpgSizeBytes holds its size, valid until JpegFree. With jpgBytes set, the
  // data must fit in jpgSizeBytes (else kJpegBufferTooSmall) and jpgSizeBytes
  // becomes the size written.
  const char* jpgFile = nullptr;
  uint8_t* jpgBytes = nullptr;
  size_t jpgSizeBytes = 0;
  int32_t jpgWidth = 0;
  int32_t jpgHeight = 0;
  int32_t jpgChannels = 0;
  int32_t jpgColor = kJpegColorOther;
  int32_t jpgSubsampling = kJpegSubsample411;
  int32_t jquality = 75;  // 1..100; other values are clamped

  // Reading at a reduced size: the picture is decoded at scaleEighths / 8 of
  // its size (1..8; other values are taken as 8), through the DCT scaling
  // of the decoder. ReadParams fills scaledWidth and scaledHeight for that
  // scale; the dib fields of ReadWholeImage must match them.
  int32_t scaleEighths = 8;
  int32_t scaledWidth = 0;
  int32_t scaledHeight = 0;

  // Filled by ReadParams: the EXIF block of the first APP1 segment (from
  // its "Exif\0\0" header on) and the ICC profile of the APP2 segments, or
  // null and 0 when the data carries none. Valid until JpegFree.
  const uint8_t* exifBytes = nullptr;
  size_t exifSize = 0;
  const uint8_t* iccBytes = nullptr;
  size_t iccSize = 0;

  JpegCodecState* state = nullptr;  // owned by the layer
};

// Prepares the record; kJpegNoMemory when the layer's state cannot be had.
int JpegInit(JpegProperties& props);
// Reads parameters or the whole picture. A truncated or corrupt stream is a
// failure (kJpegBadData), never a partly grey picture reported as read.
int JpegRead(JpegProperties& props, JpegOperation operation);
int JpegWrite(JpegProperties& props, JpegOperation operation);
// Releases what JpegInit and JpegWrite kept. Safe to call twice.
int JpegFree(JpegProperties& props);

// The codec is linked in, so it is always there.
inline bool JpegCodecAvailable() {
  return true;
}

}  // namespace tavisk
