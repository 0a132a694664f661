/*
 * Encodes bitmap frames, and a sound track if one is given, into a movie file through FFmpeg. Open
 * looks the compressor up in two tables, builds muxer, encoder, stream and converters in a local
 * State, writes the header to a partial file and only then installs the State. Write turns a frame
 * into the encoder's pixel format and encodes it; Convert and WriteConverted split those two steps
 * so that the conversion can run beside Write. The frames share one State, whose `failed` flag
 * decides in Close between finishing the file under its own name and discarding it.
 */
#include "core/movie/ffmpeg_movie.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ffmpeg/ffmpeg_util.h"
#include "core/movie/movie_sound.h"
#include "core/movie/yuv_convert.h"
#include "core/util/partial_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tavisk {
namespace {

// Options handed to FFmpeg, which takes what it knows and leaves the rest.
class Options {
 public:
  Options() = default;
  ~Options() { av_dict_free(&dictionary_); }
  // The destructor frees the dictionary, so a copy would free it a second time.
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // A failed insertion is only remembered, so that a caller can queue several settings and check
  // them once, in OptionsTaken.
  void Set(const char* key, const char* value) {
    if (av_dict_set(&dictionary_, key, value, 0) < 0) failed_ = true;
  }
  void Set(const char* key, int64_t value) {
    if (av_dict_set_int(&dictionary_, key, value, 0) < 0) failed_ = true;
  }
  // FFmpeg takes the address because it replaces the dictionary with one that holds just the
  // entries it did not use. Leftover therefore means something only after that call.
  AVDictionary** Get() { return &dictionary_; }
  bool Failed() const { return failed_; }
  // The first option FFmpeg did not take, or null. An option left over
  // means a setting (a quality, a time scale) would silently not apply.
  const char* Leftover() const {
    const AVDictionaryEntry* entry = av_dict_get(dictionary_, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    return entry ? entry->key : nullptr;
  }

 private:
  AVDictionary* dictionary_ = nullptr;
  bool failed_ = false;
};

// Checks the options after FFmpeg took them; false with `error` set.
bool OptionsTaken(const Options& options, const char* what, std::string& error) {
  // This comes before the leftover check: an option that never got into the dictionary cannot show
  // up as left over.
  if (options.Failed()) {
    error = std::string("Not enough memory for the ") + what + " options";
    return false;
  }
  if (const char* key = options.Leftover()) {
    error = std::string("The ") + what + " did not take the option " + key;
    return false;
  }
  return true;
}

// How the 0 to 100 quality reaches an encoder. Open switches on it to set the options, and
// CheckEncoderFits uses it to pick the smallest frame size and the valid presets.
enum class QualityControl { kNone, kQscale, kCrf, kProres, kX265, kSvtAv1, kVpx };

// The encoder's side of a CodecChoice. The two tables are joined on container and codecType, and a
// pair that lacks a row in either one is refused as an unknown compressor.
struct CodecDetail {
  const char* codecType;
  MovieContainer container;
  AVPixelFormat pixelFormat;
  QualityControl quality;
  // In AVI, 0 also marks the uncompressed stream: Open derives rawAvi from it, so another AVI
  // entry with tag 0 would have its rows sent bottom-up.
  uint32_t tag;  // 0: the muxer's own choice
};

// Packs four characters with the first in the lowest byte, so Tag("MJPG") is 0x47504A4D. The array
// type admits just four characters and the terminator; the uint8_t casts keep a negative char from
// spreading its sign into the other bytes.
constexpr uint32_t Tag(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
         uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

// Pixel formats are the ones each encoder reads back correctly in its
// container: the AVI raw stream must be bgra (flipped by the muxer option),
// QuickTime "raw " and "rle " take A,R,G,B as the frame arrives.
const CodecDetail kDetails[] = {
    {"DIB ", MovieContainer::kAvi, AV_PIX_FMT_BGRA, QualityControl::kNone, 0},
    {"MJPG", MovieContainer::kAvi, AV_PIX_FMT_YUVJ420P, QualityControl::kQscale, Tag("MJPG")},
    {"FFV1", MovieContainer::kAvi, AV_PIX_FMT_BGRA, QualityControl::kNone, Tag("FFV1")},
    {"H264", MovieContainer::kAvi, AV_PIX_FMT_YUV420P, QualityControl::kCrf, Tag("H264")},
    {"raw ", MovieContainer::kQuickTime, AV_PIX_FMT_ARGB, QualityControl::kNone, 0},
    {"rle ", MovieContainer::kQuickTime, AV_PIX_FMT_ARGB, QualityControl::kNone, Tag("rle ")},
    {"jpeg", MovieContainer::kQuickTime, AV_PIX_FMT_YUVJ420P, QualityControl::kQscale, Tag("jpeg")},
    {"avc1", MovieContainer::kQuickTime, AV_PIX_FMT_YUV420P, QualityControl::kCrf, Tag("avc1")},
    {"apcn", MovieContainer::kQuickTime, AV_PIX_FMT_YUV422P10LE, QualityControl::kProres,
     Tag("apcn")},
    {"avc1", MovieContainer::kMp4, AV_PIX_FMT_YUV420P, QualityControl::kCrf, 0},
    {"hvc1", MovieContainer::kMp4, AV_PIX_FMT_YUV420P, QualityControl::kX265, Tag("hvc1")},
    {"av01", MovieContainer::kMp4, AV_PIX_FMT_YUV420P, QualityControl::kSvtAv1, 0},
    {"H264", MovieContainer::kMkv, AV_PIX_FMT_YUV420P, QualityControl::kCrf, 0},
    {"HEVC", MovieContainer::kMkv, AV_PIX_FMT_YUV420P, QualityControl::kX265, 0},
    {"AV01", MovieContainer::kMkv, AV_PIX_FMT_YUV420P, QualityControl::kSvtAv1, 0},
    {"VP90", MovieContainer::kMkv, AV_PIX_FMT_YUV420P, QualityControl::kVpx, 0},
    {"FFV1", MovieContainer::kMkv, AV_PIX_FMT_BGR0, QualityControl::kNone, 0},
    {"apcn", MovieContainer::kMkv, AV_PIX_FMT_YUV422P10LE, QualityControl::kProres, 0},
    {"VP90", MovieContainer::kWebm, AV_PIX_FMT_YUV420P, QualityControl::kVpx, 0},
    {"AV01", MovieContainer::kWebm, AV_PIX_FMT_YUV420P, QualityControl::kSvtAv1, 0},
};

// Both keys are needed because a type can occur in several containers: "avc1" has a tag of its own
// in QuickTime and none in MP4. The comparison is exact, so the trailing space of "raw " counts.
const CodecDetail* FindDetail(MovieContainer container, const std::string& codecType) {
  for (const CodecDetail& detail : kDetails)
    if (detail.container == container && codecType == detail.codecType) return &detail;
  return nullptr;
}

// The pointer stays valid for the life of the program, since CodecChoices returns a static vector
// that nothing changes.
const CodecChoice* FindChoice(MovieContainer container, const std::string& codecType) {
  for (const CodecChoice& choice : CodecChoices())
    if (choice.container == container && codecType == choice.codecType) return &choice;
  return nullptr;
}

// The formats whose frames a player shows through a YUV matrix that the
// stream names.
bool IsDeliveryFormat(AVPixelFormat format) {
  // JPEG's YUVJ420P and ProRes' 4:2:2 do not count, so they get no colour tags, no even-size check
  // and no direct conversion.
  return format == AV_PIX_FMT_YUV420P;
}

// These are FFmpeg's short muxer names. With no default label in the switch, a compiler can warn
// about a container added to the enum but not here.
const char* FormatName(MovieContainer container) {
  switch (container) {
    case MovieContainer::kAvi:
      return "avi";
    case MovieContainer::kQuickTime:
      return "mov";
    case MovieContainer::kMp4:
      return "mp4";
    case MovieContainer::kMkv:
      return "matroska";
    case MovieContainer::kWebm:
      return "webm";
  }
  return "avi";
}

// These containers time a track in units of 1 / timeScale second. For the others Open asks for a
// time base of one whole frame.
bool UsesMediaTimeScale(MovieContainer container) {
  return container == MovieContainer::kQuickTime || container == MovieContainer::kMp4;
}

// A frame converted ahead of the encoder: a reference-counted picture in
// the encoder's format, so that the encoder takes it without a copy.
class FfmpegConvertedFrame : public ConvertedFrame {
 public:
  FramePtr frame;
};

}  // namespace

// Built once, on the first call. Within a container the order here is the order AvailableEncoders
// offers, apart from the default. A new row also needs its partner in kDetails.
const std::vector<CodecChoice>& CodecChoices() {
  static const std::vector<CodecChoice> choices = {
      {MovieContainer::kAvi, "DIB ", "rawvideo", "Full Frames (Uncompressed)", false, "raw"},
      {MovieContainer::kAvi, "MJPG", "mjpeg", "Motion JPEG", true, "mjpeg"},
      {MovieContainer::kAvi, "FFV1", "ffv1", "FFV1 (lossless)", false, "ffv1"},
      {MovieContainer::kAvi, "H264", "libx264", "H.264", true, "h264"},
      {MovieContainer::kQuickTime, "raw ", "rawvideo", "None (uncompressed)", false, "raw"},
      {MovieContainer::kQuickTime, "rle ", "qtrle", "Animation", false, "rle"},
      {MovieContainer::kQuickTime, "jpeg", "mjpeg", "Photo - JPEG", true, "mjpeg"},
      {MovieContainer::kQuickTime, "avc1", "libx264", "H.264", true, "h264"},
      {MovieContainer::kQuickTime, "apcn", "prores_ks", "Apple ProRes 422", true, "prores"},
      {MovieContainer::kMp4, "avc1", "libx264", "H.264", true, "h264"},
      {MovieContainer::kMp4, "hvc1", "libx265", "HEVC (H.265)", true, "hevc"},
      {MovieContainer::kMp4, "av01", "libsvtav1", "AV1", true, "av1"},
      {MovieContainer::kMkv, "H264", "libx264", "H.264", true, "h264"},
      {MovieContainer::kMkv, "HEVC", "libx265", "HEVC (H.265)", true, "hevc"},
      {MovieContainer::kMkv, "AV01", "libsvtav1", "AV1", true, "av1"},
      {MovieContainer::kMkv, "VP90", "libvpx-vp9", "VP9", true, "vp9"},
      {MovieContainer::kMkv, "FFV1", "ffv1", "FFV1 (lossless)", false, "ffv1"},
      {MovieContainer::kMkv, "apcn", "prores_ks", "Apple ProRes 422", true, "prores"},
      {MovieContainer::kWebm, "VP90", "libvpx-vp9", "VP9", true, "vp9"},
      {MovieContainer::kWebm, "AV01", "libsvtav1", "AV1", true, "av1"},
  };
  return choices;
}

std::vector<EncoderInfo> AvailableEncoders(MovieContainer container) {
  std::vector<EncoderInfo> offered;
  for (const CodecChoice& choice : CodecChoices()) {
    if (choice.container != container) continue;
    // Encoders such as libx264 or libsvtav1 are optional parts of an FFmpeg build, so the table is
    // narrowed to what this one contains.
    if (!avcodec_find_encoder_by_name(choice.encoder)) continue;
    offered.push_back({choice.codecType, choice.description, choice.usesQuality, choice.name});
  }
  // The kind's default compressor leads, whatever the table's order.
  for (const MovieKindInfo& kind : MovieKinds()) {
    if (!kind.viaFfmpeg || kind.container != container) continue;
    const auto isDefault = [&kind](const EncoderInfo& info) {
      return info.codecType == kind.defaultCodec;
    };
    const auto found = std::find_if(offered.begin(), offered.end(), isDefault);
    // Rotating moves just the default and keeps the order of the rest: with the fourth entry as
    // default, 1 2 3 4 5 becomes 4 1 2 3 5. If the default's encoder is absent, the table order
    // stays.
    if (found != offered.end()) std::rotate(offered.begin(), found, found + 1);
    // The first FFmpeg kind with this container decides; later ones are not looked at.
    break;
  }
  return offered;
}

// Maps a rounded NTSC rate to its true fraction; `num` stays 0 when there is none, which Open
// takes as the sign to use its own time base. 29.97 gives 30000 / 1001, while 30 and 24 lie
// outside the tolerances and remain whole rates.
void ExactFrameRate(float rate, int& num, int& den) {
  num = 0;
  den = 1;
  const double r = rate;
  if (std::fabs(r - 29.97) < 0.005) {
    num = 30000;
    den = 1001;
  } else if (std::fabs(r - 59.94) < 0.005) {
    num = 60000;
    den = 1001;
  } else if (std::fabs(r - 23.976) < 0.007) {
    num = 24000;
    den = 1001;
  }
}

// Higher quality means a lower CRF: 100 gives 16, 0 gives 63, the end of the encoder's scale.
// Multiplying before the integer division keeps the steps: 75 gives 16 + 1175 / 100 = 27.
int QualityToAv1Crf(int quality) {
  quality = std::clamp(quality, 0, 100);
  return 16 + (100 - quality) * 47 / 100;
}

// Runs from 2 at quality 100 to 31 at 0; 75 gives 2 + 725 / 100 = 9.
int QualityToQscale(int quality) {
  quality = std::clamp(quality, 0, 100);
  return 2 + (100 - quality) * 29 / 100;
}

// Runs from 12 at quality 100 to 51 at 0, the coarsest value of the 8-bit H.264 scale; 75 gives 12
// + 975 / 100 = 21.
int QualityToCrf(int quality) {
  quality = std::clamp(quality, 0, 100);
  return 12 + (100 - quality) * 39 / 100;
}

// Runs from 2 at quality 100 to 32 at 0; 75 gives 2 + 750 / 100 = 9.
int QualityToProresQuant(int quality) {
  quality = std::clamp(quality, 0, 100);
  return 2 + (100 - quality) * 30 / 100;
}

// All that belongs to one open movie. It is replaced or dropped as a whole, so nothing carries
// over from one movie to the next.
struct FfmpegMovie::State {
  MovieContainer container = MovieContainer::kAvi;
  FormatPtr format;
  CodecPtr codec;
  FramePtr frame;  // in the encoder's pixel format
  FramePtr argb;   // QuickTime: the A,R,G,B image
  PacketPtr packet;
  ScalerPtr scaler;            // null when no conversion is needed
  AVStream* stream = nullptr;  // owned by `format`
  // The layout of the image the scaler reads. When it equals the encoder's format, Open makes no
  // scaler and Write copies the rows.
  AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  bool headerWritten = false;
  bool rawAvi = false;     // the bottom-up rows go out as they are stored
  bool directYuv = false;  // 32-bit frames to 4:2:0 through ConvertBgrxToYuv420
  YuvMatrix matrix = YuvMatrix::kBt709;
  bool failed = false;  // a write failed: the file is not kept
  std::string path;     // the movie's own name
  PartialFile partial;  // where it is written until it is finished
  // The highest index written plus one, not a count: indices 0, 1 and 5 give 6. The sound is
  // written up to this length.
  int64_t framesWritten = 0;
  // One frame lasts frameUnits / timeScale seconds.
  int64_t timeScale = 1;
  // At 25 frames a second the pair is 100 / 2500, at 29.97 it is 1001 / 30000.
  int64_t frameUnits = 1;
  // Declared after `format`, so it is destroyed before the muxer it was opened on.
  std::unique_ptr<MovieSoundStream> sound;  // null: the movie has no sound

