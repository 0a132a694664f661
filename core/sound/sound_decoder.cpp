/*
 * Decodes the audio stream of a file through FFmpeg and hands it out as interleaved floats at the
 * caller's rate and channel count. Open sets up the chain of demuxer, decoder and resampler; Read
 * and Skip then ask Fill for frames. Fill moves packets through the decoder, and Convert appends
 * the resampled result to a pending buffer, from which Read copies and Skip merely advances.
 * Position only moves forward, and before a successful Open both calls report nothing read.
 */
#include "core/sound/sound_decoder.h"

#include <algorithm>
#include <cstring>

#include "core/ffmpeg/ffmpeg_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace tavisk {

struct SoundDecoder::State {
  FormatPtr format;
  CodecPtr codec;
  ResamplerPtr resampler;
  PacketPtr packet;
  FramePtr frame;
  int streamIndex = -1;
  int channels = 2;
  int sampleRate = 48000;
  bool inputEnded = false;     // no more packets
  bool decoderDone = false;    // decoder and resampler drained
  std::vector<float> pending;  // decoded, not yet read
  size_t readAt = 0;           // first unread float in `pending`

  // Counts whole sample frames, not floats: 12 unread floats in stereo are 6 frames. Reading moves
  // readAt by whole frames, which keeps the division exact.
  size_t Available() const { return (pending.size() - readAt) / size_t(channels); }

