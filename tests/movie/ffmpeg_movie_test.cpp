/*
 * Writes small movies through FfmpegMovie and reads them back to check container fields, timing,
 * colours and pixels. WriteMovie renders numbered test patterns into a file; ReadMovie then
 * demuxes and decodes it with the FFmpeg libraries, and CompareWithPattern rebuilds the same
 * pattern to measure the error. The colour and convert-ahead tests decode with the ffmpeg program
 * instead and are skipped when it is not installed. A movie has to be closed before it is read,
 * since Close finishes the file.
 */
#include "core/movie/ffmpeg_movie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/movie/movie_writer.h"
#include "core/settings/settings.h"
#include "core/util/text.h"
#include "tests/movie/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace tavisk {
namespace {

// What a movie file holds, read back through libavformat/libavcodec as
// ffprobe and ffmpeg would.
struct ReadBack {
  // Set only once the decoder is open. While it is false the other fields keep their defaults, so
  // tests assert it first.
  bool opened = false;
  std::string codecName;
  uint32_t codecTag = 0;
  int width = 0, height = 0;
  int64_t headerFrames = 0;  // the count the container states
  int decodedFrames = 0;
  AVRational timeBase{0, 1};
  AVRational frameRate{0, 1};  // r_frame_rate
  // One entry per packet read, in units of `timeBase`.
  std::vector<int64_t> durations;
  // Decoded frames as top-down R,G,B,A.
  std::vector<std::vector<uint8_t>> pixels;
};

// Takes the stream's stated properties first, then decodes the whole file. An early return gives a
// result with `opened` false.
ReadBack ReadMovie(const std::string& path) {
  ReadBack result;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return result;
  // Frees the demuxer on each return from here on. The codec context is declared later and so is
  // released before it.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(
      format, [](AVFormatContext* f) { avformat_close_input(&f); });
  // A file with more or fewer than one stream counts as not opened.
  if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) return result;
  AVStream* stream = format->streams[0];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return result;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec(
      avcodec_alloc_context3(decoder), [](AVCodecContext* c) { avcodec_free_context(&c); });
  // Must come before avcodec_open2: formats such as H.264 in MP4 keep their decoder setup in the
  // stream parameters, not in the packets.
  avcodec_parameters_to_context(codec.get(), stream->codecpar);
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return result;
  result.opened = true;
  result.codecName = decoder->name;
  result.codecTag = stream->codecpar->codec_tag;
  result.width = stream->codecpar->width;
  result.height = stream->codecpar->height;
  result.headerFrames = stream->nb_frames;
  result.timeBase = stream->time_base;
  result.frameRate = stream->r_frame_rate;

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // One packet may yield no frame, or several when the decoder delays output, so this takes
  // whatever is ready until the decoder asks for more input.
  auto receive = [&] {
    while (avcodec_receive_frame(codec.get(), frame) == 0) {
      ++result.decodedFrames;
      // Rows are packed without padding, so pixel (x, y) starts at (y * width + x) * 4, the layout
      // CompareWithPattern indexes.
      std::vector<uint8_t> rgba(size_t(frame->width) * frame->height * 4);
      // Accurate rounding and full horizontal chroma interpolation keep the reader's own
      // conversion error small, so that the measured differences come mainly from the encoder.
      SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGBA,
                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                       nullptr, nullptr);
      uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
      int lines[4] = {frame->width * 4, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, lines);
      sws_freeContext(sws);
      result.pixels.push_back(std::move(rgba));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    // Has to be read before av_packet_unref, which resets the packet's fields.
    result.durations.push_back(packet->duration);
    avcodec_send_packet(codec.get(), packet);
    av_packet_unref(packet);
    receive();
  }
  // A null packet puts the decoder into draining mode. Without it the frames it still holds back
  // would be lost and the count would come out short.
  avcodec_send_packet(codec.get(), nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  return result;
}

// Tags hold their first character in the lowest byte, so 0x31637661 reads as "avc1".
std::string TagText(uint32_t tag) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[size_t(i)] = char((tag >> (8 * i)) & 0xff);
  return text;
}

