// Runs tavisk-render plan, join and farm (without a cluster: the job scripts
// of --dry-run, and what happens without sbatch).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_renderer.h"

namespace {

namespace fs = std::filesystem;

// Runs the renderer as a separate program inside a throwaway folder and judges it by its exit
// status, its two output streams and the files it leaves. Status 2 is expected for a command line
// that is refused, and 1 for a sound command that fails on what it finds. Job scripts printed by a
// dry run are cut into lines, and bash itself splits the commands in them back into words, so that
// quoting is tested by a real shell. One test then runs such words again as a task would. Bash,
// ffmpeg and ffprobe have to be installed.
const std::string kTiny = std::string(TAVISK_FIXTURES) + "/shows/tiny.bmp";

using tavisk::testing::Quote;
using tavisk::testing::ReadText;
using tavisk::testing::Result;

// The newline is dropped from each entry, and a newline at the very end adds no empty entry, so
// the size of the result is the number of printed lines. Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Paths built with Path() contain this folder name, so a command that forgot to quote one would
// fail to parse in bash or come back as different words.
class Farm : public tavisk::testing::RendererFolder {
 protected:
  // A folder name a shell would trip over unquoted.
  Farm() : RendererFolder(TAVISK_RENDER, "farm", "it's $(touch PWNED) `x` ;&|*") {}

