// New shows that look at their pictures and listen to their music: the
// subjects found, the moves planned from them (never cutting a face at any
// frame), changes on the beat, determinism and the storyboard sheet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_file.h"
#include "core/show/show.h"
#include "core/showfile/show_file.h"
#include "core/smart/beats.h"
#include "core/smart/moves.h"
#include "core/smart/new_show.h"
#include "core/smart/subjects.h"
#include "core/smart/timing.h"
#include "core/util/messages.h"
#include "core/util/text.h"
#include "tests/cli/run_renderer.h"
#include "tests/wav_bytes.h"

namespace fs = std::filesystem;
using namespace tavisk;
using tavisk::testing::ReadText;
using tavisk::testing::Result;

namespace {

// A face photo that Debian's OpenCV examples ship (548 x 342, one face).
const std::string kFacePhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
// Where its face is, near the middle of the detection.
constexpr double kFaceX = 245, kFaceY = 112;

bool HaveFacePhoto() {
  std::error_code error;
  return fs::is_regular_file(kFacePhoto, error);
}

// The row of a top-down y in a buffer stored either way.
uint8_t* RowFromTop(CDib& dib, int y) {
  return dib.Row(dib.Header().biHeight > 0 ? dib.Height() - 1 - y : y);
}

// A soft blue-grey gradient with one red disc: a single high-contrast
// subject.
void MakeDisc(CDib& dib, int width, int height, int cx, int cy, int radius) {
  ASSERT_TRUE(dib.Create(width, height, 32));
  for (int y = 0; y < height; ++y) {
    uint8_t* p = RowFromTop(dib, y);
    for (int x = 0; x < width; ++x, p += 4) {
      const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
      const int shade = 150 - 60 * y / height;
      p[0] = uint8_t(disc ? 32 : shade + 10);
      p[1] = uint8_t(disc ? 32 : shade);
      p[2] = uint8_t(disc ? 224 : shade - 20);
      p[3] = 255;
    }
  }
}

// A smooth gradient (nothing stands out), or one flat colour.
void MakePlain(CDib& dib, int width, int height, bool gradient) {
  ASSERT_TRUE(dib.Create(width, height, 32));
  for (int y = 0; y < height; ++y) {
    uint8_t* p = RowFromTop(dib, y);
    for (int x = 0; x < width; ++x, p += 4) {
      const int shade = gradient ? 60 + 120 * x / width : 128;
      p[0] = p[1] = p[2] = uint8_t(shade);
      p[3] = 255;
    }
  }
}

bool ReadFile(CDib& dib, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const ReadStatus status = ReadPicture(dib, file, path);
  std::fclose(file);
  return status == ReadStatus::kOk;
}

bool SaveBmp(const CDib& dib, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = WritePicture(dib, file, 0);
  return std::fclose(file) == 0 && written;
}

// Copies of a 24- or 32-bit picture on a grey canvas of width x height,
// copy i with its top left at (xs[i], ys[i]).
void Compose(const CDib& source, CDib& canvas, int width, int height, const std::vector<int>& xs,
             const std::vector<int>& ys) {
  MakePlain(canvas, width, height, false);
  const int bytes = source.BytesPerPixel();
  ASSERT_TRUE(bytes == 3 || bytes == 4);
  const bool bottomUp = source.Header().biHeight > 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    for (int y = 0; y < source.Height() && ys[i] + y < height; ++y) {
      const uint8_t* from = source.Row(bottomUp ? source.Height() - 1 - y : y);
      uint8_t* to = RowFromTop(canvas, ys[i] + y) + size_t(xs[i]) * 4;
      for (int x = 0; x < source.Width() && xs[i] + x < width; ++x, from += bytes, to += 4)
        std::copy_n(from, 3, to);
    }
  }
}

SubjectFinder& Finder() {
  static SubjectFinder finder;
  static bool loaded = [] {
    std::string error;
    return finder.Load(error);
  }();
  EXPECT_TRUE(loaded) << "face models of opencv-data";
  return finder;
}

TEST(Subjects, OneHighContrastSubjectIsFoundWhereItIs) {
  struct Case {
    int width, height, cx, cy, radius;
  };
  for (const Case& c : {Case{1200, 900, 850, 300, 90}, Case{1600, 1200, 300, 800, 160},
                        Case{900, 1350, 450, 500, 70}}) {
    SCOPED_TRACE(std::to_string(c.cx) + "," + std::to_string(c.cy));
    CDib picture;
    MakeDisc(picture, c.width, c.height, c.cx, c.cy, c.radius);
    const Subjects found = Finder().Find(picture);
    ASSERT_EQ(found.kind, SubjectKind::kSalient);
    EXPECT_TRUE(found.faces.empty());
    const SubjectBox& box = found.box;
    EXPECT_LT(box.x0, c.cx);
    EXPECT_GT(box.x1, c.cx);
    EXPECT_LT(box.y0, c.cy);
    EXPECT_GT(box.y1, c.cy);
    // The disc, not the picture: no wider than the disc and a margin.
    EXPECT_LT(box.Width(), 3.5 * c.radius);
    EXPECT_LT(box.Height(), 3.5 * c.radius);
  }
}

