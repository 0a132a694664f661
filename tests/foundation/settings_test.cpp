/*
 * Exercises the settings text held in memory, a header followed by "key=value" lines ending in CR
 * LF, and the ini file it is read from and written to. The text and the base name are shared by
 * the whole process, so a test sets the text it needs before it reads or changes a key. Tests on
 * the fixture also use the disk and the environment: they go through ReadSettingsFile and
 * WriteSettingsFile in a temporary folder. The plain tests stay in memory and compare the full
 * text after a change, which also catches damage to neighbouring lines.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tavisk {
namespace {

// Ten characters with the line end; the size sums in the capacity test count on that.
const std::string kHeader = "[Tavisk]\r\n";

// Points the settings folder at a fresh temporary directory and puts the
// environment back afterwards.
class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // All three variables are saved before the first assertion, because TearDown runs even when
    // SetUp fails and would otherwise restore values never read.
    Remember("TAVISK_CONFIG_DIR", savedConfig_, hadConfig_);
    Remember("XDG_CONFIG_HOME", savedXdg_, hadXdg_);
    Remember("HOME", savedHome_, hadHome_);
    char pattern[] = "/tmp/tavisk-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TAVISK_CONFIG_DIR", dir_.c_str(), 1);
    SetSettingsBaseName("Tavisk");
    // Drops keys left in the shared text by an earlier test.
    SetSettingsText("");
  }
  void TearDown() override {
    Restore("TAVISK_CONFIG_DIR", savedConfig_, hadConfig_);
    Restore("XDG_CONFIG_HOME", savedXdg_, hadXdg_);
    Restore("HOME", savedHome_, hadHome_);
    SetSettingsBaseName("Tavisk");
    std::error_code error;
    // The overload with an error code does not throw on a file system error, so a failed clean-up
    // cannot fail the test.
    std::filesystem::remove_all(dir_, error);
  }

  std::string IniPath() const { return dir_ + "/Tavisk.ini"; }
  // Binary mode keeps CR LF and zero bytes as given. The unnamed stream closes at the end of the
  // statement, so the bytes are on disk before the next read.
  void WriteIni(const std::string& bytes) const {
    std::ofstream(IniPath(), std::ios::binary) << bytes;
  }
  // A missing file also reads as an empty string, so a test that expects an empty file has to
  // check separately that it exists.
  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;

 private:
  // Unset and set to nothing are different states, hence the flag beside the value. The value is
  // copied because a later setenv may invalidate the pointer from getenv.
  static void Remember(const char* name, std::string& value, bool& had) {
    const char* current = std::getenv(name);
    had = current != nullptr;
    value = current ? current : "";
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  std::string savedConfig_, savedXdg_, savedHome_;
  bool hadConfig_ = false, hadXdg_ = false, hadHome_ = false;
};

TEST_F(SettingsFileTest, FirstStartWritesKeysInTheOrderFirstSet) {
  ReadSettingsFile();
  EXPECT_EQ(SettingsText(), kHeader);
  EXPECT_EQ(GetIntSetting("Scale", 50), 50);
  SetIntSetting("Scale", 75);
  SetTextSetting("MovieWid", "640");
  // Setting a key again changes its value but not its place: Scale stays ahead of MovieWid.
  SetIntSetting("Scale", -3);
  WriteSettingsFile();
  EXPECT_EQ(ReadIni(), kHeader + "Scale=-3\r\nMovieWid=640\r\n");

  // Emptied first, so the values checked next can only come from the file.
  SetSettingsText("");
  ReadSettingsFile();
  EXPECT_EQ(GetIntSetting("Scale", 50), -3);
  EXPECT_EQ(GetTextSetting("MovieWid", "720"), "640");
}

TEST_F(SettingsFileTest, ReadKeepsOrDropsTheFileText) {
  struct Case {
    const char* what;
    std::string file;
    std::string want;
  };
  // 10 + 5 + 1100 + 2 = 1117 bytes, of which the first 1023 are expected to survive, without a
  // closing line end.
  const std::string longFile = kHeader + "Path=" + std::string(1100, 'p') + "\r\n";
  // A file is kept when the base name occurs anywhere in it, even as a value under another header;
  // otherwise the bare header replaces it. Kept text still ends at 1023 characters or at the first
  // zero byte.
  const Case cases[] = {
      {"own file", kHeader + "A=1\r\n", kHeader + "A=1\r\n"},
      {"other header naming Tavisk", "[Other]\r\nX=Tavisk\r\n", "[Other]\r\nX=Tavisk\r\n"},
      {"no base name anywhere", "[Other]\r\nScale=10\r\n", kHeader},
      {"empty file", "", kHeader},
      {"longer than the buffer", longFile, longFile.substr(0, 1023)},
      {"stops at a zero byte", kHeader + "A=1\r\n" + std::string(1, '\0') + "B=2\r\n",
       kHeader + "A=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteIni(c.file);
    SetSettingsText("");
    ReadSettingsFile();
    EXPECT_EQ(SettingsText(), c.want);
  }
  // No file at all: the header alone.
  std::filesystem::remove(IniPath());
  SetSettingsText("");
  ReadSettingsFile();
  EXPECT_EQ(SettingsText(), kHeader);
}

// No header is added on writing, and the old content goes even though there is nothing to put in
// its place.
TEST_F(SettingsFileTest, EmptyTextWritesAnEmptyFile) {
  WriteIni("old");
  SetSettingsText("");
  WriteSettingsFile();
  EXPECT_TRUE(std::filesystem::exists(IniPath()));
  EXPECT_EQ(ReadIni(), "");
}

TEST_F(SettingsFileTest, BaseNameGivesHeaderAndFileName) {
  SetSettingsBaseName("Studio");
  EXPECT_EQ(SettingsFilePath(), dir_ + "/Studio.ini");
  ReadSettingsFile();
  EXPECT_EQ(SettingsText(), "[Studio]\r\n");
  SetIntSetting("A", 1);
  WriteSettingsFile();
  std::ifstream in(dir_ + "/Studio.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Studio]\r\nA=1\r\n");
}

// The variables are tried in order, and unsetting one exposes the next. TAVISK_CONFIG_DIR is taken
// as it is, while the other two get a subfolder. Neither "xdg" nor "home" exists beforehand, so
// asking for the folder has to create it along with its parents.
TEST_F(SettingsFileTest, FolderFollowsTheEnvironment) {
  EXPECT_EQ(SettingsFolder(), dir_);

  unsetenv("TAVISK_CONFIG_DIR");
  setenv("XDG_CONFIG_HOME", (dir_ + "/xdg").c_str(), 1);
  EXPECT_EQ(SettingsFolder(), dir_ + "/xdg/tavisk");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/xdg/tavisk"));
  EXPECT_EQ(SettingsFilePath(), dir_ + "/xdg/tavisk/Tavisk.ini");

  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", (dir_ + "/home").c_str(), 1);
  EXPECT_EQ(SettingsFolder(), dir_ + "/home/.config/tavisk");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/home/.config/tavisk"));
}

TEST(Settings, KeysMatchWholeNamesAtLineStart) {
  // Both orders are tried because a plain substring search for "Scale" would stop inside
  // "TimeScale" when that line comes first. "Time" and "ScaleX" check the other end of the name.
  for (const std::string& lines :
       {std::string("TimeScale=30\r\nScale=50\r\n"), std::string("Scale=50\r\nTimeScale=30\r\n")}) {
    SetSettingsText(kHeader + lines);
    EXPECT_EQ(GetIntSetting("Scale", 100), 50);
    EXPECT_EQ(GetIntSetting("TimeScale", 0), 30);
    EXPECT_EQ(GetIntSetting("Time", 7), 7);
    EXPECT_EQ(GetIntSetting("ScaleX", 7), 7);
  }
  SetSettingsText(kHeader + "TimeScale=30\r\n");
  // With TimeScale alone in the text, the new key must be appended and the 30 left as it is.
  SetIntSetting("Scale", 80);
  EXPECT_EQ(SettingsText(), kHeader + "TimeScale=30\r\nScale=80\r\n");
  // A value's own text is no line start.
  SetSettingsText(kHeader + "Note=Scale=5\r\n");
  EXPECT_EQ(GetIntSetting("Scale", 9), 9);
}

TEST(Settings, ReplacesValuesInPlace) {
  SetSettingsText(kHeader + "A=x\r\nBlurFrames=0\r\nZ=z\r\n");
  SetIntSetting("BlurFrames", 1);
  EXPECT_EQ(SettingsText(), kHeader + "A=x\r\nBlurFrames=1\r\nZ=z\r\n");
  SetTextSetting("BlurFrames", "");
  EXPECT_EQ(SettingsText(), kHeader + "A=x\r\nBlurFrames=\r\nZ=z\r\n");
  // A key with an empty value is present, so the defaults are not used: the text is empty and the
  // integer is 0, not 4.
  EXPECT_EQ(GetTextSetting("BlurFrames", "dflt"), "");
  EXPECT_EQ(GetIntSetting("BlurFrames", 4), 0);
}

TEST(Settings, IntegerConversion) {
  struct Case {
    const char* stored;
    int want;
  };
  // Leading blanks and a sign are accepted, digits count up to the first other character, and
  // values out of range saturate. The smallest int is written as a difference because 2147483648
  // does not fit an int literal.
  const Case cases[] = {{"abc", 0},
                        {"-12xyz", -12},
                        {"+7", 7},
                        {" 42", 42},
                        {"", 0},
                        {"2147483647", 2147483647},
                        {"99999999999", 2147483647},
                        {"-2147483648", -2147483647 - 1},
                        {"3.9", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SetSettingsText(kHeader);
    SetTextSetting("N", c.stored);
    // 555 is no expected result, so falling back to the default for unreadable text would show;
    // such text gives 0.
    EXPECT_EQ(GetIntSetting("N", 555), c.want);
  }
  SetSettingsText(kHeader);
  EXPECT_EQ(GetIntSetting("Absent", -555), -555);
}

TEST(Settings, ValuesLoseLineBreaksAndAreCut) {
  SetSettingsText(kHeader);
  // A line break inside a value would start a new line in the text and could pass for another key.
  SetTextSetting("AltImageFolder", "/pic\rtures\n/x\r\n");
  EXPECT_EQ(GetTextSetting("AltImageFolder", ""), "/pictures/x");
  EXPECT_EQ(SettingsText(), kHeader + "AltImageFolder=/pictures/x\r\n");

  SetSettingsText(kHeader);
  SetTextSetting("Long", std::string(600, 'v'));
  EXPECT_EQ(GetTextSetting("Long", ""), std::string(512, 'v'));
}

TEST(Settings, CapacityOfTheText) {
  const std::string base = kHeader + "Big=" + std::string(500, 'b') + "\r\n" +
                           "More=" + std::string(400, 'm') + "\r\n" + "Fill=abc\r\n";
  // The base is 933 characters. That leaves 1021 - 933 - 2 = 86 for a new value, and the closing
  // CR LF then brings the text to exactly 1023.
  ASSERT_EQ(base.size(), 10u + 506u + 407u + 10u);

  // A new line fits while text + key + "=" + value stays within 1021.
  const size_t roomForNew = 1021 - base.size() - 2;  // key "K" and "="
  SetSettingsText(base);
  SetTextSetting("K", std::string(roomForNew, 'a'));
  EXPECT_EQ(SettingsText().size(), 1023u);
  EXPECT_EQ(GetTextSetting("K", "none"), std::string(roomForNew, 'a'));

  SetSettingsText(base);
  // One character too many refuses the whole line; the value is not shortened to fit.
  SetTextSetting("K", std::string(roomForNew + 1, 'a'));
  EXPECT_EQ(SettingsText(), base);
  EXPECT_EQ(GetTextSetting("K", "none"), "none");

  // A replaced value may take the text to 1023 characters, not beyond.
  const size_t roomForFill = 1023 - (base.size() - 3);
  SetSettingsText(base);
  SetTextSetting("Fill", std::string(roomForFill + 1, 'g'));
  EXPECT_EQ(SettingsText(), base);
  SetTextSetting("Fill", std::string(roomForFill, 'g'));
  EXPECT_EQ(SettingsText().size(), 1023u);
  EXPECT_EQ(GetTextSetting("Fill", ""), std::string(roomForFill, 'g'));
  EXPECT_EQ(GetTextSetting("More", "").size(), 400u);
}

// A value needs its closing CR to be found. Reading gives the default, and writing neither changes
// the line nor appends a second one.
TEST(Settings, LineWithoutCarriageReturnIsLeftAlone) {
  SetSettingsText(kHeader + "Open=12");
  EXPECT_EQ(GetIntSetting("Open", 5), 5);
  SetIntSetting("Open", 6);
  EXPECT_EQ(SettingsText(), kHeader + "Open=12");
}

TEST(Settings, TextIntoAFixedBuffer) {
  SetSettingsText(kHeader + "Folder=/home/pictures\r\n");
  char target[8];
  // Filled with a visible character so that the terminator must come from the call. Eight bytes
  // hold seven characters and the zero, for a stored value and a default alike.
  std::memset(target, 'x', sizeof target);
  GetTextSetting("Folder", "d", target, sizeof target);
  EXPECT_STREQ(target, "/home/p");
  GetTextSetting("Missing", "a default too long", target, sizeof target);
  EXPECT_STREQ(target, "a defau");
  // A buffer of one byte has room for the terminator alone.
  char one[1] = {'x'};
  GetTextSetting("Folder", "", one, 1);
  EXPECT_EQ(one[0], 0);
}

}  // namespace
}  // namespace tavisk