  // Two one-second pictures make a show of 60 frames, the number the ranges below are built on.
  // The ASSERT leaves only this helper, so a test carries on after a failure here and fails again
  // at its next step.
  void MakeShow(const std::string& name) const {
    const Result r = Run(
        {"new", Path(name), kTiny, kTiny, "--seconds", "1", "--dissolve", "6", "--shape", "4:3"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The words bash makes of a line of a job script.
  std::vector<std::string> Words(const std::string& line) const {
    const std::string script = Path("words.sh");
    // The line goes in unquoted on purpose, because bash has to undo the script's own quoting.
    // "set --" keeps words such as --frames from being taken as options of set. The temporary
    // stream is closed at the end of the statement, so the file is complete before bash reads it.
    std::ofstream(script) << "set -- " << line << "\nprintf '%s\\n' \"$@\"\n";
    const std::string command = "bash " + Quote(script) + " >" + Quote(Path("words.txt"));
    EXPECT_EQ(std::system(command.c_str()), 0);
    // One word per line comes back, so a word that held a newline would be counted as two.
    return Lines(ReadText(Path("words.txt")));
  }
};

TEST_F(Farm, PlanPrintsConsecutiveRanges) {
  MakeShow("a.vrx");
  // Two pictures of one second: 60 frames, held 10 before and after, twice.
  Result r = Run({"plan", Path("a.vrx"), "--segments", "3", "--hold", "00:00:10", "--reverse"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Each range has to start where the one before ended, with the end exclusive. Together with the
  // total below this shows that no frame is skipped or rendered twice.
  long next = 0;
  for (const std::string& line : lines) {
    long begin = -1, end = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld:%ld", &begin, &end), 2) << line;
    EXPECT_EQ(begin, next);
    EXPECT_GT(end, begin);
    next = end;
  }
  // 60 frames plus 10 held at either end make 80, and --reverse doubles them to 160.
  EXPECT_EQ(next, 2 * (60 + 2 * 10));

  // Malformed options and a missing show argument are errors of usage, status 2. A well-formed
  // command naming a file that does not exist gives 1 instead.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"plan", Path("a.vrx"), "--segments", "0"},
                                             {"plan", Path("a.vrx"), "--hold-cost", "2"},
                                             {"plan", Path("a.vrx"), "--hold", "soon"},
                                             {"plan"}}) {
    r = Run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_FALSE(r.err.empty());
  }
  r = Run({"plan", Path("missing.vrx")});
  EXPECT_EQ(r.status, 1);
}

TEST_F(Farm, DryRunScriptsQuoteEveryPath) {
  MakeShow("a.vrx");
  const Result r = Run({"farm", "a.vrx", "-o", "out/movie.mkv", "--segments", "2", "--partition",
                        "p1", "--set", "ShowPicError=0", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> tasks, joins;
  for (const std::string& line : Lines(r.out)) {
    // A task's command sits behind a label of seven characters, four spaces and "0) ", and is
    // followed by three closing characters; both are cut off to leave the bare command.
    if (line.rfind("    0) ", 0) == 0 || line.rfind("    1) ", 0) == 0)
      tasks.push_back(line.substr(7, line.size() - 7 - 3));
    if (line.find("'join'") != std::string::npos)
      joins.push_back(line.substr(0, line.find(" || status=1")));
  }
  ASSERT_EQ(tasks.size(), 2u) << r.out;
  ASSERT_EQ(joins.size(), 1u) << r.out;
  const std::string folder = dir_ + "/out/movie.mkv.farm/";
  for (int k = 0; k < 2; ++k) {
    const std::vector<std::string> words = Words(tasks[size_t(k)]);
    ASSERT_GE(words.size(), 8u);
    EXPECT_EQ(words[0], TAVISK_RENDER);
    EXPECT_EQ(words[1], "movie");
    // The show was given as a relative name but has to appear with its full path, so the task does
    // not depend on the folder it starts in.
    EXPECT_EQ(words[2], Path("a.vrx"));
    EXPECT_EQ(words[4], folder + "show000-part000" + std::to_string(k) + ".mkv");
    EXPECT_EQ(words[5], "--frames");
    // The 60 frames split evenly into two segments of 30.
    EXPECT_EQ(words[6], k == 0 ? "0:30" : "30:60");
  }
  const std::vector<std::string> join = Words(joins[0]);
  EXPECT_EQ(join, (std::vector<std::string>{TAVISK_RENDER, "join", folder + "show000-part0000.mkv",
                                            folder + "show000-part0001.mkv", "-o",
                                            dir_ + "/out/movie.mkv"}));
  EXPECT_NE(r.out.find("'--partition=p1'"), std::string::npos);
  // With afterok, Slurm starts the join only once the tasks it depends on have succeeded.
  EXPECT_NE(r.out.find("--dependency=afterok:"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("PWNED")));
  EXPECT_FALSE(fs::exists(Path("out"))) << "a dry run writes nothing";
}

// A task renders its segment from the show file and its own words: two
// nodes whose settings files differ in everything a render reads write the
// same movie.
TEST_F(Farm, ATaskRendersTheSameWhateverTheNodesSettings) {
  // A picture with detail, so that draft sampling and motion blur show.
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 " +
                           Quote(Path("detail.bmp"));
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(Run({"new", "a.vrx", Path("detail.bmp"), Path("detail.bmp"), "--seconds", "1",
                 "--dissolve", "6", "--shape", "4:3", "--no-analysis"})
                .status,
            0);
  const Result r = Run({"farm", "a.vrx", "-o", "out/movie.avi", "--segments", "2", "--codec", "raw",
                        "--size", "64x48", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string task;
  for (const std::string& line : Lines(r.out))
    if (line.rfind("    1) ", 0) == 0) task = line.substr(7, line.size() - 7 - 3);
  ASSERT_FALSE(task.empty()) << r.out;
  std::vector<std::string> words = Words(task);
  ASSERT_GE(words.size(), 5u);
  // Run takes the arguments alone, so the remaining words move down by one: the output path,
  // words[4] in the full command, is words[3] from here on.
  words.erase(words.begin());  // the program
  const std::string settings[] = {
      "[Tavisk]\r\n",
      "[Tavisk]\r\nDraftRender=1\r\nBlurFrames=1\r\nFieldSwap=1\r\nFlopTopField=1\r\n"
      "AspectMode=10000\r\nFrameRate=2500\r\nRenderFilter=1\r\nMovieWid=320\r\n"
      "MovieHgt=200\r\nMovieFields=1\r\nMovieFPS=25\r\nMovieQuality=10\r\nCodecType=MJPG\r\n"
      "MultiProcess=1\r\n"};
  std::string movies[2];
  for (int node = 0; node < 2; ++node) {
    // Binary mode keeps the \r\n line ends as written, and the file is replaced for each node
    // before the renderer starts.
    std::ofstream(Path("config/Tavisk.ini"), std::ios::binary) << settings[node];
    words[3] = Path("node" + std::to_string(node) + ".avi");
    const Result rendered = Run(words);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    movies[node] = ReadText(words[3]);
  }
  // The second task covers 30 frames, so raw video of 64 by 48 pixels at 3 bytes each takes 276480
  // bytes before any container data. Without this check two empty files would pass as equal.
  EXPECT_GT(movies[0].size(), 30u * 64 * 48 * 3);
  // Compared inside EXPECT_TRUE so that a failure does not print the contents of both movies.
  EXPECT_TRUE(movies[0] == movies[1]) << "the two nodes wrote different movies";
  // Without the task's words the second node's settings would show.
  std::ofstream(Path("config/Tavisk.ini"), std::ios::binary) << settings[1];
  // Frames, size and codec match the task's, so a difference has to come from the remaining
  // settings. This proves that the comparison above can fail at all.
  const Result own = Run({"movie", "a.vrx", "-o", "own.avi", "--frames", "30:60", "--size", "64x48",
                          "--codec", "raw", "--no-fields"});
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_FALSE(ReadText(Path("own.avi")) == movies[0]);
}

// Without --filter every task renders with the filter of the movie's own
// kind, not that of the Matroska segments.
TEST_F(Farm, TasksTakeTheFilterOfTheMoviesKind) {
  MakeShow("a.vrx");
  const std::pair<const char*, const char*> cases[] = {{"movie.mkv", "high"},
                                                       {"movie.avi", "standard"}};
  for (const auto& [movie, filter] : cases) {
    SCOPED_TRACE(movie);
    const Result r = Run({"farm", "a.vrx", "-o", movie, "--segments", "2", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Counted because a loop that matched no task line would otherwise pass without checking
    // anything.
    int tasks = 0;
    for (const std::string& line : Lines(r.out)) {
      if (line.rfind("    0) ", 0) != 0 && line.rfind("    1) ", 0) != 0) continue;
      const std::vector<std::string> words = Words(line.substr(7, line.size() - 7 - 3));
      const auto at = std::find(words.begin(), words.end(), "--filter");
      // The second half makes sure that a word follows --filter before at[1] reads it.
      ASSERT_TRUE(at != words.end() && at + 1 != words.end()) << line;
      EXPECT_EQ(at[1], filter);
      ++tasks;
    }
    EXPECT_EQ(tasks, 2) << r.out;
  }
}

TEST_F(Farm, RefusesWhatCannotBeSubmittedSafely) {
  MakeShow("a.vrx");
  // A second show with the same file name in another folder, for the case where two shows would
  // end up at one output.
  fs::create_directories(Path("b"));
  MakeShow("b/a.vrx");
  // The text in why has to appear in the error output, so a case cannot pass by being refused for
  // some other reason.
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"farm", "a.vrx", "-o", "bad\nname.mkv", "--dry-run"}, "control character"},
      {{"farm", "a.vrx", "-o", "m.mkv", "--partition", "a;b", "--dry-run"}, "--partition"},
      {{"farm", "a.vrx", "b/a.vrx", "-o", "out/x.mkv", "--dry-run"}, "both render to"},
      {{"farm", "a.vrx", "-o", "m.dps", "--dry-run"}, ".dps"},
      {{"farm", "a.vrx", "-o", "m.mkv", "--segments", "x", "--dry-run"}, "--segments"},
      {{"farm", "a.vrx", "-o", "m.mkv", "--set", "A=b\tc", "--dry-run"}, "control character"},
      {{"farm", "-o", "m.mkv"}, "one or more show files"},
      // What movie would refuse on a node is refused before submitting.
      {{"farm", "a.vrx", "-o", "f.webm", "--codec", "h264", "--dry-run"}, "unknown codec"},
      {{"farm", "a.vrx", "-o", "m.mkv", "--frames", "0:10", "--dry-run"}, "unknown option"},
      {{"farm", "a.vrx", "-o", "m.mkv", "--codec", "hevc", "--size", "4096x2", "--fit", "stretch",
        "--dry-run"},
       "16 x 16"},
      {{"farm", "a.vrx", "-o", "m.mkv", "--start", "99:99:99:99", "--dry-run"}, "outside the show"},
      {{"farm", "a.vrx", "-o", "m.mp4", "--preset", "superslow", "--dry-run"}, "superslow"},
      {{"farm", "a.vrx", "-o", "m.mkv", "--fps", "0", "--dry-run"}, "--fps"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.why;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.why << ": " << r.err;
  }
}

TEST_F(Farm, SubmissionWithoutSlurmFailsClearly) {
  MakeShow("a.vrx");
  // The replaced PATH hides sbatch even on a machine that has Slurm installed.
  const Result r = Run({"farm", "a.vrx", "-o", "m.mkv", "--segments", "2"}, "PATH=/nonexistent");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sbatch is not installed"), std::string::npos) << r.err;
  // The scripts are written before submission is tried and stay in place when it fails.
  EXPECT_TRUE(fs::exists(Path("m.mkv.farm/render.sbatch")));
}

// Segments named after their ranges, as a person would, rendered silent and
// joined into an MP4 that carries the sound track once.
TEST_F(Farm, SegmentsJoinIntoOneMovieWithItsSound) {
  MakeShow("a.vrx");
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 " + Quote(Path("music.mp3"));
  ASSERT_EQ(std::system(make.c_str()), 0);
  // Uneven on purpose of the ranges, 25 and 35 frames, which meet at 25 and add up to the 60 that
  // join reports.
  const std::vector<std::string> ranges = {"0:25", "25:60"};
  for (const std::string& range : ranges) {
    const Result r = Run({"movie", "a.vrx", "-o", "part" + range + ".mkv", "--frames", range,
                          "--sound", "music.mp3", "--size", "160x120", "--codec", "h264"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The file beside the segment names the sound by its full path, although it was given as a
    // relative one. The join below is passed no sound file, only the segments.
    EXPECT_NE(ReadText(Path("part" + range + ".mkv.frames")).find(Path("music.mp3")),
              std::string::npos);
  }
  Result r = Run({"join", "part0:25.mkv", "part25:60.mkv", "-o", "movie.mp4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("60 frames, with the sound track"), std::string::npos) << r.err;
  const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                            Quote(Path("movie.mp4")) + " >" + Quote(Path("streams.txt"));
  ASSERT_EQ(std::system(probe.c_str()), 0);
  // ffprobe prints one codec per stream, so the exact match also rules out a second sound track.
  EXPECT_EQ(ReadText(Path("streams.txt")), "h264\naac\n");
  // The same segments are joined a second time, so the first join must have left them usable.
  r = Run({"join", "part0:25.mkv", "part25:60.mkv", "-o", "silent.mkv", "--no-sound"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("with the sound track"), std::string::npos) << r.err;
}

TEST_F(Farm, JoinRefusesMissingSegments) {
  const Result r = Run({"join", "nothing.mkv", "-o", "m.mkv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open segment nothing.mkv"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
  // Naming no segment at all is an error of usage, unlike naming one that cannot be opened.
  EXPECT_EQ(Run({"join", "-o", "m.mkv"}).status, 2);
  EXPECT_FALSE(fs::exists(Path("m.mkv")));
}

}  // namespace
