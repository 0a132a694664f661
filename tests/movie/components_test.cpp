/*
 * Drives the DPS and RTV movie writers against fake component libraries and checks the exact calls
 * that reach them. A ComponentScope has to exist before a writer opens, since it sets the
 * component folder and the environment variables that the fakes read on each call. Some tests go
 * through MovieWriter, as an export job would, and others call DpsWriter or RtvWriter directly to
 * see their return codes. The fakes append to one log, so comparing its lines in sequence checks
 * arguments, pixel bytes and order together.
 */
#include "core/movie/components.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/movie/movie_writer.h"
#include "core/util/text.h"
#include "tests/movie/test_support.h"

namespace tavisk {
namespace {

// Points the component folder at one set of fakes and records their calls.
class ComponentScope {
 public:
  ComponentScope(const std::string& testName, const std::string& fakes, const char* fail = "") {
    // Loops reuse one folder name for several cases, so their exact comparisons rely on each scope
    // starting without the previous case's log.
    folder = TestFolder(testName);
    log = folder / "calls.log";
    setenv("TAVISK_FAKE_LOG", log.c_str(), 1);
    // The last argument lets a new value replace an old one. An empty `fail` makes no call fail.
    setenv("TAVISK_FAKE_FAIL", fail, 1);
    // With no `fakes` the component folder is the test's own folder, which holds no libraries, so
    // loading fails there.
    SetComponentFolder(fakes.empty() ? folder.string()
                                     : std::string(TAVISK_FAKE_COMPONENTS) + "/" + fakes);
  }
  // Folder and variables are process-wide, so they are reset here. A writer declared after the
  // scope is destroyed before it and still sees them.
  ~ComponentScope() {
    unsetenv("TAVISK_FAKE_LOG");
    unsetenv("TAVISK_FAKE_FAIL");
    SetComponentFolder("");
  }
  std::vector<std::string> Calls() const { return ReadLines(log); }

