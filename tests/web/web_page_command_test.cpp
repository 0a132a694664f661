// File > "Export Web Page…" in the editor: the save dialog names the folder,
// the page is written, an existing page is replaced once the user agrees.
#include "app/program/web_page_command.h"

#include <filesystem>
#include <fstream>

#include "tests/gui_commands/app_fixture.h"

// Fontconfig keeps a little memory for the life of the process; it is not
// ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace tavisk::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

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

  std::ofstream(page + "/note.txt") << "mine";
  // The folder exists now: the save dialog asks, and "Yes" replaces it
  // with a new page.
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
