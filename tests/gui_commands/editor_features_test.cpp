// What a person expects of an editor of this kind: files dropped on the
// window, the recent shows in the File menu, a zoom that fits the picture to
// the Stage, larger arrow-key steps.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program/movie_dialogs.h"
#include "app/program/thumbnails.h"
#include "core/movie/movie_writer.h"
#include "core/show/editing.h"
#include "core/util/text.h"
#include "tests/gui_commands/app_fixture.h"

namespace tavisk::testing {
namespace {

class EditorFeaturesTest : public AppTest {
 protected:
  // Saves the current show through Save Show with the dialog answered.
  void SaveShowAs(const std::string& path) {
    AddScriptedAnswer(SaveFile(path));
    // Asked first when the file is there already.
    if (std::filesystem::exists(path)) AddScriptedAnswer(YesNo(true));
    ASSERT_TRUE(HandleCommand(kCmdSaveShow));
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
  }
  std::string MakeFile(const std::string& name) {
    const std::string path = TestOutputDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) std::fclose(f);
    return path;
  }
};

TEST_F(EditorFeaturesTest, DroppedPicturesSoundsAndShowsOpen) {
  const std::string a = MakePicture("drop_a.tga", 320, 240, 0x0000FF);
  const std::string b = MakePicture("drop_b.tga", 320, 240, 0x00FF00);
  const std::string wav = MakeFile("drop_sound.wav");

  // Two pictures on the Stage go in one after the other.
  ASSERT_TRUE(InjectFileDrop(stage(), {a, b}, 40, 40));
  Pump();
  ASSERT_EQ(show().pictureCount, 2);
  EXPECT_EQ(FixedText(show().files[0].path), a);
  EXPECT_EQ(FixedText(show().files[1].path), b);
  EXPECT_GT(PictureStart(show(), 1), PictureStart(show(), 0));

  // A WAV file on the Timeline becomes the sound track.
  ASSERT_TRUE(InjectFileDrop(timeline(), {wav}, 30, 10));
  Pump();
  EXPECT_EQ(FixedText(show().sound.path), wav);

  // A show file replaces the show after the offer to save (No here).
  const std::string saved = TestOutputDir() + "/dropped.vrx";
  std::filesystem::remove(saved);
  SaveShowAs(saved);
  ASSERT_TRUE(HandleCommand(kCmdNewShow));
  ASSERT_EQ(show().pictureCount, 0);
  LoadPictureFile(a);  // modified again
  AddScriptedAnswer(YesNoCancel(0));
  ASSERT_TRUE(InjectFileDrop(mainWindow(), {saved}, 300, 300));
  Pump();
  EXPECT_EQ(show().pictureCount, 2);
  EXPECT_EQ(mainWindow().Title(), "Tavisk - dropped");

  // Anything else is named in a message and changes nothing.
  const std::string text = MakeFile("notes.txt");
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(InjectFileDrop(stage(), {text}, 40, 40));
  Pump();
  ASSERT_EQ(Asked(AnswerKind::kMessage).size(), 1u);
  EXPECT_NE(Asked(AnswerKind::kMessage)[0].text.find("notes.txt"), std::string::npos);
  EXPECT_EQ(show().pictureCount, 2);

  // A drag that carries no files is refused.
  EXPECT_FALSE(InjectFileDrop(stage(), {}, 40, 40));
}

TEST_F(EditorFeaturesTest, RecentShowsListTheLastEightFilesStillThere) {
  LoadPictureFile(MakePicture("recent.tga", 160, 120, 0x0000FF));
  const std::string dir = TestOutputDir() + "/recent";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(dir + "/show" + std::to_string(i) + ".vrx");
    SaveShowAs(files.back());
  }
  // The last saved first, eight at most, in the menu by name.
  std::vector<std::string> expected(files.rbegin(), files.rbegin() + 8);
  EXPECT_EQ(RecentShows(), expected);
  EXPECT_EQ(mainWindow().RecentMenuShows(), expected);
  EXPECT_EQ(mainWindow().Menu().ItemText(kCmdRecentShow1), "1  show9.vrx");
  EXPECT_EQ(mainWindow().Menu().ItemText(kCmdRecentShow1 + 7), "8  show2.vrx");
  std::ifstream list(RecentShowsFile());
  std::string first;
  ASSERT_TRUE(std::getline(list, first));
  EXPECT_EQ(first, files[9]);