TEST(Subjects, NothingStandsOutInPlainPictures) {
  for (bool gradient : {false, true}) {
    CDib picture;
    MakePlain(picture, 640, 480, gradient);
    EXPECT_EQ(Finder().Find(picture).kind, SubjectKind::kNone) << gradient;
  }
  CDib empty;
  EXPECT_EQ(Finder().Find(empty).kind, SubjectKind::kNone);
}

TEST(Subjects, FindsTheFaceInAPhoto) {
  if (!HaveFacePhoto()) GTEST_SKIP() << kFacePhoto << " (opencv-doc) is not installed";
  CDib photo;
  ASSERT_TRUE(ReadFile(photo, kFacePhoto));
  const Subjects found = Finder().Find(photo);
  ASSERT_EQ(found.kind, SubjectKind::kFaces);
  ASSERT_EQ(found.faces.size(), 1u) << "the crowd behind is no subject";
  const SubjectBox& face = found.faces[0];
  EXPECT_TRUE(face.x0 < kFaceX && kFaceX < face.x1 && face.y0 < kFaceY && kFaceY < face.y1)
      << face.x0 << "," << face.y0 << " " << face.x1 << "," << face.y1;
  EXPECT_LT(face.Width(), 80);
}

TEST(Subjects, MissingModelsAreAClearError) {
  SubjectFinder finder;
  std::string error;
  EXPECT_FALSE(finder.Load(error, "/nonexistent/opencv"));
  EXPECT_NE(error.find("/nonexistent/opencv/"), std::string::npos) << error;
  EXPECT_NE(error.find("opencv-data"), std::string::npos) << error;
  CDib picture;
  MakeDisc(picture, 320, 240, 100, 100, 30);
  EXPECT_EQ(finder.Find(picture).kind, SubjectKind::kNone);
}

bool InsidePicture(const MoveFrame& f, double w, double h, float aspect) {
  const double halfH = f.width * aspect / 2;
  return f.x - f.width / 2 >= -1e-6 && f.x + f.width / 2 <= w + 1e-6 && f.y - halfH >= -1e-6 &&
         f.y + halfH <= h + 1e-6;
}

bool Holds(const MoveFrame& f, const SubjectBox& box, float aspect) {
  const double halfH = f.width * aspect / 2;
  return f.x - f.width / 2 <= box.x0 + 1e-6 && f.x + f.width / 2 >= box.x1 - 1e-6 &&
         f.y - halfH <= box.y0 + 1e-6 && f.y + halfH >= box.y1 - 1e-6;
}

Subjects FacesAt(std::vector<SubjectBox> faces) {
  Subjects subjects;
  subjects.kind = SubjectKind::kFaces;
  subjects.faces = std::move(faces);
  subjects.box = subjects.faces[0];
  for (const SubjectBox& face : subjects.faces) subjects.box = UnionOf(subjects.box, face);
  return subjects;
}

