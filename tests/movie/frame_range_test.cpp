#include "core/movie/frame_range.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tavisk {
namespace {

// Two pictures; the second starts at frame 10 and dissolves in over
// `dissolve` frames; the show ends at 30.
std::unique_ptr<Show> MakeShow(float dissolve) {
  auto show = std::make_unique<Show>();
  ResetShow(*show);
  show->pictureCount = 2;
  show->keys[1][0].start = 10;
  show->keys[1][0].dissolve = dissolve;
  show->keyCounts[1] = 2;
  show->keys[1][1].time = 20;
  return show;
}

// Fills the frame with 100 + frame and counts the renders.
class FillComposer : public FrameComposer {
 public:
  bool ComposeFrame(const Show&, const RenderFormat&, const FrameRequest& request,
                    CDib& target) override {
    ++mainRenders;
    std::memset(target.Bits(), 100 + request.frame, target.ImageBytes());
    return true;
  }
  int mainRenders = 0;
};

// Each written frame as its first byte.
class ByteMovie : public MovieOutput {
 public:
  bool OpenMovie(const MovieJob&, bool, const FileSpec&, const CDib&, int frameCount) override {
    expected = frameCount;
    return true;
  }
  bool WriteMovieFrame(int, const CDib& frame) override {
    written.push_back(frame.Bits()[0]);
    return true;
  }
  bool CloseMovie() override { return true; }
  int expected = -1;
  std::vector<int> written;
};

// Opens, renders the passes MakeMovie renders, closes.
void RenderMovie(Show& show, const SequenceLayout& layout, FrameComposer& composer,
                 MovieOutput& movie) {
  RenderMonitor monitor;
  CDib buffer;
  ASSERT_TRUE(buffer.Create(4, 2, 32));
  std::memset(buffer.Bits(), 7, buffer.ImageBytes());
  FileSpec spec;
  ASSERT_TRUE(movie.OpenMovie(MovieJob{}, false, spec, buffer, int(SequenceLength(layout))));
  RenderSequence({show, composer, movie, monitor}, buffer, RenderFormat{}, layout.start, layout.end,
                 layout.hold);
  if (layout.reverse)
    RenderSequence({show, composer, movie, monitor}, buffer, RenderFormat{}, layout.end,
                   layout.start, layout.hold);
  movie.CloseMovie();
}

const SequenceLayout kLayouts[] = {
    {5, 15, 3, true},  // holds on both ends of both passes, across the dissolve
    {9, 15, 0, false}, {20, 12, 2, false},  // backwards
    {0, 1, 2, true},                        // one frame per pass
    {4, 6, 0, true},
};

TEST(SequenceLayout, FramesAsTheRenderLoopWritesThem) {
  const SequenceLayout layout{10, 14, 2, true};
  ASSERT_EQ(SequenceLength(layout), 16);
  const std::vector<std::pair<int, bool>> want = {{10, false}, {10, true},  {10, true}, {11, false},
                                                  {12, false}, {13, false}, {13, true}, {13, true},
                                                  {14, false}, {14, true},  {14, true}, {13, false},
                                                  {12, false}, {11, false}, {11, true}, {11, true}};
  for (int i = 0; i < 16; ++i) {
    const SequenceFrame frame = SequenceFrameAt(layout, i);
    EXPECT_EQ(frame.timeline, want[size_t(i)].first) << i;
    EXPECT_EQ(frame.held, want[size_t(i)].second) << i;
  }
  EXPECT_EQ(SequenceFrameAt(layout, 16).timeline, -1);
  EXPECT_EQ(SequenceLength({7, 7, 3, true}), 6) << "empty passes write their tail holds";
  EXPECT_TRUE(SequenceFrameAt({7, 7, 3, true}, 0).held);

  // Against the real loop, on a show without dissolves.
  for (const SequenceLayout& l : kLayouts) {
    auto show = MakeShow(0);
    FillComposer composer;
    ByteMovie movie;
    RenderMovie(*show, l, composer, movie);
    ASSERT_EQ(int64_t(movie.written.size()), SequenceLength(l));
    for (size_t i = 0; i < movie.written.size(); ++i)
      EXPECT_EQ(movie.written[i], 100 + SequenceFrameAt(l, int64_t(i)).timeline) << i;
  }
}

TEST(FrameRange, ParsesAToB) {
  struct Case {
    const char* text;
    bool ok;
    int64_t begin, end;
  } cases[] = {{"0:100", true, 0, 100},
               {"100:200", true, 100, 200},
               {"5:5", false, 0, 0},
               {"9:3", false, 0, 0},
               {"-1:3", false, 0, 0},
               {"1:", false, 0, 0},
               {":4", false, 0, 0},
               {"a:4", false, 0, 0},
               {"1:2:3", false, 0, 0},
               {"1 :4", false, 0, 0},
               {"0:9999999999999999", false, 0, 0}};
  for (const Case& c : cases) {
    FrameRange range{-5, -5};
    EXPECT_EQ(ParseFrameRange(c.text, range), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(range.begin, c.begin);
      EXPECT_EQ(range.end, c.end);
    } else {
      EXPECT_EQ(range.begin, -5) << "left alone on failure";
    }
  }
}

TEST(PlanSegments, ConsecutiveRangesOfEqualWork) {
  // Holds free: the work is the 100 renders, so the long head hold goes with
  // the first half.
  const SequenceLayout held{0, 100, 100, false};
  auto plan = PlanSegments(held, 2, 0.0);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].end, 150);
  EXPECT_EQ(plan[1].end, 300);
  // Holds as dear as renders: equal counts.
  plan = PlanSegments(held, 4, 1.0);
  for (const FrameRange& range : plan) EXPECT_EQ(range.size(), 75);

  for (const SequenceLayout& layout : kLayouts) {
    for (int count : {1, 2, 3, 7, 40}) {
      plan = PlanSegments(layout, count, 0.3);
      const int64_t length = SequenceLength(layout);
      ASSERT_EQ(int64_t(plan.size()), std::min<int64_t>(count, length));
      int64_t next = 0;
      for (const FrameRange& range : plan) {
        EXPECT_EQ(range.begin, next);
        EXPECT_GT(range.size(), 0);
        next = range.end;
      }
      EXPECT_EQ(next, length);
    }
  }
  // Balanced within one frame's work on a long movie with holds.
  const SequenceLayout movie{0, 900, 300, true};
  const double holdCost = 0.25;
  plan = PlanSegments(movie, 6, holdCost);
  ASSERT_EQ(plan.size(), 6u);
  for (const FrameRange& range : plan) {
    double work = 0;
    for (int64_t i = range.begin; i < range.end; ++i)
      work += SequenceFrameAt(movie, i).held ? holdCost : 1.0;
    EXPECT_NEAR(work, (900 * 2 + 1200 * holdCost) / 6, 1.0);
  }
  EXPECT_TRUE(PlanSegments({3, 3, 0, false}, 4, 0.5).empty());
  // Copies are cheap for encoders that predict from the frame before.
  for (const char* codec : {"H264", "avc1", "hevc", "av1", "vp9"})
    EXPECT_LT(HoldCostOfCodec(codec), 0.1) << codec;
  for (const char* codec : {"FFV1", "MJPG", "DIB ", "apcn", ""})
    EXPECT_GT(HoldCostOfCodec(codec), 0.5) << codec;
}

