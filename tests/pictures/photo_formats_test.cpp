// PNG, WebP, HEIC and AVIF pictures, EXIF orientation, colour profiles,
// large pictures and 16-bit TIFF and Photoshop files, with fixtures made
// here by ImageMagick (convert) and libheif's heif-enc.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/pictures/jpeg_codec.h"
#include "core/pictures/picture_color.h"
#include "core/pictures/picture_file.h"
#include "core/pictures/picture_folder.h"
#include "picture_test_util.h"

namespace tavisk {
namespace {

using testing::Fixture;
using testing::MessageRecorder;
using testing::PatternAlpha;
using testing::PatternGrey;
using testing::PatternRgb;
using testing::PixelAt;
using testing::ReadBytes;
using testing::Spec;
using testing::TempDir;
using testing::WriteBytes;

void Shell(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The 7 x 5 pattern as a PAM file, with or without alpha, or grey.
std::string WritePattern(const std::string& path, bool alpha, bool grey = false) {
  const int channels = grey ? 1 : alpha ? 4 : 3;
  std::string header = "P7\nWIDTH 7\nHEIGHT 5\nDEPTH " + std::to_string(channels) +
                       "\nMAXVAL 255\nTUPLTYPE " +
                       (grey    ? "GRAYSCALE"
                        : alpha ? "RGB_ALPHA"
                                : "RGB") +
                       "\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      if (grey) {
        bytes.push_back(uint8_t(PatternGrey(x, y)));
        continue;
      }
      const testing::Rgba p = PatternRgb(x, y);
      bytes.push_back(uint8_t(p.r));
      bytes.push_back(uint8_t(p.g));
      bytes.push_back(uint8_t(p.b));
      if (alpha) bytes.push_back(uint8_t(PatternAlpha(x, y)));
    }
  WriteBytes(path, bytes);
  return path;
}

ReadStatus ReadPath(CDib& dib, const std::string& path, PictureReadInfo* info = nullptr) {
  return ReadPictureBytes(dib, ReadBytes(path), path, info);
}

// Every pixel of `dib` is the pattern's, within `tolerance`.
void ExpectPattern(const CDib& dib, bool alpha, bool grey, int tolerance) {
  ASSERT_EQ(dib.Width(), 7);
  ASSERT_EQ(dib.Height(), 5);
  ASSERT_EQ(dib.BitsPerPixel(), alpha ? 32 : 24);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const testing::Rgba got = PixelAt(dib, x, y);
      testing::Rgba want = PatternRgb(x, y);
      if (grey) want = {PatternGrey(x, y), PatternGrey(x, y), PatternGrey(x, y), 0};
      EXPECT_NEAR(got.r, want.r, tolerance) << x << "," << y;
      EXPECT_NEAR(got.g, want.g, tolerance) << x << "," << y;
      EXPECT_NEAR(got.b, want.b, tolerance) << x << "," << y;
      if (alpha) {
        EXPECT_EQ(got.a, PatternAlpha(x, y)) << x << "," << y;
      }
    }
}

