/*
 * Encodes a movie's sound in step with its pictures. Open sets up the decoder, encoder and stream;
 * WriteUntil and Finish then turn a total picture count into a sample position, and State::Write
 * mixes, fades and converts the samples up to it before Encode passes the packets to the
 * container. Positions are counted from the movie's start, with `written` as the one cursor that
 * moves. Finish must come last, since it drains the encoder. An object that was never opened
 * succeeds without writing anything.
 */
#include "core/movie/movie_sound.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ffmpeg/ffmpeg_util.h"
#include "core/sound/sound_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace tavisk {
namespace {

constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;
constexpr double kFadeSeconds = 0.5;

// The sound codec each container carries, best first.
const char* const* SoundEncoders(MovieContainer container) {
  // Each list ends in a null pointer, and Open takes the first name this FFmpeg build knows.
  static const char* const kPcm[] = {"pcm_s16le", nullptr};
  static const char* const kAac[] = {"aac", nullptr};
  static const char* const kOpus[] = {"libopus", "opus", nullptr};
  switch (container) {
    case MovieContainer::kAvi:
      return kPcm;
    case MovieContainer::kQuickTime:
    case MovieContainer::kMp4:
      return kAac;
    case MovieContainer::kMkv:
    case MovieContainer::kWebm:
      return kOpus;
  }
  return kPcm;
}

}  // namespace

// What one open sound stream holds. `format` is borrowed and `stream` belongs to it, so neither is
// freed here; the codec, frame, packet and decoder are owned.
struct MovieSoundStream::State {
  AVFormatContext* format = nullptr;
  CodecPtr codec;
  FramePtr frame;
  PacketPtr packet;
  AVStream* stream = nullptr;
  std::unique_ptr<SoundDecoder> decoder;  // null: the track is silent
  int64_t frameUnits = 1;
  int64_t timeScale = 1;
  int64_t soundStart = 0;  // first sounding sample of the movie
  int64_t soundEnd = 0;    // sample after the last sounding one
  int64_t written = 0;
  std::vector<float> mix;  // interleaved samples of one sound frame

  // The movie's sample at the end of `frames` pictures.
  int64_t SampleAtFrame(int64_t frames) const {
    // Scaling the total count keeps rounding errors from adding up. With 1001 units at a scale of
    // 30000, one picture ends at 1601.6, rounded to 1602, and five end at exactly 8008.
    return av_rescale(frames * frameUnits, kSoundRate, timeScale);
  }

  // Gain for the sample `at`: full until half a second before soundEnd, then a straight line down
  // to 0. With 12000 samples left, 0.25 s of 0.5 s remain, so the gain is 0.5. A run shorter than
  // half a second starts below full gain.
  float FadeAt(int64_t at) const {
    const double left = double(soundEnd - at) / kSoundRate;
    return left >= kFadeSeconds ? 1.0f : float(std::max(0.0, left / kFadeSeconds));
  }

  // Sends one frame (null drains) and writes every packet it yields.
  bool Encode(AVFrame* input, std::string& error) {
    int status = avcodec_send_frame(codec.get(), input);
    if (status < 0) {
      error = FfmpegFailure("Encoding the sound failed", status);
      return false;
    }
    for (;;) {
      status = avcodec_receive_packet(codec.get(), packet.get());
      // EAGAIN means the encoder wants more input, EOF that draining is complete; both end this
      // call normally. Emptying the encoder after each send leaves it ready to accept the next
      // frame.
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) {
        error = FfmpegFailure("Encoding the sound failed", status);
        return false;
      }
      // The encoder counts in samples, but the container may have picked another time base for the
      // stream when its header was written.
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      status = av_interleaved_write_frame(format, packet.get());
      av_packet_unref(packet.get());
      if (status < 0) {
        error = FfmpegFailure("Writing the movie failed", status);
        return false;
      }
    }
  }

  // Encodes sound up to the movie's sample `until`, whole encoder frames
  // only unless `last`.
  bool Write(int64_t until, bool last, std::string& error) {
    // PCM encoders report a frame size of 0 because they take any length; 1024 is used for them.
    const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    while (written < until) {
      const int64_t count64 = std::min<int64_t>(frameSize, until - written);
      // A fixed-size encoder accepts a short frame only as its last one, so the remainder waits
      // for a later call. Up to sample 1602 with frames of 1024, one frame goes out and 578
      // samples wait.
      if (count64 < frameSize && !last) break;
      const int count = int(count64);
      // Starting from zeros makes silence the default, also where the decoder delivers fewer
      // samples than asked.
      mix.assign(size_t(frameSize) * kSoundChannels, 0.0f);
      // The sounding part of this frame comes from the track, faded out at
      // its end; the rest stays silent.
      const int64_t from = std::max(written, soundStart);
      // Overlap of this frame with the sounding run. If the frame covers 1024 to 2048 and sound
      // starts at 1602, 446 samples are read and placed 578 samples into the mix. The decoder is
      // read in sequence, so the track continues from frame to frame.
      const int64_t to = std::min(written + count, soundEnd);
      if (decoder && from < to) {
        float* at = mix.data() + (from - written) * kSoundChannels;
        const int got = decoder->Read(at, int(to - from));
        for (int i = 0; i < got; ++i) {
          const float gain = FadeAt(from + i);
          for (int c = 0; c < kSoundChannels; ++c) at[i * kSoundChannels + c] *= gain;
        }
      }
      // The encoder may still hold a reference to the previous samples; this gives the frame a
      // buffer of its own before it is overwritten.
      int status = av_frame_make_writable(frame.get());
      if (status < 0) {
        error = FfmpegFailure("Not enough memory for the sound", status);
        return false;
      }
      frame->nb_samples = count;
      // The time base is one sample, so the timestamp is simply the sample number.
      frame->pts = written;
      const AVSampleFormat sampleFormat = AVSampleFormat(frame->format);
      for (int i = 0; i < count; ++i) {
        for (int c = 0; c < kSoundChannels; ++c) {
          // Clamping keeps the 16-bit conversion below in range: full scale becomes 32767 or
          // -32767.
          const float v = std::clamp(mix[size_t(i) * kSoundChannels + size_t(c)], -1.0f, 1.0f);
          // Planar float has one buffer per channel; the other two formats interleave both
          // channels in the first.
          if (sampleFormat == AV_SAMPLE_FMT_FLTP)
            reinterpret_cast<float*>(frame->data[c])[i] = v;
          else if (sampleFormat == AV_SAMPLE_FMT_FLT)
            reinterpret_cast<float*>(frame->data[0])[i * kSoundChannels + c] = v;
          else
            reinterpret_cast<int16_t*>(frame->data[0])[i * kSoundChannels + c] =
                int16_t(std::lrint(v * 32767.0f));
        }
      }
      if (!Encode(frame.get(), error)) return false;
      written += count;
    }
    return true;
  }
};

