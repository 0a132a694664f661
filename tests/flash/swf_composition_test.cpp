// The SWF files the exporter library writes, read back with the test's own
// reader: header, tag order, field values, the cross-dissolve and the sound.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/flash/flash_test_util.h"
#include "tests/flash/swf_reader.h"

namespace swftest {
namespace {

using kerbloom::FlashKey;

// The markers FF D8 and FF D9 with filler between them, not a picture that decodes. The exporter
// gets the width as a separate argument, so these bytes can be compared as they come out.
const std::vector<uint8_t> kJpeg = {0xFF, 0xD8, 0x01, 0x02, 0x03, 0xFF, 0xD9};

// Suite and test name go into the file name so that tests running side by side do not share files.
// current_test_info() is null outside a running test, so call this from a test body.
std::string TempPath(const std::string& name) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + info->test_suite_name() + "_" + info->name() + "_" + name;
}

// Deletes the old file first, because a test may write more than once and a stale movie must not
// stand in for a failed write. The checks are EXPECTs since ASSERT needs a void function; the
// caller still gets whatever was parsed.
Movie WriteAndParse(Exporter& exporter) {
  const std::string path = TempPath("movie.swf");
  std::remove(path.c_str());
  EXPECT_EQ(exporter.Write(path), 1);
  const std::vector<uint8_t> file = ReadFileBytes(path);
  Movie movie = ParseMovie(file);
  EXPECT_TRUE(movie.ok);
  EXPECT_EQ(movie.fileLength, file.size());
  return movie;
}

// The tag sequence as short words, so whole layouts compare at a glance.
std::vector<std::string> Words(const Movie& movie) {
  std::vector<std::string> words;
  for (const Tag& tag : movie.tags) {
    switch (tag.code) {
      case 0:
        words.push_back("end");
        break;
      case 1:
        words.push_back("frame");
        break;
      case 2:
        words.push_back("shape" + std::to_string(ReadDefineShape(tag).id));
        break;
      case 5:
        words.push_back("remove" + std::to_string(tag.body[0] | tag.body[1] << 8) + "@" +
                        std::to_string(tag.body[2] | tag.body[3] << 8));
        break;
      case 9:
        words.push_back("background");
        break;
      case 14:
        words.push_back("sound" + std::to_string(ReadDefineSound(tag).id));
        break;
      case 15:
        words.push_back("start" + std::to_string(tag.body[0] | tag.body[1] << 8));
        break;
      case 18:
        words.push_back("streamhead");
        break;
      case 21:
        words.push_back("jpeg" + std::to_string(tag.body[0] | tag.body[1] << 8));
        break;
      case 26: {
        const Place place = ReadPlaceObject2(tag);
        // Flag 0x02 means the tag brings a character, which puts a new shape on the stage. Without
        // it the tag changes what is already at that depth, so it counts as a move and has no id
        // to print.
        words.push_back(place.flags & 0x02 ? "place" + std::to_string(place.characterId) + "@" +
                                                 std::to_string(place.depth)
                                           : "move" + std::to_string(place.depth));
        break;
      }
      default:
        words.push_back("tag" + std::to_string(tag.code));
    }
  }
  return words;
}

// Keeps file order, so the index is the move's position in time at that depth. In these tests the
// first picture sits at depth 10 and the second at 11. The result holds copies, so a temporary
// Movie may be passed.
std::vector<Place> Moves(const Movie& movie, int depth) {
  std::vector<Place> moves;
  for (const Tag& tag : movie.tags) {
    if (tag.code != 26) continue;
    const Place place = ReadPlaceObject2(tag);
    if (!(place.flags & 0x02) && place.depth == depth) moves.push_back(place);
  }
  return moves;
}

// Returns a pointer into movie.tags, so the Movie must outlive it, or null when no tag has the
// code.
const Tag* FirstTag(const Movie& movie, uint16_t code) {
  for (const Tag& tag : movie.tags)
    if (tag.code == code) return &tag;
  return nullptr;
}

std::vector<int16_t> Sine(size_t count, double amplitude, double cyclesPerSample,
                          double phase = 0) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * cyclesPerSample * i + phase)));
  return samples;
}

std::string WriteWavFile(const std::vector<uint8_t>& wav) {
  const std::string path = TempPath("sound.wav");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(wav.data(), 1, wav.size(), f);
  std::fclose(f);
  return path;
}

