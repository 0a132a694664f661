/*
 * Writes short pattern movies as segments, puts records of frame range, movie length and sound
 * plan beside them, joins them and decodes the result to compare it with what went in. Pictures
 * are drawn from the frame's number in the whole movie, so a lost or swapped frame shows up in the
 * pixels. The refusal tests look for a phrase in the error text and for files left behind.
 * Segments are closed before they are recorded or joined, and later steps of a test often build on
 * files and records from earlier ones.
 */
#include "core/movie/segment_join.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/movie/ffmpeg_movie.h"
#include "tests/movie/sound_support.h"
#include "tests/movie/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavisk {
namespace {

namespace fs = std::filesystem;

// Frames [first, first + count) of the pattern movie as an AVI segment.
std::string Segment(const fs::path& folder, const std::string& name, int first, int count,
                    const char* codec = "FFV1", int width = 32, float rate = 25) {
  const std::string path = (folder / name).string();
  CDib dib;
  EXPECT_TRUE(dib.Create(width, 16, 32));
  FfmpegMovie movie;
  std::string error;
  EXPECT_TRUE(movie.Open(MovieContainer::kAvi, path, codec, dib, rate, 100, error)) << error;
  // The picture follows the movie's numbering, the write index the segment's own: with first 9 and
  // count 3, frames 0 to 2 of the file show patterns 9 to 11.
  for (int i = 0; i < count; ++i) {
    FillPattern(dib, first + i);
    EXPECT_TRUE(movie.Write(i, dib, error)) << error;
  }
  EXPECT_TRUE(movie.Close(error)) << error;
  return path;
}

// The end is exclusive, so frames 4 to 8 are written as 4 and 9. The digest fields stay at their
// defaults. A failed ASSERT returns from this helper only, and the test goes on.
void Record(const std::string& path, int64_t begin, int64_t end, int64_t total,
            const MovieSoundPlan& sound = {}) {
  ASSERT_TRUE(WriteSegmentRecord(path, {{begin, end}, total, sound}));
}

// Each decoded frame's pixels, and each packet's time stamp and key flag.
struct Decoded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int64_t> pts;
  std::vector<bool> keys;
};

// Feeds the best video stream through its decoder and collects what comes out. A file that cannot
// be opened gives an empty result, and two empty results are equal, so callers have to check the
// frame count as well as compare.
Decoded Decode(const std::string& path) {
  Decoded result;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return result;
  avformat_find_stream_info(input, nullptr);
  const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(input->streams[index]->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, input->streams[index]->codecpar);
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      std::vector<uint8_t> pixels;
      // Rows are copied one at a time because linesize may be wider than the picture. Only width
      // bytes of the first plane are kept, and comparisons rest on those alone.
      for (int y = 0; y < frame->height; ++y)
        pixels.insert(pixels.end(), frame->data[0] + y * frame->linesize[0],
                      frame->data[0] + y * frame->linesize[0] + frame->width);
      result.frames.push_back(pixels);
    }
  };
  while (av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == index) {
      // Milliseconds make the containers comparable whatever their time bases: at 25 frames a
      // second, packet 3 is at 120.
      result.pts.push_back(av_rescale_q(packet->pts, input->streams[index]->time_base, {1, 1000}));
      result.keys.push_back(packet->flags & AV_PKT_FLAG_KEY);
      avcodec_send_packet(context, packet);
      drain();
    }
    av_packet_unref(packet);
  }
  // A null packet starts draining; without it, frames the decoder still holds back for delay or
  // reordering would be missing at the end.
  avcodec_send_packet(context, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&input);
  return result;
}

