/*
 * Checks how a show becomes a movie: the loop that composes and writes frames, the progress
 * figures, the option texts that turn into a job, and the queue that writes on a thread of its
 * own. The render tests hand fakes to RenderSequence and compare what they recorded, so a written
 * frame is known by its first byte. The option tests go from texts to DeriveMovieOptions and,
 * where the size matters, on to ApplyMovieSize with the same texts and job. The queue tests put
 * QueuedMovieOutput in front of a recording target and read that target after CloseMovie, since
 * the writer thread fills it until then.
 */
#include "core/movie/make_movie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "core/movie/frame_range.h"
#include "core/movie/queued_output.h"
#include "core/settings/settings.h"
#include "core/util/text.h"
#include "tests/movie/movie_fakes.h"
#include "tests/movie/test_support.h"

namespace tavisk {
namespace {

// Changes one member and leaves the rest at the defaults of RenderFormat; StubComposer records the
// mode, which is how a test sees that it reached the compose calls.
RenderFormat Fields(int fieldsMode) {
  RenderFormat format;
  format.fieldsMode = fieldsMode;
  return format;
}

class CancellingMonitor : public RenderMonitor {
 public:
  // Counts from 1 and compares for equality, so the answer is true for a single ask and the loop
  // has to act on it there. The default of -1 is never reached, which gives a run without a
  // cancel.
  bool CancelRequested() override { return ++asked == cancelOnAsk; }
  void DrawProgress(double fraction, const char* caption, uint32_t startTick) override {
    // The caption becomes a std::string here, so the record outlives the caller's buffer and
    // compares by value. The pointer must not be null.
    progress.push_back({fraction, caption, startTick});
  }
  void FrameStarted(int frame) override { shown.push_back(frame); }
  // Keeps the last position only; a -1 left over means that the loop never reported one.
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
  // The end frame is exclusive in both directions. From 0 to 3 with hold 2 the pass writes frames
  // 0, 1 and 2, with the first written twice more ahead of it and the last twice more after it: 2
  // + 3 + 2 = 7 writes. With start equal to end nothing is composed and two frames come out, not
  // four, so just one of the two holds is written.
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
    // Width and height differ, so a swap of the two in the compose request would show.
    ASSERT_TRUE(buffer.Create(8, 6, 32));
    // 77 lies below the 100 that composed frames start from, so it reaches the movie only when the
    // buffer is written before a compose, as it is when start equals end.
    std::memset(buffer.Bits(), 77, buffer.ImageBytes());
    EXPECT_TRUE(
        RenderSequence({*show, composer, movie, monitor}, buffer, Fields(3), c.from, c.to, c.hold));
    EXPECT_EQ(movie.written, c.written);
    // The show is left on the end of the range, a frame that was not itself rendered: 3 after 0 to
    // 3, and 2 after 5 down to 2.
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
  // Two frames and two holds of two make six reports. Frame 0 comes first, then the head hold at 1
  // and 2, frame 1 at 3 and the tail hold at 4 and 5.
  ASSERT_EQ(monitor.progress.size(), 6u);
  EXPECT_EQ(monitor.progress[0].caption, kRenderCaption);
  // The time to go is reckoned from the start tick. Hold reports pass 0, for which
  // RenderProgressFigures leaves the time text empty.
  EXPECT_NE(monitor.progress[0].startTick, 0u);
  EXPECT_EQ(monitor.progress[1].caption, kHoldCaption);
  EXPECT_EQ(monitor.progress[1].startTick, 0u);
  // Holds and frames each count from zero on their own, so the second of two gives 1 / 2 in both.
  EXPECT_EQ(monitor.progress[2].fraction, 0.5);  // second hold frame
  EXPECT_EQ(monitor.progress[3].fraction, 0.5);  // frame 1 of 2
  // A hold repeats the buffer and starts no new frame, so FrameStarted comes once for each
  // composed frame.
  EXPECT_EQ(monitor.shown, (std::vector<int>{0, 1}));
}

TEST(RenderSequence, FailedWritesEndEachPartAndTheResultIsFalse) {
  struct Case {
    const char* what;
    int failWrite;
    std::vector<int> written;
  };
  // A failure ends its own part and the next part still runs. When attempt 2 fails, the hold and
  // frame 0 are in as 100, 100, and frame 1 is composed but not written. The pass stops there, and
  // the tail hold writes the buffer, which still shows frame 1, as 101.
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
  // The pass asks once per frame, before the compose: asks 1 and 2 let frames 0 and 1 through and
  // ask 3 stops frame 2. Hold frames do not ask, or the third ask would have come before frame 2.
  monitor.cancelOnAsk = 3;
  CDib buffer;
  ASSERT_TRUE(buffer.Create(4, 4, 32));
  // A cancel is not a failure, so the result stays true. Two head holds, frames 0 and 1 and two
  // tail holds of frame 1 make the six writes, and the show rests on frame 2, the first one not
  // rendered.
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
  // Ticks are milliseconds. A quarter done after 25 s means 100 s in all and 75 s left, shown as
  // 76: a second is added even to an exact figure. At 0.999 after 100 s about 0.1 s is left, shown
  // as 1. Percent and bar are cut, not rounded: 99.9 gives 99, and 0.999 * 184 = 183.8 gives 183.
  // Fraction 0 allows no estimate and must not divide by zero.
  const Case cases[] = {
      {0.25, 1000, 26000, "Time to go: 01:16", "25%", 46},  // 75 s left
      {0.0, 1000, 5000, "Time to go: 00:01", "0%", 0},
      {0.5, 0, 9999, "", "50%", 92},
      {0.999, 1, 100001, "Time to go: 00:01", "99%", 183},
  };
  // Here the bar lies 8 in from the left and the bottom of the panel. Its width, 216 - 32 = 184,
  // is the one handed to RenderProgressFigures below.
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
  // The rate is kept in hundredths, 2997 for 29.97 a second. The default show ends at frame 30,
  // which the cases below count from.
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
  // Timecodes end in frames, with 30 to the second, so "1:00" is 30 and "00:02:00" is 60. An end
  // with a sign counts from the show's end at 30: "+10" is 40 and "-00:00:20" is 10. Figures out
  // of range are moved to the limit, not refused: width 5000 to 4096, rate 75 to 60, rate -5 to 0.
  // A reverse pass doubles the count, holds included: 2 * (35 + 2 * 30) = 190.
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
    // DeriveMovieOptions rewrites the texts it is given, so it gets a copy; the sound and filter
    // checks below still need the raw input in c.texts.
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
    // The texts come back as full timecodes of the derived frames. "+10" has become "00:01:10",
    // which has no sign and so no longer counts from the show's end.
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
      // The division cuts to whole frames: 1 s at 2997 is 29 frames and 65 s is 1948.
      const int end = int(int64_t(seconds) * rate / 100);
      SCOPED_TRACE(std::to_string(seconds) + " s at " + std::to_string(rate));
      // The second picture starts at frame 10, so its last key goes at end - 10. The shortest end
      // here, 25, still leaves a key time of 15.
      auto show = MakeShow(10, end - 10);
      show->frameRate = rate;
      ASSERT_EQ(ShowEnd(*show), end);
      MovieOptionTexts texts{"16",       "9",     "00:00:00", FormatTimecode(end, true, rate),
                             "00:00:00", "29.97", "100",      "",
                             "",         "",      "",         "custom",
                             "crop",     ""};
      const MovieJob job = DeriveMovieOptions(texts, ShowEnd(*show), rate);
      EXPECT_EQ(job.end, end);
      // With start 0, no hold and no reverse pass, the count equals the end frame.
      EXPECT_EQ(job.ExpectedFrames(), end);
      int64_t planned = 0;
      // A frame lost or made twice at the edge of a segment would change this sum.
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
  // Part of the answer comes from text anywhere in the path: ".dps" goes ahead of ".mov", and
  // ".mov" ahead of ".rtv", whichever stands last. A closing ".MP4" beats an earlier ".mov" and is
  // matched in either case. A path without a known extension counts as AVI, type 0.
  const Case cases[] = {{"/m/x.dps.mov", 2}, {"/m/x.mov", 1}, {"/m/x.rtv", 3},
                        {"/m/x.avi", 0},     {"/m/x", 0},     {"/m/a.mov.rtv", 1},
                        {"/m/x.mov.MP4", 4}, {"/m/x.mkv", 5}, {"/m/x.webm", 6}};
  for (const Case& c : cases) EXPECT_EQ(MovieTypeOfPath(c.path), c.movieType) << c.path;
  EXPECT_EQ(BatchMoviePath("D:\\Out\\", "C:\\Shows\\Trip.vrx", ".avi"), "D:\\Out\\TripB.avi");
  // The show's name is cut at its first dot, not its last, so "a.b.vrx" gives "aB.mov".
  EXPECT_EQ(BatchMoviePath("/m/", "/s/a.b.vrx", ".mov"), "/m/aB.mov");
  // The last kind made leads; the others follow in the table's order, MP4
  // first, which is also where a fresh settings folder starts.
  EXPECT_EQ(MovieFileFilter(2),
            "DPS Files (*.dps)|*.dps|MP4 Movies (*.mp4)|*.mp4|Matroska Movies (*.mkv)|*.mkv|"
            "WebM Movies (*.webm)|*.webm|QuickTime Movies (*.mov)|*.mov|AVI Files (*.avi)|*.avi|"
            "VideoToaster Files (*.rtv)|*.rtv|All Files *.*|*.*||");
  // rfind with position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(MovieFileFilter(DefaultMovieType()).rfind("MP4 Movies (*.mp4)|*.mp4|Matroska", 0), 0u);
  // 7 names no kind and falls back to the default order.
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
    // The target is declared first so that it outlives the queue that writes to it.
    QueuedMovieOutput queued(target, 2);
    CDib frame;
    ASSERT_TRUE(frame.Create(8, 6, 32));
    FileSpec spec{};
    MovieJob job;
    ASSERT_TRUE(queued.OpenMovie(job, false, spec, frame, 40));
    int accepted = 0;
    for (int i = 0; i < 40; ++i) {
      // One buffer is refilled for all frames, so the queue must have taken its own copy before
      // WriteMovieFrame returns; otherwise later values would show up in earlier frames.
      std::memset(frame.Bits(), i, frame.ImageBytes());
      if (!queued.WriteMovieFrame(-1, frame)) break;
      ++accepted;
    }
    EXPECT_EQ(queued.CloseMovie(), c.closeResult);
    std::vector<int> want;
    // The list is as long as what arrived, so this comparison is about order and values; the
    // counts below check the totals.
    for (int i = 0; i < int(target.written.size()); ++i)
      want.push_back(i < c.failWrite || c.failWrite < 0 ? i : i + 1);
    EXPECT_EQ(target.written, want);
    if (c.failWrite < 0) {
      EXPECT_EQ(accepted, 40);
      EXPECT_EQ(target.written.size(), 40u);
    } else {
      // The write fails on the writer's thread. With room for only 2 frames the loop cannot have
      // handed over all 40 by then, so a later call has to return false.
      EXPECT_LT(accepted, 40) << "the render loop hears of the failure";
      // Nothing is written after the failure: frames 0 to 6 make seven.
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
    // False sends this frame down the copying path to WriteMovieFrame. The pointer is null until a
    // picture has been made for it, and afterwards brings that picture back to be filled again.
    bool ConvertMovieFrame(const CDib& frame, std::unique_ptr<ConvertedFrame>& converted) override {
      EXPECT_EQ(std::this_thread::get_id(), renderThread);
      if (frame.Bits()[0] % 2) return false;
      if (!converted) {
        converted = std::make_unique<Picture>();
        ++made;
      }
      // The cast relies on Picture being the one type this target puts into converted.
      static_cast<Picture&>(*converted).value = frame.Bits()[0];
      return true;
    }
    bool WriteConvertedFrame(int index, ConvertedFrame& converted) override {
      EXPECT_EQ(index, -1);
      EXPECT_NE(std::this_thread::get_id(), renderThread);
      // Goes into the same list as the copied frames, so one comparison covers the order of both.
      written.push_back(static_cast<Picture&>(converted).value);
      ++convertedWrites;
      return true;
    }
    // Taken when the target is constructed, so the target has to be made on the thread that
    // renders.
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
  // A fourth picture would mean that one was dropped instead of being handed back for reuse.
  EXPECT_LE(target.made, 3);
}

}  // namespace
}  // namespace tavisk