// The two frames of every move, by picture shape and subject, for ten seeds
// in both frame shapes: inside the picture (no black bars), at most twice
// the picture's pixels at the output size, the subject in the end frame
// with room above, pans over most of the length, and the seeds varying the
// move.
TEST(Moves, FullFramesEndOnTheSubjectAndVaryWithTheSeed) {
  Subjects none;
  Subjects salient;
  salient.kind = SubjectKind::kSalient;
  salient.box = {1500, 300, 1900, 700};
  Subjects high;  // a thing at the very top, its top maybe not seen
  high.kind = SubjectKind::kSalient;
  high.box = {1200, 40, 1700, 500};
  struct Case {
    const char* name;
    double width, height;
    Subjects subjects;
  };
  const Case cases[] = {
      {"nothing found", 3000, 2000, none},
      {"a thing", 3000, 2000, salient},
      {"a thing at the top", 3000, 2000, high},
      {"a face near the top", 3000, 2000, FacesAt({{2000, 120, 2300, 480}})},
      {"a group", 3000, 2000, FacesAt({{300, 500, 600, 900}, {2200, 600, 2500, 1000}})},
      {"a panorama", 7200, 1500, none},
      {"a panorama with faces", 7200, 1500,
       FacesAt({{600, 300, 900, 700}, {5000, 400, 5300, 800}})},
      {"a tall picture with a face", 1800, 3600, FacesAt({{700, 300, 1100, 800}})},
  };
  for (float aspect : {0.5625f, 0.75f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (aspect < 0.6f ? " 16:9" : " 4:3"));
      std::set<std::string> moves;
      for (uint64_t seed = 1; seed <= 10; ++seed) {
        MoveRequest request;
        request.width = c.width;
        request.height = c.height;
        request.aspect = aspect;
        request.seed = seed;
        request.slot = int(seed % 3);
        request.outputWidth = 1080 / aspect;
        ASSERT_FALSE(SmallerThanFrame(request));
        MoveFrame from, to;
        if (!PlanMove(request, c.subjects, from, to)) PlainMove(request, from, to);
        for (const MoveFrame& f : {from, to}) {
          EXPECT_TRUE(InsidePicture(f, c.width, c.height, aspect))
              << f.x << "," << f.y << " " << f.width;
          EXPECT_GE(f.width, request.outputWidth / 2 - 1e-6) << "magnified past 2x";
        }
        const PictureShape shape = ShapeOf(c.width, c.height, aspect);
        if (shape != PictureShape::kOrdinary) {
          const bool wide = shape == PictureShape::kWide;
          const double travel = wide ? std::abs(to.x - from.x) : std::abs(to.y - from.y);
          const double possible = wide ? c.width - from.width : c.height - from.width * aspect;
          EXPECT_GE(travel, 0.6 * possible);
        }
        // The end frame holds a face whole with the head above it, and a
        // thing (which may also be where the camera starts, pulling back).
        if (c.subjects.kind == SubjectKind::kFaces) {
          int whole = 0;
          for (const SubjectBox& face : c.subjects.faces) {
            const SubjectBox head = {face.x0, std::max(0.0, face.y0 - 0.4 * face.Height()), face.x1,
                                     face.y1};
            whole += Holds(to, head, aspect);
          }
          EXPECT_GE(whole, 1);
        } else if (c.subjects.kind == SubjectKind::kSalient) {
          const SubjectBox& box = c.subjects.box;
          const SubjectBox room = {box.x0, std::max(0.0, box.y0 - 0.1 * box.Height()), box.x1,
                                   box.y1};
          EXPECT_TRUE(Holds(to, room, aspect) || Holds(from, room, aspect));
        }
        char text[96];
        std::snprintf(text, sizeof text, "%.0f %.0f %.0f %.0f %.0f %.0f", from.x, from.y,
                      from.width, to.x, to.y, to.width);
        moves.insert(text);
      }
      EXPECT_GE(moves.size(), 3u) << "ten seeds, too few moves";
    }
  }
}

// A picture smaller than the frame is shown at most twice its size, with
// black around it, and said to be.
TEST(Moves, SmallPicturesAreMagnifiedAtMostTwice) {
  MoveRequest request;
  request.width = 640;
  request.height = 480;
  request.aspect = 0.5625f;
  request.outputWidth = 1920;
  EXPECT_TRUE(SmallerThanFrame(request));
  Subjects salient;
  salient.kind = SubjectKind::kSalient;
  salient.box = {400, 100, 500, 200};
  for (const Subjects& subjects : {Subjects(), salient}) {
    MoveFrame from, to;
    if (!PlanMove(request, subjects, from, to)) PlainMove(request, from, to);
    EXPECT_GE(std::min(from.width, to.width), 960 - 1e-6);
  }
  request.outputWidth = 1280;
  EXPECT_FALSE(SmallerThanFrame(request));
}

