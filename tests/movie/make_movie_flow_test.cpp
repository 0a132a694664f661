/*
 * Drives whole runs of MakeMovie with scripted dialogs and stub renderers and writers, then checks
 * the result code, the messages, the calls made and the settings left behind. Each test first
 * loads its own settings text, since a run both reads its defaults from the settings and stores
 * new ones there. One ScriptedHost is passed twice, as the dialogs and as the render monitor, so
 * the same object supplies the answers and decides when Esc is pressed. Most tests read their
 * evidence from recording objects after the run; the last one uses the real writer and reads the
 * file back through libavformat.
 */
#include "app/program/make_movie_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "core/util/text.h"
#include "tests/movie/movie_fakes.h"
#include "tests/movie/test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavisk {
namespace {

// Answers the run's dialogs from a script.
class ScriptedHost : public MovieDialogs, public RenderMonitor {
 public:
  // An empty list stands for a cancelled file choice.
  bool ChooseShowFiles(std::vector<std::string>& paths) override {
    paths = showFiles;
    return !showFiles.empty();
  }
  bool EditMovieOptions(MovieOptionTexts& texts) override {
    // The copy is taken before the script edits anything, so shownTexts holds what the run
    // offered, not what was chosen. It is filled even when the dialog is then cancelled.
    shownTexts = texts;
    if (!editOptions) return false;
    editOptions(texts);
    return true;
  }
  bool ChooseMovieFile(const MovieFileRequest& request, std::string& path) override {
    fileRequest = request;
    // The request is recorded first, so a test can inspect it even when the empty moviePath makes
    // the answer a cancel.
    path = moviePath;
    return !moviePath.empty();
  }
  bool LoadBatchShow(Show& show, const std::string& path) override {
    // Logged before the lookup, so a failed load also appears in loads. A path missing from
    // showEnds fails and leaves the show untouched.
    loads.push_back(path);
    auto found = showEnds.find(path);
    if (found == showEnds.end()) return false;
    ResetShow(show);
    show.pictureCount = 1;
    // Two keys on the one picture: the time of the second is where the show ends.
    show.keyCounts[0] = 2;
    show.keys[0][1].time = found->second;
    return true;
  }
  // Keeps path and count in one string, such as "/out/Trip.avi 60", so one comparison covers both.
  void MovieOpening(const std::string& path, int expectedFrames) override {
    openings.push_back(path + " " + std::to_string(expectedFrames));
  }
  // Esc at the given question (counted from 1), as the GUI's one event per
  // frame.
  bool CancelRequested() override { return ++asked == cancelOnAsk; }
  int asked = 0;
  // The comparison is for equality, so Esc is reported for a single question and later ones get no
  // again. The default of -1 is never reached by a counter that starts at 0 and rises.
  int cancelOnAsk = -1;

