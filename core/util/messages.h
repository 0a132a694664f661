#pragma once

#include <string>
#include <vector>

namespace tavisk {

// Core never talks to the user itself. Where an operation must show one of
// the program's messages (a picture that cannot be read, a sound device in
// use), it goes through the installed sink: the GUI shows a message box, the
// command line prints a line on stderr.
inline constexpr long kNoMessageCode = -9999;

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // `code` other than kNoMessageCode is shown after the text as "  [ code ]".
  virtual void ShowMessage(const std::string& text, long code) = 0;
  // A one-line remark that needs no answer (a picture reduced on load, for
  // one). Written to stderr unless a sink does otherwise.
  virtual void ShowNote(const std::string& text);
};

// Installs the sink (not owned); null restores the default, which writes to
// stderr. Returns the previous one.
MessageSink* SetMessageSink(MessageSink* sink);
void ShowMessage(const std::string& text, long code = kNoMessageCode);
void ShowNote(const std::string& text);
// The text with the code appended by the "  [ %ld ]" rule.
std::string MessageText(const std::string& text, long code);

// Keeps the messages shown on the calling thread while it lives, in place of
// passing them to the sink: for work whose caller tells of a failure in its
// own words, and for work on a worker thread, where no message box can
// open. Notes still go to the sink. Captures nest; the innermost keeps them.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // The messages so far, each with its code by the MessageText rule; taking
  // empties the list.
  std::vector<std::string> Take();

 private:
  friend void ShowMessage(const std::string& text, long code);
  MessageCapture* outer_;
  std::vector<std::string> messages_;
};

}  // namespace tavisk
