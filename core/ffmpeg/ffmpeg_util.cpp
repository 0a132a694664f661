/*
 * Wraps FFmpeg's error texts, log level, file URLs and the release of its objects, the last as
 * deleters for the owning pointer types in the header.
 */
#include "core/ffmpeg/ffmpeg_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tavisk {

std::string FfmpegErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string FfmpegFailure(const std::string& what, int code) {
  return what + ": " + FfmpegErrorText(code);
}

void QuietFfmpegLog() {
  av_log_set_level(AV_LOG_ERROR);
}

std::string FfmpegFileUrl(const std::string& path) {
  return "file:" + path;
}

void FfmpegFree::operator()(AVFormatContext* context) const {
  if (!context) return;
  // FFmpeg sets iformat on contexts opened for reading; closing the input also frees the context.
  if (context->iformat) {
    avformat_close_input(&context);
    return;
  }
  // The file has to be closed before the context is freed, because pb is reached through it.
  if (context->pb && context->oformat && !(context->oformat->flags & AVFMT_NOFILE))
    avio_closep(&context->pb);
  avformat_free_context(context);
}

void FfmpegFree::operator()(AVCodecContext* context) const {
  // The call nulls the pointer it is given, here only the parameter's copy.
  avcodec_free_context(&context);
}

void FfmpegFree::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}

void FfmpegFree::operator()(AVPacket* packet) const {
  av_packet_free(&packet);
}

void FfmpegFree::operator()(SwsContext* context) const {
  sws_freeContext(context);
}

void FfmpegFree::operator()(SwrContext* context) const {
  swr_free(&context);
}

void FfmpegFree::operator()(AVBSFContext* context) const {
  av_bsf_free(&context);
}

}  // namespace tavisk