// Character ids are handed out in the order of the calls: the sound takes 1, the first picture's
// JPEG and shape 2 and 3, the second's 4 and 5. Adding the sound first is what makes these numbers
// hold.
TEST(SwfComposition, TwoPicturesWithSoundAndDissolve) {
  Exporter exporter;
  ASSERT_TRUE(exporter.Loaded());
  exporter.Begin(0x00FF00, 0.75f, 30);
  const std::vector<int16_t> samples = Sine(1000, 8000, 0.01);
  exporter.AddSound(WriteWavFile(WavBytes(8000, 1, 16, Pcm16(samples))));
  // The first picture moves right over 30 frames and runs on for the 10
  // frames of the second picture's dissolve.
  std::vector<FlashKey> first = {Key(100, 240, 640, 0), Key(400, 240, 640, 30)};
  std::vector<FlashKey> second = {Key(320, 240, 640, 0, 0, 10), Key(320, 240, 320, 20)};
  // The last argument matches the dissolve of 10 in the second picture's first key. It stretches
  // this picture from 30 to 40 frames for the length of the call.
  exporter.AddPicture(kJpeg, first, 19, 640, 10);
  EXPECT_EQ(first[1].time, 30) << "the lengthened last key is restored";
  exporter.AddPicture(kJpeg, second, 19, 640, 0);
  const Movie movie = WriteAndParse(exporter);

  EXPECT_EQ(movie.signature, "FWS");
  EXPECT_EQ(movie.version, 4);
  // 9600 twips are 480 pixels at 20 twips each, and 9600 * 0.75 gives the height of 7200. The
  // value 9600 needs 14 bits plus a sign bit, hence 15.
  EXPECT_EQ(movie.frame.bits, 15);
  EXPECT_EQ(movie.frame.xMin, 0);
  EXPECT_EQ(movie.frame.xMax, 9600);
  EXPECT_EQ(movie.frame.yMin, 0);
  EXPECT_EQ(movie.frame.yMax, 7200);
  EXPECT_EQ(movie.rateFraction, 0);
  EXPECT_EQ(movie.rate, 30);

  // First picture: t = 0..39, of which 31..39 (t > L - N) are held back and
  // written under the second picture's first nine frames. The first picture
  // goes once the second passes its dissolve length (t = 11).
  std::vector<std::string> want = {"background", "streamhead", "sound1", "jpeg2",
                                   "shape3",     "place3@10",  "start1"};
  for (int t = 0; t <= 30; ++t) want.insert(want.end(), {"move10", "frame"});
  want.insert(want.end(), {"jpeg4", "shape5", "place5@11"});
  // The last key at 20 is an end, not a frame: t = 0..19 gives 20 frames, and with the 31 above
  // the movie has 51. While held-back moves remain, each frame moves the outgoing picture before
  // the incoming one.
  for (int t = 0; t < 20; ++t) {
    if (t < 9) want.push_back("move10");
    want.insert(want.end(), {"move11", "frame"});
    if (t == 11) want.push_back("remove3@10");
  }
  want.push_back("end");
  EXPECT_EQ(Words(movie), want);
  EXPECT_EQ(movie.frameCount, 51);

  EXPECT_EQ(movie.tags[0].body, (std::vector<uint8_t>{0, 255, 0}));
  EXPECT_EQ(movie.tags[6].body, (std::vector<uint8_t>{1, 0, 0x10}));
  // FF D9 FF D8, the JPEG as given (its own FF D8 .. FF D9), FF D9.
  const std::vector<uint8_t> bits = {2,    0,    0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD8,
                                     0x01, 0x02, 0x03, 0xFF, 0xD9, 0xFF, 0xD9};
  EXPECT_EQ(movie.tags[3].body, bits);
  EXPECT_EQ(movie.tags[5].body, (std::vector<uint8_t>{0x02, 10, 0, 3, 0}));

  // The held-back moves continue the first picture's path, in order.
  const std::vector<Place> outgoing = Moves(movie, 10);
  ASSERT_EQ(outgoing.size(), 40u);
  for (size_t i = 1; i < outgoing.size(); ++i) {
    EXPECT_LT(outgoing[i].matrix.translateX, outgoing[i - 1].matrix.translateX) << i;
    EXPECT_FALSE(outgoing[i].hasColorTransform);
  }

  // The incoming picture fades in along a half cosine over 10 frames; at
  // exactly 1.0 no colour transform is written.
  const std::vector<Place> incoming = Moves(movie, 11);
  ASSERT_EQ(incoming.size(), 20u);
  for (int t = 0; t < 20; ++t) {
    SCOPED_TRACE(t);
    if (t < 10) {
      ASSERT_TRUE(incoming[t].hasColorTransform);
      EXPECT_FALSE(incoming[t].cxHasAdd);
      EXPECT_TRUE(incoming[t].cxHasMult);
      EXPECT_EQ(incoming[t].redMult, 256);
      EXPECT_EQ(incoming[t].greenMult, 256);
      EXPECT_EQ(incoming[t].blueMult, 256);
      // Uses 3.1414f in place of pi, and the product is cut, not rounded, so a better pi breaks
      // the match: at t = 5 alpha is about 0.49995 and 256 times that gives 127, where true pi
      // would give 128.
      const double alpha = 1 - (std::cos(double(3.1414f) * t / 10) + 1) / 2;
      EXPECT_EQ(incoming[t].alphaMult, int(256 * float(alpha)));
    } else {
      EXPECT_FALSE(incoming[t].hasColorTransform);
    }
  }
  EXPECT_EQ(incoming[0].alphaMult, 0);
}

