#pragma once

#include <string>

namespace tavisk {

// Path text helpers. "\", "/" and ":" all separate folders, so a show made
// on another system still finds its pictures by file name.
bool IsPathSeparator(char c);
// Text after the last separator (the whole path when there is none).
std::string FileNameOf(const std::string& path);
// Whether `text` ends in `suffix`, letters of either case alike.
bool EndsWithNoCase(const std::string& text, const std::string& suffix);
// Text up to and including the last separator ("" when there is none).
std::string FolderOf(const std::string& path);
// File name cut at its first ".".
std::string DisplayNameOf(const std::string& path);
// Copies `text` into a fixed char array, cut to fit and NUL-terminated.
void CopyToFixed(char* target, size_t capacity, const std::string& text);
template <size_t N>
void CopyToFixed(char (&target)[N], const std::string& text) {
  CopyToFixed(target, N, text);
}
// The text of a fixed, possibly unterminated char array.
std::string FixedText(const char* source, size_t capacity);
template <size_t N>
std::string FixedText(const char (&source)[N]) {
  return FixedText(source, N);
}

}  // namespace tavisk