  // Converts a 32-bit frame into `out` (4:2:0, this movie's size).
  void ConvertToYuv(const CDib& source, AVFrame* out) const {
    // The line sizes come from the frame because FFmpeg may pad its rows. The caller must have
    // made `out` writable.
    const Yuv420Planes planes{out->data[0],     out->data[1],     out->data[2],
                              out->linesize[0], out->linesize[1], out->linesize[2]};
    // The buffer stores its rows bottom-up; the encoder reads top-down.
    ConvertBgrxToYuv420(source.Row(height - 1), -ptrdiff_t(source.RowBytes()), width, height,
                        matrix, planes);
  }

  // Encodes the picture in `frame` as the movie's frame `index`, and the
  // sound up to its end.
  bool EncodePicture(int64_t index, AVFrame* picture, std::string& error) {
    // The encoder's time base is one frame, so the index serves as the time stamp: at 25 frames a
    // second, index 3 stands for 3 * 100 / 2500 = 0.12 seconds.
    picture->pts = index;
    // With AV_CODEC_FLAG_QSCALE an encoder may take its quantiser from each picture and not from
    // the context, so the value is repeated here.
    picture->quality = codec->global_quality;
    // Leaves the choice of key frames to the encoder. A reused picture could otherwise force a
    // type.
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    if (!Encode(picture, error)) {
      failed = true;
      return false;
    }
    // Taking the maximum keeps the movie's length from shrinking if a lower index follows a higher
    // one.
    framesWritten = std::max(framesWritten, index + 1);
    // The sound keeps up with the pictures.
    if (sound && !sound->WriteUntil(framesWritten, error)) {
      failed = true;
      return false;
    }
    return true;
  }