// The first picture goes after the first frame whose t is greater than the dissolve, not equal to
// it: 0 gives t = 1, 4 gives 5, and 4.5 also gives 5. With nextDissolve 0 the first picture has no
// tail, so it stays put until then.
TEST(SwfComposition, RemovalFollowsTheFrameThatPassesTheDissolve) {
  struct Case {
    float dissolve;
    int removedAfterFrame;  // index of the second picture's frame
  };
  for (const Case c : {Case{0, 1}, Case{4, 5}, Case{4.5f, 5}}) {
    SCOPED_TRACE(c.dissolve);
    Exporter exporter;
    exporter.Begin(0, 0.75f, 30);
    std::vector<FlashKey> first = {Key(320, 240, 640, 0), Key(320, 240, 640, 10)};
    std::vector<FlashKey> second = {Key(320, 240, 640, 0, 0, c.dissolve), Key(320, 240, 640, 10)};
    exporter.AddPicture(kJpeg, first, 0, 640, 0);
    exporter.AddPicture(kJpeg, second, 0, 640, 0);
    const Movie movie = WriteAndParse(exporter);
    const std::vector<std::string> words = Words(movie);
    int frames = 0;
    bool seenSecond = false;
    int removedAfter = -1;
    for (const std::string& w : words) {
      // With no sound the ids start at 1, so the second shape is 4. Frames are counted from its
      // placement, which makes frames - 1 the t of the frame just shown.
      if (w == "place4@11") seenSecond = true;
      if (seenSecond && w == "frame") ++frames;
      if (w == "remove2@10") removedAfter = frames - 1;
    }
    EXPECT_EQ(removedAfter, c.removedAfterFrame);
    EXPECT_EQ(Moves(movie, 11)[0].hasColorTransform, c.dissolve != 0);
  }
}

