/*
 * Checks the BMP, Targa, TIFF, Photoshop and JPEG readers and the PackBits decoder against fixture
 * files and small pictures built in memory. Good fixtures are read into a CDib whose pixels are
 * compared with a computed pattern or, for JPEG, with stored RGB bytes. The header checks load a
 * good fixture, overwrite one field through Put or PutBE, and expect the same status from the
 * format's own reader and from ReadPictureBytes. The last test cuts and alters whole fixtures and
 * accepts a wide range of statuses, because staying inside the buffers is what matters there.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/pictures/picture_file.h"
#include "tests/pictures/picture_test_util.h"

namespace tavisk {
namespace {

using testing::Fixture;
using testing::PatternAlpha;
using testing::PatternGrey;
using testing::PatternRgb;
using testing::PixelAt;
using testing::ReadBytes;
using testing::Rgba;

enum class Pattern { kRgb, kRgba, kGrey, kIndexed };

// What a fixture made by make_fixtures.py must read as, pixel by pixel.
Rgba Expected(Pattern pattern, int x, int y) {
  // Patterns without alpha give a = 0. That value is a filler: the pixel test compares alpha for
  // 32-bit results and ignores it otherwise.
  switch (pattern) {
    case Pattern::kRgb:
      return PatternRgb(x, y);
    case Pattern::kRgba: {
      Rgba p = PatternRgb(x, y);
      p.a = PatternAlpha(x, y);
      return p;
    }
    case Pattern::kGrey: {
      const int v = PatternGrey(x, y);
      return {v, v, v, 0};
    }
    // For example, index 10 must read as (10, 245, 5).
    case Pattern::kIndexed: {
      // Palette entry i is (i, 255 - i, i / 2); the indices are the grey pattern.
      const int i = PatternGrey(x, y);
      return {i, 255 - i, i / 2, 0};
    }
  }
  // Each enumerator has returned by now; this covers a value outside the enum.
  return {};
}

// The FILE stays owned here: ReadPicture gets it open, and it is closed whatever status comes
// back. A file that cannot be opened gives -1 without ReadPicture being called, so a missing
// fixture can be told from a refused one.
ReadStatus ReadFile(CDib& dib, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return ReadStatus(-1);
  const ReadStatus status = ReadPicture(dib, file, path);
  std::fclose(file);
  return status;
}

TEST(ReadPicture, ReadsEveryFormatPixelForPixel) {
  struct Case {
    const char* file;
    // Depth of the resulting CDib, which need not be the depth of the file.
    int bits;
    Pattern pattern;
  };
  // Grey and indexed Photoshop files are expected as 24-bit pictures, while the 8-bit grey BMP
  // stays at 8 bits. Top-down and bottom-up files, both TIFF byte orders, and raw and RLE data
  // share the same patterns, so a flipped row order or swapped channel shows up as wrong pixels.
  const Case cases[] = {
      {"grey8.bmp", 8, Pattern::kGrey},           {"rgb24.bmp", 24, Pattern::kRgb},
      {"rgba32.bmp", 32, Pattern::kRgba},         {"topdown24.bmp", 24, Pattern::kRgb},
      {"rgb24_bottom.tga", 24, Pattern::kRgb},    {"rgb24_top.tga", 24, Pattern::kRgb},
      {"rgba32_bottom.tga", 32, Pattern::kRgba},  {"rgba32_top.tga", 32, Pattern::kRgba},
      {"le_one_strip.tif", 24, Pattern::kRgb},    {"be_one_strip.tif", 24, Pattern::kRgb},
      {"le_strips.tif", 24, Pattern::kRgb},       {"be_strips.tif", 24, Pattern::kRgb},
      {"grey_raw.psd", 24, Pattern::kGrey},       {"grey_rle.psd", 24, Pattern::kGrey},
      {"indexed_raw.psd", 24, Pattern::kIndexed}, {"indexed_rle.psd", 24, Pattern::kIndexed},
      {"rgb_raw.psd", 24, Pattern::kRgb},         {"rgb_rle.psd", 24, Pattern::kRgb},
      {"rgba_raw.psd", 32, Pattern::kRgba},       {"rgba_rle.psd", 32, Pattern::kRgba},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CDib dib;
    // The ASSERTs leave the whole test, so the first file with a wrong status, size or depth also
    // ends the run for the files after it. Wrong pixels are counted instead and let the loop go
    // on.
    ASSERT_EQ(ReadFile(dib, Fixture(c.file)), ReadStatus::kOk);
    ASSERT_EQ(dib.Width(), testing::kPatternWidth);
    ASSERT_EQ(dib.Height(), testing::kPatternHeight);
    ASSERT_EQ(dib.BitsPerPixel(), c.bits);
    int wrong = 0;
    for (int y = 0; y < dib.Height(); ++y) {
      for (int x = 0; x < dib.Width(); ++x) {
        const Rgba got = PixelAt(dib, x, y);
        const Rgba want = Expected(c.pattern, x, y);
        // Alpha takes part only at 32 bits.
        const bool same = got.r == want.r && got.g == want.g && got.b == want.b &&
                          (c.bits != 32 || got.a == want.a);
        // The short circuit means wrong grows on mismatches alone. The first bad pixel is printed
        // in full and the later ones are just counted, which keeps a flipped picture from flooding
        // the log.
        if (!same && wrong++ == 0)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << got.r << " " << got.g << " "
                        << got.b << " " << got.a << ", want " << want.r << " " << want.g << " "
                        << want.b << " " << want.a;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// These fixtures are intact but use features the readers refuse, so the status must name the
// reason instead of the general kUnreadable.
TEST(ReadPicture, StatusOfFilesItDoesNotRead) {
  struct Case {
    const char* file;
    ReadStatus want;
  };
  const Case cases[] = {
      {"pal4.bmp", ReadStatus::kTooFewColors},
      {"rle8.bmp", ReadStatus::kCompressed},
      {"rgb24_rle.tga", ReadStatus::kCompressed},
      {"lzw.tif", ReadStatus::kCompressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CDib dib;
    EXPECT_EQ(ReadFile(dib, Fixture(c.file)), c.want);
  }
}

TEST(ReadPicture, JpegMatchesWhatAnotherDecoderSees) {
  for (const char* name : {"baseline.jpg", "progressive.jpg", "grey.jpg", "exif.jpg"}) {
    SCOPED_TRACE(name);
    CDib dib;
    ASSERT_EQ(ReadFile(dib, Fixture(name)), ReadStatus::kOk);
    ASSERT_EQ(dib.BitsPerPixel(), 24);
    ASSERT_EQ(dib.Width(), 16);
    ASSERT_EQ(dib.Height(), 16);
    // Each JPEG has a companion file, such as grey.jpg.rgb, with the expected pixels as tightly
    // packed R, G, B bytes, top row first. The grey one has three channels too, matching the
    // 24-bit result asked for above.
    const std::vector<uint8_t> want = ReadBytes(Fixture(std::string(name) + ".rgb"));
    // 768 bytes; the indexing below relies on this size.
    ASSERT_EQ(want.size(), 16u * 16u * 3u);
    int worst = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const Rgba got = PixelAt(dib, x, y);
        // Pixel (2, 1) starts at (16 + 2) * 3 = byte 54.
        const uint8_t* w = &want[size_t(y * 16 + x) * 3];
        worst = std::max(
            {worst, std::abs(got.r - w[0]), std::abs(got.g - w[1]), std::abs(got.b - w[2])});
      }
    // JPEG decoders may round the inverse transform and the colour conversion differently, so an
    // exact match cannot be asked for. Two levels in the worst channel are allowed.
    EXPECT_LE(worst, 2);
  }
}

// Sets a little-endian field of `bytes`.
void Put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, int size) {
  // 17000 is 0x4268, so four bytes become 68 42 00 00. Neither this nor PutBE checks bounds:
  // offset + size must lie within the vector.
  for (int i = 0; i < size; ++i) bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}
void PutBE(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, int size) {
  // The same value in big-endian order, 00 00 42 68 for 17000 in four bytes.
  for (int i = 0; i < size; ++i) bytes[offset + size_t(i)] = uint8_t(value >> (8 * (size - 1 - i)));
}

// One field to overwrite in a good fixture, and the status the reader must then give.
struct Corruption {
  const char* what;
  size_t offset;
  uint64_t value;
  int size;  // bytes; negative for big-endian
  ReadStatus want;
};

// Every case starts from a fresh copy of the fixture, so the changes do not add up and a status
// can be traced to one field. The reader's span signature lets the format readers be passed in
// directly.
void CheckCorruptions(const char* fixture, const std::vector<Corruption>& cases,
                      ReadStatus (*reader)(CDib&, std::span<const uint8_t>)) {
  for (const Corruption& c : cases) {
    SCOPED_TRACE(std::string(fixture) + ": " + c.what);
    std::vector<uint8_t> bytes = ReadBytes(Fixture(fixture));
    if (c.size > 0)
      Put(bytes, c.offset, c.value, c.size);
    else
      PutBE(bytes, c.offset, c.value, -c.size);
    CDib dib;
    EXPECT_EQ(reader(dib, bytes), c.want);
    // Through the dispatcher as well, which must pick the same reader.
    CDib again;
    // The name has no extension, so the format has to be recognised without one. A second CDib
    // keeps this result independent of the first read.
    EXPECT_EQ(ReadPictureBytes(again, bytes, "picture"), c.want);
  }
}

TEST(ReadBmp, HeaderChecks) {
  // 17000 breaks the 16384 limit and must give kTooLarge even though the file is also far too
  // short for such a picture, so the limit has to be tested before the data size. 16000 is within
  // the limit and fails on the data size alone. Negative numbers are cast to uint32_t so that the
  // four bytes written are their two's complement; a negative height marks a top-down BMP, a
  // negative width is invalid.
  CheckCorruptions(
      "rgb24.bmp",
      {
          {"width above 16384", 18, 17000, 4, ReadStatus::kTooLarge},
          {"height above 16384", 22, 17000, 4, ReadStatus::kTooLarge},
          {"top-down height above 16384", 22, uint32_t(-17000), 4, ReadStatus::kTooLarge},
          {"4 bits per pixel", 28, 4, 2, ReadStatus::kTooFewColors},
          {"1 bit per pixel", 28, 1, 2, ReadStatus::kTooFewColors},
          {"12 bits per pixel", 28, 12, 2, ReadStatus::kUnreadable},
          {"zero width", 18, 0, 4, ReadStatus::kUnreadable},
          {"negative width", 18, uint32_t(-7), 4, ReadStatus::kUnreadable},
          {"RLE8", 30, 1, 4, ReadStatus::kCompressed},
          {"JPEG inside", 30, 4, 4, ReadStatus::kCompressed},
          {"bit fields at 24 bits", 30, 3, 4, ReadStatus::kCompressed},
          {"pixels past the end", 10, 100000, 4, ReadStatus::kUnreadable},
          // A few hundred bytes may not claim megabytes of rows.
          {"16000 x 16000 in a small file", 18, 16000, 4, ReadStatus::kUnreadable},
      },
      ReadBmp);
}

TEST(ReadBmp, BitFieldsOnlyWithOurLayout) {
  // A 32-bit file with BI_BITFIELDS: masks after the 40-byte header.
  std::vector<uint8_t> bytes = ReadBytes(Fixture("rgba32.bmp"));
  // The low byte of the pixel offset is enough here: the pixels start at 54, after the 14-byte
  // file header and the 40-byte info header.
  const uint32_t oldOffset = uint32_t(bytes[10]);
  std::vector<uint8_t> masks(12);
  // Red, green and blue masks for pixels stored as B, G, R, A, the layout ReadBmp accepts.
  Put(masks, 0, 0xFF0000, 4);
  Put(masks, 4, 0xFF00, 4);
  Put(masks, 8, 0xFF, 4);
  bytes.insert(bytes.begin() + 54, masks.begin(), masks.end());
  // The 12 mask bytes push the pixels back, so the offset field must follow or the masks would be
  // read as the first three pixels. The file size at byte 2 is updated for the same reason.
  Put(bytes, 10, oldOffset + 12, 4);
  Put(bytes, 2, bytes.size(), 4);
  // Compression 3 is BI_BITFIELDS.
  Put(bytes, 30, 3, 4);
  CDib dib;
  ASSERT_EQ(ReadBmp(dib, bytes), ReadStatus::kOk);
  const Rgba p = PixelAt(dib, 3, 2);
  EXPECT_EQ(p.r, PatternRgb(3, 2).r);
  EXPECT_EQ(p.b, PatternRgb(3, 2).b);
  EXPECT_EQ(p.a, PatternAlpha(3, 2));

  // Masks in another order are refused with a status; otherwise the picture would load with its
  // colours swapped.
  Put(bytes, 54, 0xFF, 4);  // red and blue exchanged
  Put(bytes, 62, 0xFF0000, 4);
  EXPECT_EQ(ReadBmp(dib, bytes), ReadStatus::kCompressed);
}

TEST(ReadBmp, ShortPixelDataLeavesBlackRows) {
  std::vector<uint8_t> bytes = ReadBytes(Fixture("rgb24.bmp"));
  // A row of 7 pixels takes 21 bytes, padded to 24. BMP stores the bottom row first, so the row
  // that survives is y = 4 and the top row has no data.
  bytes.resize(54 + 24);  // only the bottom row
  CDib dib;
  ASSERT_EQ(ReadBmp(dib, bytes), ReadStatus::kOk);
  EXPECT_EQ(PixelAt(dib, 2, 4).r, PatternRgb(2, 4).r);
  EXPECT_EQ(PixelAt(dib, 2, 0).r, 0);
}

TEST(ReadTarga, HeaderChecks) {
  // Offsets are those of the 18-byte Targa header. The colour map case writes two fields at once:
  // 60000 entries in bytes 5 and 6, and 24 bits per entry in byte 7.
  CheckCorruptions("rgb24_bottom.tga",
                   {
                       {"depth 4", 16, 4, 1, ReadStatus::kUnreadable},
                       {"depth 40", 16, 40, 1, ReadStatus::kUnreadable},
                       {"depth 15", 16, 15, 1, ReadStatus::kUnreadable},
                       {"zero width", 12, 0, 2, ReadStatus::kUnreadable},
                       {"zero height", 14, 0, 2, ReadStatus::kUnreadable},
                       {"run-length true colour", 2, 10, 1, ReadStatus::kCompressed},
                       {"17000 rows", 14, 17000, 2, ReadStatus::kTooLarge},
                       {"colour map past the end", 5, 60000 | 24 << 16, 3, ReadStatus::kUnreadable},
                       {"image ID past the end", 0, 255, 1, ReadStatus::kUnreadable},
                       {"16000 wide in a small file", 12, 16000, 2, ReadStatus::kUnreadable},
                   },
                   ReadTarga);
}

TEST(ReadTarga, ColourMapIsSkippedAndShortFilesLeaveBlackRows) {
  // An 8-bit colour-mapped file with a 4-entry 24-bit map: the indices read
  // as grey levels.
  std::vector<uint8_t> bytes =
      testing::MakeTarga(3, 2, 8, [](int x, int y, int) { return 10 * x + y; });
  // Turns the generated file into a colour-mapped one: map present, image type 1, 4 entries of 24
  // bits. The map takes 4 * 3 = 12 bytes right after the 18-byte header, and filling it with 0xEE
  // makes a reader that fails to skip it return 238 instead of the indices.
  bytes[1] = 1;
  bytes[2] = 1;
  bytes[5] = 4;
  bytes[7] = 24;
  bytes.insert(bytes.begin() + 18, 12, 0xEE);
  CDib dib;
  ASSERT_EQ(ReadTarga(dib, bytes), ReadStatus::kOk);
  EXPECT_EQ(dib.BitsPerPixel(), 8);
  EXPECT_EQ(dib.Row(0)[2], 20);
  EXPECT_EQ(dib.Row(1)[1], 11);

  // The file ends inside the second row: the rest is black.
  bytes.resize(bytes.size() - 2);
  ASSERT_EQ(ReadTarga(dib, bytes), ReadStatus::kOk);
  EXPECT_EQ(dib.Row(1)[0], 1);
  EXPECT_EQ(dib.Row(1)[1], 0);
  EXPECT_EQ(dib.Row(1)[2], 0);
}

TEST(ReadTiff, HeaderChecks) {
  // le_one_strip.tif: IFD at byte 8 + 105; find the entries by tag.
  const std::vector<uint8_t> original = ReadBytes(Fixture("le_one_strip.tif"));
  // The low 16 bits of the IFD offset suffice for a fixture this small.
  const size_t ifd = size_t(original[4]) | size_t(original[5]) << 8;
  // Returns where the 12-byte entry of a tag begins: tag at +0, type at +2, count at +4, value or
  // offset at +8. A missing tag fails the test and yields 0, so the cases built from it would then
  // hit the file header.
  auto entryOf = [&](uint16_t tag) {
    const size_t count = size_t(original[ifd]) | size_t(original[ifd + 1]) << 8;
    for (size_t e = 0; e < count; ++e) {
      const size_t at = ifd + 2 + 12 * e;
      if ((size_t(original[at]) | size_t(original[at + 1]) << 8) == tag) return at;
    }
    ADD_FAILURE() << "no tag " << tag;
    return size_t(0);
  };
  const size_t width = entryOf(256), compression = entryOf(259), strips = entryOf(273),
               samples = entryOf(277), sampleBits = entryOf(258);
  // The three sample sizes lie behind a 32-bit offset.
  const size_t sizesAt = size_t(original[sampleBits + 8]) | size_t(original[sampleBits + 9]) << 8;
  // Width's field type decides how its value is read; write it as LONG.
  std::vector<Corruption> cases = {
      {"not a TIFF byte order", 2, 0, 1, ReadStatus::kUnreadable},
      {"IFD far past the end", 4, 100000, 4, ReadStatus::kUnreadable},
      {"IFD just past the end", 4, original.size() + 10, 4, ReadStatus::kUnreadable},
      {"width above 16384", width + 8, 17000, 2, ReadStatus::kTooLarge},
      {"zero width", width + 8, 0, 2, ReadStatus::kUnreadable},
      {"LZW", compression + 8, 5, 2, ReadStatus::kCompressed},
      {"PackBits", compression + 8, 32773, 2, ReadStatus::kCompressed},
      {"5 samples", samples + 8, 5, 2, ReadStatus::kUnreadable},
      {"1000 samples", samples + 8, 1000, 2, ReadStatus::kUnreadable},
      {"strip past the end", strips + 8, 100000, 4, ReadStatus::kUnreadable},
      {"sample sizes past the end", sampleBits + 8, 100000, 4, ReadStatus::kUnreadable},
      {"1-bit samples", sizesAt, 1, 2, ReadStatus::kTooFewColors},
      {"12-bit samples", sizesAt, 12, 2, ReadStatus::kUnreadable},
      {"32-bit samples", sizesAt, 32, 2, ReadStatus::kUnreadable},
      {"16000 wide in a small file", width + 8, 16000, 2, ReadStatus::kUnreadable},
  };
  CheckCorruptions("le_one_strip.tif", cases, ReadTiff);
}

// With several strips the entry at tag 273 holds the offset of a table, not of pixels. Losing that
// table still gives kOk with black pixels, whereas a single strip pointing past the end is
// kUnreadable in the header checks.
TEST(ReadTiff, StripTablePastTheEndReadsNothingMore) {
  std::vector<uint8_t> bytes = ReadBytes(Fixture("le_strips.tif"));
  const size_t ifd = size_t(bytes[4]) | size_t(bytes[5]) << 8;
  // Steps through the IFD in 12-byte entries looking for 0x0111, tag 273, in little-endian order.
  // The bound keeps the whole entry, and so the write at +8, inside the file.
  for (size_t at = ifd + 2; at + 12 <= bytes.size(); at += 12)
    if (bytes[at] == 0x11 && bytes[at + 1] == 0x01) Put(bytes, at + 8, 1000000, 4);
  CDib dib;
  ASSERT_EQ(ReadTiff(dib, bytes), ReadStatus::kOk);
  EXPECT_EQ(dib.Width(), 7);
  EXPECT_EQ(PixelAt(dib, 1, 1).r, 0);
}

// A big-endian TIFF built by hand: 3 x 2 RGB, the entries given.
std::vector<uint8_t> MakeBigEndianTiff(uint16_t stripType, uint32_t stripCount, uint32_t stripValue,
                                       uint16_t rowsPerStrip) {
  std::vector<uint8_t> bytes = {'M', 'M', 0, 42, 0, 0, 0, 8};
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Tags in ascending order, as TIFF requires: width, height, compression, strip offsets, samples
  // per pixel, rows per strip. There is no entry for bits per sample (258), so ReadTiff must also
  // cope with its absence.
  const Entry entries[] = {{256, 3, 1, 3}, {257, 3, 1, 2},
                           {259, 3, 1, 1}, {273, stripType, stripCount, stripValue},
                           {277, 3, 1, 3}, {278, 3, 1, rowsPerStrip}};
  // 8 header bytes, a 2-byte count, 6 * 12 bytes of entries and a zero next-IFD offset: 86 bytes.
  bytes.resize(10 + 12 * std::size(entries) + 4);
  PutBE(bytes, 8, std::size(entries), 2);
  size_t at = 10;
  for (const Entry& e : entries) {
    PutBE(bytes, at, e.tag, 2);
    PutBE(bytes, at + 2, e.type, 2);
    PutBE(bytes, at + 4, e.count, 4);
    // A value shorter than four bytes sits at the start of the field. Written as four big-endian
    // bytes, 90 would be 00 00 00 5A and a reader taking the leading SHORT would see 0.
    if (e.type == 3 && e.count == 1)
      PutBE(bytes, at + 8, e.value, 2);
    else
      PutBE(bytes, at + 8, e.value, 4);
    at += 12;
  }
  return bytes;
}

TEST(ReadTiff, BigEndianShortStripOffsets) {
  // One strip whose offset is a SHORT: the 16-bit value is the offset.
  std::vector<uint8_t> bytes = MakeBigEndianTiff(3, 1, 90, 2);
  // Pads the 86 bytes with zeros so that the strip starts at 90 as declared.
  bytes.resize(90);
  for (int i = 0; i < 18; ++i) bytes.push_back(uint8_t(i * 10));  // top row first, R G B
  CDib dib;
  ASSERT_EQ(ReadTiff(dib, bytes), ReadStatus::kOk);
  ASSERT_EQ(dib.Width(), 3);
  EXPECT_EQ(PixelAt(dib, 0, 0).r, 0);
  EXPECT_EQ(PixelAt(dib, 0, 0).g, 10);
  EXPECT_EQ(PixelAt(dib, 0, 0).b, 20);
  // The last of the 18 bytes, 17 * 10.
  EXPECT_EQ(PixelAt(dib, 2, 1).b, 170);

  // Two SHORT strips of one row each: both offsets sit in the value field.
  bytes = MakeBigEndianTiff(3, 2, (90u << 16) | 100u, 1);
  bytes.resize(90);
  for (int i = 0; i < 9; ++i) bytes.push_back(uint8_t(i));
  // The first strip fills bytes 90 to 98. This filler at 99 leaves a gap, so a reader that ignored
  // the second offset and read straight on would find 102 where 103 is expected.
  bytes.push_back(0);
  for (int i = 0; i < 9; ++i) bytes.push_back(uint8_t(100 + i));
  ASSERT_EQ(ReadTiff(dib, bytes), ReadStatus::kOk);
  EXPECT_EQ(PixelAt(dib, 1, 0).r, 3);
  EXPECT_EQ(PixelAt(dib, 1, 1).r, 103);
}

TEST(ReadPhotoshop, HeaderChecks) {
  // Sizes are negative because Photoshop files are big-endian. Missing raw data is an error here,
  // unlike in BMP and Targa: 400 rows of 7 pixels in 3 channels need 8400 bytes and the file has
  // 105.
  CheckCorruptions("rgb_raw.psd",
                   {
                       {"colour mode 4 (CMYK)", 24, 4, -2, ReadStatus::kUnreadable},
                       {"width above 16384", 18, 17000, -4, ReadStatus::kTooLarge},
                       {"height above 16384", 14, 17000, -4, ReadStatus::kTooLarge},
                       {"bitmap mode", 24, 0, -2, ReadStatus::kTooFewColors},
                       {"16 bits a channel", 22, 16, -2, ReadStatus::kUnreadable},
                       {"no channels", 12, 0, -2, ReadStatus::kUnreadable},
                       {"zero width", 18, 0, -4, ReadStatus::kUnreadable},
                       {"colour data past the end", 26, 100000, -4, ReadStatus::kUnreadable},
                       {"resources past the end", 30, 100000, -4, ReadStatus::kUnreadable},
                       {"more channels than data", 12, 60000, -2, ReadStatus::kUnreadable},
                       {"taller than its data", 14, 400, -4, ReadStatus::kUnreadable},
                       {"16000 wide in a small file", 18, 16000, -4, ReadStatus::kUnreadable},
                   },
                   ReadPhotoshop);
  // Compressed files store a 2-byte length for every row of every channel ahead of the data, so
  // 60000 channels of 5 rows would need 600000 bytes of lengths. The last case writes height and
  // width together: the product puts 16000 in both halves of the 8-byte value.
  CheckCorruptions("rgb_rle.psd",
                   {
                       {"row counts past the end", 12, 60000, -2, ReadStatus::kUnreadable},
                       {"a row count past the end", 40, 60000, -2, ReadStatus::kUnreadable},
                       {"16000 x 16000 in a small file", 14, 16000 * 0x100000001ull, -8,
                        ReadStatus::kUnreadable},
                   },
                   ReadPhotoshop);
}

TEST(ReadPhotoshop, FifthChannelIsNotRead) {
  // rgba_raw.psd with a fifth plane of 0xAB added: still 32 bits, the fourth
  // plane is the alpha.
  std::vector<uint8_t> bytes = ReadBytes(Fixture("rgba_raw.psd"));
  PutBE(bytes, 12, 5, 2);
  // One raw plane is 7 * 5 = 35 bytes. Planes follow one another, so appending at the end adds a
  // fifth without moving the first four.
  bytes.insert(bytes.end(), 35, 0xAB);
  CDib dib;
  ASSERT_EQ(ReadPhotoshop(dib, bytes), ReadStatus::kOk);
  EXPECT_EQ(dib.BitsPerPixel(), 32);
  EXPECT_EQ(PixelAt(dib, 4, 1).a, PatternAlpha(4, 1));
  EXPECT_EQ(PixelAt(dib, 4, 1).r, PatternRgb(4, 1).r);
}

TEST(PackBitsDecode, RunsAndLiterals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> source;
    size_t width;
    std::vector<uint8_t> want;
  };
  // A control byte n from 0 to 127 copies n + 1 bytes; a negative n repeats the next byte 1 - n
  // times, so 0xFE (-2) gives three 9s. Width limits the output: 0xFD asks for four 7s, gets
  // three, and the literal behind it is not written. When the source runs out, the bytes decoded
  // so far count and no error is raised.
  const Case cases[] = {
      {"literal then run", {2, 1, 2, 3, 0xFE, 9}, 6, {1, 2, 3, 9, 9, 9}},
      {"run past the row is dropped", {0xFD, 7, 1, 5, 6}, 3, {7, 7, 7}},
      {"literal past the row is dropped", {4, 1, 2, 3, 4, 5}, 2, {1, 2}},
      {"literal cut short by the source", {5, 1, 2}, 8, {1, 2}},
      {"run without its byte", {1, 4, 4, 0x80}, 8, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight spare marker bytes behind the row make target[written] a valid index even when the row
    // is full, and show a write beyond the returned count.
    std::vector<uint8_t> target(c.width + 8, 0xCC);
    const size_t written = PackBitsDecode(target.data(), c.source.data(), c.source.size(), c.width);
    ASSERT_EQ(written, c.want.size());
    EXPECT_TRUE(std::equal(c.want.begin(), c.want.end(), target.begin()));
    EXPECT_EQ(target[written], 0xCC);
  }

  // -128 repeats the next byte 129 times.
  const uint8_t source[] = {0x80, 0x55};
  // 200 is wider than the run, so the row limit does not shorten it.
  std::vector<uint8_t> target(200, 0);
  EXPECT_EQ(PackBitsDecode(target.data(), source, 2, 200), 129u);
  EXPECT_EQ(std::count(target.begin(), target.end(), 0x55), 129);
}

// Every prefix of every fixture, and every fixture with one byte changed at
// a time in its first 64 bytes: the readers must stay inside the file and
// inside the buffer (the sanitizer build checks) and give a status.
TEST(ReadPicture, TruncatedAndDamagedFilesAreHandled) {
  for (const char* name : {"grey8.bmp", "rgba32.bmp", "topdown24.bmp", "rgba32_top.tga",
                           "be_strips.tif", "le_one_strip.tif", "indexed_rle.psd", "rgba_rle.psd",
                           "rgb_raw.psd", "progressive.jpg", "baseline.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> original = ReadBytes(Fixture(name));
    // Starts at the empty file and stops one byte short of the whole one. Each prefix gets its own
    // vector, so the sanitizer can notice a read past the cut.
    for (size_t size = 0; size < original.size(); ++size) {
      std::vector<uint8_t> bytes(original.begin(), original.begin() + ptrdiff_t(size));
      CDib dib;
      const ReadStatus status = ReadPictureBytes(dib, bytes, name);
      // Many cut files still decode, for instance a BMP with missing rows, so no particular status
      // is asked for, just one no higher than 6.
      EXPECT_LE(int(status), 6);
      // A JPEG that ends early is unreadable, not a half-grey picture.
      if (std::strstr(name, ".jpg")) {
        EXPECT_NE(status, ReadStatus::kOk);
      }
    }
    for (size_t at = 0; at < std::min<size_t>(64, original.size()); ++at) {
      // Zero, the largest positive signed byte and all bits set push counts, sizes and offsets
      // towards their extremes. Where the byte already has that value the file is simply read
      // unchanged.
      for (uint8_t value : {uint8_t(0), uint8_t(0x7F), uint8_t(0xFF)}) {
        std::vector<uint8_t> bytes = original;
        bytes[at] = value;
        CDib dib;
        EXPECT_LE(int(ReadPictureBytes(dib, bytes, name)), 6);
      }
    }
  }
}

}  // namespace
}  // namespace tavisk
