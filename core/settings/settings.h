#pragma once

#include <cstddef>
#include <string>

namespace tavisk {

// The program's settings store: one text of at most 1023 characters,
// "[Tavisk]" CR LF then key=value CR LF lines, held in memory for the whole
// program and written to Tavisk.ini at shut-down. Used from one thread.

// Folder of the settings file: $TAVISK_CONFIG_DIR, else
// $XDG_CONFIG_HOME/tavisk, else ~/.config/tavisk (created when missing).
std::string SettingsFolder();
// Full path of the settings file for the current base name.
std::string SettingsFilePath();

// Base name given at start-up ("Tavisk"); header line and file name follow it.
void SetSettingsBaseName(const std::string& baseName);
void ReadSettingsFile();
void WriteSettingsFile();

void GetTextSetting(const char* key, const char* defaultValue, char* target, size_t capacity);
std::string GetTextSetting(const char* key, const std::string& defaultValue);
void SetTextSetting(const char* key, const char* value);
inline void SetTextSetting(const char* key, const std::string& value) {
  SetTextSetting(key, value.c_str());
}
int GetIntSetting(const char* key, int defaultValue);
void SetIntSetting(const char* key, int value);

// The whole text, and a way to replace it (tests, and the command line's
// one-run overrides start from a known text).
const std::string& SettingsText();
void SetSettingsText(const std::string& text);

}  // namespace tavisk