  // Sends one frame (null drains) and writes every packet it yields.
  bool Encode(AVCodecContext* context, AVStream* target, AVFrame* input, std::string& error) {
    // The loop below empties the encoder after each picture, so this call does not have to handle
    // EAGAIN for output that is still waiting.
    int status = avcodec_send_frame(context, input);
    if (status < 0) {
      error = FfmpegFailure("Encoding failed", status);
      return false;
    }
    for (;;) {
      status = avcodec_receive_packet(context, packet.get());
      // One picture may yield no packet or several. EAGAIN means the encoder wants more input, EOF
      // that a drain is complete; both end the call as a success.
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) {
        error = FfmpegFailure("Encoding failed", status);
        return false;
      }
      // The encoder counts frames, but the muxer counts in its stream's time base, which writing
      // the header may have changed. In an MP4 whose stream stays at 1 / 2500, frame 3 becomes
      // 300.
      av_packet_rescale_ts(packet.get(), context->time_base, target->time_base);
      packet->stream_index = target->index;
      // Orders the packets of the streams by decoding time, holding some back if it must. It takes
      // over the packet's data, so the same packet can be filled again in the next round.
      status = av_interleaved_write_frame(format.get(), packet.get());
      av_packet_unref(packet.get());
      if (status < 0) {
        error = FfmpegFailure("Writing the movie failed", status);
        return false;
      }
    }
  }
  bool Encode(AVFrame* input, std::string& error) {
    return Encode(codec.get(), stream, input, error);
  }
};

// Tests size and preset against the compressor without needing an open movie. Open calls it too,
// so both give the same answer. Whether this FFmpeg has the encoder is not part of the test.
bool CheckEncoderFits(MovieContainer container, const std::string& codecType, int width, int height,
                      const std::string& preset, std::string& error) {
  const CodecDetail* detail = FindDetail(container, codecType);
  const CodecChoice* choice = FindChoice(container, codecType);
  if (!detail || !choice) {
    error = "Unknown compressor \"" + codecType + "\"";
    return false;
  }
  const std::string name = choice->description;
  // 4:2:0 keeps one chroma sample for each 2 x 2 block, and an odd side would leave half a block
  // at the edge.
  if (IsDeliveryFormat(detail->pixelFormat) && (width % 2 || height % 2)) {
    error = name + " movies need an even width and height";
    return false;
  }
  // The encoders' own smallest frames.
  const int smallest = detail->quality == QualityControl::kSvtAv1 ? 64
                       : detail->quality == QualityControl::kX265 ? 16
                                                                  : 1;
  // Both sides must reach the limit: 320 x 48 passes for H.264 and HEVC but not for AV1.
  if (width < smallest || height < smallest) {
    error = name + " movies must be at least " + std::to_string(smallest) + " x " +
            std::to_string(smallest);
    return false;
  }
  // No preset is always acceptable: Open then uses its own, "veryfast" for H.264 and HEVC, "8" for
  // AV1.
  if (preset.empty()) return true;
  static const char* const kX26xPresets[] = {"ultrafast", "superfast", "veryfast", "faster",
                                             "fast",      "medium",    "slow",     "slower",
                                             "veryslow",  "placebo"};
  switch (detail->quality) {
    case QualityControl::kCrf:
    case QualityControl::kX265:
      for (const char* known : kX26xPresets)
        if (preset == known) return true;
      error = "the " + name +
              " preset must be one of ultrafast, superfast, veryfast, faster, fast, medium, "
              "slow, slower, veryslow, placebo, not \"" +
              preset + "\"";
      return false;
    case QualityControl::kSvtAv1: {
      char* end = nullptr;
      const long level = std::strtol(preset.c_str(), &end, 10);
      // strtol alone would take leading blanks and signs, so the first character must be a digit,
      // and `end` must be at the terminator: "8" passes, "+8", " 8" and "8x" do not. The cast is
      // needed because isdigit is undefined for a negative char.
      if (!preset.empty() && *end == 0 && std::isdigit(static_cast<unsigned char>(preset[0])) &&
          level >= 0 && level <= 13)
        return true;
      error = "the AV1 preset must be a number from 0 (slowest) to 13, not \"" + preset + "\"";
      return false;
    }
    // A preset for a compressor without one is an error, so that the setting is not silently lost.
    default:
      error = name + " has no speed presets; --preset applies to H.264, HEVC and AV1";
      return false;
  }
}

// Constructor and destructor are defined here because the owning pointer needs the complete State.
FfmpegMovie::FfmpegMovie() = default;
// Finishes a movie that is still open. The result is lost, so a caller who must know whether the
// file was completed calls Close first.
FfmpegMovie::~FfmpegMovie() {
  std::string ignored;
  Close(ignored);
}

// Failures before the header is written leave the object closed, because state_ is set only
// afterwards. A movie that was open before is finished first, whatever becomes of the new one.
bool FfmpegMovie::Open(MovieContainer container, const std::string& path,
                       const std::string& codecType, const CDib& source, float frameRate,
                       int quality, std::string& error, const MovieEncoding& encoding) {
  QuietFfmpegLog();
  std::string closeError;
  // Trouble with the previous movie does not stop the new one, so its result is dropped.
  Close(closeError);
  auto state = std::make_unique<State>();
  state->container = container;
  state->path = path;
  const CodecDetail* detail = FindDetail(container, codecType);
  const CodecChoice* choice = FindChoice(container, codecType);
  if (!detail || !choice) {
    error = "Unknown compressor \"" + codecType + "\"";
    return false;
  }
  // Just the size and depth are taken from `source`; its pixels are not encoded. Each frame
  // written later must match them.
  if (!source.HasImage() || (source.BitsPerPixel() != 32 && source.BitsPerPixel() != 24)) {
    error = "The frame buffer must hold a 24- or 32-bit image";
    return false;
  }
  state->width = source.Width();
  state->height = source.Height();
  state->bitsPerPixel = source.BitsPerPixel();

  // Time base: the NTSC rates exactly; otherwise AVI counts frames of 100 /
  // rate seconds, rounded, and QuickTime and MP4 truncate the
  // single-precision rate and give each frame 100 units.
  const double rate100 = double(frameRate) * 100.0;
  int exactNum = 0, exactDen = 1;
  ExactFrameRate(frameRate, exactNum, exactDen);
  // Matroska and WebM round as AVI does. A rate of 12.346 gives 1235 units a second there and 1234
  // in QuickTime and MP4.
  const int64_t timeRate = container == MovieContainer::kAvi || !UsesMediaTimeScale(container)
                               ? int64_t(rate100 + 0.5)
                               : int64_t(rate100);
  // A rate such as 0.001 passes the first test but ends as timeRate 0, so it is refused by the
  // second. The upper limit, 10000 frames a second, keeps the casts to int below in range.
  if (!(rate100 > 0) || timeRate < 1 || timeRate > 1000000) {
    error = "The frame rate must be above 0";
    return false;
  }
  state->timeScale = exactNum ? exactNum : timeRate;
  state->frameUnits = exactNum ? exactDen : 100;
  // The two are reciprocals. Making the time base the length of one frame is what lets
  // EncodePicture use the frame index as time stamp.
  const AVRational frameTime{int(state->frameUnits), int(state->timeScale)};
  const AVRational rateQ{int(state->timeScale), int(state->frameUnits)};

  if (!CheckEncoderFits(container, codecType, state->width, state->height, encoding.preset, error))
    return false;

  const AVCodec* encoder = avcodec_find_encoder_by_name(choice->encoder);
  if (!encoder) {
    error = std::string("This FFmpeg has no encoder ") + choice->encoder;
    return false;
  }
  AVFormatContext* rawFormat = nullptr;
  // The container is named outright, so the extension of `path` does not decide it. No file is
  // opened yet.
  int status =
      avformat_alloc_output_context2(&rawFormat, nullptr, FormatName(container), path.c_str());
  if (status < 0 || !rawFormat) {
    error = FfmpegFailure("Cannot make the movie container", status);
    return false;
  }
  // Ownership passes to the State at once, so every return below frees the muxer.
  state->format.reset(rawFormat);

  state->codec.reset(avcodec_alloc_context3(encoder));
  state->frame.reset(av_frame_alloc());
  state->packet.reset(av_packet_alloc());
  if (!state->codec || !state->frame || !state->packet) {
    error = "Not enough memory for the encoder";
    return false;
  }
  AVCodecContext* codec = state->codec.get();
  codec->width = state->width;
  codec->height = state->height;
  codec->pix_fmt = detail->pixelFormat;
  codec->time_base = frameTime;
  codec->framerate = rateQ;
  codec->sample_aspect_ratio = AVRational{1, 1};
  codec->codec_tag = detail->tag;
  // libavcodec gives an encoder one thread unless told otherwise; 0 lets
  // it take what the machine has.
  if (encoder->capabilities &
      (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS))
    codec->thread_count = 0;
  // Such containers keep the codec's parameter sets in their header and not in the stream. The
  // encoder must know before it is opened, as that is when it produces them.
  if (state->format->oformat->flags & AVFMT_GLOBALHEADER)
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // What a player needs to show the renderer's colours: the matrix, the
  // primaries and the transfer of HD from 720 lines, of SD below, in
  // limited range.
  const bool hd = state->height >= 720;
  // The `hd` used here also selects the matrix of both conversions below. If they disagreed,
  // players would decode with another matrix than the one used and the colours would shift.
  if (IsDeliveryFormat(detail->pixelFormat)) {
    codec->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    codec->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    codec->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    codec->color_range = AVCOL_RANGE_MPEG;
    // Chroma is the mean of each 2 x 2 block.
    codec->chroma_sample_location = AVCHROMA_LOC_CENTER;
  }

  // B-frames would add an edit list to QuickTime movies and need reordering
  // the AVI index does not carry.
  const bool noBFrames =
      container == MovieContainer::kAvi || container == MovieContainer::kQuickTime;
  Options codecOptions;
  switch (detail->quality) {
    case QualityControl::kNone:
      break;
    case QualityControl::kQscale: {
      const int q = QualityToQscale(quality);
      codec->flags |= AV_CODEC_FLAG_QSCALE;
      // FFmpeg expects the quality in lambda units, hence the factor. Equal qmin and qmax pin the
      // quantiser: quality 75 gives 9 for all three.
      codec->global_quality = q * FF_QP2LAMBDA;
      codec->qmin = q;
      codec->qmax = q;
      break;
    }
    case QualityControl::kCrf:
      // Elsewhere, in MP4 and Matroska, the preset decides about B-frames.
      if (noBFrames) codec->max_b_frames = 0;
      codecOptions.Set("crf", int64_t(QualityToCrf(quality)));
      // CheckEncoderFits has already refused names outside the list, so this is either empty or a
      // known preset.
      codecOptions.Set("preset", encoding.preset.empty() ? "veryfast" : encoding.preset.c_str());
      break;
    case QualityControl::kX265:
      codecOptions.Set("crf", int64_t(QualityToCrf(quality)));
      codecOptions.Set("preset", encoding.preset.empty() ? "veryfast" : encoding.preset.c_str());
      // x265 prints its own banner and statistics otherwise; B-frames are
      // off where the container wants none.
      codecOptions.Set("x265-params", noBFrames ? "log-level=error:bframes=0" : "log-level=error");
      break;
    case QualityControl::kSvtAv1:
      codecOptions.Set("crf", int64_t(QualityToAv1Crf(quality)));
      codecOptions.Set("preset", encoding.preset.empty() ? "8" : encoding.preset.c_str());
      break;
    case QualityControl::kVpx:
      // Constant quality: no target bit rate.
      codec->bit_rate = 0;
      // VP9 shares the 0 to 63 scale of AV1, and so the same mapping.
      codecOptions.Set("crf", int64_t(QualityToAv1Crf(quality)));
      codecOptions.Set("deadline", "good");
      codecOptions.Set("cpu-used", int64_t(4));
      codecOptions.Set("row-mt", int64_t(1));
      break;
    case QualityControl::kProres:
      codec->flags |= AV_CODEC_FLAG_QSCALE;
      codec->global_quality = QualityToProresQuant(quality) * FF_QP2LAMBDA;
      codecOptions.Set("profile", "standard");
      codecOptions.Set("vendor", "apl0");
      break;
  }
  status = avcodec_open2(codec, encoder, codecOptions.Get());
  if (status < 0) {
    error = FfmpegFailure("Cannot open the encoder", status);
    return false;
  }
  // This must follow avcodec_open2, which removes the options it used. An encoder that ignored
  // "crf" would otherwise run at its default quality.
  if (!OptionsTaken(codecOptions, "encoder", error)) return false;

  state->stream = avformat_new_stream(state->format.get(), nullptr);
  if (!state->stream) {
    error = "Not enough memory for the movie stream";
    return false;
  }
  // A request rather than a fixed value: the muxer may settle on another one when it writes the
  // header, which is why Encode rescales each packet.
  state->stream->time_base =
      UsesMediaTimeScale(container) ? AVRational{1, int(state->timeScale)} : frameTime;
  state->stream->avg_frame_rate = rateQ;
  // The encoder has to be open by now: opening fills in the extra data that the container's header
  // needs.
  status = avcodec_parameters_from_context(state->stream->codecpar, codec);
  if (status < 0) {
    error = FfmpegFailure("Cannot set the stream format", status);
    return false;
  }
  // The copy above brings the context's tag along; setting it again makes the table's value hold
  // even if opening the encoder changed it.
  state->stream->codecpar->codec_tag = detail->tag;

  // Frames in the encoder's pixel format, and where the conversion starts.
  state->frame->format = codec->pix_fmt;
  state->frame->width = state->width;
  state->frame->height = state->height;
  // Format and size must be set before this. Alignment 0 lets FFmpeg choose, so a row may be
  // longer than its pixels and is stepped through by linesize.
  status = av_frame_get_buffer(state->frame.get(), 0);
  if (status < 0) {
    error = FfmpegFailure("Not enough memory for a frame", status);
    return false;
  }
  state->matrix = hd ? YuvMatrix::kBt709 : YuvMatrix::kBt601;
  // ConvertBgrxToYuv420 reads four bytes a pixel, so 24-bit frames for the same encoders go
  // through the scaler.
  state->directYuv = IsDeliveryFormat(detail->pixelFormat) && state->bitsPerPixel == 32;
  if (state->directYuv) {
    state->sourceFormat = codec->pix_fmt;  // no scaler
  } else if (container != MovieContainer::kQuickTime) {
    state->sourceFormat = state->bitsPerPixel == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    state->rawAvi = container == MovieContainer::kAvi && detail->tag == 0;
    // The fourth byte of a frame is not alpha for the lossless codecs of
    // the newer containers.
    if (detail->pixelFormat == AV_PIX_FMT_BGR0 && state->bitsPerPixel == 32)
      state->sourceFormat = AV_PIX_FMT_BGR0;
  } else {
    // QuickTime frames without the direct path are first repacked into `argb`, also on their way
    // to JPEG, ProRes or 24-bit H.264. For "raw " and "rle " that is already the encoder's format,
    // and no scaler follows.
    state->sourceFormat = AV_PIX_FMT_ARGB;
    state->argb.reset(av_frame_alloc());
    if (!state->argb) {
      error = "Not enough memory for a frame";
      return false;
    }
    state->argb->format = AV_PIX_FMT_ARGB;
    state->argb->width = state->width;
    state->argb->height = state->height;
    status = av_frame_get_buffer(state->argb.get(), 0);
    if (status < 0) {
      error = FfmpegFailure("Not enough memory for a frame", status);
      return false;
    }
  }
  // A 32-bit AVI "DIB " frame is BGRA on both sides and needs no scaler; a 24-bit one has to gain
  // its fourth byte.
  if (state->sourceFormat != codec->pix_fmt) {
    // 4:2:0 chroma as the mean of each 2 x 2 block, as ConvertBgrxToYuv420
    // makes it from 32-bit frames.
    const int flags = IsDeliveryFormat(detail->pixelFormat)
                          ? SWS_AREA | SWS_ACCURATE_RND
                          : SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    state->scaler.reset(sws_getContext(state->width, state->height, state->sourceFormat,
                                       state->width, state->height, codec->pix_fmt, flags, nullptr,
                                       nullptr, nullptr));
    if (!state->scaler) {
      error = "Cannot convert the frames for this compressor";
      return false;
    }
    if (IsDeliveryFormat(detail->pixelFormat)) {
      // Full-range RGB in, the tagged matrix in limited range out.
      const int* matrix = sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601);
      // The 1 and the 0 after the tables are the source and target ranges, full and limited. The
      // last three arguments leave brightness, contrast and saturation unchanged.
      sws_setColorspaceDetails(state->scaler.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
    }
  }

  // The sound's stream has to join the muxer before the header is written, since the header
  // describes the streams.
  if (!encoding.sound.file.empty()) {
    state->sound = std::make_unique<MovieSoundStream>();
    if (!state->sound->Open(state->format.get(), container, encoding.sound, state->frameUnits,
                            state->timeScale, error))
      return false;
  }

  // The file is created only after encoder, scaler and sound have been set up, so a refusal by one
  // of them leaves nothing on disk.
  if (!(state->format->oformat->flags & AVFMT_NOFILE)) {
    std::string why;
    if (!state->partial.Create(path, why)) {
      error = "Cannot create the movie file: " + why;
      return false;
    }
    status = avio_open(&state->format->pb, FfmpegFileUrl(state->partial.path()).c_str(),
                       AVIO_FLAG_WRITE);
    if (status < 0) {
      error = FfmpegFailure("Cannot create the movie file", status);
      return false;
    }
  }
  Options headerOptions;
  if (container == MovieContainer::kAvi) {
    // The raw stream holds the rows bottom-up as stored; this makes the
    // muxer describe them so (positive height).
    headerOptions.Set("flipped_raw_rgb", "1");
  } else if (UsesMediaTimeScale(container)) {
    // Without it the muxer picks a media time scale of its own.
    headerOptions.Set("video_track_timescale", state->timeScale);
  }
  status = avformat_write_header(state->format.get(), headerOptions.Get());
  if (status < 0) {
    error = FfmpegFailure("Cannot write the movie header", status);
    state->format.reset();
    state->partial.Discard();
    return false;
  }
  // The header is out: from here Close finishes the file.
  state->headerWritten = true;
  state_ = std::move(state);
  if (!OptionsTaken(headerOptions, "movie container", error)) {
    // The header's options can be checked only once it is written, and by then state_ owns the
    // movie. The flag makes the next Close discard the file.
    state_->failed = true;
    return false;
  }
  return true;
}

// `index` sets the frame's time. A frame of the wrong size or depth is refused without harm to the
// movie, but a failed conversion or encoding sets `failed`, and Close then drops the file.
bool FfmpegMovie::Write(int64_t index, const CDib& source, std::string& error) {
  State* state = state_.get();
  if (!state || !state->headerWritten) {
    error = "No movie is open";
    return false;
  }
  if (!source.HasImage() || source.Width() != state->width || source.Height() != state->height ||
      source.BitsPerPixel() != state->bitsPerPixel) {
    error = "The frame does not match the movie's size";
    return false;
  }
  // An encoder that looks ahead still holds references to earlier pictures in this buffer. If it
  // is shared, the frame gets a buffer of its own, so pictures that wait are not overwritten.
  int status = av_frame_make_writable(state->frame.get());
  if (status < 0) {
    error = FfmpegFailure("Not enough memory for a frame", status);
    state->failed = true;
    return false;
  }
  AVFrame* frame = state->frame.get();
  const int width = state->width, height = state->height;
  if (state->directYuv) {
    state->ConvertToYuv(source, frame);
    return state->EncodePicture(index, frame, error);
  }

  // The image the conversion reads: plane pointer and line size.
  const uint8_t* plane = nullptr;
  int lineSize = 0;
  if (state->container != MovieContainer::kQuickTime) {
    if (state->rawAvi) {
      // Stored order, bottom row first.
      plane = source.Bits();
      lineSize = source.RowBytes();
    } else {
      // Top row first for the encoders.
      plane = source.Row(height - 1);
      // Row 0 is the bottom of the image, so the top row lies last in memory and the negative size
      // walks back. With 3 rows of 16 bytes the offsets are 32, 16, 0.
      lineSize = -source.RowBytes();
    }
  } else {
    status = av_frame_make_writable(state->argb.get());
    if (status < 0) {
      error = FfmpegFailure("Not enough memory for a frame", status);
      state->failed = true;
      return false;
    }
    // Top-down rows of alpha, red, green, blue; alpha is the fourth byte of
    // a 32-bit buffer and 0 from a 24-bit one.
    const int bytes = source.BytesPerPixel();
    for (int r = 0; r < height; ++r) {
      // `r` counts from the top and Row from the bottom, which turns the image over on the way.
      const uint8_t* in = source.Row(height - 1 - r);
      uint8_t* out = state->argb->data[0] + ptrdiff_t(r) * state->argb->linesize[0];
      for (int x = 0; x < width; ++x, in += bytes, out += 4) {
        // Pixels are stored blue, green, red: a 24-bit pixel 10, 20, 30 becomes 0, 30, 20, 10.
        out[0] = bytes == 4 ? in[3] : 0;
        out[1] = in[2];
        out[2] = in[1];
        out[3] = in[0];
      }
    }
    plane = state->argb->data[0];
    lineSize = state->argb->linesize[0];
  }

  if (state->scaler) {
    // All source formats used here are packed, so the first plane holds the whole image.
    const uint8_t* const planes[4] = {plane, nullptr, nullptr, nullptr};
    const int lineSizes[4] = {lineSize, 0, 0, 0};
    status =
        sws_scale(state->scaler.get(), planes, lineSizes, 0, height, frame->data, frame->linesize);
    if (status < 0) {
      error = FfmpegFailure("Converting a frame failed", status);
      state->failed = true;
      return false;
    }
  } else {
    // Without a scaler the format is BGRA, BGR0 or ARGB, each four bytes a pixel: 640 pixels copy
    // 2560 bytes a row. The padding on either side may differ, and the source's line size may be
    // negative.
    av_image_copy_plane(frame->data[0], frame->linesize[0], plane, lineSize, width * 4, height);
  }
  return state->EncodePicture(index, frame, error);
}

// Works only for movies with the direct 4:2:0 path. False leaves the movie untouched, so the
// caller can still hand the frame to Write. `converted` goes in as a buffer to reuse, or null, and
// comes out holding the picture.
bool FfmpegMovie::Convert(const CDib& source, std::unique_ptr<ConvertedFrame>& converted) const {
  const State* state = state_.get();
  // Reads only what Open set, never what Write changes: it runs beside Write.
  if (!state || !state->headerWritten || !state->directYuv) return false;
  if (!source.HasImage() || source.Width() != state->width || source.Height() != state->height ||
      source.BitsPerPixel() != 32)
    return false;
  auto* reused = dynamic_cast<FfmpegConvertedFrame*>(converted.get());
  AVFrame* picture = reused && reused->frame ? reused->frame.get() : nullptr;
  // A buffer left from a movie of another size or format is replaced, not resized.
  if (picture && (picture->width != state->width || picture->height != state->height ||
                  picture->format != state->codec->pix_fmt))
    picture = nullptr;
  if (!picture) {
    auto made = std::make_unique<FfmpegConvertedFrame>();
    made->frame.reset(av_frame_alloc());
    if (!made->frame) return false;
    picture = made->frame.get();
    picture->format = state->codec->pix_fmt;
    picture->width = state->width;
    picture->height = state->height;
    if (av_frame_get_buffer(picture, 0) < 0) return false;
    // The caller's object is replaced only once the new picture has its buffer, so a failed
    // allocation leaves the old one in place.
    converted = std::move(made);
  }
  // The encoder may still hold the last picture made in this buffer.
  if (av_frame_make_writable(picture) < 0) return false;
  state->ConvertToYuv(source, picture);
  return true;
}

// Encodes a picture made by Convert. The encoder takes a reference and the object stays with the
// caller, who can give it to Convert again. Pictures that do not fit this movie are refused
// without setting `failed`.
bool FfmpegMovie::WriteConverted(int64_t index, ConvertedFrame& converted, std::string& error) {
  State* state = state_.get();
  if (!state || !state->headerWritten) {
    error = "No movie is open";
    return false;
  }
  auto* picture = dynamic_cast<FfmpegConvertedFrame*>(&converted);
  if (!picture || !picture->frame || picture->frame->width != state->width ||
      picture->frame->height != state->height || picture->frame->format != state->codec->pix_fmt) {
    error = "The frame does not match the movie's size";
    return false;
  }
  return state->EncodePicture(index, picture->frame.get(), error);
}

bool FfmpegMovie::Close(std::string& error) {
  // Taking the State out first leaves the object closed whatever happens below, and makes a second
  // Close return true at once. The State is freed when this function returns.
  std::unique_ptr<State> state = std::move(state_);
  if (!state) return true;
  bool ok = !state->failed;
  if (state->failed) error = "The movie was not finished after a failed write";
  if (state->headerWritten && !state->failed) {
    // Encoding null makes the encoder give up the pictures it still holds; without it the movie's
    // last frames could be missing. If the sound fails, the encoder is not drained, as the file
    // will be discarded anyway.
    std::string drainError;
    // The sound ends with the pictures.
    if ((state->sound && !state->sound->Finish(state->framesWritten, drainError)) ||
        !state->Encode(nullptr, drainError)) {
      error = drainError;
      ok = false;
    }
    // This also writes packets held back for interleaving, so it must follow the drain and come
    // before the file is closed.
    const int status = av_write_trailer(state->format.get());
    if (status < 0) {
      error = FfmpegFailure("Cannot finish the movie file", status);
      ok = false;
    }
  }
  if (state->format && state->format->pb && !(state->format->oformat->flags & AVFMT_NOFILE)) {
    // Closing flushes buffered bytes, so a full disk may show up only here. An earlier error is
    // kept, being nearer to the cause.
    const int status = avio_closep(&state->format->pb);
    if (status < 0 && ok) {
      error = FfmpegFailure("Cannot close the movie file", status);
      ok = false;
    }
  }
  if (!state->headerWritten) return ok;
  // The finished movie takes its name; a broken one is removed.
  std::string why;
  // Reached with `ok` only when draining, trailer and closing all succeeded. A failed rename
  // counts as a failed movie, and the partial file is discarded below.
  if (ok && !state->partial.Commit(why)) {
    error = "Cannot rename the finished movie to " + state->path + ": " + why;
    ok = false;
  }
  if (!ok) state->partial.Discard();
  return ok;
}

}  // namespace tavisk
