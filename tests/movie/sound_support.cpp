/*
 * Gives the sound tests their input and their measurements: a WAV writer for a quiet hum with one
 * loud click, a decoder that turns a movie's sound track into one row of samples, and two measures
 * over such a row. A test places the click by time, decodes the finished movie and finds the click
 * again with Loudest, while Rms tells hum from silence.
 */
#include "tests/movie/sound_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "tests/wav_bytes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavisk {

void WriteClickTrack(const std::string& path, double seconds, double clickSeconds) {
  const int rate = 44100;
  const int count = int(seconds * rate);
  std::vector<int16_t> samples(size_t(count), 0);
  for (int i = 0; i < count; ++i)
    samples[size_t(i)] = int16_t(3000 * std::sin(2 * 3.14159265 * 300.0 * i / rate));
  const int click = int(clickSeconds * rate);
  // 88 samples at 44100 a second are about 2 ms, at ten times the hum's amplitude of 3000. The
  // click is cut short at the track's end.
  for (int i = click; i < click + 88 && i < count; ++i) samples[size_t(i)] = 30000;
  const std::vector<uint8_t> wav =
      testing::WavBytes(uint32_t(rate), 1, 16, testing::Pcm16(samples));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
}

SoundBack DecodeSound(const std::string& path) {
  SoundBack back;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return back;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* decoder = nullptr;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (index >= 0 && decoder) {
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
    if (avcodec_open2(codec, decoder, nullptr) == 0) {
      // Set only once the decoder is open, so an empty codec tells the caller that no sound could
      // be decoded.
      back.codec = decoder->name;
      back.sampleRate = codec->sample_rate;
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
          for (int i = 0; i < frame->nb_samples; ++i) {
            float v = 0;
            // Packed formats interleave the channels, so the index steps by the channel count;
            // planar ones have a plane per channel. Either way only the first channel is kept.
            switch (frame->format) {
              case AV_SAMPLE_FMT_FLTP:
                v = reinterpret_cast<const float*>(frame->data[0])[i];
                break;
              case AV_SAMPLE_FMT_FLT:
                v = reinterpret_cast<const float*>(
                    frame->data[0])[i * frame->ch_layout.nb_channels];
                break;
              case AV_SAMPLE_FMT_S16:
                v = reinterpret_cast<const int16_t*>(
                        frame->data[0])[i * frame->ch_layout.nb_channels] /
                    32768.0f;
                break;
              default:
                break;
            }
            back.samples.push_back(v);
          }
        }
      };
      while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
          avcodec_send_packet(codec, packet);
          drain();
        }
        av_packet_unref(packet);
      }
      avcodec_send_packet(codec, nullptr);
      drain();
      av_frame_free(&frame);
      av_packet_free(&packet);
    }
    avcodec_free_context(&codec);
  }
  avformat_close_input(&format);
  return back;
}

double Rms(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, samples.size());
  // An empty range counts as silence and passes a less-than check, so callers have to check the
  // length separately.
  if (from >= to) return 0;
  for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(to - from));
}

size_t Loudest(const std::vector<float>& samples) {
  size_t loudest = 0;
  // The strict comparison keeps the first of equal peaks, such as the start of a flat click. Empty
  // input gives 0.
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > std::fabs(samples[loudest])) loudest = i;
  return loudest;
}

}  // namespace tavisk
