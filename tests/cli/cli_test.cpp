// Runs the built tavisk-render program and checks what it writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// The build passes the fixtures folder in as a macro. Shows made from this picture need no --size
// to match its pixels: the renderer scales it, so one file serves tests at 8x6 as well as 1440 x
// 1080.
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
    // Later tests count frames on these values. A second is 30 frames, so two pictures at the
    // default length start at 0 and 30 and end at 60, and the six-frame dissolve of the second
    // covers 30..35. The shape is named because a new show is 16:9 otherwise, and sizes such as
    // 64x48 or 320x240 would then be refused as a different shape.
    std::vector<std::string> args = {"new", Path(name)};
    for (int i = 0; i < count; ++i) args.push_back(kTiny);
    args.insert(args.end(), {"--seconds", seconds, "--dissolve", "6", "--shape", "4:3"});
    const Result r = Run(args);
    // A failed ASSERT returns from this helper alone, not from the test that called it; the test
    // runs on without its show and reports further failures. The macro also needs the function to
    // return void.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Temporary files left in the test's folder.
  int Temporaries() const {
    // Looks at the entries directly in the test's folder, not inside subfolders such as out/. A
    // movie written to out/ would need a check of its own.
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      // The length test comes first because size() - 8 would wrap around for a shorter name. The
      // && binds tighter than the ?:, so the whole condition decides between 1 and 0. A file
      // called just ".partial" has exactly 8 characters and is not counted.
      n += name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0 ? 1 : 0;
    }
    return n;
  }
};

// system() gives 0 when the shell ran and ffprobe ended with 0. Without ffprobe the shell itself
// ends with a non-zero status, so the callers skip their tests instead of failing them.
bool HaveFfprobe() {
  return std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// Returns what ffprobe printed, with line ends taken off the end so that a result compares equal
// to "52". Line ends between streams stay, as in "h264,30000/1001\naac,0/0". Error output is
// merged in, so a failed probe shows its reason in the mismatch. The arguments go through a shell,
// so callers must quote paths with Quote.
std::string Probe(const std::string& args) {
  std::string text;
  if (FILE* pipe = popen(("ffprobe -v error " + args + " 2>&1").c_str(), "r")) {
    // A line longer than the buffer arrives in several pieces; appending each piece joins them
    // again without loss.
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), int(buffer.size()), pipe)) text += buffer.data();
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The version line must match to the last character, line end included, while the help text may
// change freely as long as it still mentions --version.
TEST_F(Cli, VersionAndHelpNameTheProgram) {
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tavisk-render 1.7\n");
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
}

