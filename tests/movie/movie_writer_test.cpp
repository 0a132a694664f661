#include "core/movie/movie_writer.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/util/text.h"
#include "tests/movie/test_support.h"

namespace tavisk {
namespace {

class ScriptedChooser : public CompressorChooser {
 public:
  bool ChooseCompressor(const CompressorRequest& request, std::string& codecType) override {
    requests.push_back(request);
    if (answer.empty()) return false;
    codecType = answer;
    return true;
  }
  std::string answer;
  std::vector<CompressorRequest> requests;
};

FileSpec SpecFor(const std::string& path) {
  FileSpec spec;
  CopyToFixed(spec.path, path);
  return spec;
}

TEST(MovieWriter, KindComesFromSubstringsInOrder) {
  struct Case {
    const char* path;
    MovieKind kind;
  };
  const Case cases[] = {
      {"D:\\a.mov.avi", MovieKind::kQuickTime},
      {"/m/x.dps.mov", MovieKind::kQuickTime},
      {"/m/x.rtv.dps", MovieKind::kDps},
      {"/m/x.rtv", MovieKind::kRtv},
      {"/m/x.avi", MovieKind::kAvi},
      {"/m/x", MovieKind::kAvi},
      {"/m/x.MOV", MovieKind::kAvi},
  };
  for (const Case& c : cases) EXPECT_EQ(WriterKindOfPath(c.path), c.kind) << c.path;
}

TEST(MovieWriter, OffersTheCompressorsOfEachContainer) {
  auto codes = [](MovieContainer container) {
    std::vector<std::string> result;
    for (const EncoderInfo& info : AvailableEncoders(container)) result.push_back(info.codecType);
    return result;
  };
  EXPECT_EQ(codes(MovieContainer::kAvi),
            (std::vector<std::string>{"DIB ", "MJPG", "FFV1", "H264"}));
  EXPECT_EQ(codes(MovieContainer::kQuickTime),
            (std::vector<std::string>{"raw ", "rle ", "jpeg", "avc1", "apcn"}));
}

TEST(MovieWriter, AviCompressorIsAskedOncePerBatchAndStored) {
  SetSettingsText("[Tavisk]\r\nCodecType=FFV1\r\n");
  const std::filesystem::path folder = TestFolder("avi_chooser");
  CDib frame;
  ASSERT_TRUE(frame.Create(32, 16, 32));
  FillPattern(frame, 0);
  ScriptedChooser chooser;
  chooser.answer = "MJPG";
  MovieWriter writer;
  writer.SetCompressorChooser(&chooser);

  ASSERT_TRUE(OpenJobAt(writer, false, SpecFor((folder / "a.avi").string()), frame, 25.0f, 80, 2));
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].preset, "FFV1");
  EXPECT_EQ(chooser.requests[0].container, MovieContainer::kAvi);
  EXPECT_EQ(chooser.requests[0].quality, 80);
  EXPECT_EQ(GetTextSetting("CodecType", ""), "MJPG");
  EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_TRUE(writer.CloseMovie());

  // The next movie of the batch keeps the choice without asking.
  chooser.answer = "DIB ";
  ASSERT_TRUE(OpenJobAt(writer, true, SpecFor((folder / "b.avi").string()), frame, 25.0f, 80, 2));
  EXPECT_EQ(chooser.requests.size(), 1u);
  EXPECT_TRUE(writer.CloseMovie());

  // A new run asks again, preset from the stored choice; cancel fails the open.
  chooser.answer.clear();
  EXPECT_FALSE(OpenJobAt(writer, false, SpecFor((folder / "c.avi").string()), frame, 25.0f, 80, 2));
  ASSERT_EQ(chooser.requests.size(), 2u);
  EXPECT_EQ(chooser.requests[1].preset, "MJPG");
  writer.CloseMovie();
}

