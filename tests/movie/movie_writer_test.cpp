#include "core/movie/movie_writer.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/util/text.h"
#include "tests/movie/sound_support.h"
#include "tests/movie/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <fstream>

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
      {"/m/x.mov.mp4", MovieKind::kMp4},
      {"/m/x.M4V", MovieKind::kMp4},
      {"/m/x.mkv", MovieKind::kMkv},
      {"/m/x.webm", MovieKind::kWebm},
      {"/m/x.webm.avi", MovieKind::kAvi},
      {"null:", MovieKind::kNull},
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

// The writer asks once per batch, starting at its preset, and keeps the
// choice as the next run's preset; it stores no setting of its own.
TEST(MovieWriter, AviCompressorIsAskedOncePerBatchAndKeptAsThePreset) {
  SetSettingsText("[Tavisk]\r\n");
  const std::filesystem::path folder = TestFolder("avi_chooser");
  CDib frame;
  ASSERT_TRUE(frame.Create(32, 16, 32));
  FillPattern(frame, 0);
  ScriptedChooser chooser;
  chooser.answer = "MJPG";
  MovieWriter writer;
  writer.SetCompressorChooser(&chooser);
  writer.SetCodecPreset("FFV1");

  ASSERT_TRUE(OpenJobAt(writer, false, SpecFor((folder / "a.avi").string()), frame, 25.0f, 80, 2));
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].preset, "FFV1");
  EXPECT_EQ(chooser.requests[0].container, MovieContainer::kAvi);
  EXPECT_EQ(chooser.requests[0].quality, 80);
  EXPECT_EQ(GetTextSetting("CodecType", "none"), "none");
  EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_TRUE(writer.CloseMovie());

  // The next movie of the batch keeps the choice without asking.
  chooser.answer = "DIB ";
  ASSERT_TRUE(OpenJobAt(writer, true, SpecFor((folder / "b.avi").string()), frame, 25.0f, 80, 2));
  EXPECT_EQ(chooser.requests.size(), 1u);
  EXPECT_TRUE(writer.CloseMovie());

  // A new run asks again, preset from the last choice; cancel fails the open.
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
  SetSettingsText("[Tavisk]\r\n");
  writer.SetCodecPreset("H264");
  chooser.answer = "rle ";
  ASSERT_TRUE(writer.QuickTimeSettings(29.97f, 40));
  ASSERT_EQ(chooser.requests.size(), 1u);
  EXPECT_EQ(chooser.requests[0].preset, "avc1");
  EXPECT_EQ(chooser.requests[0].container, MovieContainer::kQuickTime);
  ASSERT_TRUE(OpenJobAt(writer, false, SpecFor((folder / "a.mov").string()), frame, 29.97f, 40, 1));
  EXPECT_EQ(chooser.requests.size(), 1u) << "the open itself asks nothing";
  EXPECT_EQ(writer.Kind(), MovieKind::kQuickTime);
  EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_TRUE(writer.CloseMovie());

  chooser.answer.clear();
  EXPECT_FALSE(writer.QuickTimeSettings(29.97f, 40));
  ASSERT_EQ(chooser.requests.size(), 2u);
  EXPECT_EQ(chooser.requests[1].preset, "rle ");
  EXPECT_EQ(GetTextSetting("CodecType", "none"), "none");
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