  std::vector<std::string> showFiles;
  // The default accepts the offered texts unchanged, while a null function means the dialog was
  // cancelled.
  std::function<void(MovieOptionTexts&)> editOptions = [](MovieOptionTexts&) {};
  std::string moviePath;
  std::map<std::string, int> showEnds;
  MovieOptionTexts shownTexts;
  MovieFileRequest fileRequest;
  std::vector<std::string> loads;
  std::vector<std::string> openings;
};

// A movie cheap enough to render in a test. On a show ending at 30 it gives 28 frames from 2 on,
// one hold at each end, and a second pass backwards: 2 * (28 + 2) = 60 written frames.
void SmallMovieOptions(MovieOptionTexts& texts) {
  texts.width = "8";
  texts.height = "6";
  texts.start = "00:00:02";
  texts.hold = "1";
  texts.frameRate = "25";
  texts.quality = "60";
  texts.fields = "";
  texts.reverse = "1";
}

TEST(MakeMovie, RendersOneShowAndStoresTheOptions) {
  SetSettingsText("[Tavisk]\r\nMovieType=2\r\nInitialFolder=/old/\r\n");
  auto show = MakeShow();
  CopyToFixed(show->showFile.path, "/shows/Trip.vrx");
  ScriptedHost host;
  host.editOptions = [](MovieOptionTexts& texts) {
    SmallMovieOptions(texts);
    // Any non-empty text turns the reverse pass on. The 70 characters also exceed what is stored:
    // the setting checked below keeps 63.
    texts.reverse = std::string(70, 'r');
  };
  host.moviePath = "/out/Trip.avi";
  StubComposer composer;
  RecordingMovie movie;
  RecordingSink sink;

  EXPECT_EQ(MakeMovie(*show, false, host, host, composer, movie), MakeMovieResult::kMade);
  EXPECT_EQ(sink.messages, std::vector<std::string>{"Movie file(s) successfully made"});
  EXPECT_EQ(host.shownTexts.end, "00:01:00");  // the show's end, 30 frames
  // A fresh settings folder offers the show's shape at 1080 lines,
  // progressive.
  EXPECT_EQ(host.shownTexts.width, "1440");
  EXPECT_EQ(host.shownTexts.height, "1080");
  EXPECT_EQ(host.shownTexts.size, "1080p");
  EXPECT_EQ(host.shownTexts.fields, "");
  // The extension offered follows the stored MovieType of 2, but the file is then named .avi, and
  // the type stored after the run is 0.
  EXPECT_STREQ(host.fileRequest.defaultExtension, ".dps");
  EXPECT_EQ(host.fileRequest.proposedName, "Trip");
  EXPECT_EQ(host.fileRequest.folder, "/old/");
  EXPECT_EQ(host.openings, std::vector<std::string>{"/out/Trip.avi 60"});

  ASSERT_EQ(movie.opens.size(), 1u);
  const RecordingMovie::Open& open = movie.opens[0];
  EXPECT_FALSE(open.reuse);
  EXPECT_EQ(open.path, "/out/Trip.avi");
  EXPECT_EQ(open.width, 8);
  EXPECT_EQ(open.height, 6);
  EXPECT_EQ(open.rate, 25.0f);
  EXPECT_EQ(open.quality, 60);
  EXPECT_EQ(open.frameCount, 2 * (28 + 2));
  EXPECT_EQ(movie.log, (std::vector<std::string>{"open /out/Trip.avi", "close"}));
  // Forward from 2 to 30, then back from 30 to 3, each with its holds.
  std::vector<int> forward = composer.MainFrames();
  // 28 renders per pass. Holds repeat a frame already rendered, so they add to the 60 written
  // frames but not to these 56.
  ASSERT_EQ(forward.size(), 56u);
  EXPECT_EQ(forward.front(), 2);
  EXPECT_EQ(forward[27], 29);
  EXPECT_EQ(forward[28], 30);
  EXPECT_EQ(forward.back(), 3);
  EXPECT_EQ(int(movie.written.size()), open.frameCount);

  EXPECT_EQ(GetTextSetting("MovieWid", ""), "8");
  EXPECT_EQ(GetTextSetting("MovieStart", ""), "00:00:02");
  // Stored in the full time form, although the dialog text was just "1".
  EXPECT_EQ(GetTextSetting("MovieHold", ""), "00:00:01");
  EXPECT_EQ(GetTextSetting("MovieFPS", ""), "25");
  // The fallback "x" tells a stored empty text from a missing entry. The same trick below shows
  // that the end is not stored at all, so it cannot carry over to another show.
  EXPECT_EQ(GetTextSetting("MovieFields", "x"), "");
  EXPECT_EQ(GetTextSetting("MovieReverse", ""), std::string(63, 'r'));
  EXPECT_EQ(GetTextSetting("MovieSound", ""), "1");
  EXPECT_EQ(GetTextSetting("MovieEnd", "absent"), "absent");
  EXPECT_EQ(GetIntSetting("MovieType", -1), 0);
  EXPECT_EQ(GetTextSetting("InitialFolder", ""), "/out/");
  EXPECT_EQ(GetIntSetting("InitialVrefnum", -1), 0);
}

// The show's filter is offered and renders every frame, the incoming
// picture's renders of a dissolve included; a new choice becomes the show's
// (and the "RenderFilter" default of new shows). Until someone picks a
// filter, each kind of movie keeps its own default: High quality for MP4,
// the standard filter for AVI.
TEST(MakeMovie, ShowsFilterReachesEveryRequest) {
  struct Case {
    const char* what;
    const char* settings;
    int32_t showFilter;
    // Null leaves the offered text alone, whereas "" is a real choice: the standard filter.
    const char* chosen;  // what the options host leaves in texts.filter
    const char* path;
    RenderFilter want;
    // The show's value is 0 for standard, 1 for high quality and 2 for the default by kind of
    // movie. Keeping the offered filter must leave a 2 as it is, not replace it by the filter it
    // led to.
    int32_t showAfter;
    // The RenderFilter setting after the run; "absent" means the run wrote none.
    const char* stored;
    bool modified;
  };
  const Case cases[] = {
      {"by kind, kept, AVI", "[Tavisk]\r\n", 2, nullptr, "/out/Trip.avi", RenderFilter::kStandard,
       2, "absent", false},
      {"by kind, kept, MP4", "[Tavisk]\r\n", 2, nullptr, "/out/Trip.mp4",
       RenderFilter::kHighQuality, 2, "absent", false},
      {"by kind, standard chosen, MP4", "[Tavisk]\r\n", 2, "", "/out/Trip.mp4",
       RenderFilter::kStandard, 0, "0", true},
      {"standard, kept", "[Tavisk]\r\n", 0, nullptr, "/out/Trip.mp4", RenderFilter::kStandard, 0,
       "absent", false},
      {"high quality, kept, AVI", "[Tavisk]\r\nRenderFilter=1\r\n", 1, nullptr, "/out/Trip.avi",
       RenderFilter::kHighQuality, 1, "1", false},
      {"the setting is no show's filter", "[Tavisk]\r\nRenderFilter=1\r\n", 0, nullptr,
       "/out/Trip.avi", RenderFilter::kStandard, 0, "1", false},
      {"high quality chosen, AVI", "[Tavisk]\r\n", 0, "1", "/out/Trip.avi",
       RenderFilter::kHighQuality, 1, "1", true},
      {"standard chosen", "[Tavisk]\r\nRenderFilter=1\r\n", 1, "", "/out/Trip.mp4",
       RenderFilter::kStandard, 0, "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetSettingsText(c.settings);
    auto show = MakeShow();
    show->renderFilter = c.showFilter;
    ScriptedHost host;
    host.editOptions = [&c](MovieOptionTexts& texts) {
      SmallMovieOptions(texts);
      if (c.chosen) texts.filter = c.chosen;
    };
    host.moviePath = c.path;
    StubComposer composer;
    RecordingMovie movie;
    RecordingSink sink;
    ASSERT_EQ(MakeMovie(*show, false, host, host, composer, movie), MakeMovieResult::kMade);
    // Looks at all the calls, not just the main frames, so the renders of an incoming picture are
    // checked too.
    for (const StubComposer::Call& call : composer.calls)
      EXPECT_EQ(call.filter, c.want) << "frame " << call.frame;
    EXPECT_EQ(show->renderFilter, c.showAfter);
    EXPECT_EQ(show->modified, c.modified);
    EXPECT_EQ(GetTextSetting("RenderFilter", "absent"), c.stored);
  }
}

TEST(MakeMovie, BatchRendersEachShowUnderItsOwnName) {
  SetSettingsText("[Tavisk]\r\n");
  auto show = MakeShow();
  ScriptedHost host;
  // Bad.vrx has no entry in showEnds, so it fails to load and is passed over. The empty name ends
  // the list, so D.vrx is never loaded although it could be.
  host.showFiles = {"/s/A.vrx", "/s/Bad.vrx", "/s/B.vrx", "/s/C.vrx", "", "/s/D.vrx"};
  host.showEnds = {{"/s/A.vrx", 5}, {"/s/B.vrx", 7}, {"/s/C.vrx", 9}, {"/s/D.vrx", 3}};
  host.editOptions = [](MovieOptionTexts& texts) {
    SmallMovieOptions(texts);
    texts.start = "0";
    texts.reverse = "";
  };
  host.moviePath = "/m/x.mov";
  StubComposer composer;
  RecordingMovie movie;
  RecordingSink sink;

  EXPECT_EQ(MakeMovie(*show, true, host, host, composer, movie), MakeMovieResult::kMade);
  EXPECT_EQ(host.loads,
            (std::vector<std::string>{"/s/A.vrx", "/s/Bad.vrx", "/s/B.vrx", "/s/C.vrx"}));
  // The settings question comes once, before the first open, and serves the whole batch. The
  // chosen name x gives way to each show's own name with a B added; folder and extension are kept.
  EXPECT_EQ(movie.log,
            (std::vector<std::string>{"settings 25.000000 60", "open /m/AB.mov", "close",
                                      "open /m/BB.mov", "close", "open /m/CB.mov", "close"}));
  ASSERT_EQ(movie.opens.size(), 3u);
  // Only the first movie opens with fresh settings; the later ones reuse them.
  EXPECT_FALSE(movie.opens[0].reuse);
  EXPECT_TRUE(movie.opens[1].reuse);
  EXPECT_TRUE(movie.opens[2].reuse);
  // Each movie runs to its own show's end.
  EXPECT_EQ(movie.opens[0].frameCount, 5 + 2);
  EXPECT_EQ(movie.opens[2].frameCount, 9 + 2);
  EXPECT_EQ(movie.opens[2].vrefnum, 9991);
  // One pass each, as reverse is empty: ends 5, 7 and 9 from frame 0, plus two holds apiece.
  EXPECT_EQ(int(movie.written.size()), 7 + 9 + 11);
  EXPECT_EQ(GetIntSetting("MovieType", -1), 1);
  EXPECT_EQ(GetIntSetting("InitialVrefnum", 0), 9991);
  EXPECT_EQ(GetIntSetting("InitialParID", 0), 9991);
  EXPECT_EQ(GetTextSetting("InitialFolder", ""), "/m/");
  EXPECT_EQ(show->keys[0][1].time, 9) << "the last show stays loaded";
}

TEST(MakeMovie, SingleBatchEntryRendersTheOpenShow) {
  SetSettingsText("[Tavisk]\r\n");
  auto show = MakeShow();
  ScriptedHost host;
  host.showFiles = {"/s/A.vrx"};
  host.editOptions = SmallMovieOptions;
  host.moviePath = "/m/chosen.avi";
  StubComposer composer;
  RecordingMovie movie;
  RecordingSink sink;
  EXPECT_EQ(MakeMovie(*show, true, host, host, composer, movie), MakeMovieResult::kMade);
  // With one file picked, the run acts as if no batch was asked for: nothing is loaded and the
  // chosen file name is used as it stands.
  EXPECT_TRUE(host.loads.empty());
  ASSERT_EQ(movie.opens.size(), 1u);
  EXPECT_EQ(movie.opens[0].path, "/m/chosen.avi");
  EXPECT_EQ(movie.opens[0].vrefnum, 0);
}

TEST(MakeMovie, FailuresAndCancels) {
  struct Case {
    const char* what;
    std::function<void(ScriptedHost&, RecordingMovie&)> arrange;
    MakeMovieResult result;
    std::vector<std::string> messages;
    // Options are stored only once the movie has opened, so a write or close failure still leaves
    // them stored, while a failed open does not.
    bool optionsStored;
    // Counts attempts, so a failed open is 1.
    int opens;
  };
  const Case cases[] = {
      {"options cancelled",
       [](ScriptedHost& h, RecordingMovie&) { h.editOptions = nullptr; },
       MakeMovieResult::kCancelled,
       {},
       false,
       0},
      {"save cancelled",
       [](ScriptedHost& h, RecordingMovie&) { h.moviePath.clear(); },
       MakeMovieResult::kCancelled,
       {},
       false,
       0},
      {"QuickTime settings cancelled",
       [](ScriptedHost& h, RecordingMovie& m) {
         // The .mov name is what brings up the settings question that is then refused; the .avi
         // path set by the loop would not ask it.
         h.moviePath = "/m/a.mov";
         m.quickTimeAnswer = false;
       },
       MakeMovieResult::kCancelled,
       {},
       false,
       0},
      {"width 0",
       [](ScriptedHost& h, RecordingMovie&) {
         h.editOptions = [](MovieOptionTexts& t) {
           SmallMovieOptions(t);
           t.width = "0";
         };
       },
       MakeMovieResult::kNoMemory,
       {"Not Enough Memory to Make Movie"},
       false,
       0},
      {"open fails",
       [](ScriptedHost&, RecordingMovie& m) { m.openFails = true; },
       MakeMovieResult::kOpenFailed,
       {"Error Opening Movie File"},
       false,
       1},
      {"a write fails",
       [](ScriptedHost&, RecordingMovie& m) { m.failWrite = 5; },
       MakeMovieResult::kWriteFailed,
       {"Error writing movie file"},
       true,
       1},
      // The pass ends, its tail hold and the reverse pass are written, and
      // the run says it was cancelled instead of made.
      {"Esc during the frames",
       [](ScriptedHost& h, RecordingMovie&) { h.cancelOnAsk = 3; },
       MakeMovieResult::kInterrupted,
       {"Movie cancelled: 34 frames written"},
       true,
       1},
      {"the file cannot be finished",
       [](ScriptedHost&, RecordingMovie& m) { m.closeResult = false; },
       MakeMovieResult::kWriteFailed,
       {"Error writing movie file"},
       true,
       1},
  };
  // Each case starts from a setup that would succeed, and arrange then breaks one thing. For Esc,
  // the third question stops the first pass after two rendered frames; with its two holds that is
  // 4, and the full reverse pass adds 30, giving 34.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetSettingsText("[Tavisk]\r\n");
    auto show = MakeShow();
    ScriptedHost host;
    host.editOptions = SmallMovieOptions;
    host.moviePath = "/m/a.avi";
    StubComposer composer;
    RecordingMovie movie;
    RecordingSink sink;
    c.arrange(host, movie);
    EXPECT_EQ(MakeMovie(*show, false, host, host, composer, movie), c.result);
    EXPECT_EQ(sink.messages, c.messages);
    // The settings were reset for this case, so "8" can only come from this run.
    EXPECT_EQ(GetTextSetting("MovieWid", "") == "8", c.optionsStored);
    EXPECT_EQ(int(movie.opens.size()), c.opens);
    if (c.opens) {
      // The movie is closed on every path that tried to open it, a failed open included.
      EXPECT_EQ(movie.log.back(), "close");
    }
    EXPECT_EQ(int(host.openings.size()), c.opens);
  }
}

TEST(MakeMovie, WritesAPlayableAviThroughTheRealWriter) {
  // Raw frames let the test compare pixel bytes directly, with no decoder.
  SetSettingsText("[Tavisk]\r\nCodecType=DIB \r\n");
  auto show = MakeShow();
  ScriptedHost host;
  host.editOptions = [](MovieOptionTexts& texts) {
    SmallMovieOptions(texts);
    // From 25 to 30 there are 5 frames, so a pass is 5 + 2 = 7 packets and the movie 14.
    texts.start = "00:00:25";
  };
  const std::string path = (TestFolder("make_movie_avi") / "show.avi").string();
  host.moviePath = path;
  StubComposer composer;
  MovieWriter writer;
  RecordingSink sink;
  ASSERT_EQ(MakeMovie(*show, false, host, host, composer, writer), MakeMovieResult::kMade);

  AVFormatContext* format = nullptr;
  ASSERT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
  EXPECT_EQ(format->streams[0]->nb_frames, 2 * (5 + 2));
  EXPECT_EQ(format->streams[0]->codecpar->width, 8);
  AVPacket* packet = av_packet_alloc();
  int packets = 0;
  while (av_read_frame(format, packet) >= 0) {
    // Raw bottom-up rows: the first byte is the first byte of the buffer.
    const int want = packets < 2 ? 125 : packets < 6 ? 125 + packets - 1 : 0;
    // Packets 0 and 1 are frame 25 and its hold, both 125; packets 2 to 5 then run from 126 to
    // 129. The tail hold and the reverse pass are only counted.
    if (packets < 6) {
      EXPECT_EQ(packet->data[0], want) << packets;
    }
    ++packets;
    // Releases the packet's data before the next read fills it again.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  // Counted by reading to the end, which checks the frame count in the stream header against what
  // the file really holds.
  EXPECT_EQ(packets, 14);
}

}  // namespace
}  // namespace tavisk