// Writes `frames` pattern frames through FfmpegMovie.
bool WriteMovie(MovieContainer container, const std::string& path, const std::string& codec,
                int width, int height, float rate, int quality, int frames, std::string& error,
                int bitsPerPixel = 32) {
  CDib dib;
  // Failing to create a buffer returns false without setting `error`, so a failed assertion may
  // print no reason.
  if (!dib.Create(width, height, bitsPerPixel)) return false;
  FfmpegMovie movie;
  if (!movie.Open(container, path, codec, dib, rate, quality, error)) return false;
  for (int i = 0; i < frames; ++i) {
    // The pattern is always drawn at 32 bits and then copied into the buffer the movie was opened
    // with, so both depths carry the same colours.
    CDib frame32;
    if (!frame32.Create(width, height, 32)) return false;
    FillPattern(frame32, i);
    // Copies the first bitsPerPixel / 8 bytes of each pixel. At 24 bits, pixel 2 goes from offset
    // 8 to offset 6 and loses its fourth byte.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        std::memcpy(dib.Row(y) + x * (bitsPerPixel / 8), frame32.Row(y) + x * 4,
                    size_t(bitsPerPixel / 8));
    if (!movie.Write(i, dib, error)) return false;
  }
  // Errors that only show up while finishing the file make the whole write fail.
  return movie.Close(error);
}

// Largest and mean difference of the R,G,B channels against the pattern.
void CompareWithPattern(const std::vector<uint8_t>& rgba, int width, int height, int frame,
                        int& worst, double& mean) {
  // ASSERT macros can only be used in functions returning void, which is why the results go out
  // through references.
  CDib expected;
  ASSERT_TRUE(expected.Create(width, height, 32));
  FillPattern(expected, frame);
  worst = 0;
  int64_t total = 0;
  for (int y = 0; y < height; ++y) {
    // Decoded rows run top-down while CDib row 0 is the bottom one, so row 0 of a 64-line picture
    // is compared with Row(63).
    const uint8_t* want = expected.Row(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* got = &rgba[(size_t(y) * width + x) * 4];
      // Decoded pixels are R,G,B,A and the buffer holds B,G,R, so index 0 is matched with 2 and 2
      // with 0. The fourth byte is left out; alpha needs its own check.
      const int diffs[3] = {std::abs(got[0] - want[x * 4 + 2]), std::abs(got[1] - want[x * 4 + 1]),
                            std::abs(got[2] - want[x * 4 + 0])};
      for (int d : diffs) {
        worst = std::max(worst, d);
        total += d;
      }
    }
  }
  // Averages over three channels per pixel, so the result is in levels of 0 to 255.
  mean = double(total) / (double(width) * height * 3);
}

const char* ExtensionOf(MovieContainer container) {
  return ContainerExtension(container);
}