TEST(MovieWriter, QuickTimeCompressorIsChosenBeforeTheOpen) {
  const std::filesystem::path folder = TestFolder("mov_chooser");
  CDib frame;
  ASSERT_TRUE(frame.Create(32, 16, 32));
  ScriptedChooser chooser;
  MovieWriter writer;
  writer.SetCompressorChooser(&chooser);

  // An AVI choice presets its QuickTime counterpart.
  SetSettingsText("[Tavisk]\r\nCodecType=H264\r\n");
  chooser.answer = "rle ";
  ASSERT_TRUE(writer.QuickTimeSettings(29.97f, 40));
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].preset, "avc1");
  EXPECT_EQ(chooser.requests[0].container, MovieContainer::kQuickTime);
  EXPECT_EQ(GetTextSetting("CodecType", ""), "rle ");
  ASSERT_TRUE(OpenJobAt(writer, false, SpecFor((folder / "a.mov").string()), frame, 29.97f, 40, 1));
  EXPECT_EQ(chooser.requests.size(), 1u) << "the open itself asks nothing";
  EXPECT_EQ(writer.Kind(), MovieKind::kQuickTime);
  EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_TRUE(writer.CloseMovie());

  chooser.answer.clear();
  EXPECT_FALSE(writer.QuickTimeSettings(29.97f, 40));
  EXPECT_EQ(GetTextSetting("CodecType", ""), "rle ");
}

TEST(MovieWriter, AJobsCodecIsUsedWithoutAskingOrStoring) {
  SetSettingsText("[Tavisk]\r\nCodecType=FFV1\r\n");
  const std::filesystem::path folder = TestFolder("job_codec");
  CDib frame;
  ASSERT_TRUE(frame.Create(16, 16, 32));
  ScriptedChooser chooser;
  chooser.answer = "DIB ";
  MovieWriter writer;
  writer.SetCompressorChooser(&chooser);
  for (const char* name : {"a.avi", "a.mov"}) {
    SCOPED_TRACE(name);
    const std::string codec = std::string(name) == "a.avi" ? "MJPG" : "jpeg";
    ASSERT_TRUE(
        OpenJobAt(writer, false, SpecFor((folder / name).string()), frame, 25.0f, 50, 1, codec));
    EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
    EXPECT_TRUE(writer.CloseMovie());
  }
  EXPECT_TRUE(chooser.requests.empty());
  EXPECT_EQ(GetTextSetting("CodecType", ""), "FFV1");
  // A code the container does not offer fails the open with a reason.
  EXPECT_FALSE(
      OpenJobAt(writer, false, SpecFor((folder / "b.avi").string()), frame, 25.0f, 50, 1, "jpeg"));
  EXPECT_NE(writer.LastError().find("jpeg"), std::string::npos);
  writer.CloseMovie();
}

TEST(MovieWriter, WithoutChooserTakesTheStoredOrDefaultCompressor) {
  const std::filesystem::path folder = TestFolder("no_chooser");
  CDib frame;
  ASSERT_TRUE(frame.Create(16, 16, 32));
  struct Case {
    const char* stored;
    const char* want;
  };
  // "DIB" (three characters) still names the uncompressed compressor.
  const Case cases[] = {
      {"FFV1", "FFV1"}, {"", "DIB "}, {"jpeg", "MJPG"}, {"DIB", "DIB "}, {"zzzz", "DIB "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SetSettingsText(std::string("[Tavisk]\r\nCodecType=") + c.stored + "\r\n");
    MovieWriter writer;
    ASSERT_TRUE(
        OpenJobAt(writer, false, SpecFor((folder / "a.avi").string()), frame, 25.0f, 50, 1));
    EXPECT_TRUE(writer.CloseMovie());
    EXPECT_EQ(GetTextSetting("CodecType", ""), c.want);
  }
}

TEST(MovieWriter, FailuresLeaveAReasonAndCloseCleanly) {
  SetSettingsText("[Tavisk]\r\nCodecType=DIB \r\n");
  const std::filesystem::path folder = TestFolder("writer_failures");
  CDib frame, other;
  ASSERT_TRUE(frame.Create(16, 16, 32));
  ASSERT_TRUE(other.Create(8, 8, 32));
  MovieWriter writer;
  EXPECT_FALSE(
      OpenJobAt(writer, false, SpecFor((folder / "no" / "a.avi").string()), frame, 25.0f, 50, 1));
  EXPECT_FALSE(writer.LastError().empty());
  EXPECT_FALSE(writer.WriteMovieFrame(-1, frame));
  EXPECT_TRUE(writer.CloseMovie());

  // A frame of another size fails, and still counts.
  ASSERT_TRUE(OpenJobAt(writer, false, SpecFor((folder / "a.avi").string()), frame, 25.0f, 50, 2));
  EXPECT_FALSE(writer.WriteMovieFrame(-1, other));
  EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_EQ(writer.FrameCounter(), 2);
  EXPECT_TRUE(writer.CloseMovie());
}

}  // namespace
}  // namespace tavisk
