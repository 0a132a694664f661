#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/program/movie_dialogs.h"
#include "core/movie/movie_writer.h"
#include "core/pictures/picture_file.h"
#include "core/show/editing.h"
#include "core/showfile/show_file.h"
#include "tests/gui_commands/app_fixture.h"

namespace tavisk::testing {
namespace {

uint64_t ImageSum(const CDib& dib) {
  uint64_t sum = 0;
  for (size_t i = 0; i < dib.ImageBytes(); ++i) sum = sum * 31 + dib.Bits()[i];
  return sum;
}

class CommandsTest : public AppTest {};

// The video frames of a movie as ffprobe counts them; -1 when it cannot.
int ProbedFrameCount(const std::string& path) {
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 '" +
      path + "'";
  const std::string out = CommandOutput(command);
  return out.empty() ? -1 : std::atoi(out.c_str());
}

TEST_F(CommandsTest, LoadPicturePlacesBySpanAndOffersMatchMoves) {
  const std::string a = MakePicture("span_a.tga", 320, 240, 0x0000FF);
  const std::string b = MakePicture("span_b.tga", 320, 240, 0x00FF00);
  const std::string c = MakePicture("span_c.tga", 320, 240, 0xFF0000);
  const std::string d = MakePicture("span_d.tga", 200, 100, 0xFFFFFF);
  timeline().timeScale = 30;  // span = 6 x 30 / 30 = 6 frames

  // An empty show takes its first picture at frame 0, wherever the cursor is.
  session().currentFrame = 500;
  LoadPictureFile(a);
  ASSERT_EQ(show().pictureCount, 1);
  EXPECT_EQ(PictureStart(show(), 0), 0);
  EXPECT_EQ(session().currentFrame, 0);
  EXPECT_EQ(GetTextSetting("InitialFolder", ""), TestOutputDir() + "/");

  // Past every picture: placed at the current frame.
  SetCurrentFrame(session(), 1000, true);
  LoadPictureFile(b);
  ASSERT_EQ(show().pictureCount, 2);
  EXPECT_EQ(PictureStart(show(), 1), 1000);

  // Before the last picture but near no start: one second after its last key.
  SetCurrentFrame(session(), 500, true);
  LoadPictureFile(c);
  ASSERT_EQ(show().pictureCount, 3);
  EXPECT_EQ(PictureStart(show(), 2), 1000 + show().keys[1][show().keyCounts[1] - 1].time + 30);

  // Within the span of a start: replaces that picture, keeps its keys and
  // asks to match the moves to the new size.
  SetCurrentFrame(session(), 1010, true);
  (void)StoreCameraAsKey(session(), stage().camera);
  ASSERT_EQ(show().keyCounts[1], 2);
  const float oldX = show().keys[1][1].x;
  SetCurrentFrame(session(), 1003, true);
  AddScriptedAnswer(OpenFiles({d}));
  AddScriptedAnswer(YesNo(true));
  ASSERT_TRUE(HandleCommand(kCmdLoadPicture));
  EXPECT_EQ(show().pictureCount, 3);
  EXPECT_EQ(FixedText(show().files[1].path), d);
  EXPECT_EQ(show().keyCounts[1], 2);
  EXPECT_NEAR(show().keys[1][1].x, oldX * 200 / 320, 0.01);
  const auto questions = Asked(AnswerKind::kYesNo);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].text, "Match moves to new Picture size?");
  EXPECT_EQ(questions[0].caption, "Match Moves");

  // Cancel in the dialog changes nothing but still refreshes at the frame.
  AddScriptedAnswer(OpenFiles({}));
  ASSERT_TRUE(HandleCommand(kCmdLoadPicture));
  EXPECT_EQ(show().pictureCount, 3);
}

TEST_F(CommandsTest, LoadPictureAndJumpMovesOnThreeSeconds) {
  const std::string a = MakePicture("jump_a.tga", 160, 120, 0x00FFFF);
  AddScriptedAnswer(OpenFiles({a}));
  ASSERT_TRUE(HandleCommand(kCmdLoadPictureAndJump));
  ASSERT_EQ(show().pictureCount, 1);
  EXPECT_EQ(PictureStart(show(), 0), 0);
  EXPECT_EQ(session().currentFrame, 90);  // 3 x 30 at 29.97

  SetIntSetting("PicJump", 15);
  AddScriptedAnswer(OpenFiles({a}));
  ASSERT_TRUE(HandleCommand(kCmdLoadPictureAndJump));
  EXPECT_EQ(show().pictureCount, 2);
  EXPECT_EQ(session().currentFrame, PictureStart(show(), 1) + 15);
}