MovieSoundStream::MovieSoundStream() = default;
// Defined here because the unique_ptr can destroy State only where its definition is complete.
MovieSoundStream::~MovieSoundStream() = default;

// Everything is built in a local State and moved into state_ at the very end, so a failed call
// leaves the object as it was.
bool MovieSoundStream::Open(AVFormatContext* format, MovieContainer container,
                            const MovieSoundPlan& plan, int64_t frameUnits, int64_t timeScale,
                            std::string& error) {
  auto state = std::make_unique<State>();
  state->format = format;
  state->frameUnits = std::max<int64_t>(1, frameUnits);
  // A scale below 1 would make SampleAtFrame divide by zero.
  state->timeScale = std::max<int64_t>(1, timeScale);
  const AVCodec* encoder = nullptr;
  for (const char* const* name = SoundEncoders(container); *name && !encoder; ++name)
    encoder = avcodec_find_encoder_by_name(*name);
  if (!encoder) {
    error = "This FFmpeg has no sound encoder for this kind of movie";
    return false;
  }
  state->decoder = std::make_unique<SoundDecoder>();
  if (!state->decoder->Open(plan.file, kSoundRate, kSoundChannels, error)) return false;
  const int64_t skip = int64_t(plan.startSeconds * kSoundRate);
  if (skip > 0 && !state->decoder->Skip(skip)) state->decoder.reset();  // past its end: silence
  state->soundStart = state->SampleAtFrame(plan.firstFrame);
  // Both ends are scaled from picture numbers, so they round the same way as the positions
  // WriteUntil computes.
  state->soundEnd = state->SampleAtFrame(plan.firstFrame + plan.frameCount);

  state->codec.reset(avcodec_alloc_context3(encoder));
  state->frame.reset(av_frame_alloc());
  state->packet.reset(av_packet_alloc());
  if (!state->codec || !state->frame || !state->packet) {
    error = "Not enough memory for the sound encoder";
    return false;
  }
  AVCodecContext* context = state->codec.get();
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
  // The outer loop is this program's order of preference, and the first format the encoder also
  // lists is kept. An encoder that lists none ends in the error below.
  for (const AVSampleFormat wanted : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16}) {
    for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == wanted && sampleFormat == AV_SAMPLE_FMT_NONE) sampleFormat = wanted;
  }
  if (sampleFormat == AV_SAMPLE_FMT_NONE) {
    error = "The sound encoder takes no sample format this program makes";
    return false;
  }
  context->sample_fmt = sampleFormat;
  context->sample_rate = kSoundRate;
  av_channel_layout_default(&context->ch_layout, kSoundChannels);
  context->time_base = AVRational{1, kSoundRate};
  if (encoder->id != AV_CODEC_ID_PCM_S16LE)
    context->bit_rate = encoder->id == AV_CODEC_ID_AAC ? 192000 : 160000;
  // Must be set before the encoder is opened, as it makes the encoder put its headers in the
  // stream parameters rather than in the packets.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int status = avcodec_open2(context, encoder, nullptr);
  if (status < 0) {
    error = FfmpegFailure("Cannot open the sound encoder", status);
    return false;
  }
  state->stream = avformat_new_stream(format, nullptr);
  if (!state->stream) {
    error = "Not enough memory for the sound stream";
    return false;
  }
  state->stream->time_base = context->time_base;
  status = avcodec_parameters_from_context(state->stream->codecpar, context);
  if (status < 0) {
    error = FfmpegFailure("Cannot set the sound format", status);
    return false;
  }
  AVFrame* out = state->frame.get();
  out->format = sampleFormat;
  out->sample_rate = kSoundRate;
  av_channel_layout_default(&out->ch_layout, kSoundChannels);
  // Allocates for the largest frame Write will send; Write later lowers nb_samples for a short
  // last one. Format, channel layout and sample count must be set before the buffer is requested.
  out->nb_samples = context->frame_size > 0 ? context->frame_size : 1024;
  status = av_frame_get_buffer(out, 0);
  if (status < 0) {
    error = FfmpegFailure("Not enough memory for the sound", status);
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool MovieSoundStream::WriteUntil(int64_t frames, std::string& error) {
  return !state_ || state_->Write(state_->SampleAtFrame(frames), false, error);
}

// The short last frame goes first, then the null frame that drains the encoder. After that the
// encoder takes no more input, so WriteUntil must not follow.
bool MovieSoundStream::Finish(int64_t frames, std::string& error) {
  if (!state_) return true;
  return state_->Write(state_->SampleAtFrame(frames), true, error) &&
         state_->Encode(nullptr, error);
}

}  // namespace tavisk
