/*
 * Joins separately rendered segments into one movie by copying their compressed video packets,
 * without encoding again, and keeps the small text record that lies beside a segment. JoinSegments
 * opens all inputs, lets OrderSegments sort them by their records, checks with Difference that
 * they can share one stream, and settles the sound plan. Write then copies the packets into a
 * temporary file, which takes the output's name only when everything succeeded. Write and
 * ReadPacketDigest compute the same packet digest, so a segment changed since its record was
 * written is noticed. Failures return false with a message in `error`.
 */
#include "core/movie/segment_join.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/ffmpeg/ffmpeg_util.h"
#include "core/movie/movie_sound.h"
#include "core/util/partial_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

namespace tavisk {
namespace {

// One segment, opened, with its video stream.
struct Segment {
  std::string path;
  // Stays open from OpenSegment until the join ends; Write reads its packets from here.
  FormatPtr input;
  int stream = -1;
  // False for a missing record and for a malformed one alike, as ReadSegmentRecord does not tell
  // them apart.
  bool hasRecord = false;
  // Untouched when hasRecord is false, because ReadSegmentRecord assigns only a fully parsed
  // record.
  SegmentRecord record;
};

// Gives text such as "h264 1920x1080 yuv420p" for the mismatch message; a pixel format without a
// name shows as "?".
std::string Describe(const AVCodecParameters* p) {
  const AVCodecDescriptor* codec = avcodec_descriptor_get(p->codec_id);
  std::string text = codec ? codec->name : "unknown codec";
  text += " " + std::to_string(p->width) + "x" + std::to_string(p->height);
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    const char* format = av_get_pix_fmt_name(AVPixelFormat(p->format));
    text += std::string(" ") + (format ? format : "?");
  }
  return text;
}

std::string RateText(AVRational r) {
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

bool OpenSegment(Segment& segment, std::string& error) {
  AVFormatContext* context = nullptr;
  int code = avformat_open_input(&context, FfmpegFileUrl(segment.path).c_str(), nullptr, nullptr);
  if (code < 0) {
    error = FfmpegFailure("cannot open segment " + segment.path, code);
    return false;
  }
  // Owned from here on, so the later failure returns also close the input.
  segment.input.reset(context);
  // Reads ahead to fill in parameters and frame rates that a header may lack; Difference and Write
  // depend on them. The packets read here are kept and come out of av_read_frame later.
  code = avformat_find_stream_info(context, nullptr);
  if (code < 0) {
    error = FfmpegFailure("cannot read segment " + segment.path, code);
    return false;
  }
  segment.stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (segment.stream < 0) {
    error = "segment " + segment.path + " has no video";
    return false;
  }
  // A missing record is no failure here; OrderSegments decides whether the segments can do
  // without.
  segment.hasRecord = ReadSegmentRecord(segment.path, segment.record);
  return true;
}

// FNV-1a over a packet's bytes, size and key flag.
uint64_t DigestPacket(uint64_t digest, const AVPacket* packet) {
  auto mix = [&digest](uint8_t byte) {
    digest ^= byte;
    digest *= 0x100000001b3ull;
  };
  for (int i = 0; i < packet->size; ++i) mix(packet->data[i]);
  // The size goes in low byte first, whatever the machine's byte order: 300 is mixed as 2C 01 00
  // 00. It marks where a packet ends, so the same bytes cut into other packets give another
  // digest.
  for (int shift = 0; shift < 32; shift += 8) mix(uint8_t(uint32_t(packet->size) >> shift));
  // Time stamps are left out, so they do not affect the digest.
  mix(packet->flags & AV_PKT_FLAG_KEY ? 1 : 0);
  return digest;
}

// Shared by Write and ReadPacketDigest; changing it makes the digests in existing records useless.
constexpr uint64_t kDigestStart = 0xcbf29ce484222325ull;

// Why `b` cannot follow `a` in one stream, or empty.
std::string Difference(const Segment& a, const Segment& b) {
  const AVStream* sa = a.input->streams[a.stream];
  const AVStream* sb = b.input->streams[b.stream];
  const AVCodecParameters* pa = sa->codecpar;
  const AVCodecParameters* pb = sb->codecpar;
  if (pa->codec_id != pb->codec_id || pa->width != pb->width || pa->height != pb->height ||
      pa->format != pb->format)
    return Describe(pa) + " against " + Describe(pb);
  // av_cmp_q compares values, not spellings: 1/25 and 2/50 are equal.
  if (av_cmp_q(sa->time_base, sb->time_base) != 0)
    return "time base " + RateText(sa->time_base) + " against " + RateText(sb->time_base);
  if (av_cmp_q(sa->avg_frame_rate, sb->avg_frame_rate) != 0 ||
      av_cmp_q(sa->r_frame_rate, sb->r_frame_rate) != 0)
    return "frame rate " + RateText(sa->r_frame_rate) + " against " + RateText(sb->r_frame_rate);
  // The joined stream has one set of codec headers, copied from the first segment, so the others
  // must have been encoded with the very same bytes. Sizes are compared first so that memcmp reads
  // within both blocks.
  if (pa->extradata_size != pb->extradata_size ||
      (pa->extradata_size > 0 &&
       std::memcmp(pa->extradata, pb->extradata, size_t(pa->extradata_size)) != 0))
    return "the encoder was set up differently";
  return {};
}

// The records, when every segment has one, must tile one movie; the
// segments are put in their order. Without any, the given order stands.
bool OrderSegments(std::vector<Segment>& segments, std::string& error) {
  const size_t withRecord = size_t(std::count_if(segments.begin(), segments.end(),
                                                 [](const Segment& s) { return s.hasRecord; }));
  if (withRecord == 0) return true;
  // With only some records present, the place of the other segments is unknown, so the join is
  // refused.
  if (withRecord != segments.size()) {
    for (const Segment& s : segments)
      if (!s.hasRecord)
        error = "segment " + s.path + " has no record of its frames (" + SegmentRecordPath(s.path) +
                ") while the others have";
    return false;
  }
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    return a.record.range.begin < b.record.range.begin;
  });
  const int64_t movieFrames = segments.front().record.movieFrames;
  // The first frame not yet covered. Ranges exclude their end: 0:100 and 100:250 of a 250-frame
  // movie take this from 0 to 100 to 250, which must equal movieFrames at the end.
  int64_t next = 0;
  for (const Segment& s : segments) {
    const FrameRange& r = s.record.range;
    if (s.record.movieFrames != movieFrames) {
      error = "segment " + s.path + " belongs to a movie of " +
              std::to_string(s.record.movieFrames) + " frames, the others to one of " +
              std::to_string(movieFrames);
      return false;
    }
    // If 100 frames are covered and the next range begins at 120, the message names frames 100 to
    // 119. A missing start is caught here too, as `next` begins at 0.
    if (r.begin > next) {
      error = "frames " + std::to_string(next) + " to " + std::to_string(r.begin - 1) +
              " are missing (no segment holds them)";
      return false;
    }
    // The same non-empty segment given twice ends here, since its begin lies before the end of its
    // twin.
    if (r.begin < next) {
      error = "segment " + s.path + " (frames " + std::to_string(r.begin) + ":" +
              std::to_string(r.end) + ") overlaps the segment before it";
      return false;
    }
    next = r.end;
  }
  // ReadSegmentRecord refuses a range that ends beyond the total, so `next` can only fall short
  // here.
  if (next != movieFrames) {
    error = "frames " + std::to_string(next) + " to " + std::to_string(movieFrames - 1) +
            " are missing (no segment holds them)";
    return false;
  }
  return true;
}

