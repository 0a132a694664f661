#include "core/pictures/jpeg_codec.h"

#include <gtest/gtest.h>

#include <random>

#include "core/pictures/picture_file.h"
#include "tests/pictures/picture_test_util.h"

namespace tavisk {
namespace {

using testing::Fixture;
using testing::PixelAt;
using testing::ReadBytes;

// The sampling factors of the components in the frame header: one byte per
// component, horizontal in the high nibble.
std::vector<int> SamplingFactors(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 4 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return {};
    const uint8_t marker = jpeg[i + 1];
    const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == 0xC0 || marker == 0xC2) {
      std::vector<int> factors;
      const int components = jpeg[i + 9];
      for (int c = 0; c < components; ++c) factors.push_back(jpeg[i + 11 + 3 * size_t(c)]);
      return factors;
    }
    i += 2 + length;
  }
  return {};
}

// A 24- or 32-bit buffer laid out as the Flash export hands it over: rows
// top-first, pixels red first. Smooth, so JPEG keeps it close.
void FillTopFirstRgb(CDib& dib) {
  const int bpp = dib.BytesPerPixel();
  for (int row = 0; row < dib.Height(); ++row)
    for (int x = 0; x < dib.Width(); ++x) {
      uint8_t* p = dib.Row(row) + ptrdiff_t(x) * bpp;
      p[0] = uint8_t(200 - 2 * x);   // red
      p[1] = uint8_t(40 + 3 * row);  // green
      p[2] = uint8_t(90 + x + row);  // blue
      if (bpp == 4) p[3] = 0;
    }
}

TEST(EncodeJpegFrame, RoundTripsRedFirstTopFirstBuffers) {
  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    CDib frame;
    ASSERT_TRUE(frame.Create(45, 30, bits));
    FillTopFirstRgb(frame);
    const std::vector<uint8_t> jpeg = EncodeJpegFrame(frame, 90);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // Luma at 2 x 2, both chroma components at 1 x 1.
    EXPECT_EQ(SamplingFactors(jpeg), (std::vector<int>{0x22, 0x11, 0x11}));

    CDib back;
    ASSERT_EQ(ReadJpeg(back, jpeg), ReadStatus::kOk);
    ASSERT_EQ(back.Width(), 45);
    ASSERT_EQ(back.Height(), 30);
    int worst = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 45; ++x) {
        const testing::Rgba got = PixelAt(back, x, y);  // y from the top
        const uint8_t* want = frame.Row(y) + ptrdiff_t(x) * frame.BytesPerPixel();
        worst = std::max({worst, std::abs(got.r - want[0]), std::abs(got.g - want[1]),
                          std::abs(got.b - want[2])});
      }
    EXPECT_LE(worst, 6);
  }
}

TEST(EncodeJpegFrame, OutputGrowsAsLargeAsThePictureNeeds) {
  CDib frame;
  ASSERT_TRUE(frame.Create(1600, 1200, 24));
  std::mt19937 random(7);
  for (int y = 0; y < frame.Height(); ++y)
    for (int i = 0; i < frame.RowBytes(); ++i) frame.Row(y)[i] = uint8_t(random());
  const std::vector<uint8_t> jpeg = EncodeJpegFrame(frame, 100);
  EXPECT_GT(jpeg.size(), 3000000u);
  CDib back;
  EXPECT_EQ(ReadJpeg(back, jpeg), ReadStatus::kOk);
  EXPECT_EQ(back.Width(), 1600);
}

TEST(EncodeJpegFrame, RefusesWhatItCannotEncode) {
  CDib grey;  // 16 x 16 at 8 bits
  EXPECT_TRUE(EncodeJpegFrame(grey, 75).empty());
  grey.Release();
  EXPECT_TRUE(EncodeJpegFrame(grey, 75).empty());
}

TEST(ReadJpeg, DamagedStreams) {
  const std::vector<uint8_t> good = ReadBytes(Fixture("baseline.jpg"));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ReadStatus want;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, ReadStatus::kUnreadable});
  cases.push_back({"no image data", {0xFF, 0xD8, 0xFF, 0xD9}, ReadStatus::kUnreadable});
  cases.push_back({"cut in the scan", {good.begin(), good.end() - 100}, ReadStatus::kUnreadable});
  cases.push_back({"no end marker", {good.begin(), good.end() - 2}, ReadStatus::kUnreadable});
  // The frame header's height and width (SOF0 at a fixed place in PIL's
  // output is found by search).
  std::vector<uint8_t> huge = good;
  for (size_t i = 2; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 20000 >> 8;
      huge[i + 6] = 20000 & 0xFF;
      break;
    }
  // Too tall to hold: decoded at 6/8 of its size, but the scan is far too
  // short for that many rows.
  cases.push_back({"20000 rows", huge, ReadStatus::kUnreadable});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDib dib;
    EXPECT_EQ(ReadJpeg(dib, c.bytes), c.want);
  }
}

