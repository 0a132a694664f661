// Outputs written under a temporary name of their own and renamed.
#include "core/util/partial_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavisk {
namespace {

namespace fs = std::filesystem;

// Every test works in a folder of its own, so Count() sees just the files the test made and the
// temporaries a writer left behind.
class PartialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/tavisk-partial-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer; afterwards the pattern holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Dot files are counted too, as directory_iterator leaves out just "." and "..". A leftover
  // temporary such as ".out.bin.Dead01.partial" therefore raises the count.
  int Count() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A short write fails the test as well as an error does. The ASSERT leaves only this helper, so
  // the calling test runs on after a failure.
  static void Write(const PartialFile& file, const std::string& text) {
    ASSERT_EQ(write(file.fd(), text.data(), text.size()), ssize_t(text.size()));
  }
  std::string dir_;
};

TEST_F(PartialFileTest, TwoWritersOfOneOutputEachFinishTheirOwnFile) {
  std::ofstream(Path("out.bin")) << "earlier";
  PartialFile a, b;
  std::string error;
  ASSERT_TRUE(a.Create(Path("out.bin"), error)) << error;
  ASSERT_TRUE(b.Create(Path("out.bin"), error)) << error;
  EXPECT_NE(a.path(), b.path());
  Write(a, "first");
  Write(b, "second, longer");
  // Until a writer finishes, the output keeps what it held.
  EXPECT_EQ(Read(Path("out.bin")), "earlier");
  // Committing in the opposite order to Create shows that the last Commit decides the content:
  // "second, longer" is replaced by the older writer's "first".
  ASSERT_TRUE(b.Commit(error)) << error;
  EXPECT_EQ(Read(Path("out.bin")), "second, longer");
  ASSERT_TRUE(a.Commit(error)) << error;
  EXPECT_EQ(Read(Path("out.bin")), "first");
  EXPECT_EQ(Count(), 1);
}

TEST_F(PartialFileTest, TemporariesOfDeadRunsGoAndLiveOnesStay) {
  // A dead run's temporary: nobody holds its lock.
  std::ofstream(Path(".out.bin.Dead01.partial")) << "left by kill -9";
  // A live writer's, locked by another open file description.
  std::ofstream(Path(".out.bin.Live01.partial")) << "being written";
  // flock locks belong to the open file description, so this lock blocks a second open of the file
  // even within one process. The descriptor has to stay open until the live file has been checked.
  const int live = open(Path(".out.bin.Live01.partial").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  // Names that are not this output's temporaries are never touched.
  for (const char* other : {".out.bin.partial", ".out.bin.toolong1.partial",
                            ".other.Dead01.partial", "out.bin.Dead02.partial"})
    std::ofstream(Path(other)) << "x";

  EXPECT_EQ(RemoveStalePartialFiles(Path("out.bin")), 1);
  EXPECT_FALSE(fs::exists(Path(".out.bin.Dead01.partial")));
  EXPECT_TRUE(fs::exists(Path(".out.bin.Live01.partial")));
  // Five are left: the live temporary and the four names that do not match.
  EXPECT_EQ(Count(), 5);
  close(live);
  // A new writer clears it once its run is gone.
  PartialFile next;
  std::string error;
  ASSERT_TRUE(next.Create(Path("out.bin"), error)) << error;
  EXPECT_FALSE(fs::exists(Path(".out.bin.Live01.partial")));
  // Discard takes away the new writer's own temporary, which leaves the four foreign names.
  next.Discard();
  EXPECT_EQ(Count(), 4);
}

TEST_F(PartialFileTest, RefusesWhatARenameWouldDestroyOrCannotReach) {
  fs::create_directory(Path("folder"));
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* says;
  };
  const Case cases[] = {{Path("folder"), "folder"},
                        {Path("pipe"), "not a regular file"},
                        {"/dev/full", "not a regular file"},
                        {Path("missing/out.bin"), "No such file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PartialFile file;
    std::string error;
    EXPECT_FALSE(file.Create(c.path, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(file.fd(), -1);
  }
  // The device node must still be a character device; a rename onto it would have put a regular
  // file in its place.
  struct stat info {};
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(PartialFileTest, AnUnfinishedFileLeavesNothing) {
  std::ofstream(Path("out.bin")) << "earlier";
  {
    // The scope ends with neither Commit nor Discard, so removing the temporary falls to the
    // destructor.
    PartialFile file;
    std::string error;
    ASSERT_TRUE(file.Create(Path("out.bin"), error));
    Write(file, "half");
  }
  EXPECT_EQ(Read(Path("out.bin")), "earlier");
  EXPECT_EQ(Count(), 1);
}

}  // namespace
}  // namespace tavisk