TEST_F(CommandsTest, LoadSoundTrackCancelKeepsTheSoundTrack) {
  CopyToFixed(show().sound.path, "/music/old.wav");
  show().modified = false;
  AddScriptedAnswer(OpenFiles({}));
  ASSERT_TRUE(HandleCommand(kCmdLoadSoundTrack));
  EXPECT_EQ(FixedText(show().sound.path), "/music/old.wav");
  EXPECT_FALSE(show().modified);

  const std::string wav = TestOutputDir() + "/music.wav";
  std::FILE* f = std::fopen(wav.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  AddScriptedAnswer(OpenFiles({wav}));
  ASSERT_TRUE(HandleCommand(kCmdLoadSoundTrack));
  EXPECT_EQ(FixedText(show().sound.path), wav);
  // Every kind the player decodes is offered, not WAV only.
  const std::string filter = Asked(AnswerKind::kOpenFile)[1].caption;
  EXPECT_EQ(filter.rfind("Sound Files|", 0), 0u) << filter;
  for (const char* type : {"*.wav", "*.mp3", "*.m4a", "*.flac", "*.ogg", "*.opus"})
    EXPECT_NE(filter.find(type), std::string::npos) << type;
}

TEST_F(CommandsTest, NewAndLoadShowAskBeforeReplacingAModifiedShow) {
  const std::string a = MakePicture("new_a.tga", 160, 120, 0x0000FF);
  LoadPictureFile(a);
  show().modified = false;
  ASSERT_TRUE(HandleCommand(kCmdNewShow));  // no question
  EXPECT_EQ(show().pictureCount, 0);
  EXPECT_TRUE(Asked(AnswerKind::kYesNoCancel).empty());

  LoadPictureFile(a);
  show().modified = true;
  AddScriptedAnswer(YesNoCancel(-1));
  ASSERT_TRUE(HandleCommand(kCmdLoadShow));  // cancelled: no file dialog
  EXPECT_EQ(show().pictureCount, 1);
  AddScriptedAnswer(YesNoCancel(-1));
  ASSERT_TRUE(HandleCommand(kCmdNewShow));
  EXPECT_EQ(show().pictureCount, 1);
  const auto asked = Asked(AnswerKind::kYesNoCancel);
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& q : asked) EXPECT_EQ(q.text, "Do you want to save current show?");
  EXPECT_EQ(asked[0].caption, "Load Show");
  EXPECT_EQ(asked[1].caption, "New Show");

  // No: the show is dropped without saving.
  AddScriptedAnswer(YesNoCancel(0));
  ASSERT_TRUE(HandleCommand(kCmdNewShow));
  EXPECT_EQ(show().pictureCount, 0);
  EXPECT_EQ(mainWindow().Title(), "Tavisk");
}

TEST_F(CommandsTest, SaveFailureIsReportedAndNotValidShowIsReported) {
  const std::string a = MakePicture("save_a.tga", 160, 120, 0x0000FF);
  LoadPictureFile(a);
  AddScriptedAnswer(SaveFile("/nonexistent-folder/x.vrx"));
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdSaveShow));
  ASSERT_EQ(Asked(AnswerKind::kMessage).size(), 1u);

  const std::string junk = TestOutputDir() + "/junk.vrx";
  std::FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a show at all", f);
  std::fclose(f);
  show().modified = false;
  AddScriptedAnswer(OpenFiles({junk}));
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdLoadShow));
  EXPECT_EQ(Asked(AnswerKind::kMessage).back().text, "Not a valid show file");
}

// A show file that fails to load, however it is broken, leaves the show on
// screen and its file name as they were.
TEST_F(CommandsTest, FailedLoadKeepsTheShowAndItsFileName) {
  const std::string a = MakePicture("keep_a.tga", 160, 120, 0x0000FF);
  LoadPictureFile(a);
  const std::string saved = TestOutputDir() + "/Keep.vrx";
  std::filesystem::remove(saved);
  AddScriptedAnswer(SaveFile(saved));
  ASSERT_TRUE(HandleCommand(kCmdSaveShow));
  ASSERT_EQ(FixedText(show().showFile.path), saved);

  std::vector<uint8_t> good;
  ASSERT_TRUE(ReadShowFileBytes(saved, good));
  struct Broken {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Broken> broken = {
      {"text.vrx", {'n', 'o', 't', ' ', 'a', ' ', 's', 'h', 'o', 'w'}},
      {"empty.vrx", {}},
      {"cut.vrx", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 3))},
  };
  for (const Broken& b : broken) {
    const std::string path = TestOutputDir() + "/" + b.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.bytes.empty()) std::fwrite(b.bytes.data(), 1, b.bytes.size(), f);
    std::fclose(f);
    AddScriptedAnswer(OpenFiles({path}));
    AddScriptedAnswer(MessageOk());
    ASSERT_TRUE(HandleCommand(kCmdLoadShow));
    EXPECT_EQ(show().pictureCount, 1) << b.name;
    EXPECT_EQ(FixedText(show().files[0].path), a) << b.name;
    EXPECT_EQ(FixedText(show().showFile.path), saved) << b.name;
    EXPECT_EQ(mainWindow().Title(), "Tavisk - Keep") << b.name;
  }
}