// Faces near the edges of pictures of every shape: the planned moves, run
// through the camera path as the renderer runs them, never cut one where
// the camera starts or settles; zooms (whose frames all hold what both ends
// hold) cut none at any frame.
TEST(Moves, NoPlannedMoveCutsAFaceAtRest) {
  struct Case {
    double width, height;
    std::vector<SubjectBox> faces;
  };
  const std::vector<Case> cases = {
      {2400, 1800, {{2160, 80, 2380, 300}}},                          // one face in a corner
      {2400, 1800, {{40, 1200, 240, 1400}, {2100, 200, 2300, 400}}},  // a group far apart
      {7200, 1800, {{6600, 600, 6900, 900}}},                         // panorama, face at the end
      {7200, 1800, {{400, 700, 600, 900}, {3400, 700, 3600, 900}}},   // panorama, two faces
      {1800, 3000, {{200, 2600, 400, 2800}}},                         // tall, face at the bottom
      {1200, 1200, {{0, 0, 1200, 1200}}},                             // a face filling the picture
  };
  for (ShowStyle style : {ShowStyle::kCalm, ShowStyle::kLively}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      const Case& c = cases[i];
      const Subjects subjects = FacesAt(c.faces);
      MoveRequest request;
      request.width = c.width;
      request.height = c.height;
      request.style = style;
      MoveFrame from, to;
      ASSERT_TRUE(PlanMove(request, subjects, from, to));
      // Two pictures, so that the first keeps moving through the second's
      // dissolve as it does in a show.
      auto show = std::make_unique<Show>();
      CreateShow(*show);
      show->pictureCount = 2;
      for (int slot = 0; slot < 2; ++slot) {
        show->keyCounts[slot] = 2;
        CameraKey& first = show->keys[slot][0];
        first.x = float(from.x);
        first.y = float(from.y);
        first.width = float(from.width);
        first.start = float(slot * 150);
        first.dissolve = slot ? 20.0f : 0.0f;
        CameraKey& last = show->keys[slot][1];
        last.x = float(to.x);
        last.y = float(to.y);
        last.width = float(to.width);
        last.time = slot ? 150 : 170;
      }
      const bool pan = ShapeOf(c.width, c.height, request.aspect) != PictureShape::kOrdinary;
      for (int slot = 0; slot < 2; ++slot) {
        int cut = -1;
        EXPECT_TRUE(FacesWholeAtRest(*show, slot, c.faces, &cut)) << "frame " << cut;
        if (!pan) {
          EXPECT_TRUE(FacesStayWhole(*show, slot, c.faces, &cut)) << "frame " << cut;
        }
      }
      // The checks themselves see a cut: a still frame whose left edge runs
      // through the first face.
      for (CameraKey* key : {&show->keys[0][0], &show->keys[0][1]}) {
        key->width = float(c.faces[0].Width() * 3);
        key->x = float(c.faces[0].x0 + key->width / 2 + 1);
        key->y = float(c.faces[0].CentreY());
      }
      EXPECT_FALSE(FacesStayWhole(*show, 0, c.faces));
      EXPECT_FALSE(FacesWholeAtRest(*show, 0, c.faces));
    }
  }
}

// tavisk-render in a folder of the test's own.
class NewShow : public tavisk::testing::RendererFolder {
 protected:
  NewShow() : RendererFolder(TAVISK_RENDER, "smart") {}
  // The show file as the program reads it, pictures placed.
  std::unique_ptr<Show> Load(const std::string& name) {
    auto show = std::make_unique<Show>();
    CreateShow(*show);
    FileSpec file;
    CopyToFixed(file.path, Path(name));
    EXPECT_EQ(LoadShowFile(*show, cache_, file), LoadShowStatus::kLoaded);
    return show;
  }
  // A picture written as BMP; its path.
  std::string Save(const CDib& picture, const std::string& name) {
    EXPECT_TRUE(SaveBmp(picture, Path(name)));
    return Path(name);
  }

  PictureCache cache_;
};

TEST_F(NewShow, NoFrameOfAnyMoveCutsAFaceAndMovesEndOnTheSubject) {
  if (!HaveFacePhoto()) GTEST_SKIP() << kFacePhoto << " (opencv-doc) is not installed";
  CDib photo, disc, group, tall, panorama;
  ASSERT_TRUE(ReadFile(photo, kFacePhoto));
  MakeDisc(disc, 1200, 900, 850, 300, 90);
  // The same person four times (a group), once high up in a portrait
  // picture, and three times along a panorama.
  Compose(photo, group, 1200, 800, {40, 612, 40, 612}, {40, 40, 420, 420});
  Compose(photo, tall, 548, 1100, {0}, {0});
  Compose(photo, panorama, 1800, 400, {0, 620, 1240}, {20, 20, 20});
  const std::vector<std::string> pictures = {Save(disc, "disc.bmp"), kFacePhoto,
                                             Save(group, "group.bmp"), Save(tall, "tall.bmp"),
                                             Save(panorama, "panorama.bmp")};
  for (const char* style : {"calm", "lively"}) {
    SCOPED_TRACE(style);
    std::vector<std::string> args = {"new", Path("faces.vrx")};
    args.insert(args.end(), pictures.begin(), pictures.end());
    // A 4:3 show: at 1080 lines its frame is 1440 wide, so that the disc
    // picture's camera can close in within twice the picture's pixels.
    args.insert(args.end(), {"--style", style, "--seconds", "3", "--shape", "4:3"});
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("holds still"), std::string::npos) << r.err;
    std::unique_ptr<Show> show = Load("faces.vrx");
    ASSERT_EQ(show->pictureCount, int(pictures.size()));
    int withFaces = 0;
    for (int slot = 0; slot < show->pictureCount; ++slot) {
      cache_.Ensure(*show, slot, false);
      const Subjects found = Finder().Find(cache_.Current());
      withFaces += found.kind == SubjectKind::kFaces;
      // Zooms cut no face at any frame; pans (the portrait picture and the
      // panorama) let faces come into view and settle with them whole.
      int cut = -1;
      EXPECT_TRUE(FacesWholeAtRest(*show, slot, found.faces, &cut))
          << "picture " << slot << " cuts a face at frame " << cut;
      if (slot < 3) {
        EXPECT_TRUE(FacesStayWhole(*show, slot, found.faces, &cut))
            << "picture " << slot << " cuts a face at frame " << cut;
      }
      const CameraKey& first = show->keys[slot][0];
      const CameraKey& last = show->keys[slot][show->keyCounts[slot] - 1];
      auto holds = [&](const CameraKey& k, double x0, double y0, double x1, double y1) {
        const double halfH = k.width * show->aspect / 2;
        return k.x - k.width / 2 <= x0 && k.x + k.width / 2 >= x1 && k.y - halfH <= y0 &&
               k.y + halfH >= y1;
      };
      if (slot < 3) {
        for (const SubjectBox& face : found.faces)
          EXPECT_TRUE(holds(last, face.x0, face.y0, face.x1, face.y1)) << "picture " << slot;
      }
      if (slot == 0) {
        // The camera moves in on the disc or pulls back from it: one end
        // holds all of it, centred within it.
        ASSERT_EQ(found.kind, SubjectKind::kSalient);
        bool onDisc = false;
        for (const CameraKey* k : {&first, &last})
          onDisc =
              onDisc || (holds(*k, 850 - 90, 300 - 90, 850 + 90, 300 + 90) && k->x > found.box.x0 &&
                         k->x < found.box.x1 && k->y > found.box.y0 && k->y < found.box.y1);
        EXPECT_TRUE(onDisc) << last.x << "," << last.y << " " << last.width;
      }
    }
    // The photo, the group and the portrait picture at least; the faces of
    // the panorama are small for the detector.
    EXPECT_GE(withFaces, 3);
  }
}

