#pragma once
// Runs the built tavisk-render program in a folder of a test's own, with the
// settings folder below it, and collects what it wrote.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace tavisk::testing
