#include "core/settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace tavisk {
namespace {

// The store is one text of at most kMaxText characters, as if it lived in a
// 1024-byte buffer with its terminating zero.
constexpr size_t kBufferBytes = 1024;
constexpr size_t kMaxText = kBufferBytes - 1;
// A new line is added only while text + key + "=" + value stays within this
// many characters, which leaves room for its CR LF.
constexpr size_t kMaxBeforeNewLine = 1021;
constexpr size_t kMaxValue = 512;

struct Store {
  std::string baseName = "Tavisk";
  std::string text;
};

Store& TheStore() {
  static Store store;
  return store;
}

std::string HeaderLine(const std::string& baseName) {
  return "[" + baseName + "]\r\n";
}

// Position of the first character of `key`'s value, or npos. The key must
// start a line and be followed directly by "=", so "Scale" never finds the
// line of "TimeScale".
size_t FindValue(const std::string& text, const char* key) {
  if (key == nullptr) return std::string::npos;
  const size_t keyLength = std::strlen(key);
  for (size_t lineStart = 0; lineStart < text.size();) {
    if (text.compare(lineStart, keyLength, key) == 0 && lineStart + keyLength < text.size() &&
        text[lineStart + keyLength] == '=')
      return lineStart + keyLength + 1;
    const size_t lineFeed = text.find('\n', lineStart);
    if (lineFeed == std::string::npos) break;
    lineStart = lineFeed + 1;
  }
  return std::string::npos;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Decimal conversion of the leading part of a text: blanks, an optional sign,
// then digits; anything else ends it and no digits read as 0. Values past the
// int range saturate.
int DecimalValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                   : std::numeric_limits<int>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  return int(negative ? -value : value);
}

}  // namespace

std::string SettingsFolder() {
  std::string folder = EnvironmentValue("TAVISK_CONFIG_DIR");
  if (folder.empty()) {
    const std::string xdg = EnvironmentValue("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
      folder = xdg + "/tavisk";
    } else {
      const std::string home = EnvironmentValue("HOME");
      folder = (home.empty() ? std::string(".") : home) + "/.config/tavisk";
    }
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return folder;
}

std::string SettingsFilePath() {
  return SettingsFolder() + "/" + TheStore().baseName + ".ini";
}

void SetSettingsBaseName(const std::string& baseName) {
  TheStore().baseName = baseName;
}

void ReadSettingsFile() {
  Store& store = TheStore();
  if (std::FILE* file = std::fopen(SettingsFilePath().c_str(), "rb")) {
    char buffer[kBufferBytes] = {};
    const size_t got = std::fread(buffer, 1, kBufferBytes, file);
    std::fclose(file);
    (void)got;
    buffer[kMaxText] = 0;
    store.text.assign(buffer, std::strlen(buffer));
  }
  if (store.text.find(store.baseName) == std::string::npos) store.text = HeaderLine(store.baseName);
}

void WriteSettingsFile() {
  const Store& store = TheStore();
  std::FILE* file = std::fopen(SettingsFilePath().c_str(), "wb");
  if (!file) return;
  if (!store.text.empty()) (void)std::fwrite(store.text.data(), 1, store.text.size(), file);
  std::fclose(file);
}

void GetTextSetting(const char* key, const char* defaultValue, char* target, size_t capacity) {
  if (target == nullptr || capacity == 0) return;
  const std::string value = GetTextSetting(key, std::string(defaultValue ? defaultValue : ""));
  const size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
  std::memcpy(target, value.data(), n);
  target[n] = 0;
}

std::string GetTextSetting(const char* key, const std::string& defaultValue) {
  const std::string& text = TheStore().text;
  const size_t begin = FindValue(text, key);
  if (begin == std::string::npos) return defaultValue;
  const size_t end = text.find('\r', begin);
  if (end == std::string::npos) return defaultValue;
  return text.substr(begin, end - begin);
}

void SetTextSetting(const char* key, const char* value) {
  std::string clean;
  for (const char* c = value ? value : ""; *c != 0 && clean.size() < kMaxValue; ++c)
    if (*c != '\r' && *c != '\n') clean.push_back(*c);

  std::string& text = TheStore().text;
  const size_t begin = FindValue(text, key);
  if (begin != std::string::npos) {
    const size_t end = text.find('\r', begin);
    if (end == std::string::npos) return;
    if (text.size() - (end - begin) + clean.size() > kMaxText) return;
    text.replace(begin, end - begin, clean);
    return;
  }
  if (key == nullptr) return;
  if (text.size() + std::strlen(key) + 1 + clean.size() > kMaxBeforeNewLine) return;
  text.append(key).append("=").append(clean).append("\r\n");
}

int GetIntSetting(const char* key, int defaultValue) {
  return DecimalValue(GetTextSetting(key, std::to_string(defaultValue)));
}

void SetIntSetting(const char* key, int value) {
  SetTextSetting(key, std::to_string(value));
}

const std::string& SettingsText() {
  return TheStore().text;
}

void SetSettingsText(const std::string& text) {
  TheStore().text = text.substr(0, std::min(text.size(), kMaxText));
}

}  // namespace tavisk