// Unsaved work is never lost on the way out: Yes / No / Cancel, where Cancel
// (also Esc and closing the box), or Yes followed by a cancelled save dialog,
// keeps the program running with the show as it was. The Save dialog
// proposes the show's own file.
TEST_F(CommandsTest, QuitNewAndLoadKeepUnsavedWorkUnlessTheUserSaysNo) {
  const std::string a = MakePicture("quit_a.tga", 160, 120, 0x0000FF);
  LoadPictureFile(a);
  const std::string saved = TestOutputDir() + "/Quit.vrx";
  std::filesystem::remove(saved);
  const auto quitPosted = [] {
    bool quit = false;
    PlatformEvent event;
    while (TakeEvent(event)) quit |= event.kind == EventKind::kQuit;
    return quit;
  };
  (void)quitPosted();

  struct Case {
    const char* what;
    int command;
    std::vector<ScriptedAnswer> answers;
    bool goesOn;  // quits, or replaces the show
    bool named;   // the show has its own file
  };
  // Yes on a show without a file asks for one; on a show that has one it
  // saves there at once, with no dialog asking to replace that same file.
  const std::vector<Case> cases = {
      {"exit, cancel", kCmdExit, {YesNoCancel(-1)}, false, false},
      {"exit, yes, save cancelled", kCmdExit, {YesNoCancel(1), SaveFile("")}, false, false},
      {"new, yes, save cancelled", kCmdNewShow, {YesNoCancel(1), SaveFile("")}, false, false},
      {"load, yes, save cancelled", kCmdLoadShow, {YesNoCancel(1), SaveFile("")}, false, false},
      {"exit, no", kCmdExit, {YesNoCancel(0)}, true, false},
      {"exit, yes, saved", kCmdExit, {YesNoCancel(1), SaveFile(saved)}, true, false},
      {"named, exit, yes, saved to its file", kCmdExit, {YesNoCancel(1)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show().modified = true;
    if (c.named) {
      session().currentFrame = 5;  // a change the file does not hold yet
      ASSERT_EQ(FixedText(show().showFile.path), saved);
      std::filesystem::remove(saved);
    }
    const size_t saveDialogs = Asked(AnswerKind::kSaveFile).size();
    for (const ScriptedAnswer& answer : c.answers) AddScriptedAnswer(answer);
    ASSERT_TRUE(HandleCommand(c.command));
    const auto questions = Asked(AnswerKind::kYesNoCancel);
    ASSERT_FALSE(questions.empty());
    if (c.command == kCmdExit) {
      EXPECT_EQ(questions.back().text, "Do you want to save this show?");
      EXPECT_EQ(questions.back().caption, "Exit Application");
      EXPECT_EQ(quitPosted(), c.goesOn);
    } else {
      EXPECT_EQ(show().pictureCount, 1);
      EXPECT_EQ(questions.back().caption,
                c.command == kCmdNewShow ? std::string("New Show") : std::string("Load Show"));
    }
    if (c.answers.size() > 1) {
      EXPECT_EQ(Asked(AnswerKind::kSaveFile).back().text, "");
    }
    if (c.named) {
      EXPECT_EQ(Asked(AnswerKind::kSaveFile).size(), saveDialogs);
      EXPECT_TRUE(std::filesystem::exists(saved));
    }
    if (!c.goesOn) {
      EXPECT_TRUE(show().modified);
    }
  }
  EXPECT_FALSE(show().modified);  // saved by the last case
}

TEST_F(CommandsTest, OptionAndViewCommandsFollowTheirRules) {
  // Stage zoom steps.
  struct Zoom {
    float from;
    int command;
    float to;
  };
  const std::vector<Zoom> zooms = {
      {0.3f, kCmdStageZoomIn, 0.6f},   {0.3f, kCmdStageZoomOut, 0.1f},
      {1.0f, kCmdStageZoomOut, 0.5f},  {0.5f, kCmdStageZoomOut, 0.25f},
      {0.25f, kCmdStageZoomOut, 0.1f}, {0.1f, kCmdStageZoomOut, 0.1f},
      {0.1f, kCmdStageZoomIn, 0.25f},  {1.0f, kCmdStageZoomIn, 1.0f},
  };
  for (const Zoom& z : zooms) {
    stage().scale = z.from;
    ASSERT_TRUE(HandleCommand(z.command));
    EXPECT_FLOAT_EQ(stage().scale, z.to) << z.from;
    EXPECT_EQ(GetIntSetting("Scale", -1), int(z.to * 100));
  }

  // Timeline scale steps.
  struct TimeStep {
    int32_t frameRate;
    int from;
    int command;
    int to;
  };
  const std::vector<TimeStep> steps = {
      {2500, 10, kCmdContractTimeline, 5}, {2997, 30, kCmdContractTimeline, 15},
      {2997, 30, kCmdEnlargeTimeline, 60}, {2997, 1920, kCmdEnlargeTimeline, 1920},
      {2997, 15, kCmdEnlargeTimeline, 30}, {2997, 40, kCmdEnlargeTimeline, 60},
  };
  for (const TimeStep& s : steps) {
    show().frameRate = s.frameRate;
    timeline().timeScale = s.from;
    ASSERT_TRUE(HandleCommand(s.command));
    EXPECT_EQ(timeline().timeScale, s.to) << s.frameRate << " " << s.from;
  }
  show().frameRate = 2997;

  // Eases keep No Curves; No Curves toggles alone.
  show().easeType = 16;
  ASSERT_TRUE(HandleCommand(kCmdSlowInSlowOut));
  EXPECT_EQ(show().easeType, 16);
  ASSERT_TRUE(HandleCommand(kCmdSlowOut));
  EXPECT_EQ(show().easeType, 18);
  EXPECT_EQ(GetIntSetting("EaseType", -1), 18);
  MenuBar& menu = mainWindow().Menu();
  EXPECT_EQ(menu.ItemFlags(kCmdSlowOut) & kMenuChecked, kMenuChecked);
  EXPECT_EQ(menu.ItemFlags(kCmdSlowInSlowOut) & kMenuChecked, 0);
  ASSERT_TRUE(HandleCommand(kCmdNoCurves));
  EXPECT_EQ(show().easeType, 2);
  EXPECT_EQ(menu.ItemFlags(kCmdNoCurves) & kMenuChecked, 0);
  ASSERT_TRUE(HandleCommand(kCmdNoCurves));
  EXPECT_EQ(show().easeType, 18);
  EXPECT_EQ(menu.ItemFlags(kCmdNoCurves) & kMenuChecked, kMenuChecked);

  // Toggles: flag, check mark and setting move together.
  struct Toggle {
    int command;
    const char* setting;
    std::function<bool()> flag;
  };
  const std::vector<Toggle> toggles = {
      {kCmdAutoAddKeys, "AutoAddKey", [&] { return show().autoAddKey; }},
      {kCmdShowCameraPath, "ShowCameraPath", [&] { return stage().showCameraPath; }},
      {kCmdCenterPic, "CenterPic", [&] { return stage().centrePicture; }},
  };
  for (const Toggle& t : toggles) {
    for (int round = 0; round < 2; ++round) {
      const bool before = t.flag();
      ASSERT_TRUE(HandleCommand(t.command));
      EXPECT_EQ(t.flag(), !before) << t.setting;
      EXPECT_EQ(GetIntSetting(t.setting, -1), before ? 0 : 1) << t.setting;
      EXPECT_EQ((menu.ItemFlags(t.command) & kMenuChecked) != 0, !before) << t.setting;
    }
  }
  EXPECT_FALSE(HandleCommand(4242));
}

TEST_F(CommandsTest, HelpOpensOurPageAndAboutNamesTheProgram) {
  ScriptedAnswer help;
  help.kind = AnswerKind::kHelp;
  AddScriptedAnswer(help);
  ASSERT_TRUE(HandleCommand(kCmdContents));
  const auto opened = Asked(AnswerKind::kHelp);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(opened[0].text)) << opened[0].text;
  EXPECT_NE(opened[0].text.find("index.html"), std::string::npos);

  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdAbout));
  const std::string about = Asked(AnswerKind::kMessage).at(0).text;
  EXPECT_NE(about.find("Tavisk"), std::string::npos);
  EXPECT_NE(about.find("1.7"), std::string::npos);
}