  // Appends resampled output for `input` (null drains the resampler).
  bool Convert(const AVFrame* input) {
    const int inSamples = input ? input->nb_samples : 0;
    // An upper bound, not the exact yield: 1024 frames at 44100 Hz make about 1115 at 48000 Hz,
    // but the resampler may also hold earlier samples. The buffer grows to the bound here and is
    // cut back to what was really made.
    const int room = swr_get_out_samples(resampler.get(), inSamples);
    if (room <= 0) return true;
    // Floats already read are dropped before new ones are added, so the buffer holds about what is
    // waiting rather than the whole track.
    if (readAt > 0) {
      pending.erase(pending.begin(), pending.begin() + ptrdiff_t(readAt));
      readAt = 0;
    }
    const size_t before = pending.size();
    pending.resize(before + size_t(room) * size_t(channels));
    // A single plane is enough because the output format is packed, with the channels interleaved.
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending.data() + before)};
    const int made =
        swr_convert(resampler.get(), out, room,
                    input ? const_cast<const uint8_t**>(input->extended_data) : nullptr, inSamples);
    // A negative result is an error code; counting it as 0 restores the earlier size, so samples
    // already waiting survive.
    pending.resize(before + size_t(std::max(made, 0)) * size_t(channels));
    return made >= 0;
  }

  // Decodes until at least `frames` sample frames wait or the track ends.
  void Fill(size_t frames) {
    while (Available() < frames && !decoderDone) {
      // Frames are taken out before more input goes in, since one packet can yield several frames
      // or none. Only EAGAIN, the decoder asking for input, leads on to the reading below.
      int status = avcodec_receive_frame(codec.get(), frame.get());
      if (status == 0) {
        const bool ok = Convert(frame.get());
        av_frame_unref(frame.get());
        if (!ok) decoderDone = true;
        continue;
      }
      if (status == AVERROR_EOF || (status != AVERROR(EAGAIN))) {
        // Ended or failed: what the resampler holds is the last of it.
        Convert(nullptr);
        decoderDone = true;
        break;
      }
      if (inputEnded) {
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      status = av_read_frame(format.get(), packet.get());
      if (status < 0) {
        // A read error counts as the end of the file too. The null packet makes the decoder give
        // up the frames it still holds back, after which it reports AVERROR_EOF.
        inputEnded = true;
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      // Packets of other streams, such as cover art, are passed over, but they too must be
      // unreferenced below.
      if (packet->stream_index == streamIndex) {
        // A damaged packet is dropped; decoding goes on with the next.
        avcodec_send_packet(codec.get(), packet.get());
      }
      av_packet_unref(packet.get());
    }
  }
};

SoundDecoder::SoundDecoder() = default;
SoundDecoder::~SoundDecoder() = default;

bool SoundDecoder::Open(const std::string& path, int sampleRate, int channels, std::string& error) {
  // FFmpeg's warnings about the stream (skipped samples, odd headers) would
  // reach the terminal of the program; its errors come back in `error`.
  static const bool quiet = (QuietFfmpegLog(), true);
  (void)quiet;
  state_.reset();
  // Built in a local and moved into state_ only once every step has worked. A failed Open
  // therefore leaves no half-made decoder, and the old one is already gone.
  auto state = std::make_unique<State>();
  state->channels = channels;
  state->sampleRate = sampleRate;
  AVFormatContext* input = nullptr;
  int status = avformat_open_input(&input, FfmpegFileUrl(path).c_str(), nullptr, nullptr);
  if (status < 0) {
    error = FfmpegFailure("cannot read the sound file " + path, status);
    return false;
  }
  // Owned from here on, so each early return below also closes the file.
  state->format.reset(input);
  if (avformat_find_stream_info(state->format.get(), nullptr) < 0) {
    error = "the sound file " + path + " cannot be read";
    return false;
  }
  const AVCodec* decoder = nullptr;
  state->streamIndex =
      av_find_best_stream(state->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (state->streamIndex < 0 || !decoder) {
    error = "the file " + path + " holds no sound this program can decode";
    return false;
  }
  state->codec.reset(avcodec_alloc_context3(decoder));
  state->packet.reset(av_packet_alloc());
  state->frame.reset(av_frame_alloc());
  if (!state->codec || !state->packet || !state->frame) {
    error = "not enough memory to decode " + path;
    return false;
  }
  const AVStream* stream = state->format->streams[state->streamIndex];
  if (avcodec_parameters_to_context(state->codec.get(), stream->codecpar) < 0 ||
      avcodec_open2(state->codec.get(), decoder, nullptr) < 0) {
    error = "cannot decode the sound of " + path;
    return false;
  }
  if (state->codec->sample_rate <= 0 || state->codec->ch_layout.nb_channels <= 0) {
    error = "the sound of " + path + " has no sample rate or channels";
    return false;
  }
  AVChannelLayout inLayout{};
  // Some files give only a channel count; the resampler needs a real layout, so the default one
  // for that count stands in.
  if (state->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&inLayout, state->codec->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&inLayout, &state->codec->ch_layout);
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, channels);
  SwrContext* resampler = nullptr;
  status = swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_FLT, sampleRate, &inLayout,
                               state->codec->sample_fmt, state->codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  // Handed over before the status check, so that the resampler is freed on the failure path as
  // well.
  state->resampler.reset(resampler);
  if (status < 0 || swr_init(state->resampler.get()) < 0) {
    error = "cannot convert the sound of " + path;
    return false;
  }
  state_ = std::move(state);
  return true;
}

int SoundDecoder::Read(float* out, int frames) {
  if (!state_ || frames <= 0) return 0;
  State& s = *state_;
  s.Fill(size_t(frames));
  // Fill may decode more than was asked, which stays for the next call, or less when the track
  // ends.
  const size_t count = std::min(size_t(frames), s.Available());
  const size_t floats = count * size_t(s.channels);
  std::memcpy(out, s.pending.data() + s.readAt, floats * sizeof(float));
  s.readAt += floats;
  return int(count);
}

bool SoundDecoder::Skip(int64_t frames) {
  if (!state_) return false;
  State& s = *state_;
  while (frames > 0) {
    // Skipping in steps limits how much decoded sound waits at once: 150000 frames pass as 65536,
    // 65536 and 18928.
    const size_t step = size_t(std::min<int64_t>(frames, 65536));
    s.Fill(step);
    const size_t count = std::min(step, s.Available());
    // Nothing left after Fill means the track has ended; the frames passed so far stay consumed.
    if (count == 0) return false;
    s.readAt += count * size_t(s.channels);
    frames -= int64_t(count);
  }
  return true;
}

}  // namespace tavisk