TEST(PhotoFormats, LosslessFilesReadPixelForPixel) {
  const std::string dir = TempDir("photo-lossless");
  const std::string rgb = WritePattern(dir + "/rgb.pam", false);
  const std::string rgba = WritePattern(dir + "/rgba.pam", true);
  const std::string grey = WritePattern(dir + "/grey.pam", false, true);
  struct Case {
    const char* name;
    std::string command;  // makes dir/<name>
    bool alpha;
    bool grey;
  };
  const Case cases[] = {
      {"rgb.png", "convert " + rgb + " PNG24:" + dir + "/rgb.png", false, false},
      {"rgb16.png", "convert " + rgb + " -depth 16 PNG48:" + dir + "/rgb16.png", false, false},
      {"rgba.png", "convert " + rgba + " PNG32:" + dir + "/rgba.png", true, false},
      {"rgba16.png", "convert " + rgba + " -depth 16 PNG64:" + dir + "/rgba16.png", true, false},
      {"palette.png", "convert " + rgb + " PNG8:" + dir + "/palette.png", false, false},
      {"grey.png", "convert " + grey + " -type Grayscale PNG:" + dir + "/grey.png", false, true},
      {"grey16.png", "convert " + grey + " -depth 16 -type Grayscale PNG:" + dir + "/grey16.png",
       false, true},
      {"interlaced.png", "convert " + rgb + " -interlace PNG PNG24:" + dir + "/interlaced.png",
       false, false},
      {"lossless.webp",
       "convert " + rgb + " -define webp:lossless=true -define webp:exact=true " + dir +
           "/lossless.webp",
       false, false},
      {"alpha.webp",
       "convert " + rgba + " -define webp:lossless=true -define webp:exact=true " + dir +
           "/alpha.webp",
       true, false},
      {"lossless.heic",
       "convert " + rgb + " " + dir + "/for-heic.png && heif-enc -L -p chroma=444 " +
           "--matrix_coefficients=0 -o " + dir + "/lossless.heic " + dir + "/for-heic.png",
       false, false},
      {"rgb16.tif",
       "convert " + rgb + " -depth 16 -compress none -define tiff:alpha=unspecified TIFF:" + dir +
           "/rgb16.tif",
       false, false},
      {"rgb16be.tif",
       "convert " + rgb + " -depth 16 -compress none -endian MSB TIFF:" + dir + "/rgb16be.tif",
       false, false},
      {"rgb16.psd", "convert " + rgb + " -depth 16 -compress none " + dir + "/rgb16.psd", false,
       false},
      {"rgb16rle.psd", "convert " + rgb + " -depth 16 -compress RLE " + dir + "/rgb16rle.psd",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell(c.command);
    CDib dib;
    PictureReadInfo info;
    ASSERT_EQ(ReadPath(dib, dir + "/" + c.name, &info), ReadStatus::kOk) << info.reason;
    // libheif's conversion back to RGB rounds some values by one.
    ExpectPattern(dib, c.alpha, c.grey, std::string(c.name) == "lossless.heic" ? 1 : 0);
    EXPECT_EQ(info.note, "");
  }
}

// ImageMagick's 16-bit TIFFs keep their three BitsPerSample values behind
// an offset, and the IFD follows the pixels: in a picture of more than
// 64 KB that offset does not fit in 16 bits. Both byte orders, one colour
// whose high and low bytes differ from those of its neighbours.
TEST(PhotoFormats, SixteenBitTiffWithSampleSizesPastSixtyFourKilobytes) {
  const std::string dir = TempDir("photo-tiff16");
  for (const char* endian : {"LSB", "MSB"}) {
    SCOPED_TRACE(endian);
    const std::string path = dir + "/big16" + endian + ".tif";
    Shell("convert -size 200x120 xc:'rgb(200,60,50)' -depth 16 -compress none -endian " +
          std::string(endian) + " TIFF:" + path);
    ASSERT_GT(ReadBytes(path).size(), 65536u);
    CDib dib;
    PictureReadInfo info;
    ASSERT_EQ(ReadPath(dib, path, &info), ReadStatus::kOk) << info.reason;
    ASSERT_EQ(dib.Width(), 200);
    ASSERT_EQ(dib.Height(), 120);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{199, 119}, std::pair{77, 50}}) {
      const testing::Rgba p = PixelAt(dib, x, y);
      EXPECT_EQ(p.r, 200);
      EXPECT_EQ(p.g, 60);
      EXPECT_EQ(p.b, 50);
    }
  }
}

// Four blocks of colour, red | green over blue | white, 64 x 32.
const char kQuadrants[] =
    "-size 64x32 xc:'rgb(200,30,40)' -fill 'rgb(40,190,60)' -draw 'rectangle 32,0 63,15' "
    "-fill 'rgb(30,50,210)' -draw 'rectangle 0,16 31,31' -fill 'rgb(235,235,235)' "
    "-draw 'rectangle 32,16 63,31'";

// The colour at the middle of each quadrant of an upright picture.
std::vector<testing::Rgba> QuadrantColours(const CDib& dib) {
  const int w = dib.Width(), h = dib.Height();
  return {PixelAt(dib, w / 4, h / 4), PixelAt(dib, 3 * w / 4, h / 4),
          PixelAt(dib, w / 4, 3 * h / 4), PixelAt(dib, 3 * w / 4, 3 * h / 4)};
}

void ExpectColoursNear(const std::vector<testing::Rgba>& got,
                       const std::vector<testing::Rgba>& want, int tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].r, want[i].r, tolerance) << "quadrant " << i;
    EXPECT_NEAR(got[i].g, want[i].g, tolerance) << "quadrant " << i;
    EXPECT_NEAR(got[i].b, want[i].b, tolerance) << "quadrant " << i;
  }
}