TEST(JpegCodec, CallsInTheWrongOrderFail) {
  JpegProperties props;
  EXPECT_EQ(JpegRead(props, JpegOperation::kBufferReadParams), kJpegNotReady);
  EXPECT_EQ(JpegWrite(props, JpegOperation::kBufferWriteWholeImage), kJpegNotReady);
  ASSERT_EQ(JpegInit(props), kJpegOk);
  // Whole-image read into nothing.
  const std::vector<uint8_t> good = ReadBytes(Fixture("grey.jpg"));
  props.jpgBytes = const_cast<uint8_t*>(good.data());
  props.jpgSizeBytes = good.size();
  EXPECT_EQ(JpegRead(props, JpegOperation::kBufferReadParams), kJpegOk);
  EXPECT_EQ(props.jpgChannels, 1);
  EXPECT_EQ(props.jpgColor, kJpegGray);
  EXPECT_EQ(JpegRead(props, JpegOperation::kBufferReadWholeImage), kJpegBadArgument);
  // A write into a caller's block that is too small.
  uint8_t pixels[8 * 8 * 3] = {};
  uint8_t small[16];
  props.dibBytes = pixels;
  props.dibWidth = 8;
  props.dibHeight = 8;
  props.dibChannels = 3;
  props.dibColor = kJpegRgb;
  props.jpgBytes = small;
  props.jpgSizeBytes = sizeof small;
  EXPECT_EQ(JpegWrite(props, JpegOperation::kBufferWriteWholeImage), kJpegBufferTooSmall);
  // The layer's own block, twice in a row.
  props.jpgBytes = nullptr;
  EXPECT_EQ(JpegWrite(props, JpegOperation::kBufferWriteWholeImage), kJpegOk);
  EXPECT_EQ(JpegWrite(props, JpegOperation::kBufferWriteWholeImage), kJpegOk);
  EXPECT_GT(props.jpgSizeBytes, 100u);
  EXPECT_EQ(JpegFree(props), kJpegOk);
  EXPECT_EQ(JpegFree(props), kJpegOk);
  EXPECT_TRUE(JpegCodecAvailable());
}

TEST(JpegCodec, ReadsAndWritesNamedFiles) {
  const std::string path = testing::TempDir("jpeg-files") + "/frame.jpg";
  uint8_t pixels[6 * 4 * 3];
  for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = uint8_t(100 + i % 3 * 40);
  JpegProperties props;
  ASSERT_EQ(JpegInit(props), kJpegOk);
  props.dibBytes = pixels;
  props.dibWidth = 6;
  props.dibHeight = 4;
  props.dibChannels = 3;
  props.dibColor = kJpegBgr;
  props.jpgFile = path.c_str();
  ASSERT_EQ(JpegWrite(props, JpegOperation::kFileWriteWholeImage), kJpegOk);
  JpegFree(props);

  ASSERT_EQ(JpegInit(props), kJpegOk);
  props.jpgFile = path.c_str();
  ASSERT_EQ(JpegRead(props, JpegOperation::kFileReadParams), kJpegOk);
  EXPECT_EQ(props.jpgWidth, 6);
  EXPECT_EQ(props.jpgHeight, 4);
  EXPECT_EQ(props.jpgChannels, 3);
  EXPECT_EQ(props.jpgColor, kJpegYCbCr);
  // Bottom-up rows (negative height) in red-first order: the blue-first
  // pixels come back with red and blue exchanged.
  uint8_t back[6 * 4 * 3] = {};
  props.dibBytes = back;
  props.dibColor = kJpegRgb;
  props.dibHeight = -4;
  ASSERT_EQ(JpegRead(props, JpegOperation::kFileReadWholeImage), kJpegOk);
  EXPECT_NEAR(back[0], 180, 4);
  EXPECT_NEAR(back[1], 140, 4);
  EXPECT_NEAR(back[2], 100, 4);
  props.jpgFile = "/no/such/file.jpg";
  EXPECT_EQ(JpegRead(props, JpegOperation::kFileReadParams), kJpegFileError);
  JpegFree(props);
}

}  // namespace
}  // namespace tavisk