TEST_F(CommandsTest, DeletePictureAndUniformSpeedAskFirst) {
  const std::string a = MakePicture("del_a.tga", 160, 120, 0x0000FF);
  LoadPictureFile(a);
  SetCurrentFrame(session(), 100, true);
  LoadPictureFile(a);
  ASSERT_EQ(show().pictureCount, 2);
  AddScriptedAnswer(YesNo(false));
  ASSERT_TRUE(HandleCommand(kCmdDeletePicture));
  EXPECT_EQ(show().pictureCount, 2);
  AddScriptedAnswer(YesNo(true));
  ASSERT_TRUE(HandleCommand(kCmdDeletePicture));
  EXPECT_EQ(show().pictureCount, 1);

  AddScriptedAnswer(YesNo(false));
  SetCurrentFrame(session(), 40, true);
  ASSERT_TRUE(HandleCommand(kCmdUniformSpeed));
  EXPECT_EQ(session().currentFrame, 0);
  const auto asked = Asked(AnswerKind::kYesNo);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].text, "Are you sure?");
  EXPECT_EQ(asked[0].caption, "Delete Picture");
  EXPECT_EQ(asked[2].text, "Space keys at a uniform speed?");
  EXPECT_EQ(asked[2].caption, "Uniform Speed");
}

