#include "core/movie/make_movie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/movie/frame_range.h"
#include "core/movie/queued_output.h"
#include "core/settings/settings.h"
#include "core/util/text.h"
#include "tests/movie/test_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavisk {
namespace {

// Two pictures: picture 1 starts at frame 10 and dissolves in over 4 frames;
// the show ends at 10 + 20 = 30.
std::unique_ptr<Show> MakeShow(int secondStart = 10, int lastKeyTime = 20) {
  auto show = std::make_unique<Show>();
  ResetShow(*show);
  show->pictureCount = 2;
  show->keys[1][0].start = float(secondStart);
  show->keys[1][0].dissolve = 4;
  show->keyCounts[1] = 2;
  show->keys[1][1].time = lastKeyTime;
  return show;
}

// Fills the whole frame with 100 + frame.
class StubComposer : public FrameComposer {
 public:
  struct Call {
    int frame, fieldsMode, width, height;
    RenderFilter filter;
  };
  bool ComposeFrame(const Show&, const RenderFormat& format, const FrameRequest& request,
                    CDib& target) override {
    calls.push_back(
        {request.frame, format.fieldsMode, request.width, request.height, format.filter});
    EXPECT_EQ(request.part, FramePart::kWhole);
    std::memset(target.Bits(), 100 + request.frame, target.ImageBytes());
    return true;
  }
  std::vector<Call> calls;
  std::vector<int> MainFrames() const {
    std::vector<int> frames;
    for (const Call& call : calls) frames.push_back(call.frame);
    return frames;
  }
};

RenderFormat Fields(int fieldsMode) {
  RenderFormat format;
  format.fieldsMode = fieldsMode;
  return format;
}

// Records every writer call; each written frame as its first byte.
class RecordingMovie : public MovieOutput {
 public:
  struct Open {
    bool reuse;
    std::string path;
    int vrefnum, parId, width, height;
    float rate;
    int quality, frameCount;
  };
  bool OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec, const CDib& frame,
                 int frameCount) override {
    opens.push_back({reuseSettings, FixedText(spec.path), spec.vrefnum, spec.parId, frame.Width(),
                     frame.Height(), job.frameRate, job.quality, frameCount});
    log.push_back("open " + FixedText(spec.path));
    return !openFails;
  }
  bool WriteMovieFrame(int index, const CDib& frame) override {
    EXPECT_EQ(index, -1);
    const int attempt = attempts++;
    if (attempt == failWrite || failAllWrites) return false;
    written.push_back(frame.Bits()[0]);
    return true;
  }
  bool CloseMovie() override {
    log.push_back("close");
    return closeResult;
  }
  bool QuickTimeSettings(float frameRate, int quality) override {
    log.push_back("settings " + std::to_string(frameRate) + " " + std::to_string(quality));
    return quickTimeAnswer;
  }

  std::vector<Open> opens;
  std::vector<std::string> log;
  std::vector<int> written;
  int attempts = 0;
  int failWrite = -1;
  bool failAllWrites = false;
  bool openFails = false;
  bool closeResult = true;
  bool quickTimeAnswer = true;
};

class CancellingMonitor : public RenderMonitor {
 public:
  bool CancelRequested() override { return ++asked == cancelOnAsk; }
  void DrawProgress(double fraction, const char* caption, uint32_t startTick) override {
    progress.push_back({fraction, caption, startTick});
  }
  void FrameStarted(int frame) override { shown.push_back(frame); }
  void MovedTo(int frame) override { movedTo = frame; }
  struct Progress {
    double fraction;
    std::string caption;
    uint32_t startTick;
  };
  int asked = 0;
  int cancelOnAsk = -1;
  std::vector<Progress> progress;
  std::vector<int> shown;
  int movedTo = -1;
};