// Expects at least one segment, already ordered and matched, and writes to `temp`; `output` serves
// for choosing the container and for messages. On false the temporary file may be half written and
// must not be committed.
bool Write(std::vector<Segment>& segments, const std::string& output, const std::string& temp,
           const MovieSoundPlan& sound, JoinReport& report, std::string& error,
           const std::function<bool()>& cancelled) {
  // Guessed from the final name and passed on explicitly, so that the temporary name does not
  // decide the container.
  const AVOutputFormat* format = av_guess_format(nullptr, output.c_str(), nullptr);
  if (!format) {
    error = "no container is known for " + output;
    return false;
  }
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, format, nullptr, temp.c_str()) < 0 || !raw) {
    error = "cannot set up " + output;
    return false;
  }
  FormatPtr out(raw);
  const AVStream* first = segments.front().input->streams[segments.front().stream];
  // The first stream made, hence index 0 for the video packets below.
  AVStream* stream = avformat_new_stream(out.get(), nullptr);
  if (!stream || avcodec_parameters_copy(stream->codecpar, first->codecpar) < 0) {
    error = "out of memory";
    return false;
  }
  // AVI carries H.264 and HEVC as Annex B (start codes); Matroska, MP4 and
  // QuickTime segments hold them length-prefixed, with the parameter sets in
  // the stream's extradata. Such packets are rewritten on the way.
  BitstreamFilterPtr annexB;
  const AVCodecParameters* source = first->codecpar;
  // A first extradata byte of 1 is the version of the length-prefixed setup record; Annex B
  // extradata begins with the zero bytes of a start code and needs no filter.
  if (std::string(format->name) == "avi" &&
      (source->codec_id == AV_CODEC_ID_H264 || source->codec_id == AV_CODEC_ID_HEVC) &&
      source->extradata_size > 0 && source->extradata[0] == 1) {
    const char* name =
        source->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
    AVBSFContext* context = nullptr;
    if (!filter || av_bsf_alloc(filter, &context) < 0) {
      error = std::string("this FFmpeg cannot turn the segments' video into AVI's form (") + name +
              "); join into .mkv, .mp4 or .mov instead";
      return false;
    }
    annexB.reset(context);
    // The order matters: the filter's input parameters and time base must be set before
    // av_bsf_init, and par_out is filled in only by that call. The output stream then takes the
    // rewritten parameters in place of the first copy.
    if (avcodec_parameters_copy(context->par_in, source) < 0 ||
        (context->time_base_in = first->time_base, av_bsf_init(context) < 0) ||
        avcodec_parameters_copy(stream->codecpar, context->par_out) < 0) {
      error = "cannot turn the segments' video into AVI's form; join into .mkv, .mp4 or .mov";
      return false;
    }
  }
  // The container chooses its own tag for the codec.
  stream->codecpar->codec_tag = 0;
  stream->avg_frame_rate = first->avg_frame_rate;
  stream->r_frame_rate = first->r_frame_rate;
  // 0 is a plain no; a container that does not know says so when the
  // header is written.
  if (avformat_query_codec(format, first->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
    const AVCodecDescriptor* codec = avcodec_descriptor_get(first->codecpar->codec_id);
    error = std::string("a ") + format->name + " file cannot hold " +
            (codec ? codec->name : "this codec") + " video";
    return false;
  }
  // The segments are movies of a constant rate. Their frames are counted
  // out anew at that rate, one tick a frame, so that the joined movie keeps
  // the exact rate whatever the segments' containers rounded their time
  // stamps to (Matroska keeps milliseconds), and the sound follows the same
  // count, as in a single render.
  const AVRational rate = first->r_frame_rate.num > 0 ? first->r_frame_rate : first->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) {
    error = "segment " + segments.front().path + " gives no frame rate";
    return false;
  }
  // The length of one frame: a rate of 30000/1001 gives 1001/30000 of a second.
  const AVRational frameBase = av_inv_q(rate);
  // Only a wish; av_write_header may replace it, so packets are rescaled from frameBase
  // afterwards.
  stream->time_base = frameBase;
  // Frames held back for reordering (B-frames): decoding runs that many
  // frames ahead of showing.
  const int64_t reorder = std::max(0, first->codecpar->video_delay);
  MovieSoundStream soundStream;
  if (!sound.file.empty()) {
    MovieContainer container;
    if (!ContainerOfKind(WriterKindOfPath(output), container)) {
      error = "a movie with sound needs an .avi, .mov, .mp4, .mkv or .webm name";
      return false;
    }
    // Opened before the header is written, because the container's streams must all exist by then.
    // Denominator and numerator are passed as the length of a frame.
    if (!soundStream.Open(out.get(), container, sound, rate.den, rate.num, error)) return false;
    report.sound = true;
  }
  int code = avio_open(&out->pb, FfmpegFileUrl(temp).c_str(), AVIO_FLAG_WRITE);
  if (code < 0) {
    error = FfmpegFailure("cannot write " + output, code);
    return false;
  }
  code = avformat_write_header(out.get(), nullptr);
  if (code < 0) {
    error = FfmpegFailure("cannot start " + output, code);
    return false;
  }

  PacketPtr packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return false;
  }
  for (Segment& segment : segments) {
    AVFormatContext* in = segment.input.get();
    const AVRational inBase = in->streams[segment.stream]->time_base;
    // The segment's own zero point: its first packet's time stamp, subtracted from the later ones
    // so that containers starting at another time still line up.
    int64_t firstPts = AV_NOPTS_VALUE;
    int64_t frames = 0;
    uint64_t digest = kDigestStart;
    while ((code = av_read_frame(in, packet.get())) >= 0) {
      if (cancelled && cancelled()) {
        av_packet_unref(packet.get());
        error = "cancelled";
        return false;
      }
      // Other streams of a segment, such as its sound, are dropped; the joined sound is made from
      // the plan.
      if (packet->stream_index != segment.stream) {
        av_packet_unref(packet.get());
        continue;
      }
      // A segment starting on any other frame would refer to pictures that the segment before it
      // does not hold.
      if (frames == 0 && !(packet->flags & AV_PKT_FLAG_KEY)) {
        av_packet_unref(packet.get());
        error = "segment " + segment.path + " does not start on a key frame";
        return false;
      }
      // Taken before the Annex B filter rewrites the data, so that it covers the bytes as the
      // segment holds them.
      digest = DigestPacket(digest, packet.get());
      if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
      if (packet->pts == AV_NOPTS_VALUE) {
        av_packet_unref(packet.get());
        error = "segment " + segment.path + " has frames without time stamps";
        return false;
      }
      if (firstPts == AV_NOPTS_VALUE) firstPts = packet->pts;
      // The frame's place in showing order, from its time stamp; its place
      // in decoding order is `frames`.
      const int64_t shown = av_rescale_q_rnd(packet->pts - firstPts, inBase, frameBase,
                                             AVRounding(AV_ROUND_NEAR_INF));
      // The second test is the same as pts < dts for the values set below, which muxers refuse.
      // For rounding, take milliseconds at 30000/1001: stamps 33 and 67 are 0.99 and 2.01 frames
      // and become 1 and 2.
      if (shown < 0 || shown < frames - reorder) {
        av_packet_unref(packet.get());
        error = "segment " + segment.path + " shows a frame before its first";
        return false;
      }
      packet->pts = report.frames + shown;
      // Rises by one per packet, across segments as well. With reorder 1, packets shown as 0, 3,
      // 1, 2 get dts -1, 0, 1, 2, none above its pts; after a 100-frame segment ending at dts 98,
      // the next one starts at 99.
      packet->dts = report.frames + frames - reorder;
      packet->duration = 1;
      packet->stream_index = 0;
      // The byte position belonged to the segment's file; -1 means unknown.
      packet->pos = -1;
      // The muxer may have chosen a time base of its own for the stream.
      av_packet_rescale_ts(packet.get(), frameBase, stream->time_base);
      if (annexB) {
        // One packet in, one out: the filter only rewrites the framing.
        code = av_bsf_send_packet(annexB.get(), packet.get());
        // Sending hands the packet's data to the filter and leaves the packet blank, ready to
        // receive the result. A filter asking for more input would count as an error here.
        if (code >= 0) code = av_bsf_receive_packet(annexB.get(), packet.get());
        if (code < 0) {
          av_packet_unref(packet.get());
          error = "cannot turn segment " + segment.path +
                  "'s video into AVI's form: " + FfmpegErrorText(code);
          return false;
        }
      }
      // Takes over the packet's data and leaves it blank even on failure, so no unref follows.
      code = av_interleaved_write_frame(out.get(), packet.get());
      if (code < 0) {
        error = FfmpegFailure("cannot write " + output, code);
        return false;
      }
      ++frames;
      // Sound is written up to the same frame as the picture, which keeps the two interleaved. The
      // count runs over the whole movie, not the segment.
      if (!soundStream.WriteUntil(report.frames + frames, error)) return false;
    }
    // av_read_frame also returns a negative code at the normal end; any other code means the
    // segment broke off.
    if (code != AVERROR_EOF) {
      error = FfmpegFailure("cannot read segment " + segment.path, code);
      return false;
    }
    if (segment.hasRecord && frames != segment.record.range.size()) {
      error = "segment " + segment.path + " holds " + std::to_string(frames) + " of its " +
              std::to_string(segment.record.range.size()) + " frames (it is short or broken)";
      return false;
    }
    if (frames == 0) {
      error = "segment " + segment.path + " holds no frames";
      return false;
    }
    // Catches damage that leaves the frame count right, which the test against the range cannot
    // see.
    if (segment.record.hasDigest &&
        (frames != segment.record.packets || digest != segment.record.digest)) {
      error = "segment " + segment.path +
              " is damaged: its frames differ from those written (render it again)";
      return false;
    }
    // Added only after the segment passed its checks; it is the offset for the next segment's time
    // stamps.
    report.frames += frames;
  }
  // Must come before the trailer, after which no more packets can be written.
  if (!soundStream.Finish(report.frames, error)) return false;
  code = av_write_trailer(out.get());
  if (code < 0) {
    error = FfmpegFailure("cannot finish " + output, code);
    return false;
  }
  // Closed here to learn the result, since data still buffered may fail to reach the disk only
  // now.
  code = avio_closep(&out->pb);
  if (code < 0) {
    error = FfmpegFailure("cannot finish " + output, code);
    return false;
  }
  report.segments = int(segments.size());
  return true;
}

}  // namespace