  std::filesystem::path folder;
  std::filesystem::path log;
};

FileSpec SpecFor(const std::string& path) {
  FileSpec spec;
  CopyToFixed(spec.path, path);
  return spec;
}

TEST(DpsMovie, HandsFramesThroughEncoderAndWriterInOrder) {
  struct Case {
    const char* what;
    float rate;
    int height;
    const char* lines;
    // Bytes of one 32-bit picture: 720 x 576 x 4 = 1658880 for PAL and 720 x 486 x 4 = 1399680 for
    // NTSC.
    const char* bytes;
  };
  const Case cases[] = {
      {"PAL", 25.0f, 576, "625", "1658880"},
      {"NTSC", 29.97f, 486, "525", "1399680"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComponentScope scope("dps_order", "full");
    const std::string path = (scope.folder / "out.dps").string();
    CDib frame;
    ASSERT_TRUE(frame.Create(720, c.height, 32));
    FillPattern(frame, 0);
    // The first pixel of the bottom row: the encoder gets the rows as stored.
    const uint8_t first[4] = {0x11, 0x00, 0xc4, 0xff};
    std::memcpy(frame.Row(0), first, 4);
    MovieWriter writer;
    // The quality 75 shows up in the log as SetQuality 7500, and the frame count 2 as the number
    // before the final 4.
    ASSERT_TRUE(OpenJobAt(writer, false, SpecFor(path), frame, c.rate, 75, 2));
    EXPECT_EQ(writer.Kind(), MovieKind::kDps);
    EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
    EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
    EXPECT_TRUE(writer.CloseMovie());
    const std::string lines = c.lines;
    const std::string encode = std::string("Encode ") + c.bytes + " 1100c4ff";
    // WriteFrame must log the 1000 bytes of 5a that the fake encoder produced, not the source
    // picture. The second Encode must again state the full picture size, so the count the encoder
    // overwrote with 1000 has to be set anew for each frame.
    const std::vector<std::string> want = {
        "CreateTolvex " + lines + " 13106",
        "SetQuality 7500",
        "CreateOrrinwell5 " + path + " " + lines + " 2 4",
        encode,
        "WriteFrame 1000 5a5a5a5a",
        encode,
        "WriteFrame 1000 5a5a5a5a",
        "Release",
        "Close",
    };
    EXPECT_EQ(scope.Calls(), want);
  }
}

TEST(DpsMovie, RefusesOtherSizesBeforeLoadingAnything) {
  ComponentScope scope("dps_size", "full");
  struct Case {
    float rate;
    int width, height;
  };
  // The first two pair a frame rate with the other standard's height; the last has the right rate
  // and height but a width other than 720.
  const Case cases[] = {{29.97f, 720, 576}, {25.0f, 720, 486}, {25.0f, 640, 576}};
  for (const Case& c : cases) {
    CDib frame;
    ASSERT_TRUE(frame.Create(c.width, c.height, 32));
    MovieWriter writer;
    EXPECT_FALSE(OpenJobAt(writer, false, SpecFor((scope.folder / "x.dps").string()), frame, c.rate,
                           100, 1));
    writer.CloseMovie();
  }
  EXPECT_TRUE(scope.Calls().empty());
}

TEST(DpsMovie, OpenFailuresReportTheirStepAndReleaseWhatWasMade) {
  struct Case {
    const char* fakes;
    const char* fail;
    // The codes fall as Open gets further, from 7 with no encoder library down to 1 when creating
    // the writer fails; 0 is success. Code 3 comes without a SetQuality line, so both libraries
    // must be resolved before the quality is set.
    int code;
    const char* lastCalls;  // what the close that follows releases
  };
  const Case cases[] = {
      {"", "", 7, ""},
      {"no_encoder_entry", "", 6, ""},
      {"full", "CreateTolvex", 5, "CreateTolvex 525 13106"},
      {"encoder_only", "", 4, "CreateTolvex 525 13106|Release"},
      {"no_writer_entry", "", 3, "CreateTolvex 525 13106|Release"},
      {"full", "SetQuality", 2, "CreateTolvex 525 13106|SetQuality 5000|Release"},
      {"full", "CreateOrrinwell5", 1,
       "CreateTolvex 525 13106|SetQuality 5000|CreateOrrinwell5 out.dps 525 9 4|Release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ComponentScope scope("dps_open_failures", c.fakes, c.fail);
    DpsWriter dps;
    EXPECT_EQ(dps.Open("out.dps", 525, 9, 50), c.code);
    // Close has to work after a failed Open. It releases an encoder that was already made, and
    // logs no writer Close because no writer exists.
    dps.Close();
    std::string calls;
    for (const std::string& line : scope.Calls()) calls += (calls.empty() ? "" : "|") + line;
    EXPECT_EQ(calls, c.lastCalls);
  }
}

TEST(DpsMovie, WriteFailuresNameTheComponent) {
  CDib frame;
  ASSERT_TRUE(frame.Create(720, 486, 32));
  for (const auto& [fail, code] : {std::pair{"Encode", 2}, std::pair{"WriteFrame", 1}}) {
    ComponentScope scope("dps_write_failures", "full", fail);
    DpsWriter dps;
    ASSERT_EQ(dps.Open("out.dps", 525, 1, 100), 0);
    EXPECT_EQ(dps.WriteFrame(frame), code);
  }
}

TEST(RtvMovie, NumbersFramesAndClosesOnce) {
  ComponentScope scope("rtv_frames", "full");
  const std::string path = (scope.folder / "clip.rtv").string();
  CDib frame;
  ASSERT_TRUE(frame.Create(64, 48, 32));
  FillPattern(frame, 0);
  MovieWriter writer;
  ASSERT_TRUE(OpenJobAt(writer, false, SpecFor(path), frame, 29.97f, 100, 3));
  EXPECT_EQ(writer.Kind(), MovieKind::kRtv);
  // The index passed is -1 each time, yet the log must show 0, 1 and 2, so the numbers come from
  // the writer's own count.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_TRUE(writer.CloseMovie());
  const std::string pixels = " 64 48 00bcc8ff";  // bottom-left pixel as stored
  const std::vector<std::string> want = {
      "VTOpen " + path + " 64 48 32",
      "VTWrite " + path + " 0" + pixels,
      "VTWrite " + path + " 1" + pixels,
      "VTWrite " + path + " 2" + pixels,
      "VTClose " + path,
  };
  EXPECT_EQ(scope.Calls(), want);
}

TEST(RtvMovie, CounterAdvancesOnFailedWrites) {
  ComponentScope scope("rtv_failed_write", "full", "VTWrite1");
  CDib frame;
  ASSERT_TRUE(frame.Create(8, 8, 32));
  MovieWriter writer;
  ASSERT_TRUE(
      OpenJobAt(writer, false, SpecFor((scope.folder / "a.rtv").string()), frame, 25.0f, 100, 3));
  EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_FALSE(writer.WriteMovieFrame(-1, frame));
  // This write succeeds only because the failed one used up index 1. Had the counter stayed, index
  // 1 would be sent again and fail again.
  EXPECT_TRUE(writer.WriteMovieFrame(-1, frame));
  EXPECT_EQ(writer.FrameCounter(), 3);
  EXPECT_TRUE(writer.CloseMovie());
}

TEST(RtvMovie, MissingLibraryIsReportedByItsFileName) {
  ComponentScope scope("rtv_missing", "");
  RecordingSink sink;
  CDib frame;
  ASSERT_TRUE(frame.Create(8, 8, 32));
  MovieWriter writer;
  EXPECT_FALSE(OpenJobAt(writer, false, SpecFor("/nowhere/a.rtv"), frame, 25.0f, 100, 1));
  writer.CloseMovie();
  // Comparing the whole list also shows that closing after the failed open adds no second message.
  EXPECT_EQ(sink.messages, std::vector<std::string>{"libvitrope.so is not installed!"});
}

TEST(RtvMovie, FailedOpenAndCloseAreFailures) {
  CDib frame;
  ASSERT_TRUE(frame.Create(8, 8, 32));
  {
    ComponentScope scope("rtv_open_fails", "full", "VTOpen");
    RtvWriter rtv;
    EXPECT_FALSE(rtv.Open("a.rtv", frame));
    // Closing after a failed open counts as success, while a close that failed keeps reporting
    // failure when repeated below.
    EXPECT_TRUE(rtv.Close());
  }
  {
    ComponentScope scope("rtv_close_fails", "full", "VTClose");
    RtvWriter rtv;
    ASSERT_TRUE(rtv.Open("a.rtv", frame));
    EXPECT_FALSE(rtv.Close());
    EXPECT_FALSE(rtv.Close()) << "nothing left open";
  }
}

}  // namespace
}  // namespace tavisk