TEST_F(NewShow, NothingFoundKeepsTheGentleMoveAndTheSameInputsGiveTheSameShow) {
  CDib flat, gradient, disc;
  MakePlain(flat, 640, 480, false);
  MakePlain(gradient, 800, 600, true);
  MakeDisc(disc, 1200, 900, 300, 600, 100);
  const std::string a = Save(flat, "flat.bmp"), b = Save(gradient, "gradient.bmp"),
                    c = Save(disc, "disc.bmp");
  ASSERT_EQ(Run({"new", Path("plain.vrx"), a, b, "--no-analysis"}).status, 0);
  ASSERT_EQ(Run({"new", Path("looked.vrx"), a, b}).status, 0);
  EXPECT_EQ(ReadText(Path("plain.vrx")), ReadText(Path("looked.vrx")));

  std::vector<std::string> show;
  for (const char* seed : {"7", "7", "8"}) {
    const std::string name = Path(std::string("seed") + std::to_string(show.size()) + ".vrx");
    const Result r = Run({"new", name, a, c, b, "--seed", seed, "--style", "lively"});
    ASSERT_EQ(r.status, 0) << r.err;
    show.push_back(ReadText(name));
  }
  EXPECT_EQ(show[0], show[1]);
  EXPECT_NE(show[0], show[2]) << "another seed varies the move on the subject";
}

TEST_F(NewShow, MissingFaceModelsAreAnErrorNotACrash) {
  CDib disc;
  MakeDisc(disc, 320, 240, 100, 100, 30);
  const Result r =
      Run({"new", Path("a.vrx"), Save(disc, "disc.bmp")}, "TAVISK_OPENCV_DATA=/nonexistent");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("face model missing"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--no-analysis"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"new", Path("a.vrx"), Path("disc.bmp"), "--no-analysis"},
                "TAVISK_OPENCV_DATA=/nonexistent")
                .status,
            0);
}

