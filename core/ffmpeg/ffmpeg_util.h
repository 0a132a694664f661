#pragma once

#include <memory>
#include <string>

// FFmpeg's objects are only pointed to here; their headers stay in the .cpp
// files that use them.
struct AVBSFContext;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace tavisk {

// FFmpeg's own text for one of its error codes.
std::string FfmpegErrorText(int code);
// "`what`: FFmpeg's text for `code`", the form of the messages that leave
// the modules working through FFmpeg.
std::string FfmpegFailure(const std::string& what, int code);

// FFmpeg's progress chatter and warnings would drown the program's own
// output; its errors reach the caller through our messages.
void QuietFfmpegLog();

// A file's path as FFmpeg's I/O must be given it: with the "file:" protocol
// named, so that a name with a colon ("part0:40.mkv") is not taken for a
// protocol of its own.
std::string FfmpegFileUrl(const std::string& path);

// Releases any of FFmpeg's objects the way its kind must be released. A
// format context read from (avformat_open_input) is closed as an input; one
// written to has its file closed, unless the format writes no file, and is
// then freed.
struct FfmpegFree {
  void operator()(AVFormatContext* context) const;
  void operator()(AVCodecContext* context) const;
  void operator()(AVFrame* frame) const;
  void operator()(AVPacket* packet) const;
  void operator()(SwsContext* context) const;
  void operator()(SwrContext* context) const;
  void operator()(AVBSFContext* context) const;
};

using FormatPtr = std::unique_ptr<AVFormatContext, FfmpegFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, FfmpegFree>;
using FramePtr = std::unique_ptr<AVFrame, FfmpegFree>;
using PacketPtr = std::unique_ptr<AVPacket, FfmpegFree>;
using ScalerPtr = std::unique_ptr<SwsContext, FfmpegFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, FfmpegFree>;
using BitstreamFilterPtr = std::unique_ptr<AVBSFContext, FfmpegFree>;

}  // namespace tavisk