TEST(SwfComposition, FramesFollowTheSwfRate) {
  // x runs 0..90 in a straight line at constant speed, so each frame's
  // translation gives back its timeline frame: TranslateX = 4800 - 10 t.
  struct Case {
    int fps;
    int frames;
    std::vector<int> firstTimes;
  };
  // Each SWF frame advances the timeline by 30 / fps, and the position is taken at the whole part.
  // At 12 fps the step is 2.5: 0, 2.5, 5, 7.5 become 0, 2, 5, 7. At 40 it is 0.75, so some
  // timeline frames show twice. The frame count is 90 / step: 36 and 120.
  const Case cases[] = {
      {30, 90, {0, 1, 2, 3, 4, 5}},
      {15, 45, {0, 2, 4, 6, 8, 10}},
      {12, 36, {0, 2, 5, 7, 10, 12}},
      {40, 120, {0, 0, 1, 2, 3, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    Exporter exporter;
    exporter.Begin(0, 0.75f, c.fps);
    // At 960 wide the scale is 9600 / 960 = 10 twips per pixel, and 4800 is the middle of the
    // frame, which gives the 4800 - 10 t above.
    std::vector<FlashKey> keys = {Key(0, 0, 960, 0), Key(90, 0, 960, 90)};
    exporter.AddPicture(kJpeg, keys, 19, 960, 0);
    const Movie movie = WriteAndParse(exporter);
    EXPECT_EQ(movie.rate, c.fps);
    EXPECT_EQ(movie.frameCount, c.frames);
    const std::vector<Place> moves = Moves(movie, 10);
    ASSERT_EQ(moves.size(), size_t(c.frames));
    for (size_t i = 0; i < c.firstTimes.size(); ++i)
      EXPECT_EQ(moves[i].matrix.translateX, 4800 - 10 * c.firstTimes[i]) << i;
  }
}

TEST(SwfComposition, PictureShapeAndFrameSize) {
  struct Case {
    float aspect;
    int32_t height;  // frame height in twips
    int32_t t;       // shape height in picture pixels
  };
  for (const Case c : {Case{0.75f, 7200, 4800}, Case{0.5625f, 5400, 3600}}) {
    SCOPED_TRACE(c.aspect);
    Exporter exporter;
    exporter.Begin(0, c.aspect, 30);
    std::vector<FlashKey> keys = {Key(320, 240, 640, 0), Key(320, 240, 640, 2)};
    exporter.AddPicture(kJpeg, keys, 0, 640, 0);
    const Movie movie = WriteAndParse(exporter);
    EXPECT_EQ(movie.frame.yMax, c.height);

    const Tag* tag = FirstTag(movie, 2);
    ASSERT_NE(tag, nullptr);
    const Shape shape = ReadDefineShape(*tag);
    EXPECT_EQ(shape.id, 2);
    EXPECT_EQ(shape.bounds.xMin, 0);
    EXPECT_EQ(shape.bounds.xMax, 9600);
    EXPECT_EQ(shape.bounds.yMin, 0);
    EXPECT_EQ(shape.bounds.yMax, c.height);
    EXPECT_EQ(shape.bounds.bits, 15) << "smallest signed bit count for 9600";
    ASSERT_EQ(shape.fills.size(), 2u);
    // The first style points at bitmap 65535, an id no character here has; fill1 = 2 below picks
    // the second style, whose id 1 is the JPEG.
    EXPECT_EQ(shape.fills[0].bitmapId, 65535);
    EXPECT_EQ(shape.fills[1].bitmapId, 1);
    for (const FillStyle& fill : shape.fills) {
      EXPECT_EQ(fill.type, 0x41);
      EXPECT_TRUE(fill.matrix.hasScale);
      EXPECT_EQ(fill.matrix.scaleX, 65536);
      EXPECT_EQ(fill.matrix.scaleY, 65536);
      EXPECT_EQ(fill.matrix.scaleBits, 18);
      EXPECT_FALSE(fill.matrix.hasRotate);
      EXPECT_EQ(fill.matrix.translateX, 0);
      EXPECT_EQ(fill.matrix.translateY, 0);
    }
    EXPECT_EQ(shape.lineStyles, 0);
    EXPECT_EQ(shape.styleFlags, 0x0Du) << "line style, fill style 1, move to";
    EXPECT_EQ(shape.moveX, 6400);
    EXPECT_EQ(shape.moveY, c.t);
    EXPECT_EQ(shape.fill1, 2u);
    EXPECT_EQ(shape.line, 0u);
    ASSERT_EQ(shape.edges.size(), 4u);
    // From the lower right corner: left, up, right, down. The four steps add up to zero, so the
    // outline closes.
    const int32_t want[4][2] = {{-6400, 0}, {0, -c.t}, {6400, 0}, {0, c.t}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(shape.edges[i].dx, want[i][0]) << i;
      EXPECT_EQ(shape.edges[i].dy, want[i][1]) << i;
    }
    EXPECT_TRUE(shape.ended);
  }
}

TEST(SwfComposition, PlacementMatrix) {
  struct Case {
    const char* what;
    int width;
    FlashKey key;
    int32_t scale, skew0, skew1, translateX, translateY;
  };
  // Scales are 16.16 fixed point and cut, not rounded: 9600 / 1000 * 65536 = 629145.6 is stored as
  // 629145. The translation is the frame centre minus the scaled camera centre; for "zoomed
  // centre" that is 4800 - 320 * 30 = -4800 and 3600 - 240 * 30 = -3600.
  const Case cases[] = {
      // A camera on the whole picture: scale W / P, the picture's corner at
      // the frame's corner.
      {"640 wide", 640, Key(320, 240, 640, 0), 15 << 16, 0, 0, 0, 0},
      {"1000 wide", 1000, Key(500, 375, 1000, 0), 629145, 0, 0, 0, 0},
      // Half the width: twice the scale, the camera centre at the frame centre.
      {"zoomed", 640, Key(160, 120, 320, 0), 30 << 16, 0, 0, 0, 0},
      {"zoomed centre", 640, Key(320, 240, 320, 0), 30 << 16, 0, 0, -4800, -3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exporter exporter;
    exporter.Begin(0, 0.75f, 30);
    FlashKey end = c.key;
    end.time = 1;
    std::vector<FlashKey> keys = {c.key, end};
    exporter.AddPicture(kJpeg, keys, 0, c.width, 0);
    const std::vector<Place> moves = Moves(WriteAndParse(exporter), 10);
    ASSERT_EQ(moves.size(), 1u);
    const Matrix& m = moves[0].matrix;
    EXPECT_EQ(moves[0].flags, 0x05) << "move with a matrix, no colour transform";
    EXPECT_EQ(m.scaleX, c.scale);
    EXPECT_EQ(m.scaleY, c.scale);
    EXPECT_FALSE(m.hasRotate);
    EXPECT_EQ(m.translateX, c.translateX);
    EXPECT_EQ(m.translateY, c.translateY);
  }
}

TEST(SwfComposition, RotatedCamera) {
  // A quarter turn: the scale terms vanish and the skew terms carry the
  // scale, with the frame centre still on the camera centre.
  Exporter exporter;
  exporter.Begin(0, 0.75f, 30);
  std::vector<FlashKey> keys = {Key(320, 240, 640, 0, 90), Key(320, 240, 640, 1, 90)};
  exporter.AddPicture(kJpeg, keys, 0, 640, 0);
  const Matrix m = Moves(WriteAndParse(exporter), 10).at(0).matrix;
  ASSERT_TRUE(m.hasRotate);
  EXPECT_LT(std::abs(m.scaleX), 20);
  EXPECT_NEAR(m.rotateSkew0, -15 * 65536, 2);
  EXPECT_NEAR(m.rotateSkew1, 15 * 65536, 2);
  // (320, 240) * matrix + translation = (4800, 3600).
  const double cx = (320.0 * m.scaleX + 240.0 * m.rotateSkew1) / 65536 + m.translateX;
  // With exact values the translation comes to (1200, 8400): 240 * 15 + 1200 = 4800 and -320 * 15
  // + 8400 = 3600.
  const double cy = (320.0 * m.rotateSkew0 + 240.0 * m.scaleY) / 65536 + m.translateY;
  EXPECT_NEAR(cx, 4800, 2);
  EXPECT_NEAR(cy, 3600, 2);
}

// One key, or two at the same time, leaves no time to show. Such a picture is still defined,
// placed and given its two ids, but gets no moves or frames. The first picture is not removed,
// since no frame of the second passes the dissolve.
TEST(SwfComposition, PicturesWithoutFrames) {
  Exporter exporter;
  exporter.Begin(0, 0.75f, 30);
  std::vector<FlashKey> single = {Key(320, 240, 640, 0)};
  exporter.AddPicture(kJpeg, single, 0, 640, 0);
  std::vector<FlashKey> zeroLength = {Key(320, 240, 640, 0), Key(320, 240, 640, 0)};
  exporter.AddPicture({}, zeroLength, 0, 640, 0);
  const Movie movie = WriteAndParse(exporter);
  EXPECT_EQ(movie.frameCount, 0);
  EXPECT_EQ(Words(movie), (std::vector<std::string>{"background", "jpeg1", "shape2", "place2@10",
                                                    "jpeg3", "shape4", "place4@11", "end"}));
  // No image data still gets the markers around it.
  EXPECT_EQ(movie.tags[4].body, (std::vector<uint8_t>{3, 0, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9}));
}

TEST(SwfComposition, PlacementQueueHoldsAtMost2048Moves) {
  Exporter exporter;
  exporter.Begin(0, 0.75f, 30);
  // 3000 frames of dissolve: 2999 tail frames, of which 2048 are kept.
  std::vector<FlashKey> first = {Key(320, 240, 640, 0), Key(320, 240, 640, 10)};
  // 2100 frames are more than the 2048 queued moves, so the count below is set by the queue and
  // not by this picture's length. The dissolve of 3000 is not passed, so depth 10 is not cleared
  // early.
  std::vector<FlashKey> second = {Key(320, 240, 640, 0, 0, 3000), Key(320, 240, 640, 2100)};
  exporter.AddPicture(kJpeg, first, 0, 640, 3000);
  exporter.AddPicture(kJpeg, second, 0, 640, 0);
  const Movie movie = WriteAndParse(exporter);
  EXPECT_EQ(Moves(movie, 10).size(), 11u + 2048u);
  EXPECT_EQ(Moves(movie, 11).size(), 2100u);
  EXPECT_EQ(movie.frameCount, 11 + 2100);
}

// Relies on ~Exporter unloading the library at the end of each pass. Ids that start at 1 again in
// the second pass show that nothing was carried over.
TEST(SwfComposition, EachLoadMakesAFreshMovie) {
  for (int run = 0; run < 2; ++run) {
    Exporter exporter;
    exporter.Begin(0x0000FF, 0.75f, 30);
    std::vector<FlashKey> keys = {Key(320, 240, 640, 0), Key(320, 240, 640, 3)};
    exporter.AddPicture(kJpeg, keys, 0, 640, 0);
    const Movie movie = WriteAndParse(exporter);
    EXPECT_EQ(Words(movie),
              (std::vector<std::string>{"background", "jpeg1", "shape2", "place2@10", "move10",
                                        "frame", "move10", "frame", "move10", "frame", "end"}));
    // The colour argument has red in its low byte, while the tag stores red first: 0x0000FF
    // becomes 255, 0, 0.
    EXPECT_EQ(movie.tags[0].body, (std::vector<uint8_t>{255, 0, 0}));
  }
}

TEST(SwfComposition, BadInputIsNotReportedButAFailedWriteIs) {
  Exporter exporter;
  EXPECT_EQ(exporter.Entry()(7, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, 0, 0.0f, 0), 1);
  EXPECT_EQ(exporter.Begin(0, 0.75f, 0), 1) << "a zero frame rate must not hang the timeline";
  std::vector<FlashKey> keys = {Key(320, 240, 640, 0), Key(320, 240, 640, 3)};
  EXPECT_EQ(exporter.AddPicture(kJpeg, keys, 0, 0, 0), 1) << "an image 0 pixels wide";
  EXPECT_EQ(exporter.AddSound(TempPath("missing.wav")), 1);
  const std::string unwritable = TempPath("no-such-folder/movie.swf");
  // The one failure the exporter answers: its errno, negated.
  EXPECT_EQ(exporter.Write(unwritable), -ENOENT);
  EXPECT_TRUE(ReadFileBytes(unwritable).empty());
  // The same exporter writes again after the failure, so a failed write must leave the movie
  // usable.
  const Movie movie = WriteAndParse(exporter);
  // A file that can't be opened leaves no sound at all, unlike the files in DamagedWavFiles, which
  // still get a definition.
  EXPECT_EQ(FirstTag(movie, 14), nullptr) << "no sound from a missing file";
  EXPECT_EQ(FirstTag(movie, 15), nullptr);
  EXPECT_EQ(movie.rate, 1);
}

TEST(SwfComposition, HostileKeysStayBounded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge = 3e38f;
  {
    // A dissolve of two billion frames: the queue fills and the tail ends.
    Exporter exporter;
    exporter.Begin(0, 0.75f, 255);
    std::vector<FlashKey> first = {Key(nan, huge, 0, 0, huge, 0, huge),
                                   Key(-huge, nan, -huge, 10, nan)};
    exporter.AddPicture(kJpeg, first, 0, 640, 2000000000);
    EXPECT_EQ(first[1].time, 10);
    std::vector<FlashKey> second = {Key(1, 1, 1, 0, 0, nan), Key(1, 1, 1, 30)};
    exporter.AddPicture(kJpeg, second, 0, 640, 0);
    const Movie movie = WriteAndParse(exporter);
    // Steps of 30 / 255: 94 frames up to t = 10, then 255 up to t = 30.
    EXPECT_EQ(movie.frameCount, 94 + 255);
    EXPECT_EQ(Moves(movie, 10).size(), 94u + 255u) << "one queued move per later frame";
  }
  {
    // Two billion frames: the 16-bit frame count is the end.
    Exporter exporter;
    exporter.Begin(0, 0.75f, 255);
    std::vector<FlashKey> keys = {Key(320, 240, 640, 0), Key(320, 240, 640, 2000000000)};
    exporter.AddPicture(kJpeg, keys, 0, 640, 0);
    EXPECT_EQ(WriteAndParse(exporter).frameCount, 65535);
  }
}

// b must be at least as long as a, and a must not be empty, or the mean becomes 0 / 0. int16_t
// operands widen to int, so the difference can't overflow.
double RmsError(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  return std::sqrt(sum / double(a.size()));
}

TEST(SwfSound, RateRulesAndAdpcmRoundTrip) {
  struct Case {
    uint32_t rate;
    int soundRate;  // -1: rejected
  };
  // Codes 0 to 3 stand for 5.5, 11, 22 and 44 kHz. 8000 Hz is taken as code 0, while 48000 has no
  // code and is refused.
  const Case cases[] = {{8000, 0}, {5512, 0}, {11025, 1}, {22050, 2}, {44100, 3}, {48000, -1}};
  // Over two packets of 4096 samples, with a quiet stretch and a loud one
  // so the step size has to adapt both ways.
  std::vector<int16_t> samples = Sine(9000, 12000, 0.013);
  for (size_t i = 3000; i < 4000; ++i) samples[i] = int16_t(samples[i] / 50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Exporter exporter;
    exporter.Begin(0, 0.75f, 30);
    exporter.AddSound(WriteWavFile(WavBytes(c.rate, 1, 16, Pcm16(samples))));
    const Movie movie = WriteAndParse(exporter);
    ASSERT_GE(movie.tags.size(), 3u);
    ASSERT_EQ(movie.tags[1].code, 18);
    ASSERT_EQ(movie.tags[2].code, 14);
    const SoundHeader sound = ReadDefineSound(movie.tags[2]);
    EXPECT_EQ(sound.id, 1);
    EXPECT_EQ(sound.format, 1);
    const std::vector<uint8_t>& head = movie.tags[1].body;
    ASSERT_EQ(head.size(), 4u);
    if (c.soundRate < 0) {
      // A refused rate still leaves both tags, with no samples; the data may hold one byte for the
      // 2-bit code size.
      EXPECT_EQ(sound.sampleCount, 0u);
      EXPECT_LE(sound.data.size(), 1u);
      continue;
    }
    EXPECT_EQ(sound.rate, c.soundRate);
    EXPECT_EQ(sound.size, 1);
    EXPECT_EQ(sound.type, 0);
    EXPECT_EQ(sound.sampleCount, samples.size());
    // Rate code from bit 2 up, 0x02 for 16 bits, low bit clear for mono: 44100 Hz gives 3 * 4 + 2
    // = 14.
    EXPECT_EQ(head[0], (c.soundRate << 2) | 0x02);
    EXPECT_EQ(head[1], 0x12) << "ADPCM, 5.5 kHz, 16 bits, mono";
    EXPECT_EQ(head[2] | head[3] << 8, int(samples.size() & 0xFFFF));

    ASSERT_FALSE(sound.data.empty());
    // The top two bits hold the code size less 2, so 3 means 5 bits.
    EXPECT_EQ(sound.data[0] >> 6, 3) << "5-bit codes";
    const std::vector<int16_t> decoded = DecodeSwfAdpcm(sound.data, 1, samples.size());
    ASSERT_EQ(decoded.size(), samples.size());
    EXPECT_EQ(decoded[0], samples[0]);
    EXPECT_EQ(decoded[4096], samples[4096]) << "each packet opens with the exact sample";
    EXPECT_LT(RmsError(decoded, samples), 80.0) << "about 0.5% of the amplitude";
    // The quiet stretch is reproduced at its own small scale.
    const std::vector<int16_t> quiet(samples.begin() + 3200, samples.begin() + 4000);
    // Skips the first 200 quiet samples, in which the step size is still coming down from the loud
    // part.
    const std::vector<int16_t> quietDecoded(decoded.begin() + 3200, decoded.begin() + 4000);
    EXPECT_LT(RmsError(quietDecoded, quiet), 8.0);
    // Three packets: a 22-bit opening each, 5 bits for every other sample,
    // after the 2-bit code size.
    EXPECT_EQ(sound.data.size(), (2 + 3 * 22 + (samples.size() - 3) * 5 + 7) / 8);
  }
}

TEST(SwfSound, StereoAndEightBitSound) {
  const std::vector<int16_t> left = Sine(5000, 9000, 0.01);
  // Pitch, level and phase all differ from the left channel, so swapped channels exceed the error
  // limits.
  const std::vector<int16_t> right = Sine(5000, 4000, 0.003, 1.0);
  std::vector<int16_t> interleaved;
  for (size_t i = 0; i < left.size(); ++i)
    interleaved.insert(interleaved.end(), {left[i], right[i]});
  {
    Exporter exporter;
    exporter.Begin(0, 0.75f, 30);
    exporter.AddSound(WriteWavFile(WavBytes(22050, 2, 16, Pcm16(interleaved))));
    const Movie movie = WriteAndParse(exporter);
    const SoundHeader sound = ReadDefineSound(movie.tags[2]);
    EXPECT_EQ(sound.type, 1);
    EXPECT_EQ(sound.sampleCount, interleaved.size()) << "bytes / 2, as for mono";
    EXPECT_EQ(movie.tags[1].body[1], 0x13) << "stream type follows the sound";
    const std::vector<int16_t> decoded = DecodeSwfAdpcm(sound.data, 2, left.size());
    ASSERT_EQ(decoded.size(), interleaved.size());
    std::vector<int16_t> decodedLeft, decodedRight;
    for (size_t i = 0; i < left.size(); ++i) {
      decodedLeft.push_back(decoded[2 * i]);
      decodedRight.push_back(decoded[2 * i + 1]);
    }
    EXPECT_LT(RmsError(decodedLeft, left), 40.0);
    EXPECT_LT(RmsError(decodedRight, right), 40.0);
  }
  {
    std::vector<uint8_t> bytes;
    // 8-bit WAV samples are unsigned with silence at 128. Division by 256 cuts towards zero, so
    // the peak of 9000 becomes 128 + 35 = 163.
    for (int16_t s : left) bytes.push_back(uint8_t(128 + s / 256));
    Exporter exporter;
    exporter.Begin(0, 0.75f, 30);
    exporter.AddSound(WriteWavFile(WavBytes(11025, 1, 8, bytes)));
    const SoundHeader sound = ReadDefineSound(WriteAndParse(exporter).tags[2]);
    EXPECT_EQ(sound.size, 0);
    EXPECT_EQ(sound.rate, 1);
    EXPECT_EQ(sound.sampleCount, bytes.size());
    const std::vector<int16_t> decoded = DecodeSwfAdpcm(sound.data, 1, bytes.size());
    std::vector<int16_t> widened;
    // The decoder gives 16-bit values, so the bytes are taken back to that scale before comparing:
    // 163 becomes 35 * 256 = 8960. Comparing with left would add the loss from the 8-bit step to
    // the error.
    for (uint8_t b : bytes) widened.push_back(int16_t((b - 128) * 256));
    EXPECT_LT(RmsError(decoded, widened), 60.0);
  }
}

TEST(SwfSound, DamagedWavFiles) {
  const std::vector<uint8_t> pcm = Pcm16(Sine(100, 1000, 0.05));
  // The edits below depend on the layout WavBytes gives: the RIFF header in bytes 0..11, the
  // format chunk in 12..35 and the data chunk from 36.
  std::vector<uint8_t> listFirst = WavBytes(11025, 1, 16, pcm);
  std::memcpy(&listFirst[12], "LIST", 4);
  std::vector<uint8_t> notWave = WavBytes(11025, 1, 16, pcm);
  std::memcpy(&notWave[8], "AVI ", 4);
  std::vector<uint8_t> shortFmt = WavBytes(11025, 1, 16, pcm);
  // The format body starts at byte 20 and takes 16 bytes; 10 are left.
  shortFmt.resize(30);
  // ffmpeg writes a LIST chunk (with an odd size here) between the format
  // and the data; the player skips it, and so does the exporter.
  std::vector<uint8_t> listBetween = WavBytes(11025, 1, 16, pcm);
  // The chunk claims 5 bytes but takes 6, as RIFF pads odd sizes to an even length. A reader that
  // ignores the pad byte looks for the data chunk one byte early.
  const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
  listBetween.insert(listBetween.begin() + 36, list.begin(), list.end());
  const uint32_t riffSize = uint32_t(listBetween.size() - 8);
  // The insertion made the file 14 bytes longer, so the RIFF size at byte 4 is rewritten, low byte
  // first.
  for (int i = 0; i < 4; ++i) listBetween[size_t(4 + i)] = uint8_t(riffSize >> (8 * i));
  struct Case {
    const char* what;
    std::vector<uint8_t> wav;
    uint32_t sampleCount;
    int rate;
  };
  // The 200 bytes of pcm make 100 samples. Where no usable format is found the rate stays 0; the
  // float file gets rate 1 because its format chunk is read, but its samples are refused. The
  // 1000000 in the last case is the size its data chunk claims.
  const Case cases[] = {
      {"other chunk first", listFirst, 0, 0},
      {"LIST between format and data", listBetween, 100, 1},
      {"not WAVE", notWave, 0, 0},
      {"fmt cut short", shortFmt, 0, 0},
      {"float samples", WavBytes(11025, 1, 32, pcm, 3), 0, 1},
      // The data chunk claims more than the file holds: what is there counts.
      {"data cut short", WavBytes(11025, 1, 16, pcm, 1, 1000000), 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exporter exporter;
    exporter.Begin(0, 0.75f, 30);
    exporter.AddSound(WriteWavFile(c.wav));
    // The start tag is written with the first picture, so one has to be added for the last check.
    std::vector<FlashKey> keys = {Key(320, 240, 640, 0), Key(320, 240, 640, 1)};
    exporter.AddPicture(kJpeg, keys, 0, 640, 0);
    const Movie movie = WriteAndParse(exporter);
    const Tag* tag = FirstTag(movie, 14);
    ASSERT_NE(tag, nullptr) << "a sound definition is made all the same";
    const SoundHeader sound = ReadDefineSound(*tag);
    EXPECT_EQ(sound.sampleCount, c.sampleCount);
    EXPECT_EQ(sound.rate, c.rate);
    EXPECT_NE(FirstTag(movie, 15), nullptr) << "and started with the first picture";
  }
}

}  // namespace
}  // namespace swftest