TEST(MovieWriter, WithoutChooserTakesThePresetOrDefaultCompressor) {
  const std::filesystem::path folder = TestFolder("no_chooser");
  CDib frame;
  ASSERT_TRUE(frame.Create(16, 16, 32));
  struct Case {
    const char* preset;
    const char* want;
  };
  // "DIB" (three characters) still names the uncompressed compressor.
  const Case cases[] = {
      {"FFV1", "FFV1"}, {"", "DIB "}, {"jpeg", "MJPG"}, {"DIB", "DIB "}, {"zzzz", "DIB "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    EXPECT_EQ(CodecWithoutChooser(MovieContainer::kAvi, c.preset), c.want);
    MovieWriter writer;
    writer.SetCodecPreset(c.preset);
    ASSERT_TRUE(
        OpenJobAt(writer, false, SpecFor((folder / "a.avi").string()), frame, 25.0f, 50, 1));
    EXPECT_TRUE(writer.CloseMovie());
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

// The show's sound track goes into every container that carries sound, in
// step with the pictures: a click at frame N lands within one sound frame
// of N / fps; holds and the reverse pass are silent; the track fades out
// where the forward pass ends.
TEST(MovieWriter, SoundTrackIsMuxedInStepWithTheFrames) {
  const std::filesystem::path folder = TestFolder("sound_sync");
  const std::string track = (folder / "click.wav").string();
  struct Case {
    const char* name;
    const char* codec;
    const char* decoder;
    int start, hold;
  };
  const Case cases[] = {
      {"a.mp4", "h264", "aac", 0, 0},  {"b.mkv", "h264", "opus", 0, 0},
      {"c.webm", "vp9", "opus", 0, 0}, {"d.avi", "MJPG", "pcm_s16le", 0, 0},
      {"e.mov", "jpeg", "aac", 0, 0},  {"f.mp4", "h264", "aac", 30, 6},
  };
  const float fps = 29.97f;
  const int clickFrame = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The click is at frame 40 of the movie's time, counted from the start
    // frame by the Viewer's rule (30 frames a second of sound position).
    const double clickAt = c.start / 30.0 + clickFrame / double(fps);
    WriteClickTrack(track, 6.0, clickAt);
    MovieJob job;
    job.output = (folder / c.name).string();
    job.kind = WriterKindOfPath(job.output);
    job.frameRate = fps;
    job.quality = 80;
    job.start = c.start;
    job.end = c.start + 60;
    job.hold = c.hold;
    job.reverse = true;
    std::string code;
    MovieContainer container = MovieContainer::kAvi;
    ASSERT_TRUE(ContainerOfKind(job.kind, container));
    ASSERT_TRUE(FindOfferedCodec(container, c.codec, code));
    job.codec = code;
    job.sound.track = track;
    job.sound.positionRate = 30;
    CDib frame;
    ASSERT_TRUE(frame.Create(64, 64, 32));
    FillPattern(frame, 0);
    MovieWriter writer;
    ASSERT_TRUE(writer.OpenMovie(job, false, SpecFor(job.output), frame, job.ExpectedFrames()))
        << writer.LastError();
    for (int i = 0; i < job.ExpectedFrames(); ++i) ASSERT_TRUE(writer.WriteMovieFrame(-1, frame));
    ASSERT_TRUE(writer.CloseMovie()) << writer.LastError();

    const SoundBack sound = DecodeSound(job.output);
    ASSERT_EQ(sound.codec, c.decoder);
    ASSERT_EQ(sound.sampleRate, 48000);
    const double rate = sound.sampleRate;
    const double frameSeconds = 1.0 / fps;
    // As long as the movie, within one sound frame.
    EXPECT_NEAR(double(sound.samples.size()) / rate, job.ExpectedFrames() * frameSeconds,
                1024 / rate);
    const size_t loudest = Loudest(sound.samples);
    const double want = (c.hold + clickFrame) * frameSeconds;
    EXPECT_NEAR(double(loudest) / rate, want, 1024 / rate);
    EXPECT_GT(std::fabs(sound.samples[loudest]), 0.5f);
    // Silent head hold, the tone under the pass, faded at its end, silent
    // tail hold and reverse pass.
    const auto at = [&](double frames) { return size_t(frames * frameSeconds * rate); };
    if (c.hold > 0) {
      EXPECT_LT(Rms(sound.samples, 0, at(c.hold) - 600), 0.002);
    }
    EXPECT_GT(Rms(sound.samples, at(c.hold + 5), at(c.hold + 30)), 0.03);
    const size_t passEnd = at(c.hold + 60);
    EXPECT_LT(Rms(sound.samples, passEnd - 480, passEnd), 0.01) << "faded out";
    EXPECT_LT(Rms(sound.samples, passEnd + 600, sound.samples.size()), 0.002);
  }
}

// Only the pictures go in when the job asks for no sound or the track is
// not readable; a damaged track fails the open with its name.
TEST(MovieWriter, NoSoundAndBrokenTracks) {
  const std::filesystem::path folder = TestFolder("sound_cases");
  const std::string junk = (folder / "junk.wav").string();
  std::ofstream(junk, std::ios::binary) << "RIFF\x10\0\0\0WAVEfmt garbage that is not sound";
  CDib frame;
  ASSERT_TRUE(frame.Create(64, 64, 32));
  MovieJob job;
  job.output = (folder / "a.mp4").string();
  job.kind = MovieKind::kMp4;
  job.frameRate = 25;
  job.quality = 50;
  job.end = 5;
  job.sound.track = junk;
  MovieWriter writer;
  EXPECT_FALSE(writer.OpenMovie(job, false, SpecFor(job.output), frame, 5));
  EXPECT_NE(writer.LastError().find("junk.wav"), std::string::npos) << writer.LastError();
  writer.CloseMovie();
  EXPECT_FALSE(std::filesystem::exists(job.output));

  job.sound.enabled = false;
  ASSERT_TRUE(writer.OpenMovie(job, false, SpecFor(job.output), frame, 5)) << writer.LastError();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.WriteMovieFrame(-1, frame));
  ASSERT_TRUE(writer.CloseMovie());
  EXPECT_TRUE(DecodeSound(job.output).codec.empty());
}

}  // namespace
}  // namespace tavisk
