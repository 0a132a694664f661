#pragma once
// Runs the built tavisk-render program in a folder of a test's own, with the
// settings folder below it, and collects what it wrote.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tavisk::testing {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One word for the shell, whatever the text holds.
inline std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `env` is put before the program as it stands ("NAME=value ...").
inline Result RunRenderer(const std::string& program, const std::string& dir,
                          const std::vector<std::string>& args, const std::string& env = "") {
  std::string command = "cd " + Quote(dir) + " && TAVISK_CONFIG_DIR=" + Quote(dir + "/config") +
                        " " + env + " " + Quote(program);
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " >" + Quote(dir + "/out.txt") + " 2>" + Quote(dir + "/err.txt");
  Result result;
  const int raw = std::system(command.c_str());
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadText(dir + "/out.txt");
  result.err = ReadText(dir + "/err.txt");
  return result;
}

// A test that runs `program` in a fresh folder below /tmp (named after
// `kind`), or in `inner`, a folder inside it, with the settings folder
// "config" below; all of it is removed afterwards.
class RendererFolder : public ::testing::Test {
 protected:
  RendererFolder(std::string program, std::string kind, std::string inner = "")
      : program_(std::move(program)), kind_(std::move(kind)), inner_(std::move(inner)) {}

  void SetUp() override {
    std::string pattern = "/tmp/tavisk-" + kind_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    top_ = pattern;
    dir_ = inner_.empty() ? top_ : top_ + "/" + inner_;
    std::filesystem::create_directories(dir_ + "/config");
  }
  void TearDown() override {
    std::error_code ec;
    if (!top_.empty()) std::filesystem::remove_all(top_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  Result Run(const std::vector<std::string>& args, const std::string& env = "") const {
    return RunRenderer(program_, dir_, args, env);
  }

  std::string dir_;

 private:
  std::string program_, kind_, inner_, top_;
};

}  // namespace tavisk::testing