  // Saved again, a show moves to the head without a second entry.
  SaveShowAs(files[5]);
  EXPECT_EQ(RecentShows().front(), files[5]);
  EXPECT_EQ(RecentShows().size(), 8u);

  // A file deleted meanwhile is said and left out when chosen, and gone
  // from the list when it is read next.
  std::filesystem::remove(files[9]);
  AddScriptedAnswer(MessageOk());
  PostPlatformEvent(&mainWindow(), EventKind::kCommand, kCmdRecentShow1 + 1, 0);  // show9
  Pump();
  ASSERT_EQ(Asked(AnswerKind::kMessage).size(), 1u);
  EXPECT_NE(Asked(AnswerKind::kMessage)[0].text.find("show9.vrx"), std::string::npos);
  EXPECT_EQ(mainWindow().RecentMenuShows().size(), 7u);

  // Chosen from the menu, a show opens (after the offer to save).
  ASSERT_TRUE(HandleCommand(kCmdNewShow));
  EXPECT_EQ(show().pictureCount, 0);
  PostPlatformEvent(&mainWindow(), EventKind::kCommand, kCmdRecentShow1 + 2, 0);  // show7
  Pump();
  EXPECT_EQ(show().pictureCount, 1);
  EXPECT_EQ(mainWindow().Title(), "Tavisk - show7");
  EXPECT_EQ(RecentShows().front(), files[7]);
}

TEST_F(EditorFeaturesTest, ZoomToFitShowsThePictureAndTheCameraHandles) {
  LoadPictureFile(MakePicture("fit.tga", 4000, 3000, 0x0000FF));
  // The camera reaching past the picture's right edge still fits.
  stage().camera.x = 3900;
  stage().camera.width = 1200;
  for (const float start : {1.0f, 0.1f}) {
    stage().scale = start;
    ASSERT_TRUE(HandleCommand(kCmdStageZoomFit));
    const float s = stage().scale;
    const PlatformRect client = stage().ClientRect();
    EXPECT_LE(4000 * s, client.Width()) << start;
    EXPECT_LE(3000 * s, client.Height()) << start;
    // The largest whole percent that fits: one more would not.
    const StageFrameGeometry g = stage().Geometry();
    for (const PlatformPoint& p : g.corners) {
      EXPECT_GE(p.x, 0);
      EXPECT_LT(p.x, client.Width());
      EXPECT_LT(p.y, client.Height());
    }
    EXPECT_LT(g.handle.x, client.Width());
    const float next = s + 0.01f;
    EXPECT_TRUE(4500 * next + 24 > client.Width() || 3000 * next + 24 > client.Height()) << s;
  }
  EXPECT_EQ(GetIntSetting("Scale", 0), int(stage().scale * 100.0f));
}

TEST_F(EditorFeaturesTest, ArrowsMoveTheFrameOneTenOrAHundredPixels) {
  LoadPictureFile(MakePicture("arrows.tga", 2000, 1500, 0x0000FF));
  stage().camera.x = 1000;
  stage().camera.y = 750;
  stage().camera.width = 400;
  struct Case {
    const char* what;
    int key;
    bool shift;
    bool control;
    float dx;
    float dy;
  };
  const Case cases[] = {
      {"Left", kVkLeft, false, false, -1, 0},
      {"Shift+Right", kVkRight, true, false, 10, 0},
      {"Shift+Up", kVkUp, true, false, 0, -10},
      {"Ctrl+Shift+Down", kVkDown, true, true, 0, 100},
      {"Ctrl+Shift+Left", kVkLeft, true, true, -100, 0},
  };
  for (const Case& c : cases) {
    const Camera before = stage().camera;
    InjectKey(stage(), c.key, c.shift, c.control);
    Pump();
    EXPECT_FLOAT_EQ(stage().camera.x - before.x, c.dx) << c.what;
    EXPECT_FLOAT_EQ(stage().camera.y - before.y, c.dy) << c.what;
  }
  // Ctrl alone still takes the frame to the picture's edge.
  InjectKey(stage(), kVkLeft, false, true);
  Pump();
  EXPECT_FLOAT_EQ(stage().camera.x, 200);
}