// The still is the movie's frame: the size Make Movie would use for this
// show (its shape at 1080 lines in fresh settings, or the size an older
// settings file keeps), in the format the name asks for.
TEST_F(CommandsTest, MakeStillImageWritesTheCurrentFrame) {
  const std::string a = MakePicture("still_a.tga", 320, 240, 0x0000FF);
  LoadPictureFile(a);
  struct Case {
    const char* name;
    const char* settings;
    const char* magic;  // the file's first bytes
    int width, height;
  };
  const Case cases[] = {
      {"still.png", "", "\x89PNG", 1440, 1080},
      {"still.jpg", "", "\xFF\xD8", 1440, 1080},
      {"still.tga", "MovieWid=720\r\nMovieHgt=486\r\n", "", 720, 486},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSettingsText(std::string("[Tavisk]\r\n") + c.settings);
    const size_t saves = Asked(AnswerKind::kSaveFile).size();
    const size_t messages = Asked(AnswerKind::kMessage).size();
    const std::string out = TestOutputDir() + "/" + c.name;
    std::filesystem::remove(out);
    AddScriptedAnswer(SaveFile(out));
    AddScriptedAnswer(MessageOk());
    ASSERT_TRUE(HandleCommand(kCmdMakeStill));
    EXPECT_EQ(Asked(AnswerKind::kSaveFile).at(saves).caption, kStillFilter);
    // The user is told, with the file's name, that the still was written.
    ASSERT_EQ(Asked(AnswerKind::kMessage).size(), messages + 1);
    EXPECT_EQ(Asked(AnswerKind::kMessage).back().text, "Still image saved as " + out);
    std::ifstream file(out, std::ios::binary);
    std::string head(4, '\0');
    file.read(head.data(), 4);
    EXPECT_EQ(head.rfind(c.magic, 0), 0u);
    CDib still;
    FileSpec spec{};
    CopyToFixed(spec.path, out);
    ASSERT_EQ(tavisk::LoadPictureFile(still, spec, nullptr, false), kLoadRead);
    EXPECT_EQ(still.Width(), c.width);
    EXPECT_EQ(still.Height(), c.height);
  }

  // Cancel writes nothing and says nothing.
  const std::string out = TestOutputDir() + "/still.png";
  std::filesystem::remove(out);
  AddScriptedAnswer(SaveFile(""));
  ASSERT_TRUE(HandleCommand(kCmdMakeStill));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CommandsTest, PrepPicturesApplyThenCancelRestores) {
  const std::string a = MakePicture("prep_a.tga", 320, 240, 0x102030);
  LoadPictureFile(a);
  ASSERT_TRUE(show().videoColors);
  const uint64_t before = ImageSum(ThePictures().Current());
  const DialogGeometry g(stage(), 50, 50,
                         {"@CVideo Safe Color", "@CPre-Blur", "@SBorder Size %", "@LBorder Color",
                          "@SContrast", "@SBrightness", "@CIgnore Alpha Channel"});
  SnapshotWindow snap;
  snap.Queue(stage(), "dialog_prep_pictures.png");
  // Video Safe off, Apply; then Cancel in the second round.
  Click(stage(), {g.ValueX(), g.RowY(0)});
  Click(stage(), g.Apply());
  Click(stage(), g.Cancel());
  HandleCommand(kCmdPrepPicture);
  EXPECT_TRUE(show().videoColors);
  EXPECT_EQ(show().contrastBrightness, 12850);
  EXPECT_EQ(ImageSum(ThePictures().Current()), before);
  EXPECT_EQ(GetIntSetting("VideoColors", -1), 1);
  EXPECT_EQ(snap.saved.size(), 1u);

  // OK with Video Safe off and pre-blur on: taken over, prepared, stored;
  // the current frame stays where it was.
  SetCurrentFrame(session(), 30, true);
  InjectKey(stage(), kVkReturn);  // a key edit before: Undo must not take it
  Pump();
  ASSERT_EQ(show().keyCounts[0], 2);
  Click(stage(), {g.ValueX(), g.RowY(0)});
  Click(stage(), {g.ValueX(), g.RowY(1)});
  Click(stage(), g.Ok());
  HandleCommand(kCmdPrepPicture);
  EXPECT_FALSE(show().videoColors);
  EXPECT_EQ(show().preBlur, 1);
  EXPECT_EQ(show().contrastBrightness, 12850);  // contrast and brightness 50
  const uint64_t prepared = ImageSum(ThePictures().Current());
  EXPECT_NE(prepared, before);
  EXPECT_EQ(GetIntSetting("VideoColors", -1), 0);
  EXPECT_EQ(GetIntSetting("PreBlur", -1), 1);
  EXPECT_EQ(session().currentFrame, 30);

  // Undo takes the whole change back as one step, the key edit stays;
  // Redo puts it back; the next Undo then takes the key.
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_TRUE(show().videoColors);
  EXPECT_EQ(show().preBlur, 0);
  EXPECT_EQ(ImageSum(ThePictures().Current()), before);
  EXPECT_EQ(show().keyCounts[0], 2);
  ASSERT_TRUE(HandleCommand(kCmdRedo));
  EXPECT_FALSE(show().videoColors);
  EXPECT_EQ(ImageSum(ThePictures().Current()), prepared);
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_TRUE(show().videoColors);
  EXPECT_EQ(show().keyCounts[0], 1);
}

