// Runs the built tavisk-render program and checks what it writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_renderer.h"

namespace {

namespace fs = std::filesystem;

const std::string kTiny = std::string(TAVISK_FIXTURES) + "/shows/tiny.bmp";

using tavisk::testing::Quote;
using tavisk::testing::ReadText;
using tavisk::testing::Result;

// A folder of its own per test, with its own settings file.
class Cli : public tavisk::testing::RendererFolder {
 protected:
  Cli() : RendererFolder(TAVISK_RENDER, "cli") {}

  // A show of `count` copies of the tiny picture made by the program itself.
  void MakeShow(const std::string& name, int count, const std::string& seconds = "1") const {
    std::vector<std::string> args = {"new", Path(name)};
    for (int i = 0; i < count; ++i) args.push_back(kTiny);
    args.insert(args.end(), {"--seconds", seconds, "--dissolve", "6"});
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

bool HaveFfprobe() {
  return std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

std::string Probe(const std::string& args) {
  std::string text;
  if (FILE* pipe = popen(("ffprobe -v error " + args + " 2>&1").c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), int(buffer.size()), pipe)) text += buffer.data();
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST_F(Cli, VersionAndHelpNameTheProgram) {
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tavisk-render 1.7\n");
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
}

TEST_F(Cli, RejectsBadArgumentsWithOneLineAndStatus2) {
  MakeShow("a.vrx", 1);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{}, "Usage"},
      {{"paint"}, "unknown command"},
      {{"movie", "a.vrx"}, "-o"},
      {{"movie", "a.vrx", "-o", "x.txt"}, "-o"},
      {{"movie", "a.vrx", "-o", "x.avi", "--start", "99:99:99:99"}, "outside the show"},
      {{"movie", "a.vrx", "-o", "x.avi", "--end", "-99:00:00"}, "outside the show"},
      {{"movie", "a.vrx", "-o", "x.avi", "--hold", "00:10:00:01"}, "ten minutes"},
      {{"movie", "a.vrx", "-o", "x.webm", "--codec", "h264"}, "vp9 (VP90)"},
      {{"movie", "a.vrx", "-o", "x.avi", "--sound", "a.wav", "--no-sound"}, "exclude"},
      {{"movie", "a.vrx", "-o", "x.avi", "--size", "720"}, "--size"},
      {{"movie", "a.vrx", "-o", "x.avi", "--size", "0x480"}, "--size"},
      {{"movie", "a.vrx", "-o", "x.avi", "--fps", "abc"}, "--fps"},
      {{"movie", "a.vrx", "-o", "x.avi", "--fps", "75"}, "--fps"},
      {{"movie", "a.vrx", "-o", "x.avi", "--quality", "101"}, "--quality"},
      {{"movie", "a.vrx", "-o", "x.avi", "--end", "soon"}, "--end"},
      {{"movie", "a.vrx", "-o", "x.avi", "--codec", "NOPE"}, "unknown codec"},
      {{"movie", "a.vrx", "-o", "x.avi", "--fields", "--no-fields"}, "exclude"},
      {{"movie", "a.vrx", "-o", "x.avi", "--hold"}, "needs a value"},
      {{"movie", "a.vrx", "-o", "x.avi", "--bogus"}, "unknown option --bogus"},
      {{"movie", "a.vrx", "-o", "x.avi", "--set", "NoEquals"}, "--set"},
      {{"still", "a.vrx", "-o", "x.tga", "--frame", "-3"}, "--frame"},
      {{"still", "a.vrx", "-o", "x.tga", "--filter", "sharp"}, "--filter"},
      {{"movie", "a.vrx", "-o", "x.avi", "--filter", "1"}, "--filter"},
      {{"info"}, "exactly one"},
      {{"new", "b.vrx"}, "at least one picture"},
      {{"new", "b.vrx", kTiny, "--seconds", "0"}, "--seconds"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(Cli, FailsCleanlyOnMissingOrBrokenInput) {
  std::ofstream(Path("junk.vrx")) << "this is no show";
  MakeShow("a.vrx", 1);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"info", "missing.vrx"}, "cannot read show file"},
      {{"info", "junk.vrx"}, "Not a valid show file"},
      {{"still", "junk.vrx", "-o", "x.tga"}, "Not a valid show file"},
      {{"new", "b.vrx", Path("nothing.bmp")}, "cannot read picture"},
      {{"movie", "a.vrx", "-o", Path("no/such/dir/x.avi"), "--size", "64x48"}, "x.avi"},
      {{"swf", "junk.vrx", "-o", "x.swf"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(Path("b.vrx")));
}

TEST_F(Cli, ShowWithAnUnreadablePictureFailsUnlessPictureErrorsAreOff) {
  const std::string moved = Path("moved.bmp");
  fs::copy_file(kTiny, moved);
  const Result made = Run({"new", Path("a.vrx"), moved, kTiny, "--seconds", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  fs::remove(moved);

  Result r = Run({"still", "a.vrx", "-o", "x.tga"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("moved.bmp"), std::string::npos) << r.err;
  r = Run({"still", "a.vrx", "-o", "x.tga", "--set", "ShowPicError=0"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Cli, NewShowReadsBackThroughInfo) {
  const Result made =
      Run({"new", Path("trip.vrx"), kTiny, kTiny, kTiny, "--seconds", "2", "--dissolve", "10"});
  ASSERT_EQ(made.status, 0) << made.err;

  const Result text = Run({"info", "trip.vrx"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("pictures: 3"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("sound: none"), std::string::npos);
  // 30 frames a second at 29.97: pictures at 0, 60 and 120; the last one's
  // move ends 60 frames later.
  EXPECT_NE(text.out.find("end: 00:00:06:00 (frame 180)"), std::string::npos) << text.out;

  const Result json = Run({"info", "trip.vrx", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string& j = json.out;
  EXPECT_NE(j.find("\"start\": 60, \"dissolve\": 10"), std::string::npos) << j;
  EXPECT_NE(j.find("\"start\": 120, \"dissolve\": 10"), std::string::npos) << j;
  EXPECT_NE(j.find("\"start\": 0, \"dissolve\": 0"), std::string::npos) << j;
  // The whole 4 x 3 picture, then a closer view; the first two pictures move
  // on through the following dissolve.
  EXPECT_NE(j.find("{\"time\": 0, \"x\": 2, \"y\": 1.5, \"width\": 4,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"time\": 70,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"time\": 60,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"end\": 180"), std::string::npos) << j;
  EXPECT_NE(j.find("\"sound\": null"), std::string::npos) << j;

  if (std::system("python3 -c 'import json' 2>/dev/null") == 0) {
    std::ofstream(Path("info.json")) << j;
    EXPECT_EQ(
        std::system(("python3 -m json.tool " + Quote(Path("info.json")) + " >/dev/null").c_str()),
        0);
  }
}

TEST_F(Cli, NewTakesFoldersAndSaysWhyAPictureCannotBeRead) {
  fs::create_directory(Path("trip"));
  fs::copy_file(kTiny, Path("trip/b.bmp"));
  fs::copy_file(kTiny, Path("trip/a.bmp"));
  std::ofstream(Path("trip/notes.txt")) << "not a picture";
  ASSERT_EQ(
      std::system(("convert " + Quote(kTiny) + " PNG24:" + Quote(Path("trip/c.png"))).c_str()), 0);
  Result r = Run({"new", "trip.vrx", Path("trip"), kTiny, "--seconds", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"info", "trip.vrx"});
  const size_t a = r.out.find("picture 0: " + Path("trip/a.bmp"));
  const size_t b = r.out.find("picture 1: " + Path("trip/b.bmp"));
  const size_t c = r.out.find("picture 2: " + Path("trip/c.png"));
  EXPECT_NE(a, std::string::npos) << r.out;
  EXPECT_NE(b, std::string::npos) << r.out;
  EXPECT_NE(c, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pictures: 4"), std::string::npos) << r.out;

  // A cut PNG: one line that names the file and the library's reason.
  const std::string png = ReadText(Path("trip/c.png"));
  std::ofstream(Path("cut.png"), std::ios::binary) << png.substr(0, 60);
  r = Run({"new", "cut.vrx", Path("cut.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("cannot read picture " + Path("cut.png") + ": Can't read image file (libpng: "),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  [ 3 ]"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(Cli, StillWritesATargaOfTheAskedSize) {
  MakeShow("a.vrx", 2);
  struct Case {
    std::vector<std::string> extra;
    int width, height;
  };
  const Case cases[] = {{{}, 720, 486},
                        {{"--frame", "40", "--size", "64x36"}, 64, 36},
                        {{"--frame", "40", "--size", "64x36", "--filter", "high"}, 64, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::string> args = {"still", "a.vrx", "-o", "frame.tga"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tga = ReadText(Path("frame.tga"));
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(tga[2], 2);  // uncompressed true-colour
    EXPECT_EQ(uint8_t(tga[12]) | uint8_t(tga[13]) << 8, c.width);
    EXPECT_EQ(uint8_t(tga[14]) | uint8_t(tga[15]) << 8, c.height);
    const int bits = uint8_t(tga[16]);
    EXPECT_EQ(tga.size(), 18u + size_t(uint8_t(tga[0])) + size_t(c.width) * c.height * bits / 8);
  }
}

// The MD5 of every video frame of a movie, as ffmpeg decodes it.
std::string FrameHashes(const std::string& movie) {
  std::string text;
  const std::string command = "ffmpeg -v error -i " + Quote(movie) + " -map 0:v -f framemd5 - 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> line{};
    while (fgets(line.data(), int(line.size()), pipe)) {
      const std::string l = line.data();
      if (!l.empty() && l[0] != '#') text += l.substr(l.rfind(',') + 1);
    }
    pclose(pipe);
  }
  return text;
}

// Until a filter is picked (no --filter, no "RenderFilter" stored), MP4,
// Matroska and WebM movies get the High quality filter and AVI and
// QuickTime movies the standard one, frame for frame as when it is named.
TEST_F(Cli, MovieFilterDefaultsByKind) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  MakeShow("a.vrx", 1);
  const auto hashes = [this](const std::string& out, const char* codec, const char* filter) {
    std::vector<std::string> args = {"movie",   "a.vrx", "-o",          Path(out),
                                     "--size",  "64x48", "--end",       "00:00:10",
                                     "--codec", codec,   "--no-fields", "--no-sound"};
    if (filter) args.insert(args.end(), {"--filter", filter});
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return FrameHashes(Path(out));
  };
  struct Case {
    const char* movie;
    const char* codec;  // lossless, so that the frames are the renderer's
    const char* filter;
  };
  const Case cases[] = {
      {"m.mkv", "ffv1", "high"}, {"m.mov", "rle", "standard"}, {"m.avi", "FFV1", "standard"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    const std::string unnamed = hashes(c.movie, c.codec, nullptr);
    ASSERT_FALSE(unnamed.empty());
    EXPECT_EQ(unnamed, hashes(c.movie, c.codec, c.filter));
    const char* other = std::string(c.filter) == "high" ? "standard" : "high";
    EXPECT_NE(unnamed, hashes(c.movie, c.codec, other));
  }
  EXPECT_EQ(ReadText(Path("config/Tavisk.ini")).find("RenderFilter"), std::string::npos);
}

TEST_F(Cli, MovieWritesTheExpectedFramesIntoAnAvi) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  MakeShow("a.vrx", 2);  // pictures at 0 and 30, end at 60
  // 20 frames from 10 to "-00:01:00" before the end (60 - 30 = 30), a hold of
  // 3 before and after, and the range again backwards: 2 x (20 + 6) = 52.
  const Result r = Run({"movie", "a.vrx", "-o", "m.avi", "--size", "64x48", "--start", "00:00:10",
                        "--end", "-00:01:00", "--hold", "3", "--fps", "25", "--reverse",
                        "--no-fields", "--codec", "MJPG"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Probe("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                  "-of csv=p=0 " +
                  Quote(Path("m.avi"))),
            "52");
  EXPECT_EQ(Probe("-select_streams v:0 -show_entries stream=width,height,codec_name,r_frame_rate "
                  "-of csv=p=0 " +
                  Quote(Path("m.avi"))),
            "mjpeg,64,48,25/1");
  // Options given on the command line are not stored in the settings file.
  EXPECT_EQ(ReadText(Path("config/Tavisk.ini")).find("MovieHold"), std::string::npos);
}

TEST_F(Cli, BatchNamesEachMovieAfterItsShow) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  MakeShow("first.vrx", 1);
  MakeShow("second.vrx", 2);
  std::ofstream(Path("broken.vrx")) << "no show";
  fs::create_directory(Path("out"));
  const Result r = Run({"batch", "first.vrx", "broken.vrx", "second.vrx", "-o", "out/any.avi",
                        "--size", "32x24", "--codec", "DIB", "--no-fields"});
  EXPECT_EQ(r.status, 1);  // one show skipped
  EXPECT_NE(r.err.find("broken.vrx"), std::string::npos) << r.err;
  const std::string count =
      "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 ";
  EXPECT_EQ(Probe(count + Quote(Path("out/firstB.avi"))), "30");
  EXPECT_EQ(Probe(count + Quote(Path("out/secondB.avi"))), "60");
  EXPECT_FALSE(fs::exists(Path("out/brokenB.avi")));
}

TEST_F(Cli, Mp4CarriesTheSoundAndNullWritesNothing) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  MakeShow("a.vrx", 2);
  ASSERT_EQ(std::system(
                ("ffmpeg -v error -f lavfi -i sine=f=440:d=3 -y " + Quote(Path("t.mp3"))).c_str()),
            0);
  Result r = Run({"movie", "a.vrx", "-o", "m.mp4", "--size", "64x48", "--no-fields", "--sound",
                  "t.mp3", "--fps", "29.97"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      Probe("-show_entries stream=codec_name,r_frame_rate -of csv=p=0 " + Quote(Path("m.mp4"))),
      "h264,30000/1001\naac,0/0");
  EXPECT_FALSE(fs::exists(Path(".m.mp4.partial")));

  r = Run({"movie", "a.vrx", "-o", "null:", "--size", "64x48", "--reverse"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rendered 120 frames (null output)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("null:")));

  r = Run({"codecs"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(".webm\n  vp9"), std::string::npos) << r.out;
}

TEST_F(Cli, DiskFullLeavesNothingUnderTheMovieName) {
  MakeShow("a.vrx", 2);
  // A file size limit stands in for a full disk; the write fails with EFBIG.
  const std::string command = "cd " + Quote(dir_) +
                              " && TAVISK_CONFIG_DIR=" + Quote(dir_ + "/config") + " bash -c " +
                              Quote("trap '' XFSZ; ulimit -f 64; exec " + Quote(TAVISK_RENDER) +
                                    " movie a.vrx -o big.avi --size 320x240 --codec DIB") +
                              " 2>" + Quote(Path("err.txt"));
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = ReadText(Path("err.txt"));
  EXPECT_NE(err.find("big.avi"), std::string::npos) << err;
  EXPECT_EQ(err.find("successfully"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Path("big.avi")));
  EXPECT_FALSE(fs::exists(Path(".big.avi.partial")));
}

TEST_F(Cli, CancelClosesTheMovieAndSaysSo) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  MakeShow("a.vrx", 2);
  struct Case {
    const char* signal;
    int status;
  };
  // Ten-minute holds: SIGTERM stops at once, as does a second Ctrl-C. The
  // signal goes once the movie is being written.
  const Case cases[] = {{"TERM", 143}, {"INT", 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const std::string signals =
        std::string(c.signal) == "INT" ? "kill -INT $p; sleep 0.3; kill -INT $p" : "kill -TERM $p";
    const std::string command =
        "cd " + Quote(dir_) + " && export TAVISK_CONFIG_DIR=" + Quote(dir_ + "/config") + " && (" +
        Quote(TAVISK_RENDER) +
        " movie a.vrx -o c.avi --size 64x48 --codec MJPG --hold 00:10:00:00 2>" +
        Quote(Path("err.txt")) +
        " & p=$!; for i in $(seq 600); do [ -e .c.avi.partial ] && break; sleep 0.2; done; "
        "sleep 0.5; " +
        signals + "; s=$(date +%s%N); wait $p; echo $? $(( ($(date +%s%N) - s) / 1000000 )) >" +
        Quote(Path("status.txt")) + ")";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int status = -1;
    long waitedMs = -1;
    std::istringstream(ReadText(Path("status.txt"))) >> status >> waitedMs;
    EXPECT_EQ(status, c.status);
    // Promptly: not after the rest of a ten-minute hold (18,000 frames).
    EXPECT_LT(waitedMs, 10000) << "a cancel ends promptly";
    const std::string err = ReadText(Path("err.txt"));
    EXPECT_NE(err.find("cancelled, "), std::string::npos) << err;
    EXPECT_NE(err.find("frames written"), std::string::npos) << err;
    EXPECT_EQ(err.find("successfully"), std::string::npos) << err;
    // The movie was closed properly and plays.
    const std::string frames =
        Probe("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
              Quote(Path("c.avi")));
    EXPECT_GT(std::atoi(frames.c_str()), 0) << frames;
  }
}

TEST_F(Cli, SwfExportWritesAFlashFileOrSaysItIsNotAvailable) {
  MakeShow("a.vrx", 2);
  const Result r =
      Run({"swf", "a.vrx", "-o", "a.swf", "--fps", "12", "--quality", "60", "--background", "255"});
  if (r.err.find("not available") != std::string::npos) {
    EXPECT_EQ(r.status, 1);
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string swf = ReadText(Path("a.swf"));
  ASSERT_GE(swf.size(), 8u);
  EXPECT_TRUE(swf.compare(0, 3, "FWS") == 0 || swf.compare(0, 3, "CWS") == 0);
  EXPECT_EQ(Run({"swf", "a.vrx", "-o", "b.swf", "--background", "red"}).status, 2);
}

}  // namespace
