/*
 * Cuts paths and fixed char arrays byte by byte, without asking the file system; FolderOf and
 * FileNameOf split at the same separator, so their results joined give the path back.
 */
#include "core/util/text.h"

#include <cctype>
#include <cstring>

namespace tavisk {

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  }
  return true;
}

std::string FileNameOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathSeparator(path[i - 1])) return path.substr(i);
  return path;
}

std::string FolderOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathSeparator(path[i - 1])) return path.substr(0, i);
  return std::string();
}

std::string DisplayNameOf(const std::string& path) {
  std::string name = FileNameOf(path);
  // The first dot counts: "a.b.jpg" gives "a", and ".jpg" gives an empty name.
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void CopyToFixed(char* target, size_t capacity, const std::string& text) {
  if (capacity == 0) return;
  // One byte is held back for the NUL, so capacity 4 keeps "abc" of "abcdef"; zeroing the rest
  // leaves no earlier bytes behind the text.
  size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(target, text.data(), n);
  std::memset(target + n, 0, capacity - n);
}

std::string FixedText(const char* source, size_t capacity) {
  size_t n = 0;
  while (n < capacity && source[n] != 0) ++n;
  return std::string(source, n);
}

}  // namespace tavisk
