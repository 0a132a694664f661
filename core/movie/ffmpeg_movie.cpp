#include "core/movie/ffmpeg_movie.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tavisk {
namespace {

struct FormatContextDeleter {
  void operator()(AVFormatContext* context) const {
    if (!context) return;
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
// Options handed to FFmpeg, which takes what it knows and leaves the rest.
class Options {
 public:
  Options() = default;
  ~Options() { av_dict_free(&dictionary_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  void Set(const char* key, const char* value) {
    if (av_dict_set(&dictionary_, key, value, 0) < 0) failed_ = true;
  }
  void Set(const char* key, int64_t value) {
    if (av_dict_set_int(&dictionary_, key, value, 0) < 0) failed_ = true;
  }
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

std::string AvErrorText(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

enum class QualityControl { kNone, kQscale, kCrf, kProres };

struct CodecDetail {
  const char* codecType;
  MovieContainer container;
  AVPixelFormat pixelFormat;
  QualityControl quality;
  uint32_t tag;  // 0: the muxer's own choice
};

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
};

const CodecDetail* FindDetail(MovieContainer container, const std::string& codecType) {
  for (const CodecDetail& detail : kDetails)
    if (detail.container == container && codecType == detail.codecType) return &detail;
  return nullptr;
}

const CodecChoice* FindChoice(MovieContainer container, const std::string& codecType) {
  for (const CodecChoice& choice : CodecChoices())
    if (choice.container == container && codecType == choice.codecType) return &choice;
  return nullptr;
}

}  // namespace

const std::vector<CodecChoice>& CodecChoices() {
  static const std::vector<CodecChoice> choices = {
      {MovieContainer::kAvi, "DIB ", "rawvideo", "Full Frames (Uncompressed)", false},
      {MovieContainer::kAvi, "MJPG", "mjpeg", "Motion JPEG", true},
      {MovieContainer::kAvi, "FFV1", "ffv1", "FFV1 (lossless)", false},
      {MovieContainer::kAvi, "H264", "libx264", "H.264", true},
      {MovieContainer::kQuickTime, "raw ", "rawvideo", "None (uncompressed)", false},
      {MovieContainer::kQuickTime, "rle ", "qtrle", "Animation", false},
      {MovieContainer::kQuickTime, "jpeg", "mjpeg", "Photo - JPEG", true},
      {MovieContainer::kQuickTime, "avc1", "libx264", "H.264", true},
      {MovieContainer::kQuickTime, "apcn", "prores_ks", "Apple ProRes 422", true},
  };
  return choices;
}

std::vector<EncoderInfo> AvailableEncoders(MovieContainer container) {
  std::vector<EncoderInfo> offered;
  for (const CodecChoice& choice : CodecChoices()) {
    if (choice.container != container) continue;
    if (!avcodec_find_encoder_by_name(choice.encoder)) continue;
    offered.push_back({choice.codecType, choice.description, choice.usesQuality});
  }
  return offered;
}

int QualityToQscale(int quality) {
  quality = std::clamp(quality, 0, 100);
  return 2 + (100 - quality) * 29 / 100;
}

int QualityToCrf(int quality) {
  quality = std::clamp(quality, 0, 100);
  return 12 + (100 - quality) * 39 / 100;
}

int QualityToProresQuant(int quality) {
  quality = std::clamp(quality, 0, 100);
  return 2 + (100 - quality) * 30 / 100;
}

struct FfmpegMovie::State {
  MovieContainer container = MovieContainer::kAvi;
  std::unique_ptr<AVFormatContext, FormatContextDeleter> format;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> codec;
  std::unique_ptr<AVFrame, FrameDeleter> frame;  // in the encoder's pixel format
  std::unique_ptr<AVFrame, FrameDeleter> argb;   // QuickTime: the A,R,G,B image
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<SwsContext, SwsDeleter> scaler;  // null when no conversion is needed
  AVStream* stream = nullptr;                      // owned by `format`
  AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  bool headerWritten = false;
  bool rawAvi = false;  // the bottom-up rows go out as they are stored

  // Sends one frame (null drains) and writes every packet it yields.
  bool Encode(AVFrame* input, std::string& error) {
    int status = avcodec_send_frame(codec.get(), input);
    if (status < 0) {
      error = AvErrorText("Encoding a frame failed", status);
      return false;
    }
    for (;;) {
      status = avcodec_receive_packet(codec.get(), packet.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) {
        error = AvErrorText("Encoding a frame failed", status);
        return false;
      }
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      status = av_interleaved_write_frame(format.get(), packet.get());
      av_packet_unref(packet.get());
      if (status < 0) {
        error = AvErrorText("Writing a frame failed", status);
        return false;
      }
    }
  }
};

FfmpegMovie::FfmpegMovie() = default;
FfmpegMovie::~FfmpegMovie() {
  std::string ignored;
  Close(ignored);
}

bool FfmpegMovie::Open(MovieContainer container, const std::string& path,
                       const std::string& codecType, const CDib& source, float frameRate,
                       int quality, std::string& error) {
  // FFmpeg's progress chatter would drown the program's own output; its
  // errors reach the caller through `error`.
  static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
  (void)quiet;
  std::string closeError;
  Close(closeError);
  auto state = std::make_unique<State>();
  state->container = container;
  const CodecDetail* detail = FindDetail(container, codecType);
  const CodecChoice* choice = FindChoice(container, codecType);
  if (!detail || !choice) {
    error = "Unknown compressor \"" + codecType + "\"";
    return false;
  }
  if (!source.HasImage() || (source.BitsPerPixel() != 32 && source.BitsPerPixel() != 24)) {
    error = "The frame buffer must hold a 24- or 32-bit image";
    return false;
  }
  state->width = source.Width();
  state->height = source.Height();
  state->bitsPerPixel = source.BitsPerPixel();

  // Time base: AVI counts frames of 100 / rate seconds, rounded; QuickTime
  // truncates the single-precision rate and gives each frame 100 units.
  const double rate100 = double(frameRate) * 100.0;
  const int64_t timeRate =
      container == MovieContainer::kAvi ? int64_t(rate100 + 0.5) : int64_t(rate100);
  if (!(rate100 > 0) || timeRate < 1 || timeRate > 1000000) {
    error = "The frame rate must be above 0";
    return false;
  }

  if (detail->quality == QualityControl::kCrf && (state->width % 2 || state->height % 2)) {
    error = "H.264 movies need an even width and height";
    return false;
  }

  const AVCodec* encoder = avcodec_find_encoder_by_name(choice->encoder);
  if (!encoder) {
    error = std::string("This FFmpeg has no encoder ") + choice->encoder;
    return false;
  }
  const char* formatName = container == MovieContainer::kAvi ? "avi" : "mov";
  AVFormatContext* rawFormat = nullptr;
  int status = avformat_alloc_output_context2(&rawFormat, nullptr, formatName, path.c_str());
  if (status < 0 || !rawFormat) {
    error = AvErrorText("Cannot make the movie container", status);
    return false;
  }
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
  codec->time_base = AVRational{100, int(timeRate)};
  codec->framerate = AVRational{int(timeRate), 100};
  codec->sample_aspect_ratio = AVRational{1, 1};
  codec->codec_tag = detail->tag;
  if (state->format->oformat->flags & AVFMT_GLOBALHEADER)
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  Options codecOptions;
  switch (detail->quality) {
    case QualityControl::kNone:
      break;
    case QualityControl::kQscale: {
      const int q = QualityToQscale(quality);
      codec->flags |= AV_CODEC_FLAG_QSCALE;
      codec->global_quality = q * FF_QP2LAMBDA;
      codec->qmin = q;
      codec->qmax = q;
      break;
    }
    case QualityControl::kCrf:
      // No B-frames: they would add an edit list to QuickTime movies and
      // need reordering the AVI index does not carry.
      codec->max_b_frames = 0;
      codecOptions.Set("crf", int64_t(QualityToCrf(quality)));
      codecOptions.Set("preset", "fast");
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
    error = AvErrorText("Cannot open the encoder", status);
    return false;
  }
  if (!OptionsTaken(codecOptions, "encoder", error)) return false;

  state->stream = avformat_new_stream(state->format.get(), nullptr);
  if (!state->stream) {
    error = "Not enough memory for the movie stream";
    return false;
  }
  state->stream->time_base = container == MovieContainer::kAvi ? AVRational{100, int(timeRate)}
                                                               : AVRational{1, int(timeRate)};
  state->stream->avg_frame_rate = AVRational{int(timeRate), 100};
  status = avcodec_parameters_from_context(state->stream->codecpar, codec);
  if (status < 0) {
    error = AvErrorText("Cannot set the stream format", status);
    return false;
  }
  state->stream->codecpar->codec_tag = detail->tag;

  // Frames in the encoder's pixel format, and where the conversion starts.
  state->frame->format = codec->pix_fmt;
  state->frame->width = state->width;
  state->frame->height = state->height;
  status = av_frame_get_buffer(state->frame.get(), 0);
  if (status < 0) {
    error = AvErrorText("Not enough memory for a frame", status);
    return false;
  }
  if (container == MovieContainer::kAvi) {
    state->sourceFormat = state->bitsPerPixel == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    state->rawAvi = detail->tag == 0;
  } else {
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
      error = AvErrorText("Not enough memory for a frame", status);
      return false;
    }
  }
  if (state->sourceFormat != codec->pix_fmt) {
    state->scaler.reset(sws_getContext(state->width, state->height, state->sourceFormat,
                                       state->width, state->height, codec->pix_fmt,
                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                       nullptr, nullptr));
    if (!state->scaler) {
      error = "Cannot convert the frames for this compressor";
      return false;
    }
  }

  if (!(state->format->oformat->flags & AVFMT_NOFILE)) {
    status = avio_open(&state->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
      error = AvErrorText("Cannot create the movie file", status);
      return false;
    }
  }
  Options headerOptions;
  if (container == MovieContainer::kAvi) {
    // The raw stream holds the rows bottom-up as stored; this makes the
    // muxer describe them so (positive height).
    headerOptions.Set("flipped_raw_rgb", "1");
  } else {
    // Without it the muxer picks a media time scale of its own.
    headerOptions.Set("video_track_timescale", timeRate);
  }
  status = avformat_write_header(state->format.get(), headerOptions.Get());
  if (status < 0) {
    error = AvErrorText("Cannot write the movie header", status);
    return false;
  }
  // The header is out: from here Close finishes the file.
  state->headerWritten = true;
  state_ = std::move(state);
  if (!OptionsTaken(headerOptions, "movie container", error)) return false;
  return true;
}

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
  int status = av_frame_make_writable(state->frame.get());
  if (status < 0) {
    error = AvErrorText("Not enough memory for a frame", status);
    return false;
  }
  AVFrame* frame = state->frame.get();
  const int width = state->width, height = state->height;

  // The image the conversion reads: plane pointer and line size.
  const uint8_t* plane = nullptr;
  int lineSize = 0;
  if (state->container == MovieContainer::kAvi) {
    if (state->rawAvi) {
      // Stored order, bottom row first.
      plane = source.Bits();
      lineSize = source.RowBytes();
    } else {
      // Top row first for the encoders.
      plane = source.Row(height - 1);
      lineSize = -source.RowBytes();
    }
  } else {
    status = av_frame_make_writable(state->argb.get());
    if (status < 0) {
      error = AvErrorText("Not enough memory for a frame", status);
      return false;
    }
    // Top-down rows of alpha, red, green, blue; alpha is the fourth byte of
    // a 32-bit buffer and 0 from a 24-bit one.
    const int bytes = source.BytesPerPixel();
    for (int r = 0; r < height; ++r) {
      const uint8_t* in = source.Row(height - 1 - r);
      uint8_t* out = state->argb->data[0] + ptrdiff_t(r) * state->argb->linesize[0];
      for (int x = 0; x < width; ++x, in += bytes, out += 4) {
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
    const uint8_t* const planes[4] = {plane, nullptr, nullptr, nullptr};
    const int lineSizes[4] = {lineSize, 0, 0, 0};
    status =
        sws_scale(state->scaler.get(), planes, lineSizes, 0, height, frame->data, frame->linesize);
    if (status < 0) {
      error = AvErrorText("Converting a frame failed", status);
      return false;
    }
  } else {
    av_image_copy_plane(frame->data[0], frame->linesize[0], plane, lineSize, width * 4, height);
  }
  frame->pts = index;
  frame->quality = state->codec->global_quality;
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  return state->Encode(frame, error);
}

bool FfmpegMovie::Close(std::string& error) {
  std::unique_ptr<State> state = std::move(state_);
  if (!state) return true;
  bool ok = true;
  if (state->headerWritten) {
    std::string drainError;
    if (!state->Encode(nullptr, drainError)) {
      error = drainError;
      ok = false;
    }
    const int status = av_write_trailer(state->format.get());
    if (status < 0) {
      error = AvErrorText("Cannot finish the movie file", status);
      ok = false;
    }
  }
  if (state->format && state->format->pb && !(state->format->oformat->flags & AVFMT_NOFILE)) {
    const int status = avio_closep(&state->format->pb);
    if (status < 0 && ok) {
      error = AvErrorText("Cannot close the movie file", status);
      ok = false;
    }
  }
  return ok;
}

}  // namespace tavisk
