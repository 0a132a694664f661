/*
 * Sends a message to the calling thread's innermost capture, or else to the one process-wide sink,
 * which is never null because installing null puts the stderr sink back. Captures form a
 * per-thread stack linked through outer_, so they must end in the reverse order of their making,
 * on the thread that made them.
 */
#include "core/util/messages.h"

#include <cstdio>

namespace tavisk {
namespace {

class StderrSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text, long code) override {
    std::fprintf(stderr, "tavisk: %s\n", MessageText(text, code).c_str());
  }
};

StderrSink gStderrSink;
MessageSink* gSink = &gStderrSink;
thread_local MessageCapture* tCapture = nullptr;

}  // namespace

MessageSink* SetMessageSink(MessageSink* sink) {
  MessageSink* previous = gSink;
  gSink = sink ? sink : &gStderrSink;
  return previous;
}

void MessageSink::ShowNote(const std::string& text) {
  std::fprintf(stderr, "tavisk: note: %s\n", text.c_str());
}

void ShowNote(const std::string& text) {
  gSink->ShowNote(text);
}

void ShowMessage(const std::string& text, long code) {
  if (tCapture) {
    // The code is folded in here because a capture keeps plain strings: "busy" with 5 becomes
    // "busy  [ 5 ]".
    tCapture->messages_.push_back(MessageText(text, code));
    return;
  }
  gSink->ShowMessage(text, code);
}

MessageCapture::MessageCapture() : outer_(tCapture) {
  tCapture = this;
}

MessageCapture::~MessageCapture() {
  tCapture = outer_;
}

std::vector<std::string> MessageCapture::Take() {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

std::string MessageText(const std::string& text, long code) {
  if (code == kNoMessageCode) return text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "  [ %ld ]", code);
  return text + buffer;
}

}  // namespace tavisk