std::string SegmentRecordPath(const std::string& segmentPath) {
  return segmentPath + ".frames";
}

// Writes a line such as "100:250/400" (frames 100 to 249 of 400), then an optional "sound" line
// and an optional "packets" line. ReadSegmentRecord expects them in this order.
bool WriteSegmentRecord(const std::string& segmentPath, const SegmentRecord& record) {
  std::ofstream out(SegmentRecordPath(segmentPath), std::ios::trunc);
  out << record.range.begin << ":" << record.range.end << "/" << record.movieFrames << "\n";
  if (!record.sound.file.empty()) {
    // The name runs to the end of its line, so a line break inside it would spoil the format.
    if (record.sound.file.find('\n') != std::string::npos) return false;
    char numbers[96];
    // Seventeen significant digits let the double read back exactly. The file name comes last
    // because it may contain spaces.
    std::snprintf(numbers, sizeof numbers, "sound %lld %lld %.17g ",
                  static_cast<long long>(record.sound.firstFrame),
                  static_cast<long long>(record.sound.frameCount), record.sound.startSeconds);
    out << numbers << record.sound.file << "\n";
  }
  if (record.hasDigest) {
    char line[64];
    // Padded to 16 hex digits, the exact length the reader demands.
    std::snprintf(line, sizeof line, "packets %lld %016llx\n",
                  static_cast<long long>(record.packets),
                  static_cast<unsigned long long>(record.digest));
    out << line;
  }
  // Closing flushes the text, so the state returned next covers a failed open, write or flush.
  out.close();
  return bool(out);
}