TEST_F(CommandsTest, ViewerAspectDialog) {
  const DialogGeometry g(stage(), 50, 50,
                         {"@RViewer Shape|Square", "@RVideo 4:3", "@RVideo 16:9", "@RImage",
                          "@RSpecify", "Specify aspect ratio here"});
  SnapshotWindow snap;
  snap.Queue(stage(), "dialog_viewer_aspect.png");
  Click(stage(), {g.ValueX(), g.RowY(2)});
  Click(stage(), g.Ok());
  HandleCommand(kCmdSetViewerAspect);
  EXPECT_EQ(show().aspect, 0.5625f);
  EXPECT_EQ(show().aspectMode, 5625);
  EXPECT_EQ(GetIntSetting("AspectMode", -1), 5625);
  Pump();
  const PlatformRect client = viewer().ClientRect();
  EXPECT_EQ(client.Height(), int(client.Width() * 0.5625) + 24);

  struct Typed {
    const char* text;
    float aspect;
    int mode;
  };
  const std::vector<Typed> typed = {{"0.5", 0.5f, 5000},
                                    {"", 0.5f, 5000},
                                    {"abc", 0.5f, 5000},
                                    {"-2", 0.5f, 5000},
                                    {"1.25", 1.25f, 12500}};
  for (const Typed& t : typed) {
    Click(stage(), {g.ValueX(), g.RowY(4)});
    Click(stage(), {g.ValueX(), g.RowY(5)});
    if (*t.text) {
      InjectText(stage(), t.text);
    } else {
      InjectKey(stage(), kVkBack);
    }
    Click(stage(), g.Ok());
    HandleCommand(kCmdSetViewerAspect);
    EXPECT_EQ(show().aspect, t.aspect) << t.text;
    EXPECT_EQ(show().aspectMode, t.mode) << t.text;
  }

  // Cancel keeps the ratio.
  Click(stage(), {g.ValueX(), g.RowY(0)});
  Click(stage(), g.Cancel());
  HandleCommand(kCmdSetViewerAspect);
  EXPECT_EQ(show().aspect, 1.25f);
}

TEST_F(CommandsTest, UndoAndRedoOfAStoredKey) {
  const std::string a = MakePicture("undo_a.tga", 320, 240, 0x0000FF);
  LoadPictureFile(a);
  SetCurrentFrame(session(), 60, true);
  InjectKey(stage(), kVkReturn);  // Enter stores the Stage camera as a key
  Pump();
  ASSERT_EQ(show().keyCounts[0], 2);
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_EQ(show().keyCounts[0], 1);
  ASSERT_TRUE(HandleCommand(kCmdRedo));
  EXPECT_EQ(show().keyCounts[0], 2);
  EXPECT_EQ(show().keys[0][1].time, 60);
}

// With Auto-Add Keys, a rotation (stored as a drag's release stores it) then
// two arrow-key nudges are three undo steps, each undone and redone alone.
TEST_F(CommandsTest, ArrowNudgesAreUndoStepsOfTheirOwn) {
  LoadPictureFile(MakePicture("nudge_a.tga", 320, 240, 0x0000FF));
  show().autoAddKey = true;
  SetCurrentFrame(session(), 60, true);
  stage().camera.rotation = 12;
  (void)StoreCameraAsKey(session(), stage().camera);
  ASSERT_EQ(show().keyCounts[0], 2);
  const float x0 = show().keys[0][1].x;
  InjectKey(stage(), kVkRight);
  InjectKey(stage(), kVkRight);
  Pump();
  ASSERT_EQ(show().keyCounts[0], 2);
  EXPECT_FLOAT_EQ(show().keys[0][1].x, x0 + 2);
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_FLOAT_EQ(show().keys[0][1].x, x0 + 1);
  EXPECT_FLOAT_EQ(show().keys[0][1].rotation, 12);
  ASSERT_TRUE(HandleCommand(kCmdUndo));
  EXPECT_FLOAT_EQ(show().keys[0][1].x, x0);
  EXPECT_FLOAT_EQ(show().keys[0][1].rotation, 12);
  ASSERT_TRUE(HandleCommand(kCmdRedo));
  ASSERT_TRUE(HandleCommand(kCmdRedo));
  EXPECT_FLOAT_EQ(show().keys[0][1].x, x0 + 2);
  EXPECT_FLOAT_EQ(show().keys[0][1].rotation, 12);
}