TEST(FfmpegMovie, EveryCompressorWritesAReadableMovie) {
  struct Case {
    MovieContainer container;
    const char* codec;
    // Name of the decoder that avcodec_find_decoder picks, so the AV1 rows depend on the installed
    // libavcodec preferring libdav1d.
    const char* decoder;
    const char* tag;  // as stored in the file; "" for the container's raw RGB
    bool lossless;
  };
  const Case cases[] = {
      {MovieContainer::kAvi, "DIB ", "rawvideo", "", true},
      {MovieContainer::kAvi, "MJPG", "mjpeg", "MJPG", false},
      {MovieContainer::kAvi, "FFV1", "ffv1", "FFV1", true},
      {MovieContainer::kAvi, "H264", "h264", "H264", false},
      {MovieContainer::kQuickTime, "raw ", "rawvideo", "raw ", true},
      {MovieContainer::kQuickTime, "rle ", "qtrle", "rle ", true},
      {MovieContainer::kQuickTime, "jpeg", "mjpeg", "jpeg", false},
      {MovieContainer::kQuickTime, "avc1", "h264", "avc1", false},
      {MovieContainer::kQuickTime, "apcn", "prores", "apcn", false},
      {MovieContainer::kMp4, "avc1", "h264", "avc1", false},
      {MovieContainer::kMp4, "hvc1", "hevc", "hvc1", false},
      {MovieContainer::kMp4, "av01", "libdav1d", "av01", false},
      {MovieContainer::kMkv, "H264", "h264", "", false},
      {MovieContainer::kMkv, "HEVC", "hevc", "", false},
      {MovieContainer::kMkv, "AV01", "libdav1d", "", false},
      {MovieContainer::kMkv, "VP90", "vp9", "", false},
      {MovieContainer::kMkv, "FFV1", "ffv1", "", true},
      {MovieContainer::kMkv, "apcn", "prores", "", false},
      {MovieContainer::kWebm, "VP90", "vp9", "", false},
      {MovieContainer::kWebm, "AV01", "libdav1d", "", false},
  };
  const std::filesystem::path folder = TestFolder("every_compressor");
  // The size suits all the codecs listed: it is even, and it meets the 64-line minimum for AV1
  // that RefusesWhatItCannotWrite checks.
  const int width = 64, height = 64, frames = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ExtensionOf(c.container)) + " " + c.codec);
    std::string name = std::string(c.codec) + ExtensionOf(c.container);
    // Codes are padded to four characters, so "raw " would put a space in the file name; it
    // becomes "raw_.mov".
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string path = (folder / name).string();
    std::string error;
    ASSERT_TRUE(WriteMovie(c.container, path, c.codec, width, height, 29.97f, 90, frames, error))
        << error;
    const ReadBack movie = ReadMovie(path);
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.codecName, c.decoder);
    if (*c.tag) {
      EXPECT_EQ(TagText(movie.codecTag), c.tag);
    }
    EXPECT_EQ(movie.width, width);
    EXPECT_EQ(movie.height, height);
    // Matroska states no frame count.
    const bool matroska =
        c.container == MovieContainer::kMkv || c.container == MovieContainer::kWebm;
    if (!matroska) {
      EXPECT_EQ(movie.headerFrames, frames);
    }
    // Stops the test on a wrong count, because the loop below indexes `pixels` up to `frames`.
    ASSERT_EQ(movie.decodedFrames, frames);
    for (int i = 0; i < frames; ++i) {
      int worst = 0;
      double mean = 0;
      CompareWithPattern(movie.pixels[size_t(i)], width, height, i, worst, mean);
      if (c.lossless) {
        EXPECT_EQ(worst, 0) << "frame " << i;
      } else {
        // Lossy codecs are held to two limits: the mean catches an overall shift in colour or a
        // wrong frame, the worst value catches local damage that the mean would hide.
        EXPECT_LT(mean, 4.0) << "frame " << i;
        EXPECT_LT(worst, 48) << "frame " << i;
      }
    }
  }
}

