#include "core/web/web_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/pictures/picture_file.h"
#include "core/show/camera_path.h"
#include "core/util/text.h"
#include "tests/render/render_test_util.h"

namespace tavisk {
namespace {
namespace fs = std::filesystem;

CameraKey Key(int time, float x, float y, float width) {
  CameraKey key{};
  key.time = time;
  key.x = x;
  key.y = y;
  key.width = width;
  return key;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two 320 x 200 pictures in 16:9 frames: the first turns and tilts over 40
// frames, the second starts at 40 and dissolves in over 10.
class WebExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("web_export_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    show_ = std::make_unique<Show>();
    Show& show = *show_;
    show.videoColors = false;
    for (int slot = 0; slot < 2; ++slot) {
      CDib picture;
      testing::FillRandom(picture, 320, 200, 24, 7 + uint32_t(slot));
      CopyToFixed(show.files[slot].path, (dir_ / ("p" + std::to_string(slot) + ".tga")).string());
      ASSERT_TRUE(SavePictureFile(picture, show.files[slot], true));
    }
    show.pictureCount = 2;
    show.aspect = 0.5625f;
    show.frameRate = 3000;
    show.easeType = 3;
    show.keyCounts[0] = 2;
    show.keys[0][0] = Key(0, 160, 100, 300);
    show.keys[0][1] = Key(40, 180, 90, 100);
    show.keys[0][1].rotation = 30;
    show.keys[0][1].tiltV = 45;
    show.keyCounts[1] = 2;
    show.keys[1][0] = Key(0, 160, 100, 320);
    show.keys[1][0].start = 40;
    show.keys[1][0].dissolve = 10;
    show.keys[1][1] = Key(30, 150, 110, 200);
  }
  void TearDown() override { fs::remove_all(dir_); }

  WebPageResult Export(const fs::path& folder, bool force = false,
                       const WebProgress& progress = {}) {
    WebPageOptions options;
    options.maxWidth = 320;
    options.maxHeight = 180;
    options.force = force;
    return ExportWebPage(*show_, cache_, folder.string(), options, progress);
  }

  // What is beside the page: nothing but the inputs and the named folders.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::unique_ptr<Show> show_;
  PictureCache cache_;
};

TEST_F(WebExportTest, TimelineFollowsTheRendererThroughTheDissolve) {
  const std::vector<WebFrame> frames = WebTimeline(*show_);
  ASSERT_EQ(frames.size(), 70u);  // to the last key of the last picture
  // Before the dissolve: the first picture alone, its own path.
  const Camera at20 = EvaluateCamera(*show_, 0, 20, false, 10);
  EXPECT_EQ(frames[20].main.slot, 0);
  EXPECT_EQ(frames[20].incoming.slot, -1);
  EXPECT_FLOAT_EQ(frames[20].main.width, at20.width);
  // In the dissolve the outgoing picture keeps moving past its last key
  // and the incoming one rises along a half cosine.
  struct Case {
    int frame;
    double minWeight, maxWeight;
  };
  for (const Case& c : {Case{40, 0.99, 1.0}, Case{45, 0.45, 0.55}, Case{49, 0.0, 0.03}}) {
    SCOPED_TRACE(c.frame);
    const WebFrame& f = frames[size_t(c.frame)];
    EXPECT_EQ(f.main.slot, 0);
    EXPECT_EQ(f.incoming.slot, 1);
    EXPECT_GE(f.mainWeight, c.minWeight);
    EXPECT_LE(f.mainWeight, c.maxWeight);
    EXPECT_GT(f.main.rotation, 0);
    EXPECT_LT(f.main.rotation, 30);  // still on its way: the path was stretched
  }
  EXPECT_GT(frames[45].main.rotation, frames[40].main.rotation);
  EXPECT_EQ(frames[50].main.slot, 1);
  EXPECT_EQ(frames[50].incoming.slot, -1);
  EXPECT_DOUBLE_EQ(frames[50].mainWeight, 1.0);
}

TEST(WebPictureScales, EnoughPixelsForTheMostMagnifiedFrameAndNoMore) {
  struct Case {
    float width, tiltV, tiltH;
    double scale;
  };
  // 1920 x 1080 frames of a 16:9 show.
  const Case cases[] = {
      {6000, 0, 0, 0.32},    // the whole picture: a third of its pixels
      {2000, 0, 0, 0.96},    // the standard workload's closest frame
      {1000, 0, 0, 1.0},     // magnified: never more than the picture has
      {4000, 90, 0, 0.96},   // keystoned: the short edge decides
      {4000, 0, -90, 0.96},  // either tilt, either way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    WebFrame frame;
    frame.main.slot = 3;
    frame.main.width = c.width;
    frame.main.tiltV = c.tiltV;
    frame.main.tiltH = c.tiltH;
    const std::vector<double> scales = WebPictureScales({frame}, 0.5625f, 1920, 1080);
    EXPECT_NEAR(scales[3], c.scale, 1e-6);
    EXPECT_EQ(scales[0], 0.0);
  }
}

TEST(WebPictureScales, TheFirstViewCoversOnlyEachPicturesFirstFrames) {
  // Picture 3 opens whole and closes in; picture 5 comes in through a
  // dissolve already close.
  std::vector<WebFrame> frames(6);
  const float widths[] = {6000, 6000, 4000, 2000, 2000, 2000};
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].main.slot = 3;
    frames[i].main.width = widths[i];
  }
  frames[4].incoming.slot = 5;
  frames[4].incoming.width = 1000;
  const std::vector<double> whole = WebPictureScales(frames, 0.5625f, 1920, 1080);
  const std::vector<double> first = WebFirstViewScales(frames, 0.5625f, 1920, 1080, 2);
  EXPECT_NEAR(whole[3], 0.96, 1e-6);
  EXPECT_NEAR(first[3], 0.32, 1e-6);
  EXPECT_NEAR(first[5], 1.0, 1e-6);
  EXPECT_EQ(first[0], 0.0);
  EXPECT_NEAR(WebFirstViewScales(frames, 0.5625f, 1920, 1080, 3)[3], 0.48, 1e-6);
}

