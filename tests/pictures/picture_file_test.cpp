/*
 * Checks how pictures are loaded from and saved to disk, using stored fixture pictures and files
 * written into temporary folders. The last argument of LoadPictureFile picks the failure path:
 * true reports a message and returns kLoadFailed, false stays quiet and fills the buffer with the
 * placeholder emblem. A MessageRecorder has to exist before the call whose messages it counts. The
 * save tests compare raw file bytes with the buffer's rows, then read some files back through the
 * loaders.
 */
#include "core/pictures/picture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/pictures/picture_test_util.h"

namespace tavisk {
namespace {

using testing::Fixture;
using testing::MessageRecorder;
using testing::PatternRgb;
using testing::PixelAt;
using testing::ReadBytes;
using testing::Spec;
using testing::TempDir;
using testing::WriteBytes;

// Size and depth are compared first, so the pixel loop runs only on a buffer that has all the
// emblem's pixels.
bool IsPlaceholder(const CDib& dib) {
  if (dib.Width() != kPlaceholderWidth || dib.Height() != kPlaceholderHeight ||
      dib.BitsPerPixel() != 24)
    return false;
  // Pixel (x, y from the top) is white exactly where the emblem's bit is
  // set, most significant bit leftmost.
  const uint8_t* bits = PlaceholderBits();
  for (int y = 0; y < kPlaceholderHeight; ++y)
    for (int x = 0; x < kPlaceholderWidth; ++x) {
      // A row of the emblem takes 20 bytes, 160 / 8. Pixel (10, 2) is in byte 2 * 20 + 1 = 41
      // under the mask 0x80 >> 2 = 0x20.
      const bool set = bits[y * 20 + x / 8] & (0x80 >> (x % 8));
      const testing::Rgba p = PixelAt(dib, x, y);
      const int want = set ? 255 : 0;
      if (p.r != want || p.g != want || p.b != want) return false;
    }
  return true;
}

TEST(Placeholder, IsAWhiteEmblemOnBlack) {
  CDib dib;
  ASSERT_TRUE(LoadPlaceholderPicture(dib));
  EXPECT_TRUE(IsPlaceholder(dib));
  // Both colours are used, and the corners are ground.
  size_t white = 0;
  for (int i = 0; i < kPlaceholderWidth * kPlaceholderHeight / 8; ++i)
    white += size_t(__builtin_popcount(PlaceholderBits()[i]));
  // IsPlaceholder compares the picture with the same bits it is drawn from, so a blank emblem
  // would pass it. These bounds, more than 500 and fewer than 9600 white pixels, rule out an
  // empty, full or mostly white one.
  EXPECT_GT(white, 500u);
  EXPECT_LT(white, 160u * 120u / 2);
  EXPECT_EQ(PixelAt(dib, 0, 0).r, 0);
  EXPECT_EQ(PixelAt(dib, 159, 119).r, 0);
}

TEST(LoadPictureFile, MissingFileGivesMessageOrPlaceholder) {
  MessageRecorder messages;
  CDib dib;
  const FileSpec missing = Spec(Fixture("no-such-picture.bmp"));
  EXPECT_EQ(LoadPictureFile(dib, missing, nullptr, true), kLoadFailed);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(
      messages.messages[0].first,
      Fixture("no-such-picture.bmp") + ": Can't open graphics file (No such file or directory)");
  EXPECT_EQ(messages.messages[0].second, kNoMessageCode);
  // A newly made CDib is 16 pixels wide, so this width shows that the failed load left the buffer
  // alone.
  EXPECT_EQ(dib.Width(), 16);  // untouched

  EXPECT_EQ(LoadPictureFile(dib, missing, nullptr, false), kLoadPlaceholder);
  // The recorder was not cleared, so a count still at 1 means the quiet load reported nothing.
  EXPECT_EQ(messages.messages.size(), 1u);
  EXPECT_TRUE(IsPlaceholder(dib));
}

// Paths that are not regular files are refused at once, saying what they
// are: /dev/zero would otherwise fill memory and a FIFO block for ever.
TEST(LoadPictureFile, OnlyRegularFilesAreRead) {
  const std::string dir = TempDir("load-special");
  const std::string fifo = dir + "/pipe.jpg";
  // mkfifo fails when the path already exists, so the folder must not hold a pipe.jpg from an
  // earlier run.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir + "/folder.png";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {"/dev/zero", "it is a device, not a picture file"},
      {fifo, "it is a FIFO, not a picture file"},
      {folder, "it is a folder, not a picture file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MessageRecorder messages;
    CDib dib;
    EXPECT_EQ(LoadPictureFile(dib, Spec(c.path), nullptr, true), kLoadFailed);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].first, c.path + ": Can't open graphics file (" + c.why + ")");
    EXPECT_EQ(LoadPictureFile(dib, Spec(c.path), nullptr, false), kLoadPlaceholder);
    EXPECT_TRUE(IsPlaceholder(dib));
    // The capture time is looked up by path as well and has to give an empty string here. Opening
    // a FIFO for reading normally waits for a writer, and this test has none.
    EXPECT_EQ(PictureCaptureTime(c.path), "");
  }
}