// Rendering a movie range by range gives the frames of one whole render,
// rendering each frame only where its range needs it.
TEST(FrameRangeGate, RangesJoinIntoTheWholeMovie) {
  for (const SequenceLayout& layout : kLayouts) {
    auto show = MakeShow(4);
    FillComposer wholeComposer;
    ByteMovie whole;
    RenderMovie(*show, layout, wholeComposer, whole);
    const int64_t length = SequenceLength(layout);
    for (int count : {1, 3, int(length)}) {
      std::vector<int> joined;
      int renders = 0;
      for (const FrameRange& range : PlanSegments(layout, count, 0.5)) {
        FillComposer composer;
        ByteMovie part;
        FrameRangeGate gate(layout, range, composer, part);
        RenderMovie(*show, layout, gate.composer(), gate.movie());
        EXPECT_EQ(part.expected, range.size());
        EXPECT_EQ(gate.written(), range.size());
        joined.insert(joined.end(), part.written.begin(), part.written.end());
        renders += composer.mainRenders;
        // A range renders its own frames, plus the one a leading hold shows.
        int64_t own = 0;
        for (int64_t i = range.begin; i < range.end; ++i)
          own += SequenceFrameAt(layout, i).held ? 0 : 1;
        EXPECT_LE(composer.mainRenders, own + 1);
      }
      EXPECT_EQ(joined, whole.written) << layout.start << ":" << layout.end << " in " << count;
      if (count == 1) {
        EXPECT_EQ(renders, wholeComposer.mainRenders);
      }
    }
  }
}

}  // namespace
}  // namespace tavisk