// Status 2 stands for a command that is refused, against status 1 for one that was accepted and
// then failed. The two must stay apart, since the tests below rely on both meanings.
TEST_F(Cli, RejectsBadArgumentsWithOneLineAndStatus2) {
  MakeShow("a.vrx", 1);
  // The last case needs two shows with the same file name in different folders. A batch names each
  // movie after its show with a B added, so a.vrx and b/a.vrx would both become aB.avi.
  fs::create_directory(Path("b"));
  MakeShow("b/a.vrx", 1);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each row gives the arguments and a piece of the error text expected. The text matters as much
  // as the status, because a row could otherwise pass by being refused for another reason. That is
  // why the encoder size rows carry --fit stretch: 4096x2, 32x32 and 33x17 are not 4:3, and the
  // shape check would refuse them with status 2 as well.
  const Case cases[] = {
      {{}, "Usage"},
      {{"paint"}, "unknown command"},
      {{"movie", "a.vrx"}, "-o"},
      {{"movie", "a.vrx", "-o", "x.txt"}, "-o"},
      // Timecodes are echoed as given.
      {{"movie", "a.vrx", "-o", "x.avi", "--start", "99:99:99:99"}, "--start 99:99:99:99 lies"},
      {{"movie", "a.vrx", "-o", "x.avi", "--start", "-00:00:01:00"}, "--start -00:00:01:00 lies"},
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
      // Frame rates: plain decimals from 0.1 up.
      {{"movie", "a.vrx", "-o", "x.avi", "--fps", "0x1E"}, "from 0.1 to 60"},
      {{"movie", "a.vrx", "-o", "x.avi", "--fps", "0.0001"}, "from 0.1 to 60"},
      {{"movie", "a.vrx", "-o", "x.avi", "--fps", "1e1"}, "from 0.1 to 60"},
      // Presets and frame sizes each encoder takes, before anything opens.
      {{"movie", "a.vrx", "-o", "x.mp4", "--preset", "superslow"}, "preset must be one of"},
      {{"movie", "a.vrx", "-o", "x.mp4", "--codec", "av1", "--preset", "14"}, "0 (slowest) to 13"},
      {{"movie", "a.vrx", "-o", "x.mkv", "--codec", "ffv1", "--preset", "fast"},
       "no speed presets"},
      {{"movie", "a.vrx", "-o", "x.dps", "--preset", "fast"}, "--preset applies"},
      {{"movie", "a.vrx", "-o", "x.mp4", "--codec", "hevc", "--size", "4096x2", "--fit", "stretch"},
       "16 x 16"},
      {{"movie", "a.vrx", "-o", "x.mp4", "--codec", "av1", "--size", "32x32", "--fit", "stretch"},
       "64 x 64"},
      {{"movie", "a.vrx", "-o", "x.mp4", "--size", "33x17", "--fit", "stretch"},
       "even width and height"},
      // --set goes through the options' checks and names unknown keys.
      {{"movie", "a.vrx", "-o", "x.avi", "--set", "MovieWid=99999"}, "MovieWid needs a whole"},
      {{"movie", "a.vrx", "-o", "x.avi", "--set", "MovieWid=-5"}, "1 to 4096"},
      {{"movie", "a.vrx", "-o", "x.avi", "--set", "MovieFPS=0"}, "MovieFPS needs a number"},
      {{"movie", "a.vrx", "-o", "x.avi", "--set", "MovieStart=soon"}, "MovieStart needs"},
      {{"movie", "a.vrx", "-o", "x.avi", "--set", "Bogus=1"}, "unknown setting \"Bogus\""},
      {{"movie", "a.vrx", "-o", "x.avi", "--set", "moviewid=640"}, "unknown setting"},
      {{"swf", "a.vrx", "-o", "x.swf", "--set", "FlashFPS=0"}, "FlashFPS needs"},
      {{"swf", "a.vrx", "-o", "x.swf", "--set", "FlashFPS=100000"}, "1 to 120"},
      {{"plan", "a.vrx", "--codec", "bogus"}, "unknown codec"},
      // Outputs: the format the name asks for, and one movie per name.
      {{"still", "a.vrx", "-o", "x.gif"}, "still writes Targa"},
      {{"swf", "a.vrx", "-o", "x.png"}, "name it .swf"},
      {{"batch", "a.vrx", "b/a.vrx", "-o", "any.avi"}, "two shows would both render to aB.avi"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // Adds the full command to every failure message inside this pass of the loop. The checks
    // below are EXPECT, so one bad row does not hide the rows after it.
    SCOPED_TRACE(joined);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(Cli, FailsCleanlyOnMissingOrBrokenInput) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the program is run on it.
  std::ofstream(Path("junk.vrx")) << "this is no show";
  MakeShow("a.vrx", 1);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The empty text in the swf row is found in any output, so that row checks just the status. The
  // Flash export may answer that it is not available, also with status 1, and no single message
  // would fit both outcomes.
  const Case cases[] = {
      {{"info", "missing.vrx"}, "cannot read show file"},
      {{"info", "junk.vrx"}, "Not a valid show file"},
      {{"still", "junk.vrx", "-o", "x.tga"}, "Not a valid show file"},
      {{"new", "b.vrx", Path("nothing.bmp")}, "cannot read picture"},
      {{"movie", "a.vrx", "-o", Path("no/such/dir/x.avi"), "--size", "64x48"}, "x.avi"},
      {{"swf", "junk.vrx", "-o", "x.swf"}, ""},
  };
  for (const Case& c : cases) {
    // Reads the second argument for the trace, so a new row needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The `new` row above named a picture that does not exist; the failure must not leave a show
  // file behind.
  EXPECT_FALSE(fs::exists(Path("b.vrx")));
}

TEST_F(Cli, ShowWithAnUnreadablePictureFailsUnlessPictureErrorsAreOff) {
  const std::string moved = Path("moved.bmp");
  // The order matters: `new` refuses a picture it cannot read, so the copy must exist while the
  // show is made. Removing it afterwards leaves a saved show that names a missing file, which is
  // the state under test. The second picture stays readable.
  fs::copy_file(kTiny, moved);
  const Result made = Run({"new", Path("a.vrx"), moved, kTiny, "--seconds", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  fs::remove(moved);

  Result r = Run({"still", "a.vrx", "-o", "x.tga"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("moved.bmp"), std::string::npos) << r.err;
  // The same command succeeds with the setting switched off for this run, which shows that the
  // missing picture alone caused the failure above.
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
  // With --seconds 2 each picture takes 60 frames, so the second and third start at 60 and 120
  // with the dissolve asked for. The first is saved with a dissolve of 0 despite --dissolve 10, as
  // the check on start 0 below expects.
  EXPECT_NE(j.find("\"start\": 60, \"dissolve\": 10"), std::string::npos) << j;
  EXPECT_NE(j.find("\"start\": 120, \"dissolve\": 10"), std::string::npos) << j;
  EXPECT_NE(j.find("\"start\": 0, \"dissolve\": 0"), std::string::npos) << j;
  // The 4 x 3 picture is far smaller than the 1920 x 1080 frame of a new
  // 16:9 show: it is shown at twice its size and no closer (a camera 960
  // pixels wide); the first two pictures stay on through the following
  // dissolve.
  EXPECT_NE(j.find("{\"time\": 0, \"x\": 2, \"y\": 1.5, \"width\": 960,"), std::string::npos) << j;
  // 70 is the picture's own 60 frames plus the 10 frames of the next picture's dissolve, during
  // which it is still seen.
  EXPECT_NE(j.find("{\"time\": 70,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"time\": 60,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"end\": 180"), std::string::npos) << j;
  EXPECT_NE(j.find("\"sound\": null"), std::string::npos) << j;

  // The searches above would pass on text that is not valid JSON, for instance with a bracket
  // missing. Where Python is installed its parser reads the whole output and ends with a non-zero
  // status on a syntax error; elsewhere this step is left out.
  if (std::system("python3 -c 'import json' 2>/dev/null") == 0) {
    std::ofstream(Path("info.json")) << j;
    EXPECT_EQ(
        std::system(("python3 -m json.tool " + Quote(Path("info.json")) + " >/dev/null").c_str()),
        0);
  }
}

TEST_F(Cli, NewTakesFoldersAndSaysWhyAPictureCannotBeRead) {
  fs::create_directory(Path("trip"));
  // b is copied before a, so the numbering expected below comes from the names and not from the
  // order in which the files were made. The text file in the folder must be passed over without an
  // error.
  fs::copy_file(kTiny, Path("trip/b.bmp"));
  fs::copy_file(kTiny, Path("trip/a.bmp"));
  std::ofstream(Path("trip/notes.txt")) << "not a picture";
  ASSERT_EQ(
      std::system(("convert " + Quote(kTiny) + " PNG24:" + Quote(Path("trip/c.png"))).c_str()), 0);
  Result r = Run({"new", "trip.vrx", Path("trip"), kTiny, "--seconds", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"info", "trip.vrx"});
  // The picture number is part of the text searched for, so finding all three also proves their
  // order. The folder gives three pictures and the one named after it makes the fourth.
  const size_t a = r.out.find("picture 0: " + Path("trip/a.bmp"));
  const size_t b = r.out.find("picture 1: " + Path("trip/b.bmp"));
  const size_t c = r.out.find("picture 2: " + Path("trip/c.png"));
  EXPECT_NE(a, std::string::npos) << r.out;
  EXPECT_NE(b, std::string::npos) << r.out;
  EXPECT_NE(c, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pictures: 4"), std::string::npos) << r.out;
  // Kept for the end of the test, where the same listing must come out again after the pictures
  // are deleted.
  const std::string listed = r.out;

  // A cut PNG: one line that names the file and the library's reason.
  const std::string png = ReadText(Path("trip/c.png"));
  // Sixty bytes keep the PNG signature (8 bytes) and the whole header chunk (25 bytes) and cut the
  // file somewhere after them. It is still recognised as a PNG, so the failure comes from libpng
  // while it reads the rest.
  std::ofstream(Path("cut.png"), std::ios::binary) << png.substr(0, 60);
  r = Run({"new", "cut.vrx", Path("cut.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("cannot read picture " + Path("cut.png") + ": Can't read image file (libpng: "),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  [ 3 ]"), std::string::npos) << r.err;
  // Exactly one line end means the message is a single finished line, even though it carries the
  // library's own reason inside it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // Listing reads the show file only: pictures that are gone are listed as
  // saved, keys and all.
  fs::remove_all(Path("trip"));
  r = Run({"info", "trip.vrx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, listed);
}

TEST_F(Cli, StillWritesATargaOfTheAskedSize) {
  MakeShow("a.vrx", 2);
  struct Case {
    std::vector<std::string> extra;
    int width, height;
  };
  // Without --size, the show's 4:3 at 1080 lines.
  const Case cases[] = {{{}, 1440, 1080},
                        {{"--frame", "40", "--size", "64x48"}, 64, 48},
                        {{"--frame", "40", "--size", "64x48", "--filter", "high"}, 64, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::string> args = {"still", "a.vrx", "-o", "frame.tga"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tga = ReadText(Path("frame.tga"));
    // The checks below index the 18 bytes of the fixed Targa header, so a shorter file has to stop
    // the test here.
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(tga[2], 2);  // uncompressed true-colour
    // Width and height are stored low byte first. The casts matter because char may be signed:
    // 1440 is 5 x 256 + 160, and a low byte of 160 read as a signed char would be -96 and spoil
    // the sum.
    EXPECT_EQ(uint8_t(tga[12]) | uint8_t(tga[13]) << 8, c.width);
    EXPECT_EQ(uint8_t(tga[14]) | uint8_t(tga[15]) << 8, c.height);
    const int bits = uint8_t(tga[16]);
    // The file must hold the header, the optional image ID whose length is in byte 0, and the
    // pixels, with nothing before or after. At 64x48 and 24 bits the pixels take 64 x 48 x 3 =
    // 9216 bytes.
    EXPECT_EQ(tga.size(), 18u + size_t(uint8_t(tga[0])) + size_t(c.width) * c.height * bits / 8);
  }
}

// The MD5 of every video frame of a movie, as ffmpeg decodes it.
std::string FrameHashes(const std::string& movie) {
  // Collects one hash per line from ffmpeg's framemd5 output. Two movies compare equal when they
  // have the same number of frames with the same pixels in the same order; timestamps and sizes in
  // the other columns play no part.
  std::string text;
  const std::string command = "ffmpeg -v error -i " + Quote(movie) + " -map 0:v -f framemd5 - 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> line{};
    while (fgets(line.data(), int(line.size()), pipe)) {
      const std::string l = line.data();
      // Lines starting with # are headers. On the others the hash follows the last comma. A line
      // without a comma, such as an error message from ffmpeg, is kept whole, because npos + 1 is
      // 0; it then turns up in the failed comparison.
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
  // A picture with detail and large enough to fill the frame of a 4:3 show
  // (1440 x 1080) at no more than twice its pixels, so the filters differ.
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1600x1200 -frames:v 1 " +
                           Quote(Path("detail.bmp"));
  ASSERT_EQ(std::system(make.c_str()), 0);
  const Result made = Run({"new", Path("a.vrx"), Path("detail.bmp"), "--seconds", "1", "--shape",
                           "4:3", "--no-analysis"});
  ASSERT_EQ(made.status, 0) << made.err;
  // Renders the first ten frames and returns their hashes. A null filter leaves --filter out,
  // which is the case under test. The status check is an EXPECT since ASSERT cannot be used in a
  // function that returns a value.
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
    // Two failed decodes could both give empty text and compare equal, so an empty result stops
    // the test first.
    ASSERT_FALSE(unnamed.empty());
    EXPECT_EQ(unnamed, hashes(c.movie, c.codec, c.filter));
    // The temporary string serves the comparison alone. The pointer kept is to one of the two
    // literals, which last for the whole program.
    const char* other = std::string(c.filter) == "high" ? "standard" : "high";
    // Without this check the one above would pass even if --filter had no effect. The test picture
    // has enough detail for the two filters to give different pixels.
    EXPECT_NE(unnamed, hashes(c.movie, c.codec, other));
  }
  // Several runs above named a filter. Had one of them been stored in the settings, later runs
  // without --filter would no longer show the default for their kind of movie.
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
  // -count_frames makes ffprobe read through the stream and count, rather than take the number
  // from the file's header. The count stays 52 although the show runs at 29.97 and --fps asks for
  // 25: the option changes the playing rate, not how many frames are written.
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
  // From the output name a batch takes the folder and the file type; "any" itself does not appear
  // in the results. The broken show stands in the middle so that the test also proves the batch
  // goes on after it.
  const Result r = Run({"batch", "first.vrx", "broken.vrx", "second.vrx", "-o", "out/any.avi",
                        "--size", "32x24", "--codec", "DIB", "--no-fields"});
  EXPECT_EQ(r.status, 1);  // one show skipped
  EXPECT_NE(r.err.find("broken.vrx"), std::string::npos) << r.err;
  const std::string count =
      "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 ";
  // One picture of a second gives 30 frames and two give 60, so the counts also tell that each
  // movie was made from its own show.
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
  // A rate of 29.97 is written as the exact fraction 30000/1001. ffprobe prints 0/0 for the sound
  // stream, which has no frame rate.
  EXPECT_EQ(
      Probe("-show_entries stream=codec_name,r_frame_rate -of csv=p=0 " + Quote(Path("m.mp4"))),
      "h264,30000/1001\naac,0/0");
  EXPECT_EQ(Temporaries(), 0);

  r = Run({"movie", "a.vrx", "-o", "null:", "--size", "64x48", "--reverse"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The show is 60 frames long and --reverse adds them again backwards, which makes 120.
  EXPECT_NE(r.err.find("rendered 120 frames (null output)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("null:")));

  r = Run({"codecs"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(".webm\n  vp9"), std::string::npos) << r.out;
}

// A show of about a minute at 29.97 renders to its end without --end; plan
// lays out the frames movie writes, and the command it prints for each
// segment, run as it stands, renders that segment's frames.
TEST_F(Cli, MinuteLongShowRendersToItsEndAndPlanAgrees) {
  MakeShow("a.vrx", 13, "5");
  // Thirteen pictures of five seconds take 13 x 150 = 1950 frames. The tiny 4:3 size keeps the
  // show's shape while every frame is rendered twice, once in segments and once as a whole.
  Result r = Run({"plan", "a.vrx", "--segments", "3", "-o", "null:", "--size", "8x6"});
  ASSERT_EQ(r.status, 0) << r.err;
  long planned = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    long begin = 0, end = 0;
    int words = 0;
    // Each line of the plan is "begin:end", blanks and a command. %n stores how many characters
    // were read so far, which is where the command starts, and does not count towards the 2 that
    // sscanf returns.
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld:%ld  %n", &begin, &end, &words), 2) << line;
    ASSERT_GT(words, 0) << line;
    planned += end - begin;
    // The printed command goes to the shell unchanged, so its quoting is tested too. The folder
    // and settings are set up in front of it, and its messages go to a file to be searched for the
    // frame count.
    const std::string command = "cd " + Quote(dir_) +
                                " && TAVISK_CONFIG_DIR=" + Quote(Path("config")) + " " +
                                line.substr(size_t(words)) + " 2>" + Quote(Path("segment.txt"));
    ASSERT_EQ(std::system(command.c_str()), 0) << line;
    const std::string said = ReadText(Path("segment.txt"));
    EXPECT_NE(said.find("rendered " + std::to_string(end - begin) + " frames (null output)"),
              std::string::npos)
        << line << "\n"
        << said;
  }
  // More than 1800 frames means the plan passes the one-minute mark at 30 frames a second and does
  // not stop there.
  EXPECT_GT(planned, 1800);
  r = Run({"movie", "a.vrx", "-o", "null:", "--size", "8x6", "--no-fields"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rendered " + std::to_string(planned) + " frames (null output)"),
            std::string::npos)
      << r.err;

  // Segments of a movie file go to parts beside it; a single segment is the
  // movie itself.
  r = Run({"plan", "a.vrx", "--segments", "2", "-o", "m.mp4"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Searching for the quoted name together with the argument after it pins the whole file name. A
  // segment is followed by --frames with its range; the unsplit movie further down is followed
  // directly by --size.
  EXPECT_NE(r.out.find(Quote(Path("m-part0001.mkv")) + " '--frames'"), std::string::npos) << r.out;
  r = Run({"plan", "a.vrx", "-o", "m.mp4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(Quote(Path("m.mp4")) + " '--size'"), std::string::npos) << r.out;
}

// Each movie of a batch takes its own show's shape; a --size of another
// shape than a show's skips that show, saying why.
TEST_F(Cli, BatchMoviesTakeEachShowsShape) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  for (const auto& [name, shape] : {std::pair{"wide.vrx", "16:9"}, std::pair{"square.vrx", "1:1"}})
    ASSERT_EQ(Run({"new", name, kTiny, "--seconds", "1", "--shape", shape}).status, 0);
  fs::create_directory(Path("out"));
  Result r = Run({"batch", "wide.vrx", "square.vrx", "-o", "out/any.mkv", "--preset", "ultrafast"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string size = "-select_streams v:0 -show_entries stream=width,height -of csv=p=0 ";
  EXPECT_EQ(Probe(size + Quote(Path("out/wideB.mkv"))), "1920,1080");
  EXPECT_EQ(Probe(size + Quote(Path("out/squareB.mkv"))), "1080,1080");

  // The square show accepts 48x48 and the wide one does not. In a batch the mismatch costs just
  // that show and the run ends with 1, while the same mismatch for a single movie is refused with
  // 2.
  r = Run({"batch", "square.vrx", "wide.vrx", "-o", "out/any.avi", "--size", "48x48", "--codec",
           "DIB", "--no-fields"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--size 48x48 is 1:1 but the show is 16:9"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skipping wide.vrx"), std::string::npos) << r.err;
  EXPECT_EQ(Probe(size + Quote(Path("out/squareB.avi"))), "48,48");
  EXPECT_FALSE(fs::exists(Path("out/wideB.avi")));
}

// Width and height of a Targa file.
std::pair<int, int> TargaSize(const std::string& bytes) {
  // A file too short for the header gives 0 x 0, which no test expects, so an empty or missing
  // picture fails the comparison instead of reading past the end.
  if (bytes.size() < 18) return {0, 0};
  const auto u16 = [&bytes](size_t at) {
    return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8;
  };
  return {u16(12), u16(14)};
}

// A show has a shape of its own: 16:9 unless `new` is told else. Renders
// without --size take it at 1080 lines; a --size of another shape is
// refused, naming both, unless --fit says what to do.
TEST_F(Cli, RendersAtTheShowsShapeAndStretchesOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> shape;
    std::pair<int, int> size;
  };
  // The shorter side gets 1080 pixels: 4:3 becomes 1440 x 1080, while 9:16 stands upright at 1080
  // x 1920.
  const Case cases[] = {{{}, {1920, 1080}},
                        {{"--shape", "4:3"}, {1440, 1080}},
                        {{"--shape", "9:16"}, {1080, 1920}},
                        {{"--shape", "1:1"}, {1080, 1080}}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"new", "s.vrx", kTiny, "--seconds", "1"};
    args.insert(args.end(), c.shape.begin(), c.shape.end());
    ASSERT_EQ(Run(args).status, 0);
    const Result r = Run({"still", "s.vrx", "-o", "s.tga"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TargaSize(ReadText(Path("s.tga"))), c.size);
  }
  EXPECT_EQ(Run({"new", "b.vrx", kTiny, "--shape", "16x9"}).status, 2);
  EXPECT_EQ(Run({"new", "b.vrx", kTiny, "--shape", "0:9"}).status, 2);

  // The loop left s.vrx with the 1:1 shape of its last case. It is made again without --shape so
  // that the checks from here on work on a 16:9 show.
  ASSERT_EQ(Run({"new", "s.vrx", kTiny, "--seconds", "1"}).status, 0);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"still", "s.vrx", "-o", "x.tga", "--size", "64x48"},
        std::vector<std::string>{"movie", "s.vrx", "-o", "null:", "--size", "64x48"}}) {
    const Result r = Run(command);
    EXPECT_EQ(r.status, 2) << command[0];
    EXPECT_NE(r.err.find("--size 64x48 is 4:3 but the show is 16:9"), std::string::npos) << r.err;
  }
  // Padded: the whole 16:9 frame in the middle, black bars above and below.
  Result r = Run({"still", "s.vrx", "-o", "pad.tga", "--size", "64x48", "--fit", "pad"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pad = ReadText(Path("pad.tga"));
  ASSERT_EQ(TargaSize(pad), std::make_pair(64, 48));
  // The pixel lambda adds the three colour bytes of one pixel, so 0 means pure black. Its offset
  // skips the header and the image ID and counts 64 pixels to a row.
  const int bpp = uint8_t(pad[16]) / 8;
  const auto pixel = [&pad, bpp](int x, int row) {
    const size_t at = 18 + uint8_t(pad[0]) + (size_t(row) * 64 + size_t(x)) * size_t(bpp);
    return uint8_t(pad[at]) + uint8_t(pad[at + 1]) + uint8_t(pad[at + 2]);
  };
  // A 16:9 picture 64 wide is 36 high, which leaves bars of (48 - 36) / 2 = 6 rows at each edge.
  // Rows 0 and 47 lie in the bars and row 24 in the picture, whichever end of the image the file
  // stores first. Steps of 9 reach from column 0 to column 63.
  for (int x = 0; x < 64; x += 9) {
    EXPECT_EQ(pixel(x, 0), 0) << x;
    EXPECT_EQ(pixel(x, 47), 0) << x;
    EXPECT_GT(pixel(x, 24), 0) << x;
  }
  for (const char* fit : {"crop", "stretch"}) {
    r = Run({"still", "s.vrx", "-o", "fit.tga", "--size", "64x48", "--fit", fit});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(Run({"still", "s.vrx", "-o", "fit.tga", "--size", "64x48", "--fit", "fill"}).status, 2);
}

// A still of frame N is frame N of the movie, inside a dissolve too.
TEST_F(Cli, StillIsTheMoviesFrameInsideADissolve) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  MakeShow("a.vrx", 2, "1");  // the second picture dissolves in over frames 30..35
  const std::string raw = "ffmpeg -v error -y -i ";
  // Frame 32 lies inside the dissolve and frame 40 after it, where the second picture stands
  // alone.
  for (const int frame : {32, 40}) {
    SCOPED_TRACE(frame);
    // The end of a --frames range is not included, so 32:33 renders the single frame 32.
    const std::string range = std::to_string(frame) + ":" + std::to_string(frame + 1);
    Result r = Run({"movie", "a.vrx", "-o", "m.avi", "--size", "64x48", "--no-fields", "--codec",
                    "raw", "--frames", range});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"still", "a.vrx", "-o", "s.tga", "--size", "64x48", "--frame", std::to_string(frame)});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"m.avi", "s.tga"}) {
      // Both files are turned into bare 24-bit pixels. Headers and the order in which each format
      // stores its rows drop out, and the bytes can be compared directly.
      const std::string command = raw + Quote(Path(name)) + " -f rawvideo -pix_fmt bgr24 " +
                                  Quote(Path(std::string(name) + ".raw"));
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const std::string movie = ReadText(Path("m.avi.raw"));
    // One frame of 64 x 48 pixels at 3 bytes is 9216 bytes. The size shows that the movie held
    // exactly one frame, and the comparison below uses EXPECT_TRUE so that a failure does not
    // print the raw bytes.
    EXPECT_EQ(movie.size(), 64u * 48 * 3);
    EXPECT_TRUE(movie == ReadText(Path("s.tga.raw")));
  }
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
  // The exit status has a meaning only if the process ended by itself rather than by a signal.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = ReadText(Path("err.txt"));
  EXPECT_NE(err.find("big.avi"), std::string::npos) << err;
  EXPECT_EQ(err.find("successfully"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Path("big.avi")));
  EXPECT_EQ(Temporaries(), 0);
}

std::string FrameCount(const std::string& movie) {
  return Probe(
      "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
      Quote(movie));
}

TEST_F(Cli, TwoRendersOfOneMovieEachFinishWholeAndDeadRunsAreCleared) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  MakeShow("a.vrx", 2);
  // What a render killed with SIGKILL leaves: a temporary nobody holds.
  std::ofstream(Path(".m.avi.Xk3p9Q.partial")) << std::string(4096, 'x');
  // Two renders at once, one twice as long (--reverse): each finishes a whole
  // movie of its own, the last to finish keeps the name, and both say so.
  const std::string render =
      Quote(TAVISK_RENDER) + " movie a.vrx -o m.avi --size 160x120 " + "--codec FFV1 --no-fields";
  // Both renders run in the background of one shell, which then waits for each by job number and
  // saves its status in a file. The status that system() returns belongs to the last echo and says
  // nothing about the renders.
  const std::string command = "cd " + Quote(dir_) +
                              " && export TAVISK_CONFIG_DIR=" + Quote(dir_ + "/config") + " && (" +
                              render + " 2>e1.txt & " + render +
                              " --reverse 2>e2.txt & wait %1; echo $? >s1.txt; wait %2; echo $? "
                              ">s2.txt)";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadText(Path("s1.txt")), "0\n") << ReadText(Path("e1.txt"));
  EXPECT_EQ(ReadText(Path("s2.txt")), "0\n") << ReadText(Path("e2.txt"));
  const std::string frames = FrameCount(Path("m.avi"));
  // Which render ends last is left open, so either length is right. A file mixed from both would
  // give another count or fail to decode.
  EXPECT_TRUE(frames == "60" || frames == "120") << frames;
  // The count includes the planted file. Its name has the form used for temporaries of m.avi, a
  // dot, the movie's name, some characters and .partial, so a later render of the same movie must
  // have removed it.
  EXPECT_EQ(Temporaries(), 0);
}

TEST_F(Cli, EveryWriterTellsAFailedWriteAndKeepsTheEarlierFile) {
  MakeShow("a.vrx", 2);
  struct Writer {
    const char* name;
    std::vector<std::string> args;  // the output goes after -o
  };
  const Writer writers[] = {
      {"still.tga", {"still", "a.vrx", "--size", "320x240"}},
      {"still.jpg", {"still", "a.vrx", "--size", "320x240"}},
      {"sheet.png", {"storyboard", "a.vrx", "--no-analysis"}},
      {"movie.avi", {"movie", "a.vrx", "--size", "320x240", "--codec", "DIB"}},
      {"flash.swf", {"swf", "a.vrx"}},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    // A file size limit stands in for a full disk.
    const std::string earlier = "an earlier file";
    std::ofstream(Path(w.name)) << earlier;
    // With bash -c the first word after the script becomes $0 and the rest become "$@", which is
    // why the program's name follows the script. Each argument then reaches the program as a
    // separate word. The limit of 1 allows 1024 bytes, small enough to stop the stills as well.
    std::string command =
        "cd " + Quote(dir_) + " && TAVISK_CONFIG_DIR=" + Quote(dir_ + "/config") + " bash -c " +
        Quote("trap '' XFSZ; ulimit -f 1; exec " + Quote(TAVISK_RENDER) + " \"$@\"") +
        " tavisk-render";
    for (const std::string& arg : w.args) command += " " + Quote(arg);
    command += " -o " + Quote(w.name) + " 2>" + Quote(Path("err.txt"));
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::string err = ReadText(Path("err.txt"));
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_EQ(err.find("successfully"), std::string::npos) << err;
    // The earlier file must still have its full text. That holds if the new output is built under
    // another name and takes this one after it is complete.
    EXPECT_EQ(ReadText(Path(w.name)), earlier);
    EXPECT_EQ(Temporaries(), 0);

    // A folder that is not there, and a device a rename would replace.
    std::vector<std::string> args = w.args;
    args.insert(args.end(), {"-o", std::string("missing/") + w.name});
    Result r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    const std::string fifo = std::string("fifo-") + w.name;
    // Opening a FIFO for writing blocks until something reads from it, so a writer that opened it
    // would hang here. The program has to look at the kind of file first and refuse with status 2.
    ASSERT_EQ(mkfifo(Path(fifo).c_str(), 0600), 0);
    // Replaces the output name added above and keeps the -o in front of it.
    args.back() = fifo;
    r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(fifo + ": it is not a regular file"), std::string::npos) << r.err;
    // The word struct is needed because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(stat(Path(fifo).c_str(), &info), 0);
    // Still a FIFO: the refused command neither removed it nor put a regular file in its place.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
  }
}

TEST_F(Cli, NoCommandWritesOverItsOwnInputs) {
  fs::copy_file(kTiny, Path("p.bmp"));
  ASSERT_EQ(Run({"new", "a.vrx", "p.bmp", "--seconds", "1", "--no-analysis"}).status, 0);
  MakeShow("b.vrx", 1);
  std::ofstream(Path("music.mp4")) << "music";
  // A hard link is a second name for the same file, so comparing paths cannot reveal it; the
  // program has to compare the files themselves. The symbolic link below covers the case where a
  // path must be followed.
  fs::create_hard_link(Path("a.vrx"), Path("a-link.swf"));
  fs::copy_file(Path("a.vrx"), Path("seg.mkv.frames"));
  fs::create_symlink("p.bmp", Path("p-link.png"));
  fs::create_directory(Path("out"));
  // This is the name the batch below gives to the movie of b.vrx, and the same file is passed as
  // its sound. The clash therefore lies in a name the program works out, not in one given after
  // -o.
  std::ofstream(Path("out/bB.avi")) << "music";
  struct Case {
    std::vector<std::string> args;
    const char* input;  // what the error names and what must stay unchanged
  };
  const Case cases[] = {
      {{"swf", "a.vrx", "-o", "a-link.swf"}, "a.vrx"},  // the show, by a hard link
      {{"still", "a.vrx", "-o", "p.bmp"}, "p.bmp"},     // one of its pictures
      {{"still", "a.vrx", "-o", "./out/../p.bmp"}, "p.bmp"},
      {{"storyboard", "a.vrx", "-o", "p-link.png", "--no-analysis"}, "p.bmp"},  // by a symlink
      {{"movie", "a.vrx", "-o", "music.mp4", "--sound", "music.mp4"}, "music.mp4"},
      // A segment's record beside it (seg.mkv.frames) would replace the show.
      {{"movie", "seg.mkv.frames", "-o", "seg.mkv", "--frames", "0:10"}, "seg.mkv.frames"},
      {{"batch", "a.vrx", "b.vrx", "-o", "out/any.avi", "--sound", "out/bB.avi"}, "out/bB.avi"},
      {{"new", "c.vrx", "p.bmp", "--no-analysis", "--storyboard", "p-link.png"}, "p.bmp"},
      {{"join", "music.mp4", "-o", "./music.mp4"}, "music.mp4"},
  };
  for (const Case& c : cases) {
    // Every row needs at least four arguments for this label. In the rows with a single input the
    // fourth is the output name.
    SCOPED_TRACE(c.args[0] + " -o " + c.args[3]);
    const std::string before = ReadText(Path(c.input));
    const Result r = Run(c.args);
    // A refusal, not a failed render. The sound and movie files here hold plain text, so the check
    // has to come before they are decoded, or another error would be reported.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("would write over its"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(Path(c.input)), before);
  }
  EXPECT_FALSE(fs::exists(Path("c.vrx")));
}

TEST_F(Cli, StillWritesTheFormatItsNameAsksFor) {
  MakeShow("a.vrx", 1);
  struct Case {
    const char* name;
    std::string magic;
  };
  // Each row pairs a file name with the first bytes of its format. The capital JPG shows that the
  // case of the ending does not matter.
  const Case cases[] = {{"s.png", "\x89PNG"}, {"s.JPG", "\xFF\xD8\xFF"}, {"s.bmp", "BM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Run({"still", "a.vrx", "-o", c.name, "--size", "64x48"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(Path(c.name)).substr(0, c.magic.size()), c.magic);
  }
}

TEST_F(Cli, SmallerThingsAreToldPlainly) {
  MakeShow("a.vrx", 1);
  // A WAV header and no samples: the movie is made, silent, and it is said.
  const std::string header(
      "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xAC\0\0"
      "\x02\0\x10\0data\0\0\0\0",
      44);
  // The header is built with its length of 44 because it contains zero bytes; without the length
  // the string would end at the first one. Its data chunk states a size of 0, which makes it a
  // well-formed sound file with nothing in it.
  std::ofstream(Path("empty.wav"), std::ios::binary) << header;
  Result r = Run({"movie", "a.vrx", "-o", "m.avi", "--size", "64x48", "--sound", "empty.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("empty.wav holds no samples"), std::string::npos) << r.err;

  // The null output renders a segment but writes no record of one.
  r = Run({"movie", "a.vrx", "-o", "null:", "--frames", "0:10", "--size", "64x48"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(Path("null:.frames")));

  // DPS and VideoToaster movies need components from outside: named.
  r = Run({"movie", "a.vrx", "-o", "m.dps", "--size", "720x486", "--fit", "stretch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("libtolvex.so is not installed (it is not part of Tavisk)"),
            std::string::npos)
      << r.err;
  r = Run({"movie", "a.vrx", "-o", "m.rtv", "--size", "64x48"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("libvitrope.so is not installed (it is not part of Tavisk)"),
            std::string::npos)
      << r.err;

  // Help says what the signals do and that an end before the start runs back.
  r = Run({"movie", "--help"});
  EXPECT_NE(r.out.find("renders the range backwards"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SIGTERM"), std::string::npos) << r.out;
  EXPECT_NE(Run({"join", "--help"}).out.find("Ctrl-C or SIGTERM ends the join"), std::string::npos);
  // The farm command's help must not mention --frames, unlike the movie command, which takes such
  // a range.
  EXPECT_EQ(Run({"farm", "--help"}).out.find("--frames"), std::string::npos);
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
    // The loop waits up to 600 x 0.2 s = 120 s for the movie's temporary file, since a signal sent
    // earlier would not hit a running render. The time is taken just before the wait, and $? is
    // expanded before date runs, so the file gets the renderer's status and the milliseconds it
    // took to end. A shell without job control starts background commands with SIGINT ignored, so
    // the program must set its own handler for the second case to work.
    const std::string command =
        "cd " + Quote(dir_) + " && export TAVISK_CONFIG_DIR=" + Quote(dir_ + "/config") + " && (" +
        Quote(TAVISK_RENDER) +
        " movie a.vrx -o c.avi --size 64x48 --codec MJPG --hold 00:10:00:00 2>" +
        Quote(Path("err.txt")) +
        " & p=$!; for i in $(seq 600); do ls -a | grep -q '^\\.c\\.avi\\..*\\.partial$' && break; "
        "sleep 0.2; done; "
        "sleep 0.5; " +
        signals + "; s=$(date +%s%N); wait $p; echo $? $(( ($(date +%s%N) - s) / 1000000 )) >" +
        Quote(Path("status.txt")) + ")";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // If the status file is empty both values stay at -1, and the status then matches neither
    // case.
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
    // atoi gives 0 for an error message as well as for an empty result, so the check fails unless
    // ffprobe could count real frames under the final name.
    EXPECT_GT(std::atoi(frames.c_str()), 0) << frames;
  }
}

TEST_F(Cli, SwfExportWritesAFlashFileOrSaysItIsNotAvailable) {
  MakeShow("a.vrx", 2);
  const Result r =
      Run({"swf", "a.vrx", "-o", "a.swf", "--fps", "12", "--quality", "60", "--background", "255"});
  // The export may be missing from a given setup. That is accepted as long as the program says so
  // and ends with 1; the checks on the file are then left out.
  if (r.err.find("not available") != std::string::npos) {
    EXPECT_EQ(r.status, 1);
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string swf = ReadText(Path("a.swf"));
  // A Flash file starts with 8 bytes: a three-letter signature, the version and the length. FWS
  // marks an uncompressed file and CWS a compressed one, and both are accepted.
  ASSERT_GE(swf.size(), 8u);
  EXPECT_TRUE(swf.compare(0, 3, "FWS") == 0 || swf.compare(0, 3, "CWS") == 0);
  // --background takes a number, as in the run above; a colour name is refused as a bad argument.
  EXPECT_EQ(Run({"swf", "a.vrx", "-o", "b.swf", "--background", "red"}).status, 2);
}

}  // namespace