TEST_F(WebExportTest, WritesThePageWithCamerasThatDecodeToTheTimeline) {
  const fs::path page = dir_ / "page";
  const WebPageResult result = Export(page);
  ASSERT_TRUE(result.made) << result.error;
  EXPECT_EQ(result.pictures, 2);
  EXPECT_FALSE(result.sound);
  for (const char* name :
       {"index.html", "player.js", "player.css", "show.js", "pictures/0.js", "pictures/1.js"})
    EXPECT_TRUE(fs::is_regular_file(page / name)) << name;
  EXPECT_EQ(ReadAll(page / "pictures/0.js").rfind("taviskPicture(0,\"data:image/webp;base64,", 0),
            0u);

  std::string text = ReadAll(page / "show.js");
  ASSERT_EQ(text.rfind("taviskShow(", 0), 0u);
  text = text.substr(11, text.rfind(')') - 11);
  const nlohmann::json data = nlohmann::json::parse(text);
  EXPECT_EQ(data["fps"], nlohmann::json::array({30, 1}));
  const std::vector<WebFrame> frames = WebTimeline(*show_);
  ASSERT_EQ(data["frames"].get<size_t>(), frames.size());
  // A picture shown at most at 300 px across in 320 px frames keeps all
  // its pixels; the tilted close-up asks for them all anyway.
  EXPECT_EQ(data["pictures"][0]["textureWidth"], 320);
  const double position = data["steps"]["position"], angle = data["steps"]["angle"];
  auto decode = [&](const char* name, double steps) {
    std::vector<double> values;
    double sum = 0;
    for (const auto& delta : data["tracks"][name]) {
      sum += delta.get<double>();
      values.push_back(sum / steps);
    }
    return values;
  };
  const auto x = decode("ax", position), r = decode("ar", angle), v = decode("av", angle);
  const auto slotB = decode("b", 1), weight = decode("e", data["steps"]["weight"]);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(x[i], frames[i].main.x, 0.5 / position);
    EXPECT_NEAR(r[i], frames[i].main.rotation, 0.5 / angle);
    EXPECT_NEAR(v[i], frames[i].main.tiltV, 0.5 / angle);
    EXPECT_EQ(slotB[i], frames[i].incoming.slot);
    EXPECT_NEAR(weight[i], frames[i].mainWeight, 1e-4);
  }
}

TEST_F(WebExportTest, AnExistingFolderIsReplacedOnlyWithForceAndOnlyWhenItIsAPage) {
  const fs::path page = dir_ / "page";
  fs::create_directories(page);
  std::ofstream(page / "mine.txt") << "keep";
  WebPageResult result = Export(page);
  EXPECT_FALSE(result.made);
  EXPECT_NE(result.error.find("exists"), std::string::npos);
  // Not a page: left alone even with force.
  result = Export(page, true);
  EXPECT_FALSE(result.made);
  EXPECT_EQ(ReadAll(page / "mine.txt"), "keep");

  fs::remove_all(page);
  ASSERT_TRUE(Export(page).made);
  std::ofstream(page / "old.txt") << "old";
  result = Export(page, true);
  ASSERT_TRUE(result.made) << result.error;
  EXPECT_FALSE(fs::exists(page / "old.txt"));
  EXPECT_TRUE(fs::exists(page / "show.js"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"p0.tga", "p1.tga", "page"}));
}

TEST_F(WebExportTest, APageHoldingTheShowsOwnPictureIsNotReplaced) {
  const fs::path page = dir_ / "page";
  ASSERT_TRUE(Export(page).made);
  fs::copy_file(dir_ / "p1.tga", page / "p1.tga");
  CopyToFixed(show_->files[1].path, (page / "p1.tga").string());
  const WebPageResult result = Export(page, true);
  EXPECT_FALSE(result.made);
  EXPECT_TRUE(fs::exists(page / "p1.tga"));
}

TEST_F(WebExportTest, CancelAndFailureLeaveNothingBehind) {
  int calls = 0;
  WebPageResult result = Export(dir_ / "page", false, [&calls](int done, int total) {
    EXPECT_LT(done, total);
    return ++calls < 2;
  });
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.made);
  EXPECT_EQ(calls, 2);
  // A sound track that cannot be read fails the export after the pictures.
  CopyToFixed(show_->sound.path, (dir_ / "missing.wav").string());
  result = Export(dir_ / "page");
  EXPECT_FALSE(result.made);
  EXPECT_NE(result.error.find("sound"), std::string::npos);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"p0.tga", "p1.tga"}));
}

}  // namespace
}  // namespace tavisk