TEST_F(NewShow, OptionsAreChecked) {
  CDib disc;
  MakeDisc(disc, 320, 240, 100, 100, 30);
  const std::string picture = Save(disc, "disc.bmp");
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--style", "wild"},
           {"--seed", "-1"},
           {"--sound", "x.wav", "--seconds", "3"},
           {"--min-seconds", "3"},
           {"--sound", "x.wav", "--min-seconds", "5", "--max-seconds", "4"}}) {
    std::vector<std::string> args = {"new", Path("a.vrx"), picture};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(Run(args).status, 2) << extra[0] << " " << extra[1];
  }
  const Result r = Run({"new", Path("a.vrx"), picture, "--sound", Path("none.mp3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("none.mp3"), std::string::npos) << r.err;
}

// Clicks at a known tempo, made by FFmpeg: `period` seconds apart, the
// first at `offset`.
bool MakeClickTrack(const std::string& path, double period, double offset, double seconds) {
  char filter[256];
  std::snprintf(filter, sizeof filter,
                "aevalsrc='0.8*sin(2*PI*1500*t)*exp(-60*mod(t+%g,%g))':s=44100:d=%g",
                period - offset, period, seconds);
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i \"" + std::string(filter) +
                              "\" " + tavisk::testing::Quote(path) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST_F(NewShow, EachDissolvesMiddleFallsOnABeatAndTheShowLastsAsTheTrack) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    double period, offset, seconds;
    const char* format;
    std::vector<std::string> options;
  };
  CDib flat;
  MakePlain(flat, 320, 240, true);
  const std::string picture = Save(flat, "plain.bmp");
  for (const Case& c :
       {Case{0.5, 0.25, 40, "mp3", {}}, Case{0.6, 0.1, 50, "wav", {"--style", "lively"}},
        Case{0.75, 0.4, 60, "flac", {"--min-seconds", "3", "--max-seconds", "4"}}}) {
    SCOPED_TRACE(c.format);
    const std::string track = Path(std::string("clicks.") + c.format);
    ASSERT_TRUE(MakeClickTrack(track, c.period, c.offset, c.seconds));
    const int count = 8;
    std::vector<std::string> args = {"new", Path("music.vrx")};
    for (int i = 0; i < count; ++i) args.push_back(picture);
    args.insert(args.end(), {"--sound", track});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::unique_ptr<Show> show = Load("music.vrx");
    // Eight pictures of at most 4 s cannot fill 60 s: they are shown again.
    const bool again = c.options.size() == 4;
    ASSERT_EQ(show->pictureCount, again ? 17 : count);
    if (again) {
      EXPECT_NE(r.err.find("shown again, 17 in all"), std::string::npos) << r.err;
    }
    EXPECT_EQ(FixedText(show->sound.path), track);
    const double fps = show->frameRate / 100.0;
    for (int slot = 1; slot < show->pictureCount; ++slot) {
      const double middle = PictureStart(*show, slot) + show->keys[slot][0].dissolve / 2.0;
      const double seconds = middle / fps;
      const double beat = c.offset + std::round((seconds - c.offset) / c.period) * c.period;
      // Within 40 ms: the MP3's onsets come up to about a frame early.
      EXPECT_LE(std::abs(middle - beat * fps), 0.04 * fps)
          << "change " << slot << " at " << seconds << " s, beat " << beat << " s";
      const double duration = (PictureStart(*show, slot) - PictureStart(*show, slot - 1)) / fps;
      if (c.options.size() == 4) {
        EXPECT_GE(duration, 3 - 1 / fps);
        EXPECT_LE(duration, 4 + 1 / fps);
      }
    }
    // The last picture holds until the music ends.
    const int last = show->pictureCount - 1;
    const int end = PictureStart(*show, last) + show->keys[last][show->keyCounts[last] - 1].time;
    // (Shown again, the pictures keep to whole bars of 3 s: the last one may
    // run on past the music for up to the shortest picture.)
    if (again) {
      EXPECT_GE(end, c.seconds * fps - 1.0);
      EXPECT_LE(end, (c.seconds + 3) * fps);
    } else {
      EXPECT_NEAR(end, c.seconds * fps, 1.0);
    }
  }
}

// A drum track made here: a kick on every beat (louder, over a bass note,
// on the first of each bar of four) and a closed hi-hat half-way between;
// or, at 0 beats a minute, noise that swells and fades with no pulse.
// `kicks` gets the kick times, `bars` the first kick of each bar.
void WriteDrums(const std::string& path, double bpm, double seconds, std::vector<double>& kicks,
                std::vector<double>& bars) {
  const int rate = 44100;
  std::vector<double> sound(size_t(seconds * rate), 0.0);
  uint32_t noise = 1;
  auto random = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return double(noise >> 8) / double(1 << 24) * 2 - 1;
  };
  if (bpm > 0) {
    const double period = 60 / bpm;
    for (int beat = 0; 0.2 + beat * period < seconds - 0.3; ++beat) {
      const double at = 0.2 + beat * period;
      kicks.push_back(at);
      if (beat % 4 == 0) bars.push_back(at);
      for (size_t i = 0; i < size_t(0.25 * rate); ++i) {
        const double t = double(i) / rate;
        double v = (beat % 4 == 0 ? 0.9 : 0.6) *
                   std::sin(2 * M_PI * (50 + 100 * std::exp(-30 * t)) * t) * std::exp(-12 * t);
        if (beat % 4 == 0) v += 0.3 * std::sin(2 * M_PI * 55 * t) * std::exp(-3 * t);
        sound[size_t(at * rate) + i] += v;
        if (i < size_t(0.05 * rate))
          sound[size_t((at + period / 2) * rate) + i] += 0.35 * random() * std::exp(-90 * t);
      }
    }
  } else {
    double low = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
      const double t = double(i) / rate;
      low += 0.05 * (random() - low);
      sound[i] =
          0.8 * (0.5 + 0.4 * std::sin(2 * M_PI * t / 7.3) * std::sin(2 * M_PI * t / 3.1)) * low;
    }
  }
  std::vector<uint8_t> data;
  for (double v : sound) {
    const int16_t sample = int16_t(std::clamp(v, -1.0, 1.0) * 32000);
    data.push_back(uint8_t(sample & 0xFF));
    data.push_back(uint8_t((uint16_t(sample) >> 8) & 0xFF));
  }
  const std::vector<uint8_t> bytes = tavisk::testing::WavBytes(rate, 1, 16, data);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool Near(const std::vector<double>& times, double at, double reach) {
  for (double t : times)
    if (std::abs(t - at) <= reach) return true;
  return false;
}

