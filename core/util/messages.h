#pragma once

#include <string>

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

}  // namespace tavisk