// Reads the whole file and counts only the video stream's packets, just as Write does, so the two
// results can be compared with a record.
bool ReadPacketDigest(const std::string& path, int64_t& packets, uint64_t& digest,
                      std::string& error) {
  Segment segment;
  segment.path = path;
  if (!OpenSegment(segment, error)) return false;
  PacketPtr packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return false;
  }
  packets = 0;
  digest = kDigestStart;
  int code = 0;
  while ((code = av_read_frame(segment.input.get(), packet.get())) >= 0) {
    if (packet->stream_index == segment.stream) {
      digest = DigestPacket(digest, packet.get());
      ++packets;
    }
    av_packet_unref(packet.get());
  }
  if (code != AVERROR_EOF) {
    error = FfmpegFailure("cannot read " + path, code);
    return false;
  }
  return true;
}

// Parses into a local copy and assigns `record` only when every line read is valid, so a false
// return leaves the caller's record as it was.
bool ReadSegmentRecord(const std::string& segmentPath, SegmentRecord& record) {
  std::ifstream in(SegmentRecordPath(segmentPath));
  std::string line;
  if (!in || !std::getline(in, line) || line.size() > 64) return false;
  const size_t slash = line.find('/');
  if (slash == std::string::npos) return false;
  SegmentRecord parsed;
  if (!ParseFrameRange(line.substr(0, slash), parsed.range)) return false;
  FrameRange total;
  // Prefixing "0:" sends the total through the range parser's own checks: "400" is read as 0:400
  // and its end taken.
  if (!ParseFrameRange("0:" + line.substr(slash + 1), total)) return false;
  parsed.movieFrames = total.end;
  if (parsed.range.end > parsed.movieFrames) return false;
  // Tells whether `line` holds a line not yet used. Without a sound line, the same text goes on to
  // the packets test.
  bool more = bool(std::getline(in, line));
  if (more && line.compare(0, 6, "sound ") == 0) {
    std::istringstream words(line);
    std::string tag;
    MovieSoundPlan& sound = parsed.sound;
    // Written as a negated >= so that a NaN start is refused too. words.get() takes just the one
    // separating space, so a file name that begins with spaces keeps them.
    if (!(words >> tag >> sound.firstFrame >> sound.frameCount >> sound.startSeconds) ||
        tag != "sound" || sound.firstFrame < 0 || sound.frameCount < 0 ||
        !(sound.startSeconds >= 0) || words.get() != ' ')
      return false;
    std::getline(words, sound.file);
    if (sound.file.empty()) return false;
    more = bool(std::getline(in, line));
  }
  if (more && !line.empty()) {
    std::istringstream words(line);
    std::string tag, hex;
    // The last extraction must fail: any further word on the line makes the record invalid.
    if (!(words >> tag >> parsed.packets >> hex) || tag != "packets" || parsed.packets < 0 ||
        hex.size() != 16 || hex.find_first_not_of("0123456789abcdef") != std::string::npos ||
        words >> tag)
      return false;
    // Sixteen hex digits fill exactly 64 bits, so the value cannot overflow.
    parsed.digest = std::strtoull(hex.c_str(), nullptr, 16);
    parsed.hasDigest = true;
  }
  record = parsed;
  return true;
}

