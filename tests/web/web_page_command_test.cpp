// File > "Export Web Page…" in the editor: the save dialog names the folder,
// the page is written, an existing folder is replaced only when the user
// agrees.
#include "app/program/web_page_command.h"

#include <filesystem>
#include <fstream>

#include "tests/gui_commands/app_fixture.h"

namespace tavisk::testing {
namespace {

class WebPageCommandTest : public AppTest {};

TEST_F(WebPageCommandTest, ExportsTheOpenShowAndAsksBeforeReplacing) {
  LoadPictureFile(MakePicture("web_a.tga", 320, 240, 0x00FF00));
  const std::string page = TestOutputDir() + "/web_page";
  std::filesystem::remove_all(page);
  EXPECT_EQ(mainWindow().Menu().ItemText(kCmdExportWebPage), "Export Web Page\u2026");

  AddScriptedAnswer(SaveFile(page));
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdExportWebPage));
  Pump();
  ASSERT_EQ(Asked(AnswerKind::kMessage).size(), 1u);
  EXPECT_EQ(Asked(AnswerKind::kMessage).at(0).text, "Web page successfully made");
  EXPECT_TRUE(std::filesystem::exists(page + "/index.html"));
  EXPECT_TRUE(std::filesystem::exists(page + "/pictures/0.js"));

  // The folder exists now: "No" leaves it as it is.
  std::ofstream(page + "/note.txt") << "mine";
  AddScriptedAnswer(SaveFile(page));
  AddScriptedAnswer(YesNo(false));
  ASSERT_TRUE(HandleCommand(kCmdExportWebPage));
  Pump();
  EXPECT_TRUE(std::filesystem::exists(page + "/note.txt"));
  // "Yes" replaces it with a new page.
  AddScriptedAnswer(SaveFile(page));
  AddScriptedAnswer(YesNo(true));
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdExportWebPage));
  Pump();
  EXPECT_FALSE(std::filesystem::exists(page + "/note.txt"));
  EXPECT_TRUE(std::filesystem::exists(page + "/show.js"));
  std::filesystem::remove_all(page);
}

}  // namespace
}  // namespace tavisk::testing
