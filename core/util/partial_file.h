#pragma once

#include <cstdio>
#include <string>

namespace tavisk {

// A file written under a temporary name beside its final one and renamed
// over it once finished, so that a reader of the final name sees either the
// earlier file or the whole new one. Every writer gets a name of its own
// (".NAME.XXXXXX.partial"), so two runs writing the same output do not mix
// their bytes: each finishes its own file and the last rename wins.
//
// While a writer holds its temporary it keeps an exclusive flock on it. A
// temporary nobody holds a lock on belongs to a run that died (killed,
// crashed, machine lost) and is removed by the next writer of that output.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile() { Discard(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Removes stale temporaries of `finalPath`, then makes and locks a new
  // empty one (mode 0666 less the umask). False with `error` set (the
  // reason, e.g. "No such file or directory") when it cannot.
  bool Create(const std::string& finalPath, std::string& error);
  // The temporary's path; empty before Create and after Commit or Discard.
  const std::string& path() const { return path_; }
  // The locked descriptor of the temporary (writable), or -1.
  int fd() const { return fd_; }
  // Renames the temporary over the final path and releases the lock. False
  // with `error` set when the rename fails; the temporary is then removed.
  bool Commit(std::string& error);
  // Removes the temporary, if any, and releases the lock.
  void Discard();

 private:
  std::string finalPath_;
  std::string path_;
  int fd_ = -1;
};

// Makes `temp`, the temporary of `finalPath`, and opens a stream for
// writing on a duplicate of its descriptor: the caller closes the stream,
// `temp` keeps the lock until Commit or Discard. Null with `error` set to
// "cannot write FINALPATH: reason" when either step fails.
std::FILE* CreatePartialStream(PartialFile& temp, const std::string& finalPath, std::string& error);

// Removes the temporaries of `finalPath` that no live writer holds;
// returns how many.
int RemoveStalePartialFiles(const std::string& finalPath);

}  // namespace tavisk
