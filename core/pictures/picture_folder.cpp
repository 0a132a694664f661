/*
 * Lists the pictures of one folder in the order they were taken. The file name decides what counts
 * as a picture, and the EXIF capture time, read from each accepted file, decides its place.
 * Subfolders are not entered.
 */
#include "core/pictures/picture_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/pictures/picture_file.h"

namespace tavisk {

// Takes the text from the last dot, so "a.b.PNG" is tested as ".png". A name whose only dot comes
// first, such as ".png", is refused as having no extension.
bool IsPictureFileName(const std::string& name) {
  static const char* const kExtensions[] = {".bmp",  ".tga",  ".tif", ".tiff", ".psd",
                                            ".jpg",  ".jpeg", ".jpe", ".png",  ".webp",
                                            ".heic", ".heif", ".avif"};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return std::find(std::begin(kExtensions), std::end(kExtensions), extension) !=
         std::end(kExtensions);
}

bool ListPictureFolder(const std::string& folder, std::vector<std::string>& pictures) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  struct Entry {
    std::string time;  // empty: none
    std::string name;
    std::string path;
  };
  std::vector<Entry> found;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return false;
    const fs::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !IsPictureFileName(name)) continue;
    if (!entry.is_regular_file(error)) continue;
    const std::string path = entry.path().string();
    found.push_back({PictureCaptureTime(path), name, path});
  }
  // Timed pictures come first, oldest to newest; those without a time follow by name. Names
  // compare byte by byte, so "IMG_10.jpg" sorts before "IMG_2.jpg".
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.time.empty() != b.time.empty()) return !a.time.empty();
    if (a.time != b.time) return a.time < b.time;
    return a.name < b.name;
  });
  // The caller's list is replaced only here, so a folder that cannot be opened leaves it as it
  // was.
  pictures.clear();
  for (const Entry& entry : found) pictures.push_back(entry.path);
  return true;
}

}  // namespace tavisk