TEST(PhotoFormats, LossyFilesKeepTheirColours) {
  const std::string dir = TempDir("photo-lossy");
  Shell(std::string("convert ") + kQuadrants + " PNG24:" + dir + "/q.png");
  const std::vector<testing::Rgba> want = {
      {200, 30, 40, 0}, {40, 190, 60, 0}, {30, 50, 210, 0}, {235, 235, 235, 0}};
  struct Case {
    const char* name;
    std::string command;
    int tolerance;
  };
  const Case cases[] = {
      {"q.jpg", "convert " + dir + "/q.png -quality 92 " + dir + "/q.jpg", 6},
      {"q.webp", "convert " + dir + "/q.png -quality 90 " + dir + "/q.webp", 8},
      {"q.heic", "heif-enc -q 90 -o " + dir + "/q.heic " + dir + "/q.png", 8},
      // The AV1 encoder of Debian 12 takes only 4:2:2 from heif-enc.
      {"q.avif", "heif-enc -A -p chroma=422 -q 90 -o " + dir + "/q.avif " + dir + "/q.png", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell(c.command);
    CDib dib;
    PictureReadInfo info;
    ASSERT_EQ(ReadPath(dib, dir + "/" + c.name, &info), ReadStatus::kOk) << info.reason;
    EXPECT_EQ(dib.Width(), 64);
    EXPECT_EQ(dib.Height(), 32);
    ExpectColoursNear(QuadrantColours(dib), want, c.tolerance);
  }
}

// ---------------------------------------------------------------- orientation

void PutU16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}
void PutU32BE(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A little-endian TIFF structure as EXIF carries it: IFD0 with the
// orientation and, when `time` is given, an EXIF IFD with DateTimeOriginal.
std::vector<uint8_t> ExifBlock(int orientation, const std::string& time = "") {
  std::vector<uint8_t> t = {'I', 'I', 42, 0};
  PutU32(t, 8);
  const unsigned entries = time.empty() ? 1 : 2;
  PutU16(t, entries);
  PutU16(t, 0x0112);  // Orientation, SHORT
  PutU16(t, 3);
  PutU32(t, 1);
  PutU32(t, uint32_t(orientation));
  const uint32_t exifIfd = 8 + 2 + entries * 12 + 4;
  if (!time.empty()) {
    PutU16(t, 0x8769);  // EXIF IFD pointer, LONG
    PutU16(t, 4);
    PutU32(t, 1);
    PutU32(t, exifIfd);
  }
  PutU32(t, 0);
  if (!time.empty()) {
    PutU16(t, 1);
    PutU16(t, 0x9003);  // DateTimeOriginal, ASCII
    PutU16(t, 2);
    PutU32(t, 20);
    PutU32(t, exifIfd + 2 + 12 + 4);
    PutU32(t, 0);
    t.insert(t.end(), time.begin(), time.end());
    t.push_back(0);
  }
  return t;
}

std::vector<uint8_t> WithJpegExif(const std::vector<uint8_t>& jpeg,
                                  const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xE1);
  out.push_back(uint8_t((segment.size() + 2) >> 8));
  out.push_back(uint8_t(segment.size() + 2));
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// An eXIf chunk right after the PNG's IHDR.
std::vector<uint8_t> WithPngExif(const std::vector<uint8_t>& png,
                                 const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> chunk;
  PutU32BE(chunk, uint32_t(tiff.size()));
  const size_t typeAt = chunk.size();
  chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  PutU32BE(chunk, Crc32(chunk.data() + typeAt, chunk.size() - typeAt));
  std::vector<uint8_t> out(png.begin(), png.begin() + 33);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// A simple lossless WebP (one VP8L chunk) rewritten as an extended file
// with an EXIF chunk.
std::vector<uint8_t> WithWebpExif(const std::vector<uint8_t>& webp, int width, int height,
                                  const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutU32(body, 10);
  body.insert(body.end(), {0x08 | 0x10, 0, 0, 0});  // EXIF and alpha flags
  for (int v : {width - 1, height - 1}) {
    body.push_back(uint8_t(v));
    body.push_back(uint8_t(v >> 8));
    body.push_back(uint8_t(v >> 16));
  }
  body.insert(body.end(), webp.begin() + 12, webp.end());  // the VP8L chunk
  body.insert(body.end(), {'E', 'X', 'I', 'F'});
  PutU32(body, uint32_t(tiff.size()));
  body.insert(body.end(), tiff.begin(), tiff.end());
  if (tiff.size() % 2) body.push_back(0);
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  PutU32(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(PhotoFormats, ExifOrientationTurnsPicturesUpright) {
  const std::string dir = TempDir("photo-orientation");
  Shell(std::string("convert ") + kQuadrants + " PNG24:" + dir + "/q.png");
  Shell("convert " + dir + "/q.png -quality 95 " + dir + "/q.jpg");
  Shell("convert " + dir + "/q.png -define webp:lossless=true " + dir + "/q.webp");
  const std::vector<uint8_t> png = ReadBytes(dir + "/q.png");
  const std::vector<uint8_t> jpeg = ReadBytes(dir + "/q.jpg");
  const std::vector<uint8_t> webp = ReadBytes(dir + "/q.webp");
  ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
  // ImageMagick's own turn for each orientation gives the expected picture.
  const char* const turns[] = {"",           "",           "-flop",       "-rotate 180", "-flip",
                               "-transpose", "-rotate 90", "-transverse", "-rotate 270"};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string expected = dir + "/expected" + std::to_string(orientation) + ".png";
    Shell("convert " + dir + "/q.png " + turns[orientation] + " PNG24:" + expected);
    CDib want;
    ASSERT_EQ(ReadPath(want, expected), ReadStatus::kOk);
    const std::vector<uint8_t> exif = ExifBlock(orientation);
    struct Variant {
      const char* name;
      std::vector<uint8_t> bytes;
      int tolerance;
    };
    const Variant variants[] = {
        {"jpeg", WithJpegExif(jpeg, exif), 8},
        {"png", WithPngExif(png, exif), 0},
        {"webp", WithWebpExif(webp, 64, 32, exif), 0},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name);
      CDib dib;
      PictureReadInfo info;
      ASSERT_EQ(ReadPictureBytes(dib, v.bytes, "photo", &info), ReadStatus::kOk) << info.reason;
      EXPECT_EQ(dib.Width(), want.Width());
      EXPECT_EQ(dib.Height(), want.Height());
      ExpectColoursNear(QuadrantColours(dib), QuadrantColours(want), v.tolerance);
    }
    // heif-enc keeps a JPEG's EXIF but turns nothing itself: the quarter
    // turns are applied from EXIF. (Files with their own rotation are turned
    // by libheif, and their EXIF is not applied again.)
    if (orientation == 6 || orientation == 8) {
      const std::string rotated = dir + "/rotated" + std::to_string(orientation);
      WriteBytes(rotated + ".jpg", WithJpegExif(jpeg, exif));
      Shell("heif-enc -q 95 -o " + rotated + ".heic " + rotated + ".jpg");
      CDib dib;
      PictureReadInfo info;
      ASSERT_EQ(ReadPath(dib, rotated + ".heic", &info), ReadStatus::kOk) << info.reason;
      EXPECT_EQ(dib.Width(), want.Width());
      ExpectColoursNear(QuadrantColours(dib), QuadrantColours(want), 12);
    }
  }
  EXPECT_EQ(ExifOrientation(ExifBlock(9)), 1);  // out of range: as stored
  EXPECT_EQ(ExifOrientation({}), 1);
}

// ---------------------------------------------------------------- colour

// A profile whose primaries are Adobe RGB's: its colours are wider than
// sRGB, so its pixel values mean other colours than the same sRGB values.
std::vector<uint8_t> WideGamutProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

std::vector<uint8_t> SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

TEST(PhotoFormats, EmbeddedProfilesAreConvertedToSrgb) {
  const std::string dir = TempDir("photo-colour");
  WriteBytes(dir + "/wide.icc", WideGamutProfile());
  WriteBytes(dir + "/srgb.icc", SrgbProfile());
  Shell(std::string("convert ") + kQuadrants + " PNG24:" + dir + "/q.png");
  // Tagging an untagged picture keeps its values; converting the tagged one
  // to sRGB gives what an sRGB screen should show.
  Shell("convert " + dir + "/q.png -profile " + dir + "/wide.icc PNG24:" + dir + "/tagged.png");
  Shell("convert " + dir + "/tagged.png -profile " + dir + "/srgb.icc +profile '*' PNG24:" + dir +
        "/expected.png");
  CDib untagged, expected;
  ASSERT_EQ(ReadPath(untagged, dir + "/q.png"), ReadStatus::kOk);
  ASSERT_EQ(ReadPath(expected, dir + "/expected.png"), ReadStatus::kOk);
  // The conversion moves the colours visibly.
  EXPECT_GT(std::abs(QuadrantColours(expected)[1].r - QuadrantColours(untagged)[1].r), 20);

  struct Case {
    const char* name;
    std::string command;
    int tolerance;
  };
  const Case cases[] = {
      {"tagged.png", "true", 2},
      {"tagged.jpg", "convert " + dir + "/tagged.png -quality 95 " + dir + "/tagged.jpg", 8},
      {"tagged.webp",
       "convert " + dir + "/tagged.png -define webp:lossless=true " + dir + "/tagged.webp", 2},
      {"tagged.heic", "heif-enc -q 95 -o " + dir + "/tagged.heic " + dir + "/tagged.png", 10},
      {"tagged.tif", "convert " + dir + "/tagged.png -compress none " + dir + "/tagged.tif", 2},
      {"tagged16.tif",
       "convert " + dir + "/tagged.png -depth 16 -compress none " + dir + "/tagged16.tif", 2},
      {"tagged.psd", "convert " + dir + "/tagged.png -compress RLE " + dir + "/tagged.psd", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell(c.command);
    CDib dib;
    PictureReadInfo info;
    ASSERT_EQ(ReadPath(dib, dir + "/" + c.name, &info), ReadStatus::kOk) << info.reason;
    ExpectColoursNear(QuadrantColours(dib), QuadrantColours(expected), c.tolerance);
  }

  // An sRGB profile, a damaged one and none all leave the values as they are.
  uint8_t pixel[3] = {10, 128, 250};
  const std::vector<uint8_t> srgb = SrgbProfile();
  EXPECT_FALSE(ConvertToSrgb(srgb, pixel, 3, 1, 1, 3, true));
  const std::vector<uint8_t> damaged(srgb.begin(), srgb.begin() + 100);
  EXPECT_FALSE(ConvertToSrgb(damaged, pixel, 3, 1, 1, 3, true));
  EXPECT_FALSE(ConvertToSrgb({}, pixel, 3, 1, 1, 3, true));
  EXPECT_EQ(pixel[0], 10);
  EXPECT_EQ(pixel[2], 250);
}

// sRGB values of a Display P3 colour, through the published P3-D65 to
// sRGB matrix in linear light (independent of lcms2).
testing::Rgba DisplayP3ToSrgb(const testing::Rgba& p3) {
  const auto linear = [](int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const auto encode = [](double c) {
    c = std::clamp(c, 0.0, 1.0);
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return int(std::lround(c * 255));
  };
  const double r = linear(p3.r), g = linear(p3.g), b = linear(p3.b);
  return {encode(1.2249401 * r - 0.2249404 * g), encode(-0.0420569 * r + 1.0420571 * g),
          encode(-0.0196376 * r - 0.0786361 * g + 1.0982735 * b), 0};
}

// HEIF and AVIF files describe their colour by H.273 codes (nclx) in
// place of a profile: Display P3 is converted to sRGB, sRGB codes and HDR
// curves leave the values alone.
TEST(PhotoFormats, NclxColourOfHeifIsConvertedToSrgb) {
  const std::string dir = TempDir("photo-nclx");
  Shell(std::string("convert ") + kQuadrants + " PNG24:" + dir + "/q.png");
  const std::vector<testing::Rgba> stored = {
      {200, 30, 40, 0}, {40, 190, 60, 0}, {30, 50, 210, 0}, {235, 235, 235, 0}};
  std::vector<testing::Rgba> p3;
  for (const testing::Rgba& c : stored) p3.push_back(DisplayP3ToSrgb(c));
  EXPECT_GT(std::abs(p3[0].r - 200), 15) << "the conversion moves the colours visibly";
  struct Case {
    const char* name;
    const char* primaries;
    const char* transfer;
    const std::vector<testing::Rgba>& want;
  };
  const Case cases[] = {
      {"p3.avif", "smpte432", "iec61966-2-1", p3},
      {"srgb.avif", "bt709", "iec61966-2-1", stored},
      {"pq.avif", "bt2020", "smpte2084", stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by FFmpeg's AVIF muxer, which puts the stream's colour codes
    // into the nclx box (heif-enc of Debian 12 writes unspecified codes
    // whatever it is told).
    Shell("ffmpeg -v error -y -i " + dir + "/q.png -c:v libaom-av1 -still-picture 1 -crf 4 " +
          "-vf scale=out_color_matrix=bt709:out_range=full -pix_fmt yuv444p -colorspace bt709 " +
          "-color_range pc -color_primaries " + c.primaries + " -color_trc " + c.transfer + " " +
          dir + "/" + c.name);
    CDib dib;
    PictureReadInfo info;
    ASSERT_EQ(ReadPath(dib, dir + "/" + c.name, &info), ReadStatus::kOk) << info.reason;
    ExpectColoursNear(QuadrantColours(dib), c.want, 4);
  }
  EXPECT_TRUE(ProfileOfNclx(2, 2).empty());
  EXPECT_TRUE(ProfileOfNclx(1, 1).empty());
  EXPECT_TRUE(ProfileOfNclx(99, 13).empty());
  EXPECT_FALSE(ProfileOfNclx(1, 8).empty()) << "linear light is not sRGB";
}

// ---------------------------------------------------------------- size

// A picture red at the top and blue at the bottom, as top-first RGB rows.
std::vector<uint8_t> RedOverBlue(int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t blue = uint8_t(255 * y / (height - 1));
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
      p[0] = uint8_t(255 - blue);
      p[1] = 0;
      p[2] = blue;
    }
  }
  return rgb;
}

// ImageMagick refuses pictures this large by its policy, so these are
// written with libjpeg (through our codec layer) and libpng.
void WriteLargeJpeg(const std::string& path, int width, int height) {
  std::vector<uint8_t> rgb = RedOverBlue(width, height);
  JpegProperties props;
  ASSERT_EQ(JpegInit(props), kJpegOk);
  props.dibWidth = width;
  props.dibHeight = height;
  props.dibBytes = rgb.data();
  props.dibChannels = 3;
  props.dibColor = kJpegRgb;
  props.jpgFile = path.c_str();
  props.jpgChannels = 3;
  props.jpgColor = kJpegYCbCr;
  props.jquality = 80;
  EXPECT_EQ(JpegWrite(props, JpegOperation::kFileWriteWholeImage), kJpegOk);
  JpegFree(props);
}

void WriteLargePng(const std::string& path, int width, int height) {
  std::vector<uint8_t> rgb = RedOverBlue(width, height);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
}

TEST(PhotoFormats, PicturesLongerThanTheLimitAreReduced) {
  const std::string dir = TempDir("photo-large");
  const int longSide = 20000;
  WriteLargeJpeg(dir + "/wide.jpg", longSide, 800);
  WriteLargePng(dir + "/wide.png", longSide, 40);
  WriteLargePng(dir + "/tall.png", 40, longSide);
  struct Case {
    const char* name;
    const char* from;
    int width, height;
  };
  const Case cases[] = {
      // JPEG through the decoder's scaling: 6/8 of 20000 x 800.
      {"wide.jpg", "20000 x 800", 15000, 600},
      // The other formats by averaging down to the limit.
      {"wide.png", "20000 x 40", kMaxPictureSide, 32},
      {"tall.png", "40 x 20000", 32, kMaxPictureSide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder messages;
    CDib dib;
    EXPECT_EQ(LoadPictureFile(dib, Spec(dir + "/" + c.name), nullptr, true), kLoadRead);
    EXPECT_EQ(dib.Width(), c.width);
    EXPECT_EQ(dib.Height(), c.height);
    EXPECT_TRUE(messages.messages.empty());
    // A one-line note says what happened.
    ASSERT_EQ(messages.notes.size(), 1u);
    EXPECT_EQ(messages.notes[0], dir + "/" + c.name + ": reduced from " + c.from + " to " +
                                     std::to_string(c.width) + " x " + std::to_string(c.height) +
                                     " pixels");
    // Red at the top, blue at the bottom, as in the file.
    EXPECT_GT(PixelAt(dib, 0, 0).r, 200);
    EXPECT_GT(PixelAt(dib, c.width - 1, c.height - 1).b, 200);
  }
  int w, h;
  ReducedSize(kMaxPictureSide, 5, w, h);
  EXPECT_EQ(w, kMaxPictureSide);
  ReducedSize(100000, 2, w, h);
  EXPECT_EQ(w, kMaxPictureSide);
  EXPECT_EQ(h, 1);  // never 0
  // Large in both directions: down to the pixel limit, the shape kept.
  for (const auto& [sw, sh] : {std::pair{20000, 20000}, std::pair{16384, 8192},
                               std::pair{12000, 9000}, std::pair{9000, 7458}}) {
    SCOPED_TRACE(std::to_string(sw) + " x " + std::to_string(sh));
    ReducedSize(sw, sh, w, h);
    EXPECT_LE(int64_t(w) * h, kMaxPicturePixels);
    EXPECT_GT(int64_t(w) * h, kMaxPicturePixels * 999 / 1000);
    EXPECT_NEAR(double(w) / h, double(sw) / sh, 0.001);
  }
  ReducedSize(8192, 8192, w, h);
  EXPECT_EQ(w, 8192);
  EXPECT_EQ(h, 8192);
}

// ---------------------------------------------------------------- failures

TEST(PhotoFormats, FailuresNameTheFileAndTheReason) {
  const std::string dir = TempDir("photo-failures");
  Shell(std::string("convert ") + kQuadrants + " PNG24:" + dir + "/q.png");
  Shell("convert " + dir + "/q.png " + dir + "/q.webp");
  Shell("heif-enc -q 50 -o " + dir + "/q.heic " + dir + "/q.png");
  struct Case {
    const char* name;
    std::string source;
    size_t keep;  // bytes kept of the source
    std::string reason;
  };
  const Case cases[] = {
      {"cut.png", "q.png", 60, "libpng: "},
      {"cut.webp", "q.webp", 40, "libwebp: "},
      {"cut.heic", "q.heic", 300, "libheif: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> whole = ReadBytes(dir + "/" + c.source);
    ASSERT_GT(whole.size(), c.keep);
    const std::string path = dir + "/" + c.name;
    WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(c.keep)));
    MessageRecorder messages;
    CDib dib;
    EXPECT_EQ(LoadPictureFile(dib, Spec(path), nullptr, true), kLoadFailed);
    ASSERT_EQ(messages.messages.size(), 1u);
    const std::string& text = messages.messages[0].first;
    EXPECT_EQ(text.rfind(path + ": Can't read image file (" + c.reason, 0), 0u) << text;
    EXPECT_EQ(text.back(), ')') << text;
    EXPECT_EQ(messages.messages[0].second, 3);
    // Without messages the placeholder stands in.
    EXPECT_EQ(LoadPictureFile(dib, Spec(path), nullptr, false), kLoadPlaceholder);
  }
}

// A PNG that claims far more pixels than its few hundred bytes can hold is
// refused at once, without taking memory for that size; one that claims
// more than is ever read is refused whatever its length.
TEST(PhotoFormats, PngClaimsBeyondTheFileOrTheLimitAreRefused) {
  const std::string dir = TempDir("photo-claims");
  Shell(std::string("convert ") + kQuadrants + " -interlace PNG PNG24:" + dir + "/q.png");
  const std::vector<uint8_t> original = ReadBytes(dir + "/q.png");
  ASSERT_GT(original.size(), 33u);
  struct Case {
    uint32_t side;
    ReadStatus status;
    const char* reason;
  };
  const Case cases[] = {
      {30000, ReadStatus::kUnreadable,
       "libpng: the file is too short for a picture of 30000 x 30000"},
      {100000, ReadStatus::kTooLarge,
       "a picture of 100000 x 100000 pixels is more than the 1073 million pixels that are read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    std::vector<uint8_t> png = original;
    for (size_t at : {size_t(16), size_t(20)})  // IHDR width and height
      for (int i = 0; i < 4; ++i) png[at + size_t(i)] = uint8_t(c.side >> (24 - 8 * i));
    const uint32_t crc = Crc32(png.data() + 12, 17);
    for (int i = 0; i < 4; ++i) png[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    CDib dib;
    PictureReadInfo info;
    EXPECT_EQ(ReadPictureBytes(dib, png, "huge.png", &info), c.status);
    EXPECT_EQ(info.reason, c.reason);
  }
}

// A lossless WebP of one colour, rgb(200, 60, 50): its Huffman codes take
// no bits a pixel, so the same few bytes make a picture of any size.
std::vector<uint8_t> OneColourVp8l(int width, int height) {
  std::vector<uint8_t> v = {0x2F};
  PutU32(v, uint32_t(width - 1) | uint32_t(height - 1) << 14);
  v.insert(v.end(), {0x07, 0x50, 0x9E, 0x22, 0x57, 0xA6, 0xFF, 0x81, 0x88, 0xE8, 0x7F, 0x00});
  return v;
}

std::vector<uint8_t> Riff(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  PutU32(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void PutChunk(std::vector<uint8_t>& out, const char* fourcc, const std::vector<uint8_t>& data) {
  out.insert(out.end(), fourcc, fourcc + 4);
  PutU32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
}

std::vector<uint8_t> StillWebp(int width, int height) {
  std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
  PutChunk(body, "VP8L", OneColourVp8l(width, height));
  return Riff(body);
}

// An animation of one 1 x 1 frame on a canvas of side x side, with `padding`
// bytes of an unknown chunk.
std::vector<uint8_t> AnimatedWebp(int side, size_t padding) {
  auto u24 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 3; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  std::vector<uint8_t> header = {0x02, 0, 0, 0};  // animation flag
  u24(header, uint32_t(side - 1));
  u24(header, uint32_t(side - 1));
  std::vector<uint8_t> frame;
  for (uint32_t v : {0u, 0u, 0u, 0u, 100u}) u24(frame, v);
  frame.push_back(0);
  PutChunk(frame, "VP8L", OneColourVp8l(1, 1));
  std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
  PutChunk(body, "VP8X", header);
  PutChunk(body, "ANIM", std::vector<uint8_t>(6, 0));
  PutChunk(body, "ANMF", frame);
  if (padding) PutChunk(body, "JUNK", std::vector<uint8_t>(padding, 0));
  return Riff(body);
}

// Small files that claim huge pictures: each is refused, or read, at once
// (the memory and time they cost are measured by
// tools/bench_hostile_pictures.sh).
TEST(PhotoFormats, SmallFilesClaimingHugePictures) {
  const std::string dir = TempDir("photo-hostile");
  Shell(std::string("convert ") + kQuadrants + " PNG24:" + dir + "/q.png");
  const std::vector<uint8_t> png = ReadBytes(dir + "/q.png");
  // A text chunk after the header whose length says 1.56 GB.
  std::vector<uint8_t> textClaim(png.begin(), png.begin() + 33);
  PutU32BE(textClaim, 1560000000);
  const std::string text = "Comment";
  textClaim.insert(textClaim.end(), {'t', 'E', 'X', 't'});
  textClaim.insert(textClaim.end(), text.begin(), text.end());
  textClaim.insert(textClaim.end(), 180, 'x');
  textClaim.insert(textClaim.end(), png.begin() + 33, png.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ReadStatus status;
    std::string reason;
  };
  const Case cases[] = {
      {"PNG text chunk of 1.56 GB", textClaim, ReadStatus::kUnreadable, "libpng: "},
      {"WebP animation on a 13000 x 13000 canvas", AnimatedWebp(13000, 0), ReadStatus::kUnreadable,
       "libwebp: the file is too short for a picture of 13000 x 13000"},
      {"WebP of one colour, 13000 x 13000", StillWebp(13000, 13000), ReadStatus::kUnreadable,
       "libwebp: the file is too short for a picture of 13000 x 13000"},
      {"WebP animation on a 5000 x 5000 canvas", AnimatedWebp(5000, 4096), ReadStatus::kTooLarge,
       "animation: a picture of 5000 x 5000 pixels is more than the 16 million pixels that are "
       "read"},
      {"WebP of one colour, 2000 x 1500", StillWebp(2000, 1500), ReadStatus::kOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDib dib;
    PictureReadInfo info;
    ASSERT_EQ(ReadPictureBytes(dib, c.bytes, "hostile", &info), c.status) << info.reason;
    EXPECT_EQ(info.reason.substr(0, c.reason.size()), c.reason);
    if (c.status != ReadStatus::kOk) continue;
    ASSERT_EQ(dib.Width(), 2000);
    ASSERT_EQ(dib.Height(), 1500);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1999, 1499}}) {
      const testing::Rgba p = PixelAt(dib, x, y);
      EXPECT_EQ(p.r, 200);
      EXPECT_EQ(p.g, 60);
      EXPECT_EQ(p.b, 50);
    }
  }
}

// ---------------------------------------------------------------- folders

TEST(PictureFolder, CaptureTimeFirstThenName) {
  const std::string dir = TempDir("photo-folder");
  Shell(std::string("convert ") + kQuadrants + " PNG24:" + dir + "/b.png");
  Shell("convert " + dir + "/b.png " + dir + "/plain.jpg");
  const std::vector<uint8_t> jpeg = ReadBytes(dir + "/plain.jpg");
  const std::vector<uint8_t> png = ReadBytes(dir + "/b.png");
  std::remove((dir + "/plain.jpg").c_str());
  WriteBytes(dir + "/a.jpg", WithJpegExif(jpeg, ExifBlock(1, "2021:06:01 10:00:00")));
  WriteBytes(dir + "/c.JPG", WithJpegExif(jpeg, ExifBlock(1, "2020:01:02 03:04:05")));
  WriteBytes(dir + "/d.png", WithPngExif(png, ExifBlock(6, "2020:01:02 03:04:06")));
  WriteBytes(dir + "/notes.txt", {'x'});
  std::vector<std::string> pictures;
  ASSERT_TRUE(ListPictureFolder(dir, pictures));
  const std::vector<std::string> want = {dir + "/c.JPG", dir + "/d.png", dir + "/a.jpg",
                                         dir + "/b.png"};
  EXPECT_EQ(pictures, want);
  EXPECT_EQ(PictureCaptureTime(dir + "/c.JPG"), "2020:01:02 03:04:05");
  EXPECT_EQ(PictureCaptureTime(dir + "/b.png"), "");
  EXPECT_FALSE(ListPictureFolder(dir + "/missing", pictures));
}

}  // namespace
}  // namespace tavisk