TEST(LoadPictureFile, MessagesForEachStatus) {
  const std::string dir = TempDir("load-messages");
  // Only the height of 17000 breaks the 16384 limit; the width of 1000 is within it.
  WriteBytes(dir + "/tall.tga",
             testing::MakeTarga(1000, 17000, 8, [](int, int, int) { return 0; }));
  std::vector<uint8_t> badDepth = testing::MakeTarga(4, 4, 24);
  // Byte 16 of a Targa header is the bits per pixel. The rest of the file stays valid, so the
  // depth of 40 alone causes the refusal.
  badDepth[16] = 40;
  WriteBytes(dir + "/depth.tga", badDepth);
  struct Case {
    std::string path;
    std::string text;
    long code;
  };
  const Case cases[] = {
      {Fixture("rgb24_rle.tga"), "Can't read compressed images", kNoMessageCode},
      {dir + "/tall.tga", "Images must be smaller than 16384 pixels", kNoMessageCode},
      {dir + "/depth.tga", "Can't read image file", 3},
      {Fixture("pal4.bmp"), "Images must have 256 colors or more", kNoMessageCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MessageRecorder messages;
    CDib dib;
    EXPECT_EQ(LoadPictureFile(dib, Spec(c.path), nullptr, true), kLoadFailed);
    ASSERT_EQ(messages.messages.size(), 1u);
    // The message names the file.
    EXPECT_EQ(messages.messages[0].first, c.path + ": " + c.text);
    EXPECT_EQ(messages.messages[0].second, c.code);

    // Emptied so that the check after the quiet load sees only that call's messages.
    messages.messages.clear();
    EXPECT_EQ(LoadPictureFile(dib, Spec(c.path), nullptr, false), kLoadPlaceholder);
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_TRUE(IsPlaceholder(dib));
  }
  // The code is kept apart from the text until MessageText joins them, adding two spaces and the
  // number in brackets.
  EXPECT_EQ(MessageText(ReadStatusMessage(ReadStatus::kNoHeader),
                        ReadStatusMessageCode(ReadStatus::kNoHeader)),
            "Can't read image file  [ 4 ]");
  EXPECT_EQ(ReadStatusMessage(ReadStatus::kNoMemory), "Not enough memory to load image");
}

TEST(LoadPictureFile, BufferWithoutImage) {
  MessageRecorder messages;
  CDib dib;
  // With no image in the buffer there is nowhere to put even the placeholder. Both loads therefore
  // return kLoadFailed, and no message appears even when messages are on.
  dib.Release();
  EXPECT_EQ(LoadPictureFile(dib, Spec(Fixture("rgb24.bmp")), nullptr, true), kLoadFailed);
  EXPECT_EQ(LoadPictureFile(dib, Spec(Fixture("missing.bmp")), nullptr, false), kLoadFailed);
  EXPECT_FALSE(dib.HasImage());
  EXPECT_TRUE(messages.messages.empty());

  // The caller opens and closes the file, so ReadPicture must leave it open.
  std::FILE* file = std::fopen(Fixture("rgb24.bmp").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadPicture(dib, file, Fixture("rgb24.bmp")), ReadStatus::kNoHeader);
  std::fclose(file);
}

TEST(LoadPictureFile, TriesTheAlternativeFolderWithTheFileName) {
  const std::string folder = std::string(TAVISK_FIXTURES) + "/pictures/";
  FileSpec alt = Spec(folder);
  // Backslash, slash and colon all count as separators, so each of these names comes down to
  // rgb24.bmp.
  for (const char* moved : {"C:\\Shows\\Pictures\\rgb24.bmp", "/old/disk/rgb24.bmp",
                            "Macintosh HD:Pictures:rgb24.bmp", "rgb24.bmp"}) {
    SCOPED_TRACE(moved);
    MessageRecorder messages;
    CDib dib;
    EXPECT_EQ(LoadPictureFile(dib, Spec(moved), &alt, true), kLoadRead);
    EXPECT_EQ(dib.Width(), 7);
    EXPECT_EQ(PixelAt(dib, 6, 4).g, PatternRgb(6, 4).g);
  }
  // No separator is added between the folder and the name.
  MessageRecorder messages;
  CDib dib;
  alt = Spec(std::string(TAVISK_FIXTURES) + "/pictures");
  // Folder and name join to "picturesrgb24.bmp", which does not exist; the caller must supply the
  // final slash.
  EXPECT_EQ(LoadPictureFile(dib, Spec("/old/disk/rgb24.bmp"), &alt, true), kLoadFailed);
  EXPECT_EQ(messages.messages.size(), 1u);
  // An empty alternative folder is not tried.
  alt = Spec("");
  EXPECT_EQ(LoadPictureFile(dib, Spec("rgb24.bmp"), &alt, false), kLoadPlaceholder);
}

TEST(ReadPicture, SignatureComesBeforeTheName) {
  const std::string dir = TempDir("signature");
  // BMP bytes under a JPEG name: choosing the reader by extension would fail here.
  WriteBytes(dir + "/scan.jpeg", ReadBytes(Fixture("rgb24.bmp")));
  WriteBytes(dir + "/photo.JPG", ReadBytes(Fixture("exif.dat")));
  CDib dib;
  EXPECT_EQ(LoadPictureFile(dib, Spec(dir + "/scan.jpeg"), nullptr, false), kLoadRead);
  EXPECT_EQ(dib.BitsPerPixel(), 24);
  EXPECT_EQ(PixelAt(dib, 1, 3).b, PatternRgb(1, 3).b);
  EXPECT_EQ(LoadPictureFile(dib, Spec(dir + "/photo.JPG"), nullptr, false), kLoadRead);
  EXPECT_EQ(dib.Width(), 16);
}

// Fills a buffer with values that differ in every byte.
void FillPattern(CDib& dib) {
  // Values step by 7 along a row and by 31 between rows, modulo 256, so shifted or swapped rows
  // show up. Row 2, byte 3 holds 62 + 21 + 1 = 84. Padding bytes are filled too.
  for (int y = 0; y < dib.Height(); ++y)
    for (int i = 0; i < dib.RowBytes(); ++i) dib.Row(y)[i] = uint8_t(y * 31 + i * 7 + 1);
}

TEST(SavePictureFile, TargaLayout) {
  const std::string dir = TempDir("save-targa");
  CDib dib;
  ASSERT_TRUE(dib.Create(720, 486, 32));
  FillPattern(dib);
  ASSERT_TRUE(SavePictureFile(dib, Spec(dir + "/still.tga"), false));
  const std::vector<uint8_t> bytes = ReadBytes(dir + "/still.tga");
  // 18 header bytes plus 720 * 486 * 4 = 1399680 pixel bytes.
  ASSERT_EQ(bytes.size(), 1399698u);
  // Type 2 is uncompressed true colour. Sizes are stored low byte first: 0x02D0 = 720 and 0x01E6 =
  // 486. The final 8 is the number of alpha bits.
  const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0x02, 0xE6, 0x01, 32, 8};
  EXPECT_TRUE(std::equal(header, header + 18, bytes.begin()));
  // Rows bottom first, no padding.
  EXPECT_TRUE(std::equal(dib.Row(0), dib.Row(0) + 2880, bytes.begin() + 18));
  EXPECT_TRUE(std::equal(dib.Row(485), dib.Row(485) + 2880, bytes.end() - 2880));

  // A 24-bit picture with a padded stride: descriptor 0, 7 x 3 bytes a row.
  CDib small;
  ASSERT_TRUE(small.Create(7, 5, 24));
  FillPattern(small);
  ASSERT_TRUE(SavePictureFile(small, Spec(dir + "/small.bmp"), true));  // forced Targa
  const std::vector<uint8_t> tga = ReadBytes(dir + "/small.bmp");
  ASSERT_EQ(tga.size(), 18u + 7 * 5 * 3);
  EXPECT_EQ(tga[16], 24);
  EXPECT_EQ(tga[17], 0);
  CDib back;
  ASSERT_EQ(ReadTarga(back, tga), ReadStatus::kOk);
  // Only the 21 pixel bytes are compared, because the padding is never written to the Targa.
  for (int y = 0; y < 5; ++y) EXPECT_TRUE(std::equal(small.Row(y), small.Row(y) + 21, back.Row(y)));
}

