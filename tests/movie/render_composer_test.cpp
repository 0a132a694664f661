/*
 * Makes a small movie from a one-picture show and reads the resulting AVI back to check its
 * pixels. A stub answers the option and file questions, MakeMovie drives the composer and the
 * writer, and libavformat then hands over the raw frames as packets. The picture is filled in the
 * cache before the run, and the composer is built on that same cache.
 */
#include "core/movie/render_composer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/program/make_movie_flow.h"
#include "core/settings/settings.h"
#include "tests/movie/test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavisk {
namespace {

// One object plays both roles, so the test passes it to MakeMovie twice. Set path before the run:
// ChooseMovieFile hands it out as it stands.
class AnswersOnly : public MovieDialogs, public RenderMonitor {
 public:
  bool ChooseShowFiles(std::vector<std::string>&) override { return false; }
  bool EditMovieOptions(MovieOptionTexts& texts) override {
    texts = {"16", "12", "0", "3", "0", "25", "100", "", "", "1", "", "custom", "crop", ""};
    return true;
  }
  bool ChooseMovieFile(const MovieFileRequest&, std::string& chosen) override {
    chosen = path;
    return true;
  }
  bool LoadBatchShow(Show&, const std::string&) override { return false; }
  std::string path;
};

// The whole road from the show through the renderer into an AVI file: a
// solid picture comes out as solid frames of its colour.
TEST(RendererComposer, RendersTheShowIntoTheMovie) {
  SetSettingsText("[Tavisk]\r\nCodecType=DIB \r\n");
  auto show = std::make_unique<Show>();
  ResetShow(*show);
  show->pictureCount = 1;
  show->keyCounts[0] = 2;
  show->keys[0][1] = show->keys[0][0];
  show->keys[0][1].time = 3;
  PictureCache pictures;
  CDib& picture = pictures.Hold(*show, 0);
  ASSERT_TRUE(picture.Create(400, 300, 24));
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      uint8_t* p = picture.Row(y) + x * 3;
      p[0] = 10;
      p[1] = 20;
      p[2] = 30;
    }
  AnswersOnly host;
  host.path = (TestFolder("renderer_composer") / "solid.avi").string();
  RendererComposer composer(pictures);
  MovieWriter writer;
  RecordingSink sink;
  ASSERT_EQ(MakeMovie(*show, false, host, host, composer, writer), MakeMovieResult::kMade);

  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_open_input(&format, host.path.c_str(), nullptr, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  int packets = 0;
  while (av_read_frame(format, packet) >= 0) {
    // An uncompressed frame of 16 by 12 pixels at 4 bytes each is 768 bytes; being fatal, the
    // check also guards the indexing below.
    ASSERT_EQ(packet->size, 16 * 12 * 4);
    // The resampler's own rounding may take a little off a solid colour;
    // every pixel is the same.
    EXPECT_NEAR(packet->data[0], 10, 3);
    EXPECT_NEAR(packet->data[1], 20, 3);
    EXPECT_NEAR(packet->data[2], 30, 3);
    // Compares with the first pixel's byte in the same position: byte 5 with byte 1, byte 6 with
    // byte 2.
    for (int i = 4; i < packet->size; ++i) ASSERT_EQ(packet->data[i], packet->data[i % 4]) << i;
    ++packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  EXPECT_EQ(packets, 3);
}

}  // namespace
}  // namespace tavisk