TEST(FfmpegMovie, TimeBasesFollowTheFrameRate) {
  struct Case {
    MovieContainer container;
    const char* codec;
    float rate;
    AVRational timeBase;   // as the demuxer reports it; {0, 1}: the muxer's own
    AVRational frameRate;  // frames per second
    int64_t duration;      // of each frame in the time base; 0: not checked
  };
  const Case cases[] = {
      // The NTSC rates are exact in every container.
      {MovieContainer::kAvi, "MJPG", 29.97f, {1001, 30000}, {30000, 1001}, 0},
      {MovieContainer::kAvi, "MJPG", 23.97f, {1001, 24000}, {24000, 1001}, 0},
      {MovieContainer::kQuickTime, "jpeg", 29.97f, {1, 30000}, {30000, 1001}, 1001},
      {MovieContainer::kMp4, "avc1", 59.94f, {1, 60000}, {60000, 1001}, 1001},
      {MovieContainer::kMp4, "avc1", 23.976f, {1, 24000}, {24000, 1001}, 1001},
      {MovieContainer::kMkv, "H264", 29.97f, {0, 1}, {30000, 1001}, 0},
      // Other rates: AVI scale 100 over trunc(rate x 100 + 0.5), reduced by
      // the muxer; QuickTime and MP4 media time scale trunc(rate x 100) of
      // the float rate, every frame 100 units.
      {MovieContainer::kAvi, "MJPG", 25.0f, {1, 25}, {25, 1}, 0},
      {MovieContainer::kAvi, "MJPG", 30.0f, {1, 30}, {30, 1}, 0},
      {MovieContainer::kAvi, "MJPG", 12.34f, {100, 1234}, {1234, 100}, 0},
      {MovieContainer::kQuickTime, "jpeg", 25.0f, {1, 2500}, {25, 1}, 100},
      {MovieContainer::kQuickTime, "jpeg", 12.34f, {1, 1234}, {1234, 100}, 100},
      {MovieContainer::kMp4, "avc1", 30.0f, {1, 3000}, {30, 1}, 100},
  };
  const std::filesystem::path folder = TestFolder("time_bases");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ExtensionOf(c.container)) + " " + std::to_string(c.rate));
    // Several cases share a container and codec, so a running number keeps their files apart.
    const std::string path = (folder / (std::to_string(n++) + ExtensionOf(c.container))).string();
    std::string error;
    ASSERT_TRUE(WriteMovie(c.container, path, c.codec, 16, 16, c.rate, 50, 3, error)) << error;
    const ReadBack movie = ReadMovie(path);
    ASSERT_TRUE(movie.opened);
    if (c.timeBase.num != 0) {
      // av_cmp_q compares values, not terms, so 100/1234 equals the reduced 50/617 that the file
      // may report.
      EXPECT_EQ(av_cmp_q(movie.timeBase, c.timeBase), 0)
          << movie.timeBase.num << "/" << movie.timeBase.den;
    }
    EXPECT_EQ(av_cmp_q(movie.frameRate, c.frameRate), 0)
        << movie.frameRate.num << "/" << movie.frameRate.den;
    EXPECT_EQ(movie.decodedFrames, 3);
    // Only the QuickTime and MP4 cases give a duration. At 25 frames per second each frame lasts
    // 100 units of 1/2500 s, and at 29.97 it lasts 1001 units of 1/30000 s.
    if (c.duration) {
      EXPECT_EQ(movie.headerFrames, 3);
      EXPECT_EQ(movie.durations, (std::vector<int64_t>(3, c.duration)));
    }
  }
}

// Eight colour bars over the top half, a grey ramp below: B,G,R,x bottom-up.
void FillColourChart(CDib& dib) {
  // Values are in the buffer's B,G,R order, so {16, 235, 235} is yellow.
  static const uint8_t kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16},
                                      {16, 235, 16},   {235, 16, 235}, {16, 16, 235},
                                      {235, 16, 16},   {40, 90, 200}};
  const int w = dib.Width(), h = dib.Height();
  for (int y = 0; y < h; ++y) {
    // `y` counts from the top of the picture while the buffer starts at the bottom row.
    uint8_t* row = dib.Row(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint8_t* p = row + x * 4;
      if (y < h / 2) {
        // Splits the width into eight equal bars. At 1280 pixels, x = 159 gives 0, x = 160 gives 1
        // and x = 1279 gives 7.
        const uint8_t* bar = kBars[x * 8 / w];
        p[0] = bar[0];
        p[1] = bar[1];
        p[2] = bar[2];
      } else {
        // Runs from 0 at the left edge to 255 at the right, so the width must be above 1. Grey
        // carries no chroma, so this half shows errors in range or level, while the bars show a
        // wrong matrix.
        p[0] = p[1] = p[2] = uint8_t(x * 255 / (w - 1));
      }
      p[3] = 255;
    }
  }
}