// Each picture's bar shows a thumbnail after its name, made by a worker:
// the Timeline draws without it at first and is repainted when it is ready.
TEST_F(EditorFeaturesTest, TimelineBarsShowThumbnailsMadeInTheBackground) {
  // A red block in the upper left quarter, a ramp elsewhere.
  const std::string a = MakePicture("thumb_a.tga", 400, 300, 0x0000FF);
  LoadPictureFile(a);
  Thumbnails().WaitIdle();
  Pump();  // the worker's notice repaints the Timeline
  const CDib* thumb = Thumbnails().Get(a);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->Width(), 19);  // 400 x 300 at 14 pixels high
  EXPECT_EQ(thumb->Height(), ThumbnailCache::kHeight);
  auto redAt = [&](int y) {
    int red = 0;
    for (int x = 30; x < 300; ++x) red += WindowPixel(timeline(), x, y) == 0x0000FFu ? 1 : 0;
    return red;
  };
  EXPECT_GE(redAt(17), 6);  // the block, in the thumbnail's upper half
  EXPECT_EQ(redAt(27), 0);

  // A file that cannot be read has none, and costs nothing but the try.
  const std::string broken = MakeFile("broken.tga");
  EXPECT_EQ(Thumbnails().Get(broken), nullptr);
  Thumbnails().WaitIdle();
  EXPECT_EQ(Thumbnails().Get(broken), nullptr);
}

TEST(MovieSizes, SizesOfTheShowsShape) {
  struct Case {
    int width;
    int height;
    float aspect;
    bool fits;
  };
  const Case cases[] = {
      {960, 720, 0.75f, true},    {1440, 1080, 0.75f, true},     {1280, 720, 0.75f, false},
      {1920, 1080, 0.75f, false}, {1280, 720, 0.5625f, true},    {1920, 1080, 0.5625f, true},
      {960, 720, 0.5625f, false}, {720, 486, 0.75f, true},       {720, 576, 0.5625f, true},
      {160, 120, 0.75f, true},    {1000, 667, 2.0f / 3.0f, true}};
  for (const Case& c : cases)
    EXPECT_EQ(MovieSizeFitsAspect(c.width, c.height, c.aspect), c.fits)
        << c.width << "x" << c.height << " at " << c.aspect;
}

// 1280 x 720 kept by an older settings file, asked of a 4:3 show with Other
// Shape "pad": the movie is 1280 x 720 with the show's frame whole in its
// middle and black bars at the sides, nothing stretched and nothing asked.
TEST_F(EditorFeaturesTest, MovieOfAnotherShapeIsPaddedAsChosen) {
  LoadPictureFile(MakePicture("shape.tga", 320, 240, 0xFFFFFF));
  ASSERT_FLOAT_EQ(show().aspect, 0.75f);
  SetIntSetting("MovieWid", 1280);
  SetIntSetting("MovieHgt", 720);
  const DialogGeometry options(stage(), 50, 50, MovieOptionItems(show().aspect));
  SetTextSetting("CodecType", "MJPG");
  const DialogGeometry encoderDialog(stage(), 50, 50, AviCompressorLabels());
  const std::string moviePath = TestOutputDir() + "/shape.avi";
  std::filesystem::remove(moviePath);
  Click(stage(), {options.ValueX(), options.RowY(3)});  // End Timecode: 3 frames
  InjectText(stage(), "3");
  Click(stage(), {options.ValueX(), options.RowY(MovieFitRow())});
  InjectText(stage(), "pad");
  Click(stage(), options.Ok());
  AddScriptedAnswer(SaveFile(moviePath));
  Click(stage(), encoderDialog.Ok());  // the preset, MJPG
  AddScriptedAnswer(MessageOk());
  ASSERT_TRUE(HandleCommand(kCmdMakeMovie));
  Pump();
  EXPECT_TRUE(Asked(AnswerKind::kYesNoCancel).empty());
  EXPECT_EQ(GetTextSetting("MovieFit", ""), "pad");
  EXPECT_EQ(GetTextSetting("MovieSize", ""), "custom");
  ASSERT_TRUE(std::filesystem::exists(moviePath));
  const std::string probe = CommandOutput(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
      moviePath + "'");
  EXPECT_EQ(probe, "1280,720\n");
  // Grey levels of the first frame at x = 40 (a bar) and x = 640 (the
  // picture), on the middle row.
  const auto grey = [&moviePath](int x) {
    return std::atoi(CommandOutput("ffmpeg -v error -i '" + moviePath +
                                   "' -frames:v 1 -vf format=gray,crop=2:2:" + std::to_string(x) +
                                   ":360 -f rawvideo - | od -An -tu1")
                         .c_str());
  };
  EXPECT_LT(grey(40), 30);
  EXPECT_GT(grey(640), 60);
}

}  // namespace
}  // namespace tavisk::testing
