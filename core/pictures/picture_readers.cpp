// The picture readers. Each one parses the whole file's bytes through a
// ByteReader, so nothing is read past what the file holds, and writes only
// rows of the buffer it has just created.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/pictures/jpeg_codec.h"
#include "core/pictures/picture_color.h"
#include "core/pictures/picture_file.h"
#include "core/util/byte_reader.h"

namespace tavisk {
namespace {

// Re-creates `dib` for a picture of the given size and (unless the reader
// writes every row or fails) clears its pixels, so whatever a short file
// does not supply stays black.
ReadStatus CreateForRead(CDib& dib, int64_t width, int64_t height, int bitsPerPixel,
                         bool clear = true) {
  if (width < 1 || height < 1) return ReadStatus::kUnreadable;
  if (width > kMaxPictureSide || height > kMaxPictureSide) return ReadStatus::kTooLarge;
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
    return ReadStatus::kUnreadable;
  if (!dib.Create(int(width), int(height), bitsPerPixel)) return ReadStatus::kNoMemory;
  if (clear) std::memset(dib.Bits(), 0, dib.ImageBytes());
  return ReadStatus::kOk;
}

// A file may end early (the rows it lacks stay black), but not so early
// that a few bytes claim a picture of gigabytes: a reader refuses a picture
// whose stored pixels, `pixelBytes`, would need more than sixteen times the
// file (and 64 KB) when each byte of the file gives at most `expansion`
// bytes (1 for raw rows, more for run lengths and entropy coding).
bool FileCanHold(std::span<const uint8_t> bytes, uint64_t pixelBytes, uint64_t expansion) {
  return pixelBytes / expansion <= uint64_t(bytes.size()) * 16 + (64u << 10);
}

// Copies up to `count` bytes from `offset` of the file; returns how many
// were there.
size_t CopyAvailable(std::span<const uint8_t> bytes, size_t offset, uint8_t* target, size_t count) {
  if (offset >= bytes.size()) return 0;
  const size_t n = std::min(count, bytes.size() - offset);
  std::memcpy(target, bytes.data() + offset, n);
  return n;
}

}  // namespace

// BMP: 14-byte file header, then a BITMAPINFOHEADER (or a larger version of
// it whose first 40 bytes are the same). Rows are stored bottom-up unless
// biHeight is negative, padded to 4 bytes like our own buffer.
ReadStatus ReadBmp(CDib& dib, std::span<const uint8_t> bytes) {
  ByteReader reader(bytes);
  ReadU16LE(reader);  // "BM"
  const uint32_t fileSize = ReadU32LE(reader);
  reader.Skip(4);
  const uint32_t pixelOffset = ReadU32LE(reader);
  const uint32_t headerSize = ReadU32LE(reader);
  const int32_t width = int32_t(ReadU32LE(reader));
  const int32_t height = int32_t(ReadU32LE(reader));
  ReadU16LE(reader);  // planes
  const uint16_t bitCount = ReadU16LE(reader);
  const uint32_t compression = ReadU32LE(reader);
  reader.Skip(20);
  if (reader.failed) return ReadStatus::kUnreadable;

  const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
  if (width > kMaxPictureSide || rows > kMaxPictureSide) return ReadStatus::kTooLarge;
  if (bitCount < 8) return ReadStatus::kTooFewColors;

  // Uncompressed rows only. Bit-field files are accepted when their masks
  // describe exactly our 5-5-5 or B,G,R,x layout; the masks follow the
  // 40 header bytes (inside the larger header versions, at the same place).
  if (compression == 3) {
    ByteReader masks(bytes);
    masks.Seek(54);
    const uint32_t red = ReadU32LE(masks);
    const uint32_t green = ReadU32LE(masks);
    const uint32_t blue = ReadU32LE(masks);
    if (masks.failed) return ReadStatus::kUnreadable;
    const bool standard = (bitCount == 16 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F) ||
                          (bitCount == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF);
    if (!standard) return ReadStatus::kCompressed;
  } else if (compression != 0) {
    return ReadStatus::kCompressed;
  }

  if (!FileCanHold(bytes, uint64_t(std::max(width, 0)) * uint64_t(rows) * bitCount / 8, 1))
    return ReadStatus::kUnreadable;
  const ReadStatus created = CreateForRead(dib, width, rows, bitCount);
  if (created != ReadStatus::kOk) return created;

  if (bitCount == 8) {
    // The palette follows the header; it only matters for drawing, pixels
    // are grey levels everywhere else.
    const size_t paletteOffset = 14 + size_t(std::max<uint32_t>(headerSize, 40));
    CopyAvailable(bytes, paletteOffset, dib.ColorTable(), size_t(dib.ColorTableEntries()) * 4);
  }

  if (pixelOffset > bytes.size()) return ReadStatus::kUnreadable;
  // bfSize - bfOffBits bytes, at most what the buffer and the file hold. A
  // bfSize below bfOffBits wraps round to "everything".
  const size_t wanted = std::min<size_t>(uint32_t(fileSize - pixelOffset), dib.ImageBytes());
  CopyAvailable(bytes, pixelOffset, dib.Bits(), wanted);
  if (height < 0) dib.FlipVertical();
  return ReadStatus::kOk;
}

// Targa: 18-byte header, image ID, colour map, then uncompressed rows in
// file order (bottom first unless descriptor bit 5 says top first).
ReadStatus ReadTarga(CDib& dib, std::span<const uint8_t> bytes) {
  ByteReader reader(bytes);
  const uint8_t idLength = ReadU8(reader);
  ReadU8(reader);  // colour-map type
  const uint8_t imageType = ReadU8(reader);
  ReadU16LE(reader);  // first colour-map entry
  const uint16_t mapLength = ReadU16LE(reader);
  const uint8_t mapEntryBits = ReadU8(reader);
  reader.Skip(4);  // x and y origin
  const uint16_t width = ReadU16LE(reader);
  const uint16_t height = ReadU16LE(reader);
  const uint8_t depth = ReadU8(reader);
  const uint8_t descriptor = ReadU8(reader);
  if (reader.failed) return ReadStatus::kUnreadable;

  if (depth < 8 || depth > 32) return ReadStatus::kUnreadable;
  if (width == 0 || height == 0) return ReadStatus::kUnreadable;
  if (imageType > 3) return ReadStatus::kCompressed;
  if (width > kMaxPictureSide || height > kMaxPictureSide) return ReadStatus::kTooLarge;
  // Depths between the four buffer formats (15, 12, ...) are not read.
  if (!FileCanHold(bytes, uint64_t(width) * height * depth / 8, 1)) return ReadStatus::kUnreadable;
  const ReadStatus created = CreateForRead(dib, width, height, depth);
  if (created != ReadStatus::kOk) return created;

  reader.Skip(idLength);
  // The colour map is skipped: a colour-mapped 8-bit file reads as grey.
  if (mapLength != 0) reader.Skip(size_t(mapLength) * mapEntryBits / 8);
  if (reader.failed) return ReadStatus::kUnreadable;

  // A file that ends early leaves the remaining rows black.
  const size_t rowBytes = size_t(depth) * width / 8;
  for (int y = 0; y < height; ++y) {
    const size_t got = CopyAvailable(bytes, reader.pos, dib.Row(y), rowBytes);
    reader.pos += got;
    if (got < rowBytes) break;
  }
  if (descriptor & 0x20) dib.FlipVertical();
  return ReadStatus::kOk;
}

namespace {

constexpr size_t kTiffWindow = 4096;

struct TiffLayout {
  int64_t width = 32;
  int64_t height = 32;
  int bitsPerPixel = 24;
  uint32_t stripCount = 1;
  size_t stripEntryBytes = 4;
  uint64_t stripValue = 0;  // the single strip's offset, or the table's
  bool stripTableInline = false;
  uint64_t rowsPerStrip = 8192;
  int sampleBits = 8;  // 16-bit samples are reduced to their high byte
  bool floatSamples = false;
  uint64_t iccOffset = 0;  // the embedded colour profile, when iccSize > 0
  uint32_t iccSize = 0;
};

// The bytes of a 32-bit buffer or of a 24-bit one, its rows one after the
// other, converted from the colour space of an embedded profile to sRGB.
void ProfileToSrgb(CDib& dib, std::span<const uint8_t> icc) {
  if (icc.empty() || dib.BitsPerPixel() < 24) return;
  ConvertToSrgb(icc, dib.Row(0), size_t(dib.RowBytes()), dib.Width(), dib.Height(),
                dib.BitsPerPixel() / 8, true);
}

// The ICC profile among Photoshop's image resources (ID 1039): blocks of
// "8BIM", an ID, a Pascal name padded to even length and data padded to
// even length. Empty when there is none.
std::span<const uint8_t> PhotoshopProfile(std::span<const uint8_t> resources) {
  ByteReader reader(resources);
  while (reader.Has(12)) {
    const uint8_t* signature = reader.Take(4);
    if (!signature || std::memcmp(signature, "8BIM", 4) != 0) break;
    const uint16_t id = ReadU16BE(reader);
    const uint8_t* nameLength = reader.Take(1);
    if (!nameLength) break;
    reader.Skip((size_t(*nameLength) + 2) / 2 * 2 - 1);
    const uint32_t size = ReadU32BE(reader);
    if (reader.failed) break;
    const uint8_t* data = reader.Take(size);
    if (!data) break;
    if (id == 1039) return {data, size};
    reader.Skip(size & 1);
  }
  return {};
}

}  // namespace

// TIFF, uncompressed and chunky with 8 or 16 bits a sample. Only the entries of
// the first IFD that lie in a 4096-byte window are looked at.
ReadStatus ReadTiff(CDib& dib, std::span<const uint8_t> bytes) {
  if (bytes.size() < 8) return ReadStatus::kUnreadable;
  bool bigEndian;
  if (bytes[0] == 'M' && bytes[3] == '*')
    bigEndian = true;
  else if (bytes[0] == 'I' && bytes[2] == '*')
    bigEndian = false;
  else
    return ReadStatus::kUnreadable;

  ByteReader header(bytes);
  header.Seek(4);
  const uint32_t ifdOffset = ReadU32(header, bigEndian);
  size_t windowStart = 0;
  size_t ifdStart = ifdOffset;
  if (ifdOffset >= kTiffWindow) {
    if (ifdOffset > bytes.size()) return ReadStatus::kUnreadable;
    windowStart = ifdOffset;
    ifdStart = 0;
  }
  const std::span<const uint8_t> window =
      bytes.subspan(windowStart, std::min(kTiffWindow, bytes.size() - windowStart));

  ByteReader ifd(window);
  ifd.Seek(ifdStart);
  const uint16_t entryCount = ReadU16(ifd, bigEndian);
  if (ifd.failed) return ReadStatus::kUnreadable;

  TiffLayout layout;
  for (unsigned e = 0; e < entryCount && ifd.Has(12); ++e) {
    const size_t valueField = ifd.pos + 8;
    const uint16_t tag = ReadU16(ifd, bigEndian);
    const uint16_t type = ReadU16(ifd, bigEndian);
    const uint32_t count = ReadU32(ifd, bigEndian);
    // The value field holds a LONG, a SHORT in its first two bytes, or, for
    // values that do not fit in its four bytes, their 32-bit offset.
    const uint32_t field = ReadU32(ifd, bigEndian);
    ifd.pos -= 4;
    uint32_t value;
    if (type == 4) {
      value = ReadU32(ifd, bigEndian);
    } else {
      value = ReadU16(ifd, bigEndian);
      ifd.Skip(2);
    }
    switch (tag) {
      case 256:
        if (value > uint32_t(kMaxPictureSide)) return ReadStatus::kTooLarge;
        layout.width = value;
        break;
      case 257:
        if (value > uint32_t(kMaxPictureSide)) return ReadStatus::kTooLarge;
        layout.height = value;
        break;
      case 258:
        // One value per sample; more than two do not fit in the entry and
        // sit behind its offset. All samples are taken to have the first's size.
        if (type == 3 && count > 2) {
          ByteReader sizes(bytes);
          sizes.Seek(std::min<size_t>(field, bytes.size()));
          const uint16_t first = ReadU16(sizes, bigEndian);
          layout.sampleBits = sizes.failed ? 0 : first;
        } else {
          layout.sampleBits = int(value);
        }
        break;
      case 259:
        if (value != 1) return ReadStatus::kCompressed;
        break;
      case 273:
        layout.stripCount = count;
        layout.stripEntryBytes = type == 3 ? 2 : 4;
        layout.stripValue = value;
        // Offsets that fit in the four value bytes are stored there, not
        // behind a pointer.
        layout.stripTableInline = count > 1 && uint64_t(count) * layout.stripEntryBytes <= 4;
        if (layout.stripTableInline) layout.stripValue = windowStart + valueField;
        break;
      case 277:
        layout.bitsPerPixel = value > 4 ? 0 : int(value) * 8;  // more than 4 samples: not ours
        break;
      case 278:
        layout.rowsPerStrip = value;
        break;
      case 339:  // SampleFormat: 3 is floating point
        layout.floatSamples = value == 3;
        break;
      case 34675:  // ICC profile, always behind an offset
        if (type == 7 && count > 4) {
          layout.iccSize = count;
          layout.iccOffset = field;
        }
        break;
      default:
        break;
    }
  }

  // Samples are read as 8 or 16 bits; bilevel and 4-bit pictures have too
  // few colours, and other sizes (12, 32 bits, floating point) are not ours.
  if (layout.sampleBits > 0 && layout.sampleBits < 8) return ReadStatus::kTooFewColors;
  if ((layout.sampleBits != 8 && layout.sampleBits != 16) || layout.floatSamples)
    return ReadStatus::kUnreadable;
  if (!FileCanHold(bytes,
                   uint64_t(std::max<int64_t>(layout.width, 0)) *
                       uint64_t(std::max<int64_t>(layout.height, 0)) *
                       uint64_t(layout.bitsPerPixel) * uint64_t(layout.sampleBits) / 64,
                   1))
    return ReadStatus::kUnreadable;
  const ReadStatus created = CreateForRead(dib, layout.width, layout.height, layout.bitsPerPixel);
  if (created != ReadStatus::kOk) return created;

  const int height = dib.Height();
  const bool wide = layout.sampleBits == 16;
  const size_t pixelBytes = size_t(layout.bitsPerPixel) * size_t(layout.width) / 8;
  const size_t rowBytes = wide ? 2 * pixelBytes : pixelBytes;
  // The high byte of a 16-bit sample comes first in big-endian files.
  const size_t highByte = bigEndian ? 0 : 1;
  int y = 0;
  // Reads up to `rows` rows from `offset`; a short row ends the strip.
  auto readStrip = [&](uint64_t offset, uint64_t rows) {
    for (uint64_t r = 0; r < rows && y < height; ++r, ++y) {
      const uint64_t at = offset + r * rowBytes;
      if (at > bytes.size() || bytes.size() - at < rowBytes) break;
      if (wide) {
        const uint8_t* source = bytes.data() + at + highByte;
        uint8_t* target = dib.Row(y);
        for (size_t i = 0; i < pixelBytes; ++i) target[i] = source[2 * i];
      } else {
        std::memcpy(dib.Row(y), bytes.data() + at, rowBytes);
      }
    }
  };
  if (layout.stripCount == 1) {
    if (layout.stripValue > bytes.size()) return ReadStatus::kUnreadable;
    readStrip(layout.stripValue, uint64_t(height));
  } else {
    for (uint64_t j = 0; j < layout.stripCount && y < height; ++j) {
      ByteReader table(bytes);
      table.Seek(size_t(
          std::min<uint64_t>(layout.stripValue + j * layout.stripEntryBytes, bytes.size() + 1)));
      const uint64_t offset =
          layout.stripEntryBytes == 2 ? ReadU16(table, bigEndian) : ReadU32(table, bigEndian);
      if (table.failed) break;  // the table ends: so does the picture
      if (offset > bytes.size()) return ReadStatus::kUnreadable;
      const int64_t stripFirstRow = int64_t(j) * int64_t(layout.rowsPerStrip);
      if (stripFirstRow >= height) break;
      readStrip(offset, std::min<uint64_t>(layout.rowsPerStrip, uint64_t(height - stripFirstRow)));
    }
  }

  // TIFF stores red first and the top row first.
  if (layout.bitsPerPixel >= 24) dib.SwapRedBlue();
  dib.FlipVertical();
  if (layout.iccSize > 0 && layout.iccOffset <= bytes.size() &&
      bytes.size() - layout.iccOffset >= layout.iccSize)
    ProfileToSrgb(dib, bytes.subspan(size_t(layout.iccOffset), layout.iccSize));
  return ReadStatus::kOk;
}

size_t PackBitsDecode(uint8_t* target, const uint8_t* source, size_t byteCount, size_t width) {
  size_t in = 0;
  size_t out = 0;
  while (in < byteCount && out < width) {
    const int n = int(int8_t(source[in++]));
    if (n < 0) {
      if (in >= byteCount) break;
      const uint8_t value = source[in++];
      const size_t run = std::min(size_t(1 - n), width - out);
      std::memset(target + out, value, run);
      out += run;
    } else {
      const size_t literal = std::min({size_t(n) + 1, byteCount - in, width - out});
      std::memcpy(target + out, source + in, literal);
      out += literal;
      in += size_t(n) + 1;
    }
  }
  return out;
}

// Photoshop: the merged picture that follows the header, colour-mode data,
// image resources and layer sections; one plane per channel, raw or PackBits
// per row. All numbers big-endian.
ReadStatus ReadPhotoshop(CDib& dib, std::span<const uint8_t> bytes) {
  ByteReader reader(bytes);
  reader.Skip(12);  // signature, version, reserved
  const uint16_t channels = ReadU16BE(reader);
  const uint32_t height = ReadU32BE(reader);
  const uint32_t width = ReadU32BE(reader);
  const uint16_t depth = ReadU16BE(reader);
  const uint16_t mode = ReadU16BE(reader);
  const uint32_t colorDataLength = ReadU32BE(reader);
  if (reader.failed) return ReadStatus::kUnreadable;

  if (mode > 3) return ReadStatus::kUnreadable;
  if (width > uint32_t(kMaxPictureSide) || height > uint32_t(kMaxPictureSide))
    return ReadStatus::kTooLarge;
  // Bitmap mode is one bit a pixel; other sample sizes than 8 bits are not
  // interpreted.
  if (mode == 0 || depth < 8) return ReadStatus::kTooFewColors;
  // 16-bit samples are reduced to their high byte (the first, big-endian).
  if ((depth != 8 && depth != 16) || channels == 0) return ReadStatus::kUnreadable;
  const size_t sampleBytes = depth / 8;

  // Colour-mode data: for indexed pictures the palette, 256 reds, 256
  // greens, 256 blues.
  uint8_t palette[1536] = {};
  const uint8_t* colorData = reader.Take(colorDataLength);
  if (!colorData) return ReadStatus::kUnreadable;
  std::memcpy(palette, colorData, std::min<size_t>(colorDataLength, sizeof palette));

  const uint32_t resourcesLength = ReadU32BE(reader);
  const uint8_t* resources = reader.Take(resourcesLength);
  const std::span<const uint8_t> profile =
      resources ? PhotoshopProfile({resources, resourcesLength}) : std::span<const uint8_t>();
  reader.Skip(ReadU32BE(reader));  // layers and masks
  const bool packed = ReadU16BE(reader) != 0;
  if (reader.failed) return ReadStatus::kUnreadable;

  const int bitsPerPixel = std::clamp(int(channels) * 8, 24, 32);
  // PackBits makes at most 64 bytes of two.
  if (!FileCanHold(bytes, uint64_t(width) * height * channels * sampleBytes, packed ? 64 : 1))
    return ReadStatus::kUnreadable;
  const ReadStatus created = CreateForRead(dib, width, height, bitsPerPixel);
  if (created != ReadStatus::kOk) return created;

  const uint8_t* rowCounts = nullptr;
  if (packed) {
    rowCounts = reader.Take(size_t(channels) * height * 2);
    if (!rowCounts) return ReadStatus::kUnreadable;
  }
  auto rowCount = [&](size_t channel, size_t row) {
    const uint8_t* p = rowCounts + (channel * height + row) * 2;
    return size_t(p[0]) << 8 | p[1];
  };

  std::vector<uint8_t> rowBuffer(size_t(width) * sampleBytes + 8);
  std::vector<uint8_t> narrowRow(sampleBytes == 2 ? size_t(width) : 0);
  const int bytesPerPixel = bitsPerPixel / 8;
  // Grey and indexed pictures take their pixels from channel 0 alone.
  const int usedChannels = mode == 3 ? std::min<int>(channels, 4) : 1;
  for (int c = 0; c < usedChannels; ++c) {
    size_t planeBytes = 0;
    if (packed) {
      for (size_t r = 0; r < height; ++r) planeBytes += rowCount(size_t(c), r);
    } else {
      planeBytes = size_t(width) * height * sampleBytes;
    }
    const uint8_t* plane = reader.Take(planeBytes);
    if (!plane) return ReadStatus::kUnreadable;

    // RGB planes are red, green, blue, alpha; the buffer stores blue first.
    const int byteIndex = c == 3 ? 3 : 2 - c;
    size_t planePos = 0;
    for (size_t r = 0; r < height; ++r) {
      const uint8_t* samples;
      if (packed) {
        const size_t count = rowCount(size_t(c), r);
        std::fill(rowBuffer.begin(), rowBuffer.end(), uint8_t(0));
        PackBitsDecode(rowBuffer.data(), plane + planePos, count, width * sampleBytes);
        planePos += count;
        samples = rowBuffer.data();
      } else {
        samples = plane + r * width * sampleBytes;
      }
      if (sampleBytes == 2) {
        for (size_t x = 0; x < width; ++x) narrowRow[x] = samples[2 * x];
        samples = narrowRow.data();
      }
      uint8_t* target = dib.Row(int(height - 1 - r));
      switch (mode) {
        case 1:
          for (size_t x = 0; x < width; ++x, target += bytesPerPixel)
            target[0] = target[1] = target[2] = samples[x];
          break;
        case 2:
          for (size_t x = 0; x < width; ++x, target += bytesPerPixel) {
            const uint8_t v = samples[x];
            target[0] = palette[512 + v];
            target[1] = palette[256 + v];
            target[2] = palette[v];
          }
          break;
        default:
          for (size_t x = 0; x < width; ++x, target += bytesPerPixel)
            target[byteIndex] = samples[x];
          break;
      }
    }
  }
  if (mode == 3) ProfileToSrgb(dib, profile);
  return ReadStatus::kOk;
}

ReadStatus ReadJpeg(CDib& dib, std::span<const uint8_t> bytes, PictureReadInfo* info) {
  JpegProperties props;
  if (JpegInit(props) != kJpegOk) {
    JpegFree(props);
    return ReadStatus::kCompressed;
  }
  // The codec only reads from the block it is given.
  props.jpgBytes = const_cast<uint8_t*>(bytes.data());
  props.jpgSizeBytes = bytes.size();
  if (JpegRead(props, JpegOperation::kBufferReadParams) != kJpegOk) {
    JpegFree(props);
    return ReadStatus::kUnreadable;
  }
  const std::string tooMany = TooManyPixels(props.jpgWidth, props.jpgHeight);
  if (!tooMany.empty()) {
    JpegFree(props);
    if (info) info->reason = tooMany;
    return ReadStatus::kTooLarge;
  }
  // Huffman coding spends at least a bit on each 8 x 8 block, a byte on 512
  // pixels; the file holds at least a sixteenth of that.
  if (!FileCanHold(bytes, uint64_t(props.jpgWidth) * uint64_t(props.jpgHeight), 512)) {
    JpegFree(props);
    if (info)
      info->reason = "the file is too short for a picture of " + std::to_string(props.jpgWidth) +
                     " x " + std::to_string(props.jpgHeight);
    return ReadStatus::kUnreadable;
  }
  // A picture larger than we hold is decoded smaller by the DCT scaling:
  // the largest number of eighths that fits both the side and the pixel
  // limits (the decoder rounds the scaled sides up).
  auto scaled = [&](int64_t side, int eighths) { return (side * eighths + 7) / 8; };
  auto fits = [&](int eighths) {
    const int64_t w = scaled(props.jpgWidth, eighths), h = scaled(props.jpgHeight, eighths);
    return std::max(w, h) <= kMaxPictureSide && w * h <= kMaxPicturePixels;
  };
  if (!fits(8)) {
    props.scaleEighths = 7;
    while (props.scaleEighths > 1 && !fits(props.scaleEighths)) --props.scaleEighths;
    if (JpegRead(props, JpegOperation::kBufferReadParams) != kJpegOk) {
      JpegFree(props);
      return ReadStatus::kUnreadable;
    }
  } else {
    props.scaledWidth = props.jpgWidth;
    props.scaledHeight = props.jpgHeight;
  }
  const int width = props.scaledWidth;
  const int height = props.scaledHeight;
  // The codec writes every row, or the read fails.
  const ReadStatus created = CreateForRead(dib, width, height, 24, false);
  if (created != ReadStatus::kOk) {
    JpegFree(props);
    return created;
  }
  if (info && (width != props.jpgWidth || height != props.jpgHeight))
    info->note = "reduced from " + std::to_string(props.jpgWidth) + " x " +
                 std::to_string(props.jpgHeight) + " to " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels";
  const int orientation = ExifOrientation({props.exifBytes, props.exifSize});
  const std::vector<uint8_t> icc(props.iccBytes, props.iccBytes + props.iccSize);
  // A negative height has the codec write the top row last, straight into
  // our bottom-up rows, which saves a pass to flip them.
  props.dibWidth = width;
  props.dibHeight = -height;
  props.dibBytes = dib.Row(0);
  props.dibChannels = 3;
  props.dibColor = kJpegBgr;
  props.dibPadBytes = dib.RowBytes() - 3 * width;
  props.jpgColor = props.jpgChannels == 1 ? kJpegGray : kJpegYCbCr;
  const int result = JpegRead(props, JpegOperation::kBufferReadWholeImage);
  props.jpgBytes = nullptr;
  JpegFree(props);
  if (result != kJpegOk) return ReadStatus::kUnreadable;
  // The codec skips the row padding; it is cleared so that equal pictures
  // have equal buffers.
  if (props.dibPadBytes > 0)
    for (int y = 0; y < height; ++y)
      std::memset(dib.Row(y) + 3 * size_t(width), 0, size_t(props.dibPadBytes));
  ConvertToSrgb(icc, dib.Bits(), size_t(dib.RowBytes()), width, height, 3, true);
  if (!OrientDib(dib, orientation)) return ReadStatus::kNoMemory;
  return ReadStatus::kOk;
}

}  // namespace tavisk