// The first frame as the ffmpeg program decodes it into R,G,B, as a player
// would show it; empty when ffmpeg is missing.
std::vector<uint8_t> DecodeWithFfmpeg(const std::string& path, size_t bytes) {
  std::vector<uint8_t> rgb;
  // The program writes one frame as packed top-down R,G,B to its standard output, so the caller
  // has to ask for exactly width * height * 3 bytes.
  FILE* pipe = popen(
      ("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
          .c_str(),
      "r");
  if (!pipe) return rgb;
  rgb.resize(bytes);
  const size_t got = fread(rgb.data(), 1, bytes, pipe);
  pclose(pipe);
  // popen starts a shell and can succeed even without ffmpeg, so a missing program or a failed
  // decode shows up as too few bytes. A partial picture is dropped, not returned.
  if (got != bytes) rgb.clear();
  return rgb;
}

TEST(FfmpegMovie, DeliveryCodecsCarryTheirColourTags) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    MovieContainer container;
    const char* codec;
    int width, height;
    AVColorSpace space;  // BT.709 from 720 lines, BT.601 (SMPTE 170M) below
  };
  const Case cases[] = {
      {MovieContainer::kMp4, "avc1", 1280, 720, AVCOL_SPC_BT709},
      {MovieContainer::kMp4, "avc1", 640, 360, AVCOL_SPC_SMPTE170M},
      {MovieContainer::kWebm, "VP90", 1280, 720, AVCOL_SPC_BT709},
      {MovieContainer::kMkv, "HEVC", 640, 480, AVCOL_SPC_SMPTE170M},
  };
  const std::filesystem::path folder = TestFolder("colour_tags");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.height));
    // The height is part of the name because avc1 in MP4 appears at two sizes.
    const std::string path =
        (folder / (std::string(c.codec) + std::to_string(c.height) + ExtensionOf(c.container)))
            .string();
    CDib chart;
    ASSERT_TRUE(chart.Create(c.width, c.height, 32));
    FillColourChart(chart);
    FfmpegMovie movie;
    std::string error;
    ASSERT_TRUE(movie.Open(c.container, path, c.codec, chart, 25.0f, 100, error)) << error;
    ASSERT_TRUE(movie.Write(0, chart, error)) << error;
    ASSERT_TRUE(movie.Close(error)) << error;

    // The stored tags are checked before the pixels: a player picks its matrix and range from
    // them, so wrong tags would show wrong colours even with correct samples.
    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    const AVCodecParameters* par = format->streams[0]->codecpar;
    EXPECT_EQ(par->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(par->color_space, c.space);
    // AVCOL_RANGE_MPEG is the limited range, with luma from 16 to 235 in 8 bits.
    EXPECT_EQ(par->color_range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(par->color_primaries,
              c.space == AVCOL_SPC_BT709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M);
    avformat_close_input(&format);

    const std::vector<uint8_t> rgb = DecodeWithFfmpeg(path, size_t(c.width) * c.height * 3);
    ASSERT_FALSE(rgb.empty());
    // Away from the bar edges the colours come back as the renderer made
    // them; the wrong matrix would be off by 10 to 40 levels on the bars.
    int worst = 0;
    int64_t total = 0, count = 0;
    for (int y = 8; y < c.height - 8; y += 4) {
      // Rows within 8 lines of the border between bars and ramp are skipped, since subsampled
      // chroma and compression blend the two halves there.
      if (std::abs(y - c.height / 2) < 8) continue;
      const uint8_t* want = chart.Row(c.height - 1 - y);
      for (int x = 0; x < c.width; x += 3) {
        // x * 8 % width is the distance into the current bar times 8, so 24 stands for 3 pixels.
        // At width 1280, x = 162 gives 16 and is skipped, while x = 163 gives 24 and is kept.
        if (y < c.height / 2 && std::abs((x * 8 % c.width) - 0) < 24) continue;
        // The same margin before the next bar: at width 1280, x = 158 leaves 16 and is skipped,
        // while x = 157 leaves 24 and is kept.
        if (y < c.height / 2 && c.width - (x * 8 % c.width) < 24) continue;
        const uint8_t* got = &rgb[(size_t(y) * c.width + x) * 3];
        for (int k = 0; k < 3; ++k) {
          // `got` is R,G,B and `want` is B,G,R, hence the index 2 - k.
          const int d = std::abs(int(got[k]) - int(want[x * 4 + 2 - k]));
          worst = std::max(worst, d);
          total += d;
          ++count;
        }
      }
    }
    EXPECT_LT(double(total) / double(count), 1.5);
    EXPECT_LE(worst, 12);
  }
}