TEST_F(CommandsTest, RenderProgressBoxShowsBarTextAndRemainingPart) {
  const PlatformRect box{24, 24, 264, 80};
  SetDrawContext(stage().Context());
  DrawBox(0xFFFFFF, {0, 0, 300, 120});
  DrawRenderProgress(stage(), box, 0.25, "Rendering... (Hit Esc key to cancel)",
                     TickCount() - 1000);
  EXPECT_TRUE(SaveWindowImage(stage(), TestOutputDir() + "/render_progress.png"));
  // The bar runs from 32 to 216 between rows 58 and 72: green up to a
  // quarter of its width, red after.
  const int redLeft = 32 + int(184 * 0.25);
  EXPECT_EQ(WindowPixel(stage(), 40, 65), 0x00FF00u);
  EXPECT_EQ(WindowPixel(stage(), redLeft - 2, 65), 0x00FF00u);
  EXPECT_EQ(WindowPixel(stage(), redLeft + 2, 65), 0x0000FFu);
  EXPECT_EQ(WindowPixel(stage(), 210, 65), 0x0000FFu);
  EXPECT_EQ(WindowPixel(stage(), 32, 65), 0x000000u);   // the bar's frame
  EXPECT_EQ(WindowPixel(stage(), 250, 30), 0xC0C0C0u);  // the box
  EXPECT_EQ(WindowPixel(stage(), 24, 50), 0xFFFFFFu);   // raised: light left edge
  // Something is written above the bar (caption, time to go) and beside it
  // (the percentage).
  bool text = false;
  for (int x = 32; x < 200; ++x) text |= WindowPixel(stage(), x, 32) == 0;
  EXPECT_TRUE(text);
  bool percent = false;
  for (int x = 220; x < 262; ++x)
    for (int y = 58; y < 72; ++y) percent |= WindowPixel(stage(), x, y) == 0;
  EXPECT_TRUE(percent);
}

TEST_F(CommandsTest, EscStopsTheRenderSaysSoAndTheMovieIsStillFinished) {
  LoadPictureFile(MakePicture("esc_a.tga", 320, 240, 0x0000FF));
  SetCurrentFrame(session(), 600, true);
  (void)StoreCameraAsKey(session(), stage().camera);
  SetIntSetting("MovieWid", 160);  // small frames: the run is short anyway
  SetIntSetting("MovieHgt", 120);
  SetTextSetting("CodecType", "MJPG");
  const DialogGeometry encoderDialog(stage(), 50, 50, AviCompressorLabels());
  const std::string moviePath = TestOutputDir() + "/esc.avi";
  std::filesystem::remove(moviePath);

  InjectKey(stage(), kVkReturn);  // options as they are
  AddScriptedAnswer(SaveFile(moviePath));
  Click(stage(), encoderDialog.Ok());  // the preset, MJPG
  InjectKey(stage(), kVkEscape);       // taken by the render loop
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdMakeMovie));
  Pump();
  // The run says it was cancelled and how many frames the movie holds,
  // never that it was made; the movie is closed and kept, since it plays.
  const std::string said = Asked(AnswerKind::kMessage).back().text;
  ASSERT_EQ(said.rfind("Movie cancelled: ", 0), 0u) << said;
  ASSERT_TRUE(std::filesystem::exists(moviePath));
  const int frames = ProbedFrameCount(moviePath);
  EXPECT_GT(frames, 0);
  EXPECT_EQ(said, "Movie cancelled: " + std::to_string(frames) + " frames written");
  // 600 frames were asked for; Esc ended the pass within the first few.
  EXPECT_LT(session().currentFrame, 100);
  EXPECT_EQ(GetIntSetting("MovieType", -1), 0);
}

TEST_F(CommandsTest, BatchRenderMakesOneMoviePerShowInTheChosenFolder) {
  const std::string dir = TestOutputDir() + "/batch/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Two shows of one picture each, two seconds long.
  std::vector<std::string> shows;
  for (const char* name : {"Trip", "Walk"}) {
    ResetShow(show());
    LoadPictureFile(MakePicture(std::string("batch_") + name + ".tga", 160, 120, 0x00FF00));
    SetCurrentFrame(session(), 60, true);
    (void)StoreCameraAsKey(session(), stage().camera);
    shows.push_back(dir + name + ".vrx");
    ASSERT_TRUE(WriteShowFile(show(), shows.back()));
  }
  SetIntSetting("MovieWid", 160);
  SetIntSetting("MovieHgt", 120);
  SetTextSetting("CodecType", "MJPG");
  const DialogGeometry encoderDialog(stage(), 50, 50, AviCompressorLabels());

  AddScriptedAnswer(OpenFiles(shows));
  InjectKey(stage(), kVkReturn);
  AddScriptedAnswer(SaveFile(dir + "Any.avi"));
  Click(stage(), encoderDialog.Ok());  // asked once, before the first movie
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdBatchRender));
  Pump();
  EXPECT_TRUE(std::filesystem::exists(dir + "TripB.avi"));
  EXPECT_TRUE(std::filesystem::exists(dir + "WalkB.avi"));
  EXPECT_FALSE(std::filesystem::exists(dir + "Any.avi"));
  EXPECT_EQ(Asked(AnswerKind::kMessage).back().text, "Movie file(s) successfully made");
  EXPECT_EQ(FixedText(show().showFile.path), shows[1]);  // the last show stays open
}