TEST(RenderSequence, WritesHoldsAndFramesInEitherDirection) {
  struct Case {
    const char* what;
    int from, to, hold;
    std::vector<int> written;  // first byte: 100 + composed frame, 77 untouched
    int currentAfter;
  };
  const Case cases[] = {
      {"forward with holds", 0, 3, 2, {100, 100, 100, 101, 102, 102, 102}, 3},
      {"no holds", 2, 5, 0, {102, 103, 104}, 5},
      {"start equal to end", 5, 5, 2, {77, 77}, 5},
      {"end before start", 5, 2, 1, {105, 105, 104, 103, 103}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto show = MakeShow();
    StubComposer composer;
    RecordingMovie movie;
    CancellingMonitor monitor;
    CDib buffer;
    ASSERT_TRUE(buffer.Create(8, 6, 32));
    std::memset(buffer.Bits(), 77, buffer.ImageBytes());
    EXPECT_TRUE(
        RenderSequence({*show, composer, movie, monitor}, buffer, Fields(3), c.from, c.to, c.hold));
    EXPECT_EQ(movie.written, c.written);
    EXPECT_EQ(monitor.movedTo, c.currentAfter);
    for (const auto& call : composer.calls) {
      EXPECT_EQ(call.fieldsMode, 3);
      EXPECT_EQ(call.width, 8);
      EXPECT_EQ(call.height, 6);
    }
  }
}

TEST(RenderSequence, ProgressCaptionsAndFractions) {
  auto show = MakeShow();
  StubComposer composer;
  RecordingMovie movie;
  CancellingMonitor monitor;
  CDib buffer;
  ASSERT_TRUE(buffer.Create(4, 4, 32));
  ASSERT_TRUE(RenderSequence({*show, composer, movie, monitor}, buffer, Fields(0), 0, 2, 2));
  ASSERT_EQ(monitor.progress.size(), 6u);
  EXPECT_EQ(monitor.progress[0].caption, kRenderCaption);
  EXPECT_NE(monitor.progress[0].startTick, 0u);
  EXPECT_EQ(monitor.progress[1].caption, kHoldCaption);
  EXPECT_EQ(monitor.progress[1].startTick, 0u);
  EXPECT_EQ(monitor.progress[2].fraction, 0.5);  // second hold frame
  EXPECT_EQ(monitor.progress[3].fraction, 0.5);  // frame 1 of 2
  EXPECT_EQ(monitor.shown, (std::vector<int>{0, 1}));
}

TEST(RenderSequence, FailedWritesEndEachPartAndTheResultIsFalse) {
  struct Case {
    const char* what;
    int failWrite;
    std::vector<int> written;
  };
  const Case cases[] = {
      // attempts: hold, frame 0, frame 1, frame 2, tail hold
      {"head hold", 0, {100, 101, 102, 102}},
      {"a frame", 2, {100, 100, 101}},
      {"tail hold", 4, {100, 100, 101, 102}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto show = MakeShow();
    StubComposer composer;
    RecordingMovie movie;
    movie.failWrite = c.failWrite;
    CancellingMonitor monitor;
    CDib buffer;
    ASSERT_TRUE(buffer.Create(4, 4, 32));
    EXPECT_FALSE(RenderSequence({*show, composer, movie, monitor}, buffer, Fields(0), 0, 3, 1));
    EXPECT_EQ(movie.written, c.written);
  }
}

TEST(RenderSequence, CancelEndsThePassButWritesTheTailHold) {
  auto show = MakeShow();
  StubComposer composer;
  RecordingMovie movie;
  CancellingMonitor monitor;
  monitor.cancelOnAsk = 3;
  CDib buffer;
  ASSERT_TRUE(buffer.Create(4, 4, 32));
  EXPECT_TRUE(RenderSequence({*show, composer, movie, monitor}, buffer, Fields(0), 0, 6, 2));
  EXPECT_EQ(movie.written, (std::vector<int>{100, 100, 100, 101, 101, 101}));
  EXPECT_EQ(composer.MainFrames(), (std::vector<int>{0, 1}));
  EXPECT_EQ(monitor.movedTo, 2);
}

TEST(RenderProgress, TimeToGoIsRoundedUp) {
  struct Case {
    double fraction;
    uint32_t start, now;
    const char* timeToGo;
    const char* percent;
    int redLeft;  // on a bar 184 wide
  };
  const Case cases[] = {
      {0.25, 1000, 26000, "Time to go: 01:16", "25%", 46},  // 75 s left
      {0.0, 1000, 5000, "Time to go: 00:01", "0%", 0},
      {0.5, 0, 9999, "", "50%", 92},
      {0.999, 1, 100001, "Time to go: 00:01", "99%", 183},
  };
  constexpr ProgressRect bar = ProgressBarOf({24, 24, 264, 80});
  EXPECT_EQ(bar.left, 32);
  EXPECT_EQ(bar.top, 58);
  EXPECT_EQ(bar.right, 216);
  EXPECT_EQ(bar.bottom, 72);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    const ProgressFigures figures = RenderProgressFigures(c.fraction, c.start, c.now, 184);
    EXPECT_EQ(figures.timeToGo, c.timeToGo);
    EXPECT_EQ(figures.percent, c.percent);
    EXPECT_EQ(figures.redLeft, c.redLeft);
  }
}

TEST(MovieOptions, DerivedFromTheTexts) {
  auto show = MakeShow();
  show->frameRate = 2997;
  struct Want {
    int width, height, start, end, hold;
    float frameRate;
    int quality, fieldsMode;
    bool reverse;
    int expectedFrames;
  };
  struct Case {
    const char* what;
    MovieOptionTexts texts;
    Want want;
    const char* start;
    const char* end;
    const char* hold;
  };
  const Case cases[] = {
      {"defaults",
       {"720", "480", "00:00:00", "00:01:00", "00:00:00", "29.97", "100", "1", "", "1", "",
        "custom", "crop", ""},
       {720, 480, 0, 30, 0, 29.97f, 100, 3, false, 30},
       "00:00:00",
       "00:01:00",
       "00:00:00"},
      {"limits",
       {"5000", "0", "0:0:0:5", "+10", "1:00", "75", "50", "", "x", "", "1", "custom", "crop", ""},
       {4096, 0, 5, 40, 30, 60.0f, 50, 0, true, 2 * (35 + 60)},
       "00:00:05",
       "00:01:10",
       "00:01:00"},
      {"end before start, rate below zero",
       {"-3", "abc", "00:02:00", "-00:00:20", "2", "-5", "7", "1", "", "x", "", "custom", "crop",
        ""},
       {0, 0, 60, 10, 2, 0.0f, 7, 3, false, 50 + 4},
       "00:02:00",
       "00:00:10",
       "00:00:02"},
      {"rate 0",
       {"1", "1", "", "", "", "0", "", "", "", "", "", "custom", "crop", ""},
       {1, 1, 0, 30, 0, 0.0f, 0, 0, false, 30},
       "00:00:00",
       "00:01:00",
       "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieOptionTexts texts = c.texts;
    const MovieJob got = DeriveMovieOptions(texts, ShowEnd(*show), show->frameRate);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.start, c.want.start);
    EXPECT_EQ(got.end, c.want.end);
    EXPECT_EQ(got.hold, c.want.hold);
    EXPECT_EQ(got.frameRate, c.want.frameRate);
    EXPECT_EQ(got.quality, c.want.quality);
    EXPECT_EQ(got.fieldsMode, c.want.fieldsMode);
    EXPECT_EQ(got.reverse, c.want.reverse);
    EXPECT_EQ(got.ExpectedFrames(), c.want.expectedFrames);
    EXPECT_EQ(got.sound.enabled, !c.texts.sound.empty());
    EXPECT_EQ(got.filter,
              c.texts.filter.empty() ? RenderFilter::kStandard : RenderFilter::kHighQuality);
    EXPECT_EQ(texts.start, c.start);
    EXPECT_EQ(texts.end, c.end);
    EXPECT_EQ(texts.hold, c.hold);
  }
}

// The end offered by default is the show's end whatever its length: the
// short timecode drops hours, and at 29.97 a minute formats as 1798 frames
// but reads back as 1800, so the text alone would not bring the end back.
TEST(MovieOptions, DefaultEndIsTheShowsEndAtEveryLengthAndRate) {
  for (const int32_t rate : {2997, 2500, 3000}) {
    for (const int seconds : {1, 10, 65, 600, 3600}) {
      const int end = int(int64_t(seconds) * rate / 100);
      SCOPED_TRACE(std::to_string(seconds) + " s at " + std::to_string(rate));
      auto show = MakeShow(10, end - 10);
      show->frameRate = rate;
      ASSERT_EQ(ShowEnd(*show), end);
      MovieOptionTexts texts{"16",       "9",     "00:00:00", FormatTimecode(end, true, rate),
                             "00:00:00", "29.97", "100",      "",
                             "",         "",      "",         "custom",
                             "crop",     ""};
      const MovieJob job = DeriveMovieOptions(texts, ShowEnd(*show), rate);
      EXPECT_EQ(job.end, end);
      EXPECT_EQ(job.ExpectedFrames(), end);
      int64_t planned = 0;
      for (const FrameRange& range : PlanSegments(LayoutOf(job), 7, 0.03)) planned += range.size();
      EXPECT_EQ(planned, end);
      // Asked again with the rewritten text, as the next run of the dialog would.
      EXPECT_EQ(DeriveMovieOptions(texts, ShowEnd(*show), rate).end, end);
    }
  }
}

TEST(MovieOptions, OutputKindsNamesAndFilters) {
  struct Case {
    const char* path;
    int movieType;
  };
  const Case cases[] = {{"/m/x.dps.mov", 2}, {"/m/x.mov", 1}, {"/m/x.rtv", 3},
                        {"/m/x.avi", 0},     {"/m/x", 0},     {"/m/a.mov.rtv", 1},
                        {"/m/x.mov.MP4", 4}, {"/m/x.mkv", 5}, {"/m/x.webm", 6}};
  for (const Case& c : cases) EXPECT_EQ(MovieTypeOfPath(c.path), c.movieType) << c.path;
  EXPECT_EQ(BatchMoviePath("D:\\Out\\", "C:\\Shows\\Trip.vrx", ".avi"), "D:\\Out\\TripB.avi");
  EXPECT_EQ(BatchMoviePath("/m/", "/s/a.b.vrx", ".mov"), "/m/aB.mov");
  // The last kind made leads; the others follow in the table's order, MP4
  // first, which is also where a fresh settings folder starts.
  EXPECT_EQ(MovieFileFilter(2),
            "DPS Files (*.dps)|*.dps|MP4 Movies (*.mp4)|*.mp4|Matroska Movies (*.mkv)|*.mkv|"
            "WebM Movies (*.webm)|*.webm|QuickTime Movies (*.mov)|*.mov|AVI Files (*.avi)|*.avi|"
            "VideoToaster Files (*.rtv)|*.rtv|All Files *.*|*.*||");
  EXPECT_EQ(MovieFileFilter(DefaultMovieType()).rfind("MP4 Movies (*.mp4)|*.mp4|Matroska", 0), 0u);
  EXPECT_EQ(MovieFileFilter(7), MovieFileFilter(DefaultMovieType()));
  EXPECT_STREQ(MovieExtensionOf(6), ".webm");
  EXPECT_STREQ(MovieExtensionOf(0), ".avi");
  // Each kind's table row reads back from its own extension.
  for (const MovieKindInfo& kind : MovieKinds()) {
    EXPECT_EQ(WriterKindOfPath(std::string("/m/x") + kind.extension), kind.kind) << kind.extension;
    EXPECT_EQ(MovieTypeOfPath(std::string("/m/x") + kind.extension), kind.movieType);
  }
  EXPECT_EQ(ShowEnd(*MakeShow(12, 7)), 19);
}

// The size offered and made: the show's shape at 1080 lines in a fresh
// settings folder, a preset kept in "MovieSize", or the size an older
// settings file kept; a size of another shape is filled as "MovieFit" says
// and the standard-definition sizes keep their non-square pixels.
TEST(MovieOptions, SizeFromPresetShapeOrOlderSettings) {
  struct Case {
    const char* settings;
    float aspect;
    const char* size;
    int width, height;
    FrameFit fit;
  };
  const Case cases[] = {
      {"", 0.5625f, "1080p", 1920, 1080, FrameFit::kStretch},
      {"", 0.75f, "1080p", 1440, 1080, FrameFit::kStretch},
      {"MovieSize=720p\r\n", 1.0f, "720p", 720, 720, FrameFit::kStretch},
      {"MovieSize=4k\r\n", 16.0f / 9.0f, "4k", 2160, 3840, FrameFit::kStretch},
      {"MovieSize=vertical\r\n", 0.5625f, "vertical", 1080, 1920, FrameFit::kCrop},
      {"MovieSize=square\r\nMovieFit=Pad \r\n", 0.5625f, "square", 1080, 1080, FrameFit::kPad},
      {"MovieWid=720\r\nMovieHgt=480\r\n", 0.5625f, "custom", 720, 480, FrameFit::kStretch},
      {"MovieWid=1280\r\n", 0.75f, "custom", 1280, 480, FrameFit::kCrop},
      {"MovieSize=pal\r\nMovieWid=1280\r\n", 0.75f, "pal", 720, 576, FrameFit::kStretch},
      {"MovieSize=1080p\r\nMovieFit=stretch\r\n", 0.75f, "1080p", 1440, 1080, FrameFit::kStretch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    SetSettingsText(std::string("[Tavisk]\r\n") + c.settings);
    auto show = MakeShow();
    show->aspect = c.aspect;
    MovieOptionTexts texts = ReadMovieOptionTexts(*show);
    EXPECT_EQ(texts.size, c.size);
    EXPECT_EQ(texts.fields, "");
    MovieJob job = DeriveMovieOptions(texts, ShowEnd(*show), show->frameRate);
    ASSERT_TRUE(ApplyMovieSize(texts, show->aspect, job));
    EXPECT_EQ(job.width, c.width);
    EXPECT_EQ(job.height, c.height);
    EXPECT_EQ(job.fit, c.fit);
    EXPECT_EQ(texts.width, std::to_string(c.width));
  }
  MovieOptionTexts texts;
  texts.fit = "sideways";
  MovieJob job;
  EXPECT_FALSE(ApplyMovieSize(texts, 0.5625f, job));
}

// Answers the run's dialogs from a script.
class ScriptedHost : public MovieDialogs, public RenderMonitor {
 public:
  bool ChooseShowFiles(std::vector<std::string>& paths) override {
    paths = showFiles;
    return !showFiles.empty();
  }
  bool EditMovieOptions(MovieOptionTexts& texts) override {
    shownTexts = texts;
    if (!editOptions) return false;
    editOptions(texts);
    return true;
  }
  bool ChooseMovieFile(const MovieFileRequest& request, std::string& path) override {
    fileRequest = request;
    path = moviePath;
    return !moviePath.empty();
  }
  bool LoadBatchShow(Show& show, const std::string& path) override {
    loads.push_back(path);
    auto found = showEnds.find(path);
    if (found == showEnds.end()) return false;
    ResetShow(show);
    show.pictureCount = 1;
    show.keyCounts[0] = 2;
    show.keys[0][1].time = found->second;
    return true;
  }
  void MovieOpening(const std::string& path, int expectedFrames) override {
    openings.push_back(path + " " + std::to_string(expectedFrames));
  }
  // Esc at the given question (counted from 1), as the GUI's one event per
  // frame.
  bool CancelRequested() override { return ++asked == cancelOnAsk; }
  int asked = 0;
  int cancelOnAsk = -1;

  std::vector<std::string> showFiles;
  std::function<void(MovieOptionTexts&)> editOptions = [](MovieOptionTexts&) {};
  std::string moviePath;
  std::map<std::string, int> showEnds;
  MovieOptionTexts shownTexts;
  MovieFileRequest fileRequest;
  std::vector<std::string> loads;
  std::vector<std::string> openings;
};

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
  ASSERT_EQ(forward.size(), 56u);
  EXPECT_EQ(forward.front(), 2);
  EXPECT_EQ(forward[27], 29);
  EXPECT_EQ(forward[28], 30);
  EXPECT_EQ(forward.back(), 3);
  EXPECT_EQ(int(movie.written.size()), open.frameCount);

  EXPECT_EQ(GetTextSetting("MovieWid", ""), "8");
  EXPECT_EQ(GetTextSetting("MovieStart", ""), "00:00:02");
  EXPECT_EQ(GetTextSetting("MovieHold", ""), "00:00:01");
  EXPECT_EQ(GetTextSetting("MovieFPS", ""), "25");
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
    const char* chosen;  // what the options host leaves in texts.filter
    const char* path;
    RenderFilter want;
    int32_t showAfter;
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
  EXPECT_EQ(movie.log,
            (std::vector<std::string>{"settings 25.000000 60", "open /m/AB.mov", "close",
                                      "open /m/BB.mov", "close", "open /m/CB.mov", "close"}));
  ASSERT_EQ(movie.opens.size(), 3u);
  EXPECT_FALSE(movie.opens[0].reuse);
  EXPECT_TRUE(movie.opens[1].reuse);
  EXPECT_TRUE(movie.opens[2].reuse);
  // Each movie runs to its own show's end.
  EXPECT_EQ(movie.opens[0].frameCount, 5 + 2);
  EXPECT_EQ(movie.opens[2].frameCount, 9 + 2);
  EXPECT_EQ(movie.opens[2].vrefnum, 9991);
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
    bool optionsStored;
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
    EXPECT_EQ(GetTextSetting("MovieWid", "") == "8", c.optionsStored);
    EXPECT_EQ(int(movie.opens.size()), c.opens);
    if (c.opens) {
      EXPECT_EQ(movie.log.back(), "close");
    }
    EXPECT_EQ(int(host.openings.size()), c.opens);
  }
}