// The MD5 of every decoded frame of a movie, as the ffmpeg program gives it;
// empty when ffmpeg is missing.
std::string DecodedMd5(const std::string& path) {
  std::string out;
  // The hash covers the decoded video frames, not the file's bytes, so differences in container
  // metadata do not count.
  FILE* pipe =
      popen(("ffmpeg -v error -i '" + path + "' -map 0:v -f md5 - 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char line[128] = {};
  // Keeps the whole output line, prefix and line end included; it is only compared with another
  // such line.
  if (fgets(line, sizeof line, pipe)) out = line;
  pclose(pipe);
  return out;
}

// Frames converted ahead of the encoder (on another thread, into a picture
// that is reused) make the very movie Write makes; compressors whose frames
// are not 4:2:0 convert nothing ahead.
TEST(FfmpegMovie, FramesConvertedAheadEncodeAsWrittenOnes) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::filesystem::path folder = TestFolder("converted_ahead");
  CDib frame;
  ASSERT_TRUE(frame.Create(1280, 720, 32));
  std::string md5[2];
  // The first pass uses Write and the second Convert followed by WriteConverted, with identical
  // frames and settings, so the two hashes can be compared.
  for (int ahead = 0; ahead < 2; ++ahead) {
    const std::string path = (folder / (ahead ? "ahead.mp4" : "written.mp4")).string();
    FfmpegMovie movie;
    std::string error;
    ASSERT_TRUE(movie.Open(MovieContainer::kMp4, path, "avc1", frame, 25.0f, 90, error)) << error;
    std::unique_ptr<ConvertedFrame> converted;
    for (int i = 0; i < 6; ++i) {
      FillColourChart(frame);
      // Draws a light block 40 pixels wide on the 64 bottom rows and moves it 40 pixels per frame;
      // frame 2 has it at x = 80 to 119. Each frame therefore differs, and a stale converted
      // picture would change the hash.
      for (int y = 0; y < 64; ++y) std::memset(frame.Row(y) + i * 40 * 4, 200, 160);
      if (ahead) {
        ConvertedFrame* before = converted.get();
        // The join ends the conversion before WriteConverted reads the picture. `converted` is
        // empty on the first round, so Convert makes the picture then and refills it on later
        // rounds.
        std::thread([&] { ASSERT_TRUE(movie.Convert(frame, converted)); }).join();
        if (before) {
          EXPECT_EQ(converted.get(), before) << "the picture is reused";
        }
        ASSERT_TRUE(movie.WriteConverted(i, *converted, error)) << error;
      } else {
        ASSERT_TRUE(movie.Write(i, frame, error)) << error;
      }
    }
    ASSERT_TRUE(movie.Close(error)) << error;
    md5[ahead] = DecodedMd5(path);
  }
  // Two failed decodes would give equal empty strings, so the comparison below means something
  // only after this check.
  EXPECT_FALSE(md5[0].empty());
  EXPECT_EQ(md5[0], md5[1]);

  FfmpegMovie lossless;
  std::string error;
  ASSERT_TRUE(lossless.Open(MovieContainer::kMkv, (folder / "ffv1.mkv").string(), "FFV1", frame,
                            25.0f, 100, error))
      << error;
  std::unique_ptr<ConvertedFrame> converted;
  // A false return with no picture tells the caller to pass the frame to Write instead.
  EXPECT_FALSE(lossless.Convert(frame, converted));
  EXPECT_EQ(converted, nullptr);
  EXPECT_TRUE(lossless.Close(error)) << error;
}

TEST(FfmpegMovie, QuickTimeH264HasNoEditList) {
  // B-frames would make the muxer shift the start with an edit list, and
  // the media would no longer start at time 0.
  const std::string path = (TestFolder("avc1_start") / "a.mov").string();
  std::string error;
  ASSERT_TRUE(WriteMovie(MovieContainer::kQuickTime, path, "avc1", 32, 32, 25.0f, 50, 10, error))
      << error;
  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
  EXPECT_EQ(format->streams[0]->start_time, 0);
  // Ten frames of 100 units each, in the 1/2500 s time scale used for 25 frames per second.
  EXPECT_EQ(format->streams[0]->duration, 1000);
  avformat_close_input(&format);
}

TEST(FfmpegMovie, TwentyFourBitBuffersAndAlpha) {
  const std::filesystem::path folder = TestFolder("alpha");
  std::string error;
  // A 24-bit buffer gives QuickTime alpha 0 in every pixel; a 32-bit one
  // passes its fourth byte through.
  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    const std::string path = (folder / (std::to_string(bits) + ".mov")).string();
    ASSERT_TRUE(
        WriteMovie(MovieContainer::kQuickTime, path, "raw ", 8, 4, 25.0f, 100, 1, error, bits))
        << error;
    const ReadBack movie = ReadMovie(path);
    ASSERT_EQ(movie.decodedFrames, 1);
    // Byte 3 is the alpha of the top-left pixel. It is checked here because CompareWithPattern
    // looks at the colours alone, which must match exactly at both depths.
    EXPECT_EQ(movie.pixels[0][3], bits == 32 ? 255 : 0);
    int worst = 0;
    double mean = 0;
    CompareWithPattern(movie.pixels[0], 8, 4, 0, worst, mean);
    EXPECT_EQ(worst, 0);
  }
}