// Kick and hi-hat at known tempos: the tempo within 2 %, the beats on the
// kicks (not the hats between), the picture changes on bar starts and the
// note's count true; without a pulse, "no steady beat" and even spacing.
TEST_F(NewShow, ChangesFallOnTheKickAndOnBarStarts) {
  for (double bpm : {72.0, 128.0, 174.0, 0.0}) {
    SCOPED_TRACE(bpm);
    std::vector<double> kicks, bars;
    const std::string track = Path("drums.wav");
    WriteDrums(track, bpm, 40, kicks, bars);
    BeatTrack found;
    std::string error;
    ASSERT_TRUE(FindBeats(track, found, error)) << error;
    BeatTimingRequest request;
    request.count = 8;
    request.fps = 29.97;
    std::string note;
    const ShowTiming timing = BeatTiming(found, request, note);
    if (bpm == 0) {
      EXPECT_EQ(found.bpm, 0);
      EXPECT_EQ(timing.onBeat, 0);
      EXPECT_NE(note.find("no steady beat"), std::string::npos) << note;
      // The changes (each dissolve's middle) evenly spaced from the start.
      const double first = timing.starts[1] + timing.dissolves[1] / 2.0;
      for (int i = 2; i < request.count; ++i)
        EXPECT_NEAR(timing.starts[size_t(i)] - timing.starts[size_t(i - 1)], first, 2);
      continue;
    }
    EXPECT_NEAR(found.bpm, bpm, bpm * 0.02);
    int onKick = 0;
    for (double beat : found.beats) onKick += Near(kicks, beat, 0.04);
    EXPECT_GE(onKick, int(found.beats.size()) - 2) << "beats on the hi-hats";
    int onBar = 0;
    for (int i = 1; i < request.count; ++i) {
      const double middle =
          (timing.starts[size_t(i)] + timing.dissolves[size_t(i)] / 2.0) / request.fps;
      onBar += Near(bars, middle, 0.04);
    }
    EXPECT_EQ(onBar, request.count - 1);
    EXPECT_EQ(timing.onBeat, request.count - 1) << note;
  }
}

TEST_F(NewShow, StoryboardShowsEveryPictureWithItsSubjects) {
  CDib disc, plain;
  MakeDisc(disc, 1200, 900, 850, 300, 90);
  MakePlain(plain, 640, 480, true);
  const std::vector<std::string> pictures = {Save(disc, "disc.bmp"), Save(plain, "plain.bmp"),
                                             Save(disc, "disc2.bmp")};
  std::vector<std::string> args = {"new", Path("s.vrx")};
  args.insert(args.end(), pictures.begin(), pictures.end());
  args.insert(args.end(), {"--storyboard", Path("from-new.png"), "--shape", "4:3"});
  Result r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"storyboard", Path("s.vrx"), "-o", Path("sheet.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(Path("sheet.png")), ReadText(Path("from-new.png")));

  CDib sheet;
  ASSERT_TRUE(ReadFile(sheet, Path("sheet.png")));
  // Two pictures a row, two frames each: 2 x (2 x 320 + 8) + 3 x 12 wide;
  // two rows of a 240-pixel frame and two text lines.
  EXPECT_EQ(sheet.Width(), 1332);
  EXPECT_EQ(sheet.Height(), 12 + 2 * (240 + 42 + 12));
  // The subject boxes are drawn in cyan; the red disc shows in the frames.
  int cyan = 0, red = 0;
  for (int y = 0; y < sheet.Height(); ++y) {
    const uint8_t* p = sheet.Row(y);
    for (int x = 0; x < sheet.Width(); ++x, p += sheet.BytesPerPixel()) {
      cyan += p[0] == 0xE0 && p[1] == 0xE0 && p[2] == 0;
      red += p[2] > 200 && p[1] < 60 && p[0] < 60;
    }
  }
  EXPECT_GT(cyan, 4 * 100) << "four boxes";
  EXPECT_GT(red, 4 * 1000) << "the disc in four frames";

  EXPECT_EQ(Run({"storyboard", Path("s.vrx"), "-o", Path("sheet.tga")}).status, 2);
  EXPECT_EQ(Run({"storyboard", Path("missing.vrx"), "-o", Path("x.png")}).status, 1);
  EXPECT_EQ(Run({"storyboard", Path("s.vrx"), "-o", Path("no/such/folder/x.png")}).status, 1);
}

}  // namespace