TEST(SavePictureFile, BmpLayout) {
  const std::string dir = TempDir("save-bmp");
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    CDib dib;
    ASSERT_TRUE(dib.Create(7, 5, bits));
    FillPattern(dib);
    const std::string path = dir + "/picture" + std::to_string(bits) + ".BMP";
    ASSERT_TRUE(SavePictureFile(dib, Spec(path), false));
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // An 8-bit BMP carries 256 colour entries of 4 bytes between the headers and the pixels.
    const size_t table = bits == 8 ? 1024 : 0;
    // Unlike Targa, BMP rows keep their padding. At 8 bits this gives 54 + 1024 + 8 * 5 = 1118
    // bytes.
    ASSERT_EQ(bytes.size(), 54 + table + size_t(dib.RowBytes()) * 5);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // Two bytes of the four-byte size field are enough, as these files are far below 65536 bytes.
    EXPECT_EQ(bytes[2] | bytes[3] << 8, int(bytes.size()));
    EXPECT_EQ(bytes[10] | bytes[11] << 8, int(54 + table));
    EXPECT_EQ(bytes[14], 40);
    EXPECT_EQ(bytes[28], bits);
    EXPECT_EQ(bytes[38] | bytes[39] << 8, 1600);
    if (bits == 8) {
      // Entry 200 starts at 54 + 800, and its second byte is green. In a grey ramp each channel
      // equals the entry's index.
      EXPECT_EQ(bytes[54 + 4 * 200 + 1], 200);  // grey ramp
    }
    EXPECT_TRUE(std::equal(dib.Bits(), dib.Bits() + dib.ImageBytes(),
                           bytes.begin() + 54 + ptrdiff_t(table)));
  }
  // What PIL wrote and what we write hold the same pixel rows.
  CDib picture;
  ASSERT_EQ(LoadPictureFile(picture, Spec(Fixture("rgb24.bmp")), nullptr, false), kLoadRead);
  ASSERT_TRUE(SavePictureFile(picture, Spec(dir + "/again.bmp"), false));
  const std::vector<uint8_t> ours = ReadBytes(dir + "/again.bmp");
  const std::vector<uint8_t> theirs = ReadBytes(Fixture("rgb24.bmp"));
  ASSERT_EQ(ours.size(), theirs.size());
  // The first 54 bytes are left out, since header fields may differ between writers. The size
  // check above keeps the comparison within both files.
  EXPECT_TRUE(std::equal(ours.begin() + 54, ours.end(), theirs.begin() + 54));
}

TEST(SavePictureFile, Failures) {
  MessageRecorder messages;
  CDib dib;
  // The buffer still has its default image, so the missing folder is what makes this save fail.
  EXPECT_FALSE(SavePictureFile(dib, Spec("/no/such/folder/still.tga"), true));
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0].first, "Error opening graphics file");
  dib.Release();
  EXPECT_FALSE(SavePictureFile(dib, Spec(TempDir("save-fail") + "/x.tga"), true));
  // Saving a buffer without an image returns false but adds no message, even with messages on.
  EXPECT_EQ(messages.messages.size(), 1u);
  // A full device: the write fails.
  if (std::filesystem::exists("/dev/full")) {
    // /dev/full can be opened but refuses data, so this reaches the write error rather than the
    // open error tested above.
    ASSERT_TRUE(dib.Create(300, 300, 24));
    EXPECT_FALSE(SavePictureFile(dib, Spec("/dev/full"), true));
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[1].first, "Error loading graphics file");
  }
}

}  // namespace
}  // namespace tavisk