TEST(MakeMovie, WritesAPlayableAviThroughTheRealWriter) {
  SetSettingsText("[Tavisk]\r\nCodecType=DIB \r\n");
  auto show = MakeShow();
  ScriptedHost host;
  host.editOptions = [](MovieOptionTexts& texts) {
    SmallMovieOptions(texts);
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
    if (packets < 6) {
      EXPECT_EQ(packet->data[0], want) << packets;
    }
    ++packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  EXPECT_EQ(packets, 14);
}

// The queue hands every frame on in order, from its own thread, and a
// failed write shows in a later write and in the close.
TEST(QueuedMovieOutput, KeepsTheOrderAndReportsFailures) {
  struct Case {
    const char* what;
    int failWrite;
    bool closeResult;
  };
  const Case cases[] = {{"all written", -1, true}, {"a write fails", 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMovie target;
    target.failWrite = c.failWrite;
    QueuedMovieOutput queued(target, 2);
    CDib frame;
    ASSERT_TRUE(frame.Create(8, 6, 32));
    FileSpec spec{};
    MovieJob job;
    ASSERT_TRUE(queued.OpenMovie(job, false, spec, frame, 40));
    int accepted = 0;
    for (int i = 0; i < 40; ++i) {
      std::memset(frame.Bits(), i, frame.ImageBytes());
      if (!queued.WriteMovieFrame(-1, frame)) break;
      ++accepted;
    }
    EXPECT_EQ(queued.CloseMovie(), c.closeResult);
    std::vector<int> want;
    for (int i = 0; i < int(target.written.size()); ++i)
      want.push_back(i < c.failWrite || c.failWrite < 0 ? i : i + 1);
    EXPECT_EQ(target.written, want);
    if (c.failWrite < 0) {
      EXPECT_EQ(accepted, 40);
      EXPECT_EQ(target.written.size(), 40u);
    } else {
      EXPECT_LT(accepted, 40) << "the render loop hears of the failure";
      EXPECT_EQ(int(target.written.size()), c.failWrite);
    }
    EXPECT_EQ(target.log, (std::vector<std::string>{"open ", "close"}));
  }
}

// A target that converts frames ahead where it can (every frame whose
// first byte is even): the conversions run on the render thread, the
// converted frames arrive in order beside the copied ones, and no more
// pictures are made than the queue holds buffers.
TEST(QueuedMovieOutput, ConvertsAheadOnTheRenderThread) {
  struct Picture : ConvertedFrame {
    int value = 0;
  };
  struct ConvertingTarget : RecordingMovie {
    bool ConvertMovieFrame(const CDib& frame, std::unique_ptr<ConvertedFrame>& converted) override {
      EXPECT_EQ(std::this_thread::get_id(), renderThread);
      if (frame.Bits()[0] % 2) return false;
      if (!converted) {
        converted = std::make_unique<Picture>();
        ++made;
      }
      static_cast<Picture&>(*converted).value = frame.Bits()[0];
      return true;
    }
    bool WriteConvertedFrame(int index, ConvertedFrame& converted) override {
      EXPECT_EQ(index, -1);
      EXPECT_NE(std::this_thread::get_id(), renderThread);
      written.push_back(static_cast<Picture&>(converted).value);
      ++convertedWrites;
      return true;
    }
    std::thread::id renderThread = std::this_thread::get_id();
    int made = 0;
    int convertedWrites = 0;
  };
  ConvertingTarget target;
  QueuedMovieOutput queued(target, 3);
  CDib frame;
  ASSERT_TRUE(frame.Create(8, 6, 32));
  FileSpec spec{};
  ASSERT_TRUE(queued.OpenMovie(MovieJob{}, false, spec, frame, 50));
  std::vector<int> want;
  for (int i = 0; i < 50; ++i) {
    std::memset(frame.Bits(), i, frame.ImageBytes());
    ASSERT_TRUE(queued.WriteMovieFrame(-1, frame));
    want.push_back(i);
  }
  EXPECT_TRUE(queued.CloseMovie());
  EXPECT_EQ(target.written, want);
  EXPECT_EQ(target.convertedWrites, 25);
  EXPECT_LE(target.made, 3);
}

}  // namespace
}  // namespace tavisk