bool JoinSegments(const std::vector<std::string>& paths, const std::string& output,
                  JoinReport& report, std::string& error, bool withSound,
                  const std::function<bool()>& cancelled) {
  // Write adds to the frame count, so an old report must be cleared first.
  report = {};
  QuietFfmpegLog();
  if (paths.empty()) {
    error = "no segments to join";
    return false;
  }
  std::vector<Segment> segments(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    segments[i].path = paths[i];
    // All segments are opened before any output is made, so an unreadable one is reported before
    // copying starts.
    if (!OpenSegment(segments[i], error)) return false;
  }
  // Must run before the comparison below, as sorting decides which segment is first, and Write
  // takes the stream's parameters from that one.
  if (!OrderSegments(segments, error)) return false;
  for (size_t i = 1; i < segments.size(); ++i) {
    const std::string difference = Difference(segments[0], segments[i]);
    if (!difference.empty()) {
      error =
          "segment " + segments[i].path + " does not match " + segments[0].path + ": " + difference;
      return false;
    }
  }
  // The sound plan is the whole movie's, the same in every record.
  MovieSoundPlan sound;
  for (const Segment& segment : segments) {
    // OrderSegments lets through all records or none, so the first segment has one whenever this
    // test passes.
    if (!segment.hasRecord) continue;
    if (&segment != &segments.front() && !(segment.record.sound == segments.front().record.sound)) {
      error =
          "segment " + segment.path + " names another sound track than " + segments.front().path;
      return false;
    }
    sound = segment.record.sound;
  }
  // Cleared only after the check, so differing sound plans are refused even when no sound is
  // wanted.
  if (!withSound) sound = {};
  PartialFile temp;
  std::string why;
  if (!temp.Create(output, why)) {
    error = "cannot write " + output + ": " + why;
    return false;
  }
  if (!Write(segments, output, temp.path(), sound, report, error, cancelled)) return false;
  // The finished movie takes the output's name only here, after its trailer was written and its
  // file closed.
  if (!temp.Commit(why)) {
    error = "cannot rename the joined movie to " + output + ": " + why;
    return false;
  }
  return true;
}

}  // namespace tavisk
