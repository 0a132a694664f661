#include "core/util/partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavisk {
namespace {

constexpr char kSuffix[] = ".partial";
constexpr size_t kUniqueLength = 6;  // mkstemps' XXXXXX

struct Parts {
  std::string folder;  // "" or ending in '/'
  std::string name;
};

Parts Split(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool SameFile(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// ".NAME." + six characters of mkstemps + ".partial".
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string head = "." + name + ".";
  const size_t suffix = sizeof kSuffix - 1;
  if (entry.size() != head.size() + kUniqueLength + suffix) return false;
  if (entry.compare(0, head.size(), head) != 0) return false;
  if (entry.compare(entry.size() - suffix, suffix, kSuffix) != 0) return false;
  for (size_t i = head.size(); i < head.size() + kUniqueLength; ++i) {
    const char c = entry[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

int RemoveStalePartialFiles(const std::string& finalPath) {
  const Parts parts = Split(finalPath);
  if (parts.name.empty()) return 0;
  DIR* folder = opendir(parts.folder.empty() ? "." : parts.folder.c_str());
  if (!folder) return 0;
  std::vector<std::string> candidates;
  while (const dirent* entry = readdir(folder))
    if (IsTemporaryOf(entry->d_name, parts.name)) candidates.push_back(entry->d_name);
  closedir(folder);

  int removed = 0;
  for (const std::string& entry : candidates) {
    const std::string path = parts.folder + entry;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // A lock taken here means its writer is gone. The file is removed while
    // the lock is held, and only when the name still leads to it.
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        SameFile(fd, path) && unlink(path.c_str()) == 0)
      ++removed;
    close(fd);
  }
  return removed;
}

bool PartialFile::Create(const std::string& finalPath, std::string& error) {
  Discard();
  RemoveStalePartialFiles(finalPath);
  const Parts parts = Split(finalPath);
  if (parts.name.empty()) {
    error = "no file name";
    return false;
  }
  // A device, a pipe or a folder under the name would be replaced, not
  // written: a temporary renamed over /dev/full removes the device.
  struct stat existing {};
  if (stat(finalPath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    error = S_ISDIR(existing.st_mode) ? "it is a folder" : "it is not a regular file";
    errno = S_ISDIR(existing.st_mode) ? EISDIR : EEXIST;
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  // Another writer's clean-up can remove a new temporary in the moment
  // before its lock is taken; the name is then checked and made anew.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = parts.folder + "." + parts.name + ".XXXXXX" + kSuffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkostemps(buffer.data(), int(sizeof kSuffix - 1), O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (flock(fd, LOCK_EX) != 0) {
      error = std::strerror(errno);
      unlink(buffer.data());
      close(fd);
      return false;
    }
    if (!SameFile(fd, buffer.data())) {
      close(fd);
      continue;
    }
    // mkstemps makes the file private; the output gets the usual permissions.
    fchmod(fd, 0666 & ~mask);
    finalPath_ = finalPath;
    path_ = buffer.data();
    fd_ = fd;
    return true;
  }
  error = "the temporary file kept being removed";
  return false;
}

bool PartialFile::Commit(std::string& error) {
  if (fd_ < 0) {
    error = "nothing was written";
    return false;
  }
  if (std::rename(path_.c_str(), finalPath_.c_str()) != 0) {
    error = std::strerror(errno);
    Discard();
    return false;
  }
  close(fd_);
  fd_ = -1;
  path_.clear();
  return true;
}

void PartialFile::Discard() {
  if (fd_ < 0) return;
  // Still locked while it is removed, so no other run takes it for stale.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

std::FILE* CreatePartialStream(PartialFile& temp, const std::string& finalPath,
                               std::string& error) {
  std::string why;
  if (!temp.Create(finalPath, why)) {
    error = "cannot write " + finalPath + ": " + why;
    return nullptr;
  }
  const int fd = dup(temp.fd());
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (!file) {
    if (fd >= 0) close(fd);
    error = "cannot write " + finalPath + ": " + std::strerror(errno);
  }
  return file;
}

}  // namespace tavisk