TEST(FfmpegMovie, RefusesWhatItCannotWrite) {
  const std::filesystem::path folder = TestFolder("refusals");
  struct Case {
    const char* what;
    MovieContainer container;
    const char* codec;
    int width, height;
    float rate;
    std::string path;
  };
  // Each row breaks one rule and is otherwise meant to be acceptable, so a refusal points at the
  // rule named in `what`.
  const Case cases[] = {
      {"unknown code", MovieContainer::kAvi, "XVID", 16, 16, 25.0f, (folder / "a.avi").string()},
      {"code of the other container", MovieContainer::kAvi, "jpeg", 16, 16, 25.0f,
       (folder / "b.avi").string()},
      {"rate 0", MovieContainer::kQuickTime, "jpeg", 16, 16, 0.0f, (folder / "c.mov").string()},
      {"odd size for H.264", MovieContainer::kAvi, "H264", 15, 9, 25.0f,
       (folder / "d.avi").string()},
      {"folder missing", MovieContainer::kAvi, "DIB ", 16, 16, 25.0f,
       (folder / "none" / "e.avi").string()},
      {"AV1 below 64 lines", MovieContainer::kMp4, "av01", 128, 32, 25.0f,
       (folder / "f.mp4").string()},
      {"odd size for VP9", MovieContainer::kWebm, "VP90", 65, 64, 25.0f,
       (folder / "g.webm").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDib dib;
    ASSERT_TRUE(dib.Create(c.width, c.height, 32));
    FfmpegMovie movie;
    std::string error;
    EXPECT_FALSE(movie.Open(c.container, c.path, c.codec, dib, c.rate, 50, error));
    EXPECT_FALSE(error.empty());
    std::string closeError;
    // A movie that never opened closes without error but still refuses frames, so callers can
    // close it whether or not Open succeeded.
    EXPECT_TRUE(movie.Close(closeError)) << "nothing to finish";
    EXPECT_FALSE(movie.Write(0, dib, error));
  }
}

TEST(FfmpegMovie, QualityMapsOntoEachEncodersControl) {
  struct Case {
    int quality, qscale, crf, prores;
  };
  // Quality is limited to 0 to 100, so -5 acts as 0 and 120 as 100. Higher quality gives a lower
  // number on each scale. At 50 the midpoints of 2 to 31 and 12 to 51 are 16.5 and 31.5, which
  // come out as 16 and 31, while 2 to 32 gives exactly 17.
  const Case cases[] = {
      {100, 2, 12, 2}, {0, 31, 51, 32}, {50, 16, 31, 17}, {-5, 31, 51, 32}, {120, 2, 12, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(QualityToQscale(c.quality), c.qscale);
    EXPECT_EQ(QualityToCrf(c.quality), c.crf);
    EXPECT_EQ(QualityToProresQuant(c.quality), c.prores);
  }
  // A lower quality gives a smaller file.
  const std::filesystem::path folder = TestFolder("quality");
  std::string error;
  // Both files get the same two pattern frames, so only the quality setting can account for the
  // difference in size.
  const std::string best = (folder / "best.avi").string(), worst = (folder / "worst.avi").string();
  ASSERT_TRUE(WriteMovie(MovieContainer::kAvi, best, "MJPG", 64, 48, 25.0f, 100, 2, error));
  ASSERT_TRUE(WriteMovie(MovieContainer::kAvi, worst, "MJPG", 64, 48, 25.0f, 0, 2, error));
  EXPECT_GT(std::filesystem::file_size(best), std::filesystem::file_size(worst));
}

}  // namespace
}  // namespace tavisk