namespace {

// Counts what reaches the message sink.
class CountingSink : public MessageSink {
 public:
  void ShowMessage(const std::string&, long) override { ++messages; }
  int messages = 0;
};

}  // namespace

TEST_F(NewShow, MakeNewShowTellsEachPictureAndBuildsTheShowInPlace) {
  CDib disc, plain;
  MakeDisc(disc, 800, 600, 560, 200, 70);
  MakePlain(plain, 640, 480, true);
  const std::vector<std::string> pictures = {Save(disc, "disc.bmp"), Save(plain, "plain.bmp")};
  auto show = std::make_unique<Show>();
  CreateShow(*show);
  std::vector<std::string> told;
  const NewShowProgress progress = [&](const NewShowStep& step) {
    EXPECT_EQ(step.count, 2);
    const bool done = step.kind == NewShowStep::Kind::kPictureDone;
    EXPECT_EQ(step.found != nullptr, done);
    told.push_back((done ? "done " : "read ") + std::to_string(step.slot) + " " +
                   fs::path(step.file).filename().string());
    return true;
  };
  std::vector<Subjects> found;
  std::string error;
  ASSERT_EQ(MakeNewShow(pictures, NewShowOptions(), *show, error, progress, &found),
            NewShowResult::kMade)
      << error;
  EXPECT_EQ(told, (std::vector<std::string>{"read 0 disc.bmp", "done 0 disc.bmp",
                                            "read 1 plain.bmp", "done 1 plain.bmp"}));
  ASSERT_EQ(show->pictureCount, 2);
  EXPECT_TRUE(show->modified);
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(FixedText(show->files[slot].path), pictures[size_t(slot)]);
    EXPECT_EQ(show->keyCounts[slot], 2);
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].kind, SubjectKind::kNone);
  EXPECT_EQ(found[1].kind, SubjectKind::kNone);
}

TEST_F(NewShow, MakeNewShowLeavesTheShowAloneWhenCancelledOrFailing) {
  CDib plain;
  MakePlain(plain, 320, 240, true);
  const std::string picture = Save(plain, "plain.bmp");
  std::ofstream(Path("noise.mp3")) << "no music in here";
  std::ofstream(Path("cut.bmp")) << "BM and nothing else";
  const auto cancelAt = [](NewShowStep::Kind kind) {
    return [kind](const NewShowStep& step) { return step.kind != kind; };
  };
  NewShowOptions plainOptions;
  plainOptions.analyse = false;
  NewShowOptions noisy = plainOptions;
  noisy.sound = Path("noise.mp3");
  struct Case {
    const char* name;
    std::vector<std::string> pictures;
    NewShowOptions options;
    NewShowProgress progress;
    NewShowResult result;
    std::string says;
  };
  const Case cases[] = {
      {"cancel at the first picture",
       {picture, picture},
       NewShowOptions(),
       cancelAt(NewShowStep::Kind::kPicture),
       NewShowResult::kCancelled,
       ""},
      {"cancel after a picture",
       {picture, picture},
       plainOptions,
       cancelAt(NewShowStep::Kind::kPictureDone),
       NewShowResult::kCancelled,
       ""},
      {"unreadable music", {picture}, noisy, {}, NewShowResult::kFailed, Path("noise.mp3")},
      {"unreadable picture",
       {picture, Path("cut.bmp")},
       plainOptions,
       {},
       NewShowResult::kFailed,
       "cannot read picture " + Path("cut.bmp") + ": "},
      {"too many pictures",
       std::vector<std::string>(65, picture),
       plainOptions,
       {},
       NewShowResult::kBadRequest,
       "at most 64 pictures, not 65"},
      {"no pictures", {}, plainOptions, {}, NewShowResult::kBadRequest, "at least one picture"},
  };
  CountingSink sink;
  MessageSink* previous = SetMessageSink(&sink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto show = std::make_unique<Show>();
    CreateShow(*show);
    show->pictureCount = 1;
    CopyToFixed(show->files[0].path, "kept.bmp");
    show->keys[0][0].x = 123;
    std::string error = "stale";
    EXPECT_EQ(MakeNewShow(c.pictures, c.options, *show, error, c.progress), c.result);
    if (c.says.empty())
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(show->pictureCount, 1);
    EXPECT_EQ(FixedText(show->files[0].path), "kept.bmp");
    EXPECT_EQ(show->keys[0][0].x, 123);
    EXPECT_FALSE(show->modified);
    EXPECT_EQ(FixedText(show->sound.path), "");
  }
  SetMessageSink(previous);
  // The reader's message went into the error, not to the sink.
  EXPECT_EQ(sink.messages, 0);
}