TEST_F(CommandsTest, ExitOffersToSaveThenQuits) {
  show().modified = true;
  AddScriptedAnswer(YesNoCancel(0));
  ASSERT_TRUE(HandleCommand(kCmdExit));
  const auto asked = Asked(AnswerKind::kYesNoCancel);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Do you want to save this show?");
  EXPECT_EQ(asked[0].caption, "Exit Application");
  bool quit = false;
  PlatformEvent event;
  while (TakeEvent(event)) quit |= event.kind == EventKind::kQuit;
  EXPECT_TRUE(quit);
}

TEST_F(CommandsTest, FlashOptionsCancelStoresNothingAndSaveCancelMakesNoFile) {
  LoadPictureFile(MakePicture("flash_a.tga", 160, 120, 0x0000FF));
  const DialogGeometry g(stage(), 50, 50,
                         {"@LBackGround Color", "SWF Output FrameRate", "@SQuality"});
  Click(stage(), {g.ValueX(), g.RowY(1)});
  InjectText(stage(), "12");
  Click(stage(), g.Cancel());
  ASSERT_TRUE(HandleCommand(kCmdMakeFlash));
  Pump();
  EXPECT_EQ(GetTextSetting("FlashFPS", "none"), "none");
  EXPECT_TRUE(Asked(AnswerKind::kSaveFile).empty());

  // OK stores the options before the save dialog; its Cancel ends quietly.
  Click(stage(), {g.ValueX(), g.RowY(1)});
  InjectText(stage(), "12");
  Click(stage(), g.Ok());
  AddScriptedAnswer(SaveFile(""));
  ASSERT_TRUE(HandleCommand(kCmdMakeFlash));
  Pump();
  EXPECT_EQ(GetTextSetting("FlashFPS", "none"), "12");
  const auto saves = Asked(AnswerKind::kSaveFile);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].caption, "Macromedia Flash Files (*.swf)|*.swf|All Files *.*|*.*||");
  EXPECT_TRUE(Asked(AnswerKind::kMessage).empty());
}

TEST_F(CommandsTest, QuickTimeMovieAsksForItsCompressorFirst) {
  LoadPictureFile(MakePicture("mov_a.tga", 320, 240, 0x0000FF));
  SetCurrentFrame(session(), 60, true);
  (void)StoreCameraAsKey(session(), stage().camera);
  SetIntSetting("MovieWid", 160);
  SetIntSetting("MovieHgt", 120);
  const DialogGeometry options(stage(), 50, 50, MovieOptionItems(show().aspect));
  const std::vector<EncoderInfo> encoders = AvailableEncoders(MovieContainer::kQuickTime);
  ASSERT_FALSE(encoders.empty());
  std::vector<std::string> labels;
  for (size_t i = 0; i < encoders.size() && i < 16; ++i)
    labels.push_back((i == 0 ? "@RCompressor|" : "@R") + encoders[i].description + " (" +
                     encoders[i].codecType + ")");
  const DialogGeometry encoderDialog(stage(), 50, 50, labels);
  const std::string moviePath = TestOutputDir() + "/short.mov";
  std::filesystem::remove(moviePath);

  Click(stage(), {options.ValueX(), options.RowY(3)});  // End Timecode: 10 frames
  InjectText(stage(), "10");
  Click(stage(), {options.ValueX(), options.RowY(4)});  // holds of 2 frames
  InjectText(stage(), "2");
  Click(stage(), options.Ok());
  AddScriptedAnswer(SaveFile(moviePath));
  Click(stage(), {encoderDialog.ValueX(), encoderDialog.RowY(0)});
  Click(stage(), encoderDialog.Ok());
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdMakeMovie));
  Pump();
  EXPECT_EQ(Asked(AnswerKind::kMessage).back().text, "Movie file(s) successfully made");
  EXPECT_EQ(GetIntSetting("MovieType", -1), 1);
  EXPECT_EQ(GetTextSetting("MovieHold", ""), "00:00:02");
  EXPECT_TRUE(viewer().IsVisible());
  ASSERT_TRUE(std::filesystem::exists(moviePath));
  EXPECT_EQ(ProbedFrameCount(moviePath), 14);  // 2 + 10 + 2
}

}  // namespace
}  // namespace tavisk::testing