// A copy of `source` without its first packet: a segment that starts
// between key frames.
std::string WithoutFirstPacket(const std::string& source, const std::string& path) {
  AVFormatContext* input = nullptr;
  EXPECT_GE(avformat_open_input(&input, source.c_str(), nullptr, nullptr), 0);
  avformat_find_stream_info(input, nullptr);
  AVFormatContext* output = nullptr;
  avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str());
  AVStream* stream = avformat_new_stream(output, nullptr);
  avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar);
  stream->time_base = input->streams[0]->time_base;
  EXPECT_GE(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  EXPECT_GE(avformat_write_header(output, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  for (int n = 0; av_read_frame(input, packet) >= 0; ++n) {
    if (n > 0) {
      // Writing the header may replace the time base asked for above, so the time stamps are
      // converted to the one the stream has now.
      av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
      av_interleaved_write_frame(output, packet);
    }
    av_packet_unref(packet);
  }
  av_write_trailer(output);
  av_packet_free(&packet);
  avio_closep(&output->pb);
  avformat_free_context(output);
  avformat_close_input(&input);
  return path;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t FilesIn(const fs::path& folder) {
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Frames 0 to 3, 4 to 8 and 9 to 11 make the 12. FFV1 is lossless, so the decoded pixels can be
// compared exactly with a movie written in one go.
TEST(JoinSegments, LosslessSegmentsJoinIntoTheWholeMovie) {
  const fs::path folder = TestFolder("join-lossless");
  const std::string whole = Segment(folder, "whole.avi", 0, 12);
  // Given out of order: the records put them right.
  const std::vector<std::string> parts = {Segment(folder, "c.avi", 9, 3),
                                          Segment(folder, "a.avi", 0, 4),
                                          Segment(folder, "b.avi", 4, 5)};
  Record(parts[0], 9, 12, 12);
  Record(parts[1], 0, 4, 12);
  Record(parts[2], 4, 9, 12);
  for (const char* name : {"joined.mkv", "joined.avi"}) {
    const std::string output = (folder / name).string();
    JoinReport report;
    std::string error;
    ASSERT_TRUE(JoinSegments(parts, output, report, error)) << name << ": " << error;
    EXPECT_EQ(report.frames, 12);
    EXPECT_EQ(report.segments, 3);
    const Decoded joined = Decode(output);
    const Decoded single = Decode(whole);
    ASSERT_EQ(joined.frames.size(), 12u) << name;
    EXPECT_TRUE(joined.frames == single.frames) << name << ": decoded frames differ";
    // Even steps of 40 ms show that a segment's time stamps are moved on by the frames before it:
    // the first frame of b.avi lands at 4 * 40 = 160.
    for (size_t i = 0; i < joined.pts.size(); ++i) EXPECT_EQ(joined.pts[i], int64_t(i) * 40);
  }
  // Nothing but the movies, the segments and their records.
  EXPECT_EQ(FilesIn(folder), 1u + 3u + 3u + 2u);
}

// Segments are silent; their records carry the whole movie's sound plan, and
// the join puts the track in once, in step with the frames: a click at a
// frame lands within one sound frame of its time, the track sounds only
// under its run of frames and fades out where the run ends.
TEST(JoinSegments, PutsTheMoviesSoundTrackInOnce) {
  const fs::path folder = TestFolder("join-sound");
  const std::string track = (folder / "click track.wav").string();
  // 25 frames a second; the track sounds under frames 2 to 21 from its
  // second 0.5, and its click at 0.74 s falls on movie frame 2 + 6 = 8.
  WriteClickTrack(track, 3.0, 0.74);
  const MovieSoundPlan plan{track, 0.5, 2, 20};
  const std::vector<std::string> parts = {Segment(folder, "a.avi", 0, 7),
                                          Segment(folder, "b.avi", 7, 10),
                                          Segment(folder, "c.avi", 17, 8)};
  Record(parts[0], 0, 7, 25, plan);
  Record(parts[1], 7, 17, 25, plan);
  Record(parts[2], 17, 25, 25, plan);
  const double frame = 1 / 25.0;
  for (const auto& [name, decoder] :
       {std::pair{"joined.mkv", "opus"}, std::pair{"joined.avi", "pcm_s16le"}}) {
    SCOPED_TRACE(name);
    const std::string output = (folder / name).string();
    JoinReport report;
    std::string error;
    ASSERT_TRUE(JoinSegments(parts, output, report, error)) << error;
    EXPECT_TRUE(report.sound);
    EXPECT_EQ(Decode(output).frames.size(), 25u);
    const SoundBack sound = DecodeSound(output);
    ASSERT_EQ(sound.codec, decoder);
    const double rate = sound.sampleRate;
    const auto at = [&](double frames) { return size_t(frames * frame * rate); };
    EXPECT_NEAR(double(sound.samples.size()) / rate, 25 * frame, 1024 / rate);
    EXPECT_NEAR(double(Loudest(sound.samples)) / rate, 8 * frame, 1024 / rate);
    // The silent windows stop 600 samples before the run and start 600 after it, since a lossy
    // codec can smear sound over such edges.
    EXPECT_LT(Rms(sound.samples, 0, at(2) - 600), 0.002) << "silent before its run";
    // The hum has an amplitude of 3000 / 32768, an RMS of about 0.065. Frames 3 to 7 end before
    // the click at 8, so only the hum is measured.
    EXPECT_GT(Rms(sound.samples, at(3), at(7)), 0.03);
    // The run ends at frame 2 + 20 = 22. Its last 480 samples, 10 ms at 48000 a second, have to be
    // far below the hum's level, which an abrupt cut would not give.
    EXPECT_LT(Rms(sound.samples, at(22) - 480, at(22)), 0.01) << "faded out";
    EXPECT_LT(Rms(sound.samples, at(22) + 600, sound.samples.size()), 0.002);
  }

  // Asked to leave it out, or with records that disagree.
  JoinReport report;
  std::string error;
  const std::string silent = (folder / "silent.mkv").string();
  ASSERT_TRUE(JoinSegments(parts, silent, report, error, false)) << error;
  EXPECT_FALSE(report.sound);
  EXPECT_TRUE(DecodeSound(silent).codec.empty());
  // Only the middle record changes, from second 0.5 to 0.25: one differing field is enough for a
  // refusal.
  Record(parts[1], 7, 17, 25, {track, 0.25, 2, 20});
  EXPECT_FALSE(JoinSegments(parts, (folder / "o.mkv").string(), report, error));
  EXPECT_NE(error.find("another sound track"), std::string::npos) << error;
  // A track that cannot be read fails the join with its name.
  const MovieSoundPlan gone{(folder / "gone.wav").string(), 0, 0, 25};
  // Writes the same ranges again, 0 to 7, 7 to 17 and 17 to 25, now with one shared plan, so the
  // unreadable track is the one thing left to fail on.
  for (size_t k = 0; k < parts.size(); ++k)
    Record(parts[k], k == 0 ? 0 : k == 1 ? 7 : 17, k == 0 ? 7 : k == 1 ? 17 : 25, 25, gone);
  EXPECT_FALSE(JoinSegments(parts, (folder / "o.mkv").string(), report, error));
  EXPECT_NE(error.find("gone.wav"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(folder / "o.mkv"));
}

TEST(JoinSegments, RefusesSegmentsThatDoNotMakeOneMovie) {
  const fs::path folder = TestFolder("join-refused");
  // The movies without a record (plain, wide, mjpeg, fast) let a stream mismatch be tested with no
  // frame ranges involved. The recorded ones share their stream settings and differ in what they
  // hold and claim.
  const std::string a = Segment(folder, "a.avi", 0, 4);
  const std::string b = Segment(folder, "b.avi", 4, 4);
  const std::string wide = Segment(folder, "wide.avi", 4, 4, "FFV1", 48);
  const std::string mjpeg = Segment(folder, "mjpeg.avi", 4, 4, "MJPG");
  const std::string fast = Segment(folder, "fast.avi", 4, 4, "FFV1", 32, 30);
  const std::string shortPart = Segment(folder, "short.avi", 4, 3);
  const std::string h264 = Segment(folder, "h264.avi", 0, 8, "H264");
  const std::string nokey = WithoutFirstPacket(h264, (folder / "nokey.avi").string());
  const std::string noRecord = Segment(folder, "norecord.avi", 4, 4);
  const std::string plain = Segment(folder, "plain.avi", 0, 4);
  const std::string missing = (folder / "missing.avi").string();
  Record(a, 0, 4, 8);
  Record(b, 4, 8, 8);
  Record(shortPart, 4, 8, 8);
  const std::string gap = Segment(folder, "gap.avi", 5, 3);
  // Begins at 5 while a's last frame is 3, which leaves just frame 4 out: the message names frames
  // 4 to 4.
  Record(gap, 5, 8, 8);
  const std::string overlap = Segment(folder, "overlap.avi", 3, 5);
  Record(overlap, 3, 8, 8);
  const std::string other = Segment(folder, "other.avi", 4, 4);
  Record(other, 4, 8, 9);

  struct Case {
    std::vector<std::string> parts;
    const char* output;
    const char* why;
  } cases[] = {
      {{plain, wide}, "o.mkv", "32x16"},
      {{plain, mjpeg}, "o.mkv", "mjpeg"},
      {{plain, fast}, "o.mkv", "time base"},
      {{a, shortPart}, "o.mkv", "holds 3 of its 4 frames"},
      {{a, gap}, "o.mkv", "frames 4 to 4 are missing"},
      {{a}, "o.mkv", "frames 4 to 7 are missing"},
      {{a, overlap}, "o.mkv", "overlaps"},
      {{a, other}, "o.mkv", "movie of 9 frames"},
      {{a, noRecord}, "o.mkv", "no record"},
      {{a, missing}, "o.mkv", "cannot open segment"},
      {{nokey}, "o.mkv", "key frame"},
      {{a, b}, "o.mp4", "cannot hold ffv1"},
      {{a, b}, "o.unknownkind", "no container"},
      {{a, b}, "no/such/folder/o.mkv", "cannot write"},
      {{}, "o.mkv", "no segments"},
  };
  const size_t before = FilesIn(folder);
  for (const Case& c : cases) {
    JoinReport report;
    std::string error;
    // Of these outputs only no/such/folder/o.mkv begins with n. It is used relative to the working
    // directory, while the rest go into the test folder; a new case whose name begins with n would
    // miss the folder too.
    const std::string output = c.output[0] == 'n' ? c.output : (folder / c.output).string();
    EXPECT_FALSE(JoinSegments(c.parts, output, report, error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.why << " / " << error;
  }
  EXPECT_EQ(FilesIn(folder), before) << "a refused join leaves nothing behind";

  // Without records the segments go in the order given.
  JoinReport report;
  std::string error;
  // The o.mkv made here is also the earlier movie for the cancelled join below, so this join has
  // to succeed first.
  EXPECT_TRUE(JoinSegments({plain, noRecord}, (folder / "o.mkv").string(), report, error)) << error;
  EXPECT_EQ(report.frames, 8);

  // A join cancelled half way (Ctrl-C, SIGTERM) leaves the earlier movie and
  // nothing else.
  const std::string earlier = ReadBytes(folder / "o.mkv");
  const size_t files = FilesIn(folder);
  int asked = 0;
  // Returning true means stop. The callback says no five times and yes from the sixth call on, so
  // the join has to ask at least six times to be cancelled at all.
  EXPECT_FALSE(JoinSegments({a, b}, (folder / "o.mkv").string(), report, error, true,
                            [&asked] { return ++asked > 5; }));
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(ReadBytes(folder / "o.mkv"), earlier);
  EXPECT_EQ(FilesIn(folder), files);
}

// H.264 segments in Matroska hold length-prefixed packets; an AVI needs
// start codes, which the join writes in: the frames decode the same. HEVC,
// which AVI cannot hold, is refused with a plain line.
TEST(JoinSegments, MatroskaH264SegmentsJoinIntoAvi) {
  const fs::path folder = TestFolder("join-annexb");
  for (const char* codec : {"H264", "HEVC"}) {
    SCOPED_TRACE(codec);
    std::vector<std::string> parts;
    for (int k = 0; k < 2; ++k) {
      const std::string path =
          (folder / (std::string(codec) + std::to_string(k) + ".mkv")).string();
      CDib dib;
      ASSERT_TRUE(dib.Create(32, 16, 32));
      FfmpegMovie movie;
      std::string error;
      ASSERT_TRUE(movie.Open(MovieContainer::kMkv, path, codec, dib, 25, 100, error)) << error;
      for (int i = 0; i < 5; ++i) {
        FillPattern(dib, k * 5 + i);
        ASSERT_TRUE(movie.Write(i, dib, error)) << error;
      }
      ASSERT_TRUE(movie.Close(error)) << error;
      Record(path, k * 5, k * 5 + 5, 10);
      parts.push_back(path);
    }
    JoinReport report;
    std::string error;
    const std::string avi = (folder / (std::string(codec) + ".avi")).string();
    const std::string mkv = (folder / (std::string(codec) + ".mkv")).string();
    // The Matroska join comes first and has to work for both codecs, which ties the HEVC refusal
    // below to the AVI container and not to the segments.
    ASSERT_TRUE(JoinSegments(parts, mkv, report, error)) << error;
    if (std::string(codec) == "HEVC") {
      EXPECT_FALSE(JoinSegments(parts, avi, report, error));
      EXPECT_EQ(error, "a avi file cannot hold hevc video");
      continue;
    }
    ASSERT_TRUE(JoinSegments(parts, avi, report, error)) << error;
    // The two joins are compared with each other and not with the drawn pattern, because encoding
    // may change the pixels.
    const Decoded fromAvi = Decode(avi);
    EXPECT_EQ(fromAvi.frames.size(), 10u);
    EXPECT_TRUE(fromAvi.frames == Decode(mkv).frames);
  }
}

// A segment damaged after it was written (a flipped byte on the way to the
// joining machine) is refused by the digest in its record.
TEST(JoinSegments, RefusesASegmentDamagedSinceItWasWritten) {
  const fs::path folder = TestFolder("join-digest");
  const std::string a = Segment(folder, "a.avi", 0, 4);
  const std::string b = Segment(folder, "b.avi", 4, 4);
  for (const std::string& part : {a, b}) {
    // The ranges are 0 to 4 for a and 4 to 8 for b. The digest is read from the finished file,
    // before anything damages it.
    SegmentRecord record{{part == a ? 0 : 4, part == a ? 4 : 8}, 8, {}};
    std::string error;
    ASSERT_TRUE(ReadPacketDigest(part, record.packets, record.digest, error)) << error;
    EXPECT_EQ(record.packets, 4);
    record.hasDigest = true;
    ASSERT_TRUE(WriteSegmentRecord(part, record));
  }
  JoinReport report;
  std::string error;
  ASSERT_TRUE(JoinSegments({a, b}, (folder / "o.mkv").string(), report, error)) << error;

  // One bit of one frame's data flipped: the file still reads and decodes.
  AVFormatContext* input = nullptr;
  ASSERT_GE(avformat_open_input(&input, b.c_str(), nullptr, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  ASSERT_GE(av_read_frame(input, packet), 0);
  av_packet_unref(packet);  // the first frame is not the one damaged
  ASSERT_GE(av_read_frame(input, packet), 0);
  const std::string frame(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
  av_packet_free(&packet);
  avformat_close_input(&input);
  std::string bytes = ReadBytes(b);
  // An AVI keeps a packet's bytes in one unbroken piece, so the search finds where the second
  // frame's data lies in the file.
  const size_t at = bytes.find(frame);
  ASSERT_NE(at, std::string::npos);
  // Flipping one bit keeps the length, so the sizes and offsets in the container still hold.
  bytes[at + frame.size() / 2] ^= 0x10;
  std::ofstream(b, std::ios::binary | std::ios::trunc) << bytes;

  EXPECT_FALSE(JoinSegments({a, b}, (folder / "o2.mkv").string(), report, error));
  EXPECT_NE(error.find("b.avi is damaged"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(folder / "o2.mkv"));
}

TEST(SegmentRecord, ReadsOnlyWellFormedRecords) {
  const fs::path folder = TestFolder("segment-record");
  const std::string part = (folder / "p.mkv").string();
  SegmentRecord record;
  EXPECT_FALSE(ReadSegmentRecord(part, record)) << "missing";
  for (const char* text : {"3:9", "3:9/", "9:3/10", "3:11/10", "x:9/10", ""}) {
    std::ofstream(SegmentRecordPath(part)) << text << "\n";
    EXPECT_FALSE(ReadSegmentRecord(part, record)) << text;
  }
  Record(part, 3, 9, 10);
  ASSERT_TRUE(ReadSegmentRecord(part, record));
  EXPECT_EQ(record.range.begin, 3);
  EXPECT_EQ(record.range.end, 9);
  EXPECT_EQ(record.movieFrames, 10);
  EXPECT_TRUE(record.sound.file.empty());

  // The sound plan, its file name kept whole.
  const MovieSoundPlan plan{"/music/my song (live).m4a", 1.0 / 3, 30, 300};
  Record(part, 3, 9, 10, plan);
  ASSERT_TRUE(ReadSegmentRecord(part, record));
  EXPECT_TRUE(record.sound == plan);
  // In order: no file name, only a trailing space, a negative number, an unknown word and a letter
  // in place of a number. The range line is valid in all of them, so a bad second line has to sink
  // the whole record.
  for (const char* text :
       {"3:9/10\nsound 1 2 0.5", "3:9/10\nsound 1 2 0.5 ", "3:9/10\nsound -1 2 0.5 a.wav",
        "3:9/10\nnoise 1 2 0.5 a.wav", "3:9/10\nsound 1 x 0.5 a.wav"}) {
    std::ofstream(SegmentRecordPath(part)) << text << "\n";
    EXPECT_FALSE(ReadSegmentRecord(part, record)) << text;
  }
  // The record is text split into lines, so a name with a line break could not be read back whole;
  // the writer refuses it instead.
  EXPECT_FALSE(WriteSegmentRecord(part, {{3, 9}, 10, {"two\nlines.wav", 0, 0, 5}}));

  // The packet digest, after the sound line or alone; a record without one
  // (written before) reads as it did.
  SegmentRecord digested{{3, 9}, 10, plan, true, 6, 0x0123456789abcdefull};
  for (const bool withSound : {true, false}) {
    // Both passes read into the same record, so the second one also shows that reading clears the
    // sound plan left by the first.
    digested.sound = withSound ? plan : MovieSoundPlan{};
    ASSERT_TRUE(WriteSegmentRecord(part, digested));
    ASSERT_TRUE(ReadSegmentRecord(part, record));
    EXPECT_TRUE(record.hasDigest);
    EXPECT_EQ(record.packets, 6);
    EXPECT_EQ(record.digest, 0x0123456789abcdefull);
    EXPECT_TRUE(record.sound == digested.sound);
  }
  // In order: no digest, a short one, a negative count, capital letters and text after the digest.
  for (const char* text :
       {"3:9/10\npackets 6", "3:9/10\npackets 6 0123",
        "3:9/10\npackets -1 "
        "0123456789abcdef",
        "3:9/10\npackets 6 0123456789ABCDEF", "3:9/10\npackets 6 0123456789abcdef x"}) {
    std::ofstream(SegmentRecordPath(part)) << text << "\n";
    EXPECT_FALSE(ReadSegmentRecord(part, record)) << text;
  }
}

}  // namespace
}  // namespace tavisk
