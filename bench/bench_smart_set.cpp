// What new shows make of real photographs, as figures: frames with black
// bars in a 16:9 and a 4:3 show, faces found, missed and false against the
// faces marked by hand, frames that cut a face or the head above it, how far
// panoramas and tall pictures pan, magnification at the output size, how
// much the seed varies the moves; and for music made here (clicks, kick and
// hi-hat, noise), the tempo found, changes on the kick and on bar starts,
// and the longest picture on a long track.
//   tools/smart_set.sh DIR
//   tavisk_bench_smart_set DIR/pictures tools/smart_set_faces.txt [pictures|music]
// Without a set it says how to make one and does the music alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/image/dib.h"
#include "core/movie/make_movie.h"
#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_file.h"
#include "core/show/camera_path.h"
#include "core/show/show.h"
#include "core/smart/beats.h"
#include "core/smart/moves.h"
#include "core/smart/new_show.h"
#include "core/smart/timing.h"

namespace fs = std::filesystem;
using namespace tavisk;

namespace {

// Frames are judged at this many lines, 1280 x 720 in 16:9: the set's
// pictures are mostly a few hundred pixels, and 1080 lines would make most
// of them smaller than the frame.
constexpr int kOutputLines = 720;

struct Marked {
  std::vector<SubjectBox> faces;
};

// "name x0 y0 x1 y1 [x0 y0 x1 y1 ...]" a line; "name -" for no face.
std::map<std::string, Marked> ReadFaces(const std::string& path) {
  // The map sorts by name, so the pictures go into the show in the same order however the lines of
  // the file are arranged.
  std::map<std::string, Marked> marked;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    words >> name;
    // The entry is made before any box is read, so a name followed by "-" stays in the map with no
    // faces: the first extraction fails on the dash and the loop ends. A name on two lines gathers
    // the boxes of both, and fewer than four numbers at the end of a line add no box.
    Marked& m = marked[name];
    SubjectBox box;
    while (words >> box.x0 >> box.y0 >> box.x1 >> box.y1) m.faces.push_back(box);
  }
  return marked;
}

// Intersection over union, from 0 for boxes that do not meet to 1 for equal ones. Two boxes of 100
// x 100 shifted by 50 share 5000 of 15000 pixels, which gives 0.33 and passes as a match at the
// 0.25 used below.
double Overlap(const SubjectBox& a, const SubjectBox& b) {
  const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return 0;
  const double both = w * h;
  return both / (a.Width() * a.Height() + b.Width() * b.Height() - both);
}

// The head: the face box and the hair above it.
SubjectBox HeadOf(const SubjectBox& face) {
  // A face 100 pixels high that starts at y 200 has a head from y 165 down to its chin. Near the
  // top of a picture y0 can become negative, and then no frame kept within the picture holds the
  // whole head.
  return {face.x0, face.y0 - 0.35 * face.Height(), face.x1, face.y1};
}

struct Rect {
  double x0, y0, x1, y1;
};

// The camera's x and y are the middle of the frame in picture pixels, and aspect is height over
// width: a camera 1600 wide at 0.5625 sees 900 lines.
Rect FrameOf(const Camera& c, double aspect) {
  return {c.x - c.width * 0.5, c.y - c.width * aspect * 0.5, c.x + c.width * 0.5,
          c.y + c.width * aspect * 0.5};
}

// A box that only touches an edge counts as inside or outside, so a cut needs part of the box on
// each side of the frame's border.
bool Cuts(const Rect& f, const SubjectBox& b) {
  const bool inside = b.x0 >= f.x0 && b.x1 <= f.x1 && b.y0 >= f.y0 && b.y1 <= f.y1;
  const bool outside = b.x1 <= f.x0 || b.x0 >= f.x1 || b.y1 <= f.y0 || b.y0 >= f.y1;
  return !inside && !outside;
}

// Half a pixel of slack keeps rounding in the camera path from hiding a face that fits the frame
// exactly. Cuts has no such slack, so a face 0.3 pixels over the edge is both cut and inside.
bool Inside(const Rect& f, const SubjectBox& b) {
  return b.x0 >= f.x0 - 0.5 && b.x1 <= f.x1 + 0.5 && b.y0 >= f.y0 - 0.5 && b.y1 <= f.y1 + 0.5;
}

// The cut counts go up once for each face in each frame, so two faces cut by the same frame add 2,
// and a picture with several faces can count more cuts than it has frames.
struct PictureFigures {
  std::string name;
  double width = 0, height = 0;
  bool smaller = false;   // filling the frame would magnify it more than twice
  int frames = 0;         // frames showing this picture alone
  int barFrames = 0;      // of them with black bars over 2 % of the frame
  int faceCutFrames = 0;  // while the camera travels
  int headCutFrames = 0;
  int restCuts = 0;          // faces or heads cut in the first or the last frame
  double magnification = 0;  // the most, at the output size
  // Below 0 means an ordinary picture, for which the table leaves the column blank; 0 is a
  // panorama or tall picture that did not pan.
  double travel = -1;        // panoramas and tall pictures: the pan's share of the possible
  int facesShown = 0;        // faces wholly in view at some frame
  int facesSettled = 0;      // faces wholly in view at the last frame
};

// Returns null, with the reason already printed, when the show cannot be made. `found` may be null
// when the caller has no use for the subjects; otherwise PictureTables reads it by slot.
std::unique_ptr<Show> NewShowOf(const std::vector<std::string>& pictures, float aspect,
                                const NewShowOptions& options, std::vector<Subjects>* found) {
  auto show = std::make_unique<Show>();
  CreateShow(*show);
  show->aspect = aspect;
  // The mode is the aspect in ten-thousandths, 5625 for 16:9 and 7500 for 4:3; it must be set
  // together with the aspect so that the two agree.
  show->aspectMode = int32_t(std::lround(aspect * 10000));
  std::string error;
  if (MakeNewShow(pictures, options, *show, error, {}, found) != NewShowResult::kMade) {
    std::fprintf(stderr, "new show: %s\n", error.c_str());
    return nullptr;
  }
  return show;
}

// Walks every frame on which the picture in `slot` is on screen and compares the camera's frame
// with the picture's edges and the marked faces. Width, height, camera and boxes must all be in
// the same picture pixels.
PictureFigures Measure(const Show& show, int slot, double w, double h, const Marked& marked) {
  PictureFigures f;
  f.width = w;
  f.height = h;
  const double a = double(show.aspect);
  // 720 lines make 1280 pixels at 0.5625 and 960 at 0.75.
  const double outputWidth = kOutputLines / a;
  // The widest frame that still lies within the picture: an 800 x 600 picture at 0.5625 is limited
  // by its width, 800, because its height would allow 1067.
  const double cover = std::min(w, h / a);
  // In a 16:9 show a picture whose cover is 640 passes, since twice that is the 1280 of the
  // output, and one of 639 is smaller. The half pixel absorbs rounding in the division by the
  // aspect.
  f.smaller = cover * 2 < outputWidth - 0.5;
  int first = 0, last = 0;
  FramesOnScreen(show, slot, first, last);
  const int extension =
      slot + 1 < show.pictureCount ? std::max(0, int(show.keys[slot + 1][0].dissolve)) : 0;
  // The picture is alone from the end of its own dissolve to the frame before the next picture
  // starts. Outside that span another picture is mixed in, so uncovered area there need not show
  // as black.
  const int alone0 = first + int(show.keys[slot][0].dissolve);
  const int alone1 = slot + 1 < show.pictureCount ? PictureStart(show, slot + 1) - 1 : last;
  std::vector<bool> shown(marked.faces.size(), false);
  Rect lastFrame{};
  for (int frame = first; frame <= last; ++frame) {
    const Camera c = EvaluateCamera(show, slot, frame, false, extension);
    const Rect r = FrameOf(c, a);
    lastFrame = r;
    // A camera 640 pixels wide on a 1280-pixel output magnifies twice. The maximum is taken over
    // the dissolves too, as are the cuts, because the test for single-picture frames comes after
    // them.
    f.magnification = std::max(f.magnification, outputWidth / double(c.width));
    for (size_t i = 0; i < marked.faces.size(); ++i) {
      f.faceCutFrames += Cuts(r, marked.faces[i]);
      f.headCutFrames += Cuts(r, HeadOf(marked.faces[i]));
      // A face and its head cut in the same frame count as one here, and a picture on screen for a
      // single frame is tested once.
      if (frame == first || frame == last)
        f.restCuts += Cuts(r, marked.faces[i]) || Cuts(r, HeadOf(marked.faces[i]));
      if (Inside(r, marked.faces[i])) shown[i] = true;
    }
    if (frame < alone0 || frame > alone1) continue;
    ++f.frames;
    // Each side is held at 0 separately: for a frame wholly off the picture both overlaps could be
    // negative, and their product would look like covered area.
    const double iw = std::max(0.0, std::min(r.x1, w) - std::max(r.x0, 0.0));
    const double ih = std::max(0.0, std::min(r.y1, h) - std::max(r.y0, 0.0));
    // The share of the frame that no picture covers. A frame 1600 wide over the full height of a
    // picture 1500 wide leaves 1 - 1500 / 1600 = 6.25 %, which counts as bars.
    const double uncovered = 1 - iw * ih / ((r.x1 - r.x0) * (r.y1 - r.y0));
    f.barFrames += uncovered >= 0.02;
  }
  for (size_t i = 0; i < marked.faces.size(); ++i) {
    f.facesShown += shown[i];
    f.facesSettled += Inside(lastFrame, marked.faces[i]);
  }
  const PictureShape shape = ShapeOf(w, h, show.aspect);
  if (shape != PictureShape::kOrdinary) {
    const CameraKey& k0 = show.keys[slot][0];
    const CameraKey& k1 = show.keys[slot][show.keyCounts[slot] - 1];
    const bool wide = shape == PictureShape::kWide;
    // The distance a frame of the cover size can slide along the long side. At 0.5625 a 3000 x 500
    // panorama has a cover of 889 and can pan 2111 pixels; a 500 x 2000 picture has a frame 281
    // high and can pan 1719. A camera closer in than that has more room, so the share can pass 100
    // %.
    const double possible = wide ? w - cover : h - cover * a;
    // Only the first and the last key are compared, so a path that goes out and comes back counts
    // as little travel.
    const double moved = wide ? std::abs(double(k1.x) - k0.x) : std::abs(double(k1.y) - k0.y);
    f.travel = possible > 0 ? moved / possible : 0;
  }
  return f;
}

// Nothing out of nothing is shown as 0 %, which avoids a division by zero when every picture was
// left out.
std::string Percent(int part, int whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f %%", whole > 0 ? 100.0 * part / whole : 0.0);
  return text;
}

// Makes a show of the marked pictures in each shape, prints a line of figures for each picture and
// then the totals, and last remakes the 16:9 show with ten seeds. The code takes slot i to show
// pictures[i], and finds the marked faces and the detected ones by that.
void PictureTables(const std::string& folder, const std::string& facesFile) {
  const std::map<std::string, Marked> marked = ReadFaces(facesFile);
  std::vector<std::string> pictures;
  for (const auto& [name, m] : marked) {
    const std::string path = folder + "/" + name;
    std::error_code error;
    // A marked name without a file is passed over; the first line printed tells how many of the
    // marked pictures are there.
    if (fs::is_regular_file(path, error)) pictures.push_back(path);
  }
  std::printf("%zu pictures of %zu marked in %s; frames judged at %d lines\n", pictures.size(),
              marked.size(), facesFile.c_str(), kOutputLines);
  if (pictures.empty()) return;
  NewShowOptions options;
  options.seconds = 5;
  options.outputLines = kOutputLines;

  for (float aspect : {0.5625f, 0.75f}) {
    std::vector<Subjects> found;
    std::unique_ptr<Show> show = NewShowOf(pictures, aspect, options, &found);
    if (!show) return;
    PictureCache cache;
    int barPictures = 0, frames = 0, barFrames = 0, smaller = 0, faceCut = 0, headCut = 0, soft = 0,
        restCut = 0;
    int truthFaces = 0, foundFaces = 0, falseFaces = 0, faceFree = 0, faceFreeFalse = 0;
    std::printf("\n%s show\n", aspect < 0.6f ? "16:9" : "4:3");
    std::printf("%-24s %10s %7s %6s %6s %4s %6s %6s %6s\n", "picture", "size", "bars", "face",
                "head", "rest", "magn", "travel", "faces");
    for (int slot = 0; slot < show->pictureCount; ++slot) {
      const std::string name = fs::path(pictures[size_t(slot)]).filename().string();
      // The lookup goes by file name alone and at() throws for an unknown key, so names in the
      // faces file must be plain file names without a folder.
      const Marked& m = marked.at(name);
      // Measure gets the picture's size from Current(), so the cache has to be moved to this slot
      // first.
      cache.Ensure(*show, slot, false);
      const PictureFigures f =
          Measure(*show, slot, cache.Current().Width(), cache.Current().Height(), m);
      char travel[16] = "";
      if (f.travel >= 0) std::snprintf(travel, sizeof travel, "%.0f %%", 100 * f.travel);
      char faces[16] = "";
      if (!m.faces.empty())
        std::snprintf(faces, sizeof faces, "%d/%d/%zu", f.facesSettled, f.facesShown,
                      m.faces.size());
      std::printf("%-24s %4.0fx%-5.0f %3d/%-3d %6d %6d %4d %5.1fx %6s %6s%s\n", name.c_str(),
                  f.width, f.height, f.barFrames, f.frames, f.faceCutFrames, f.headCutFrames,
                  f.restCuts, f.magnification, travel, faces,
                  f.smaller ? "  smaller than the frame" : "");
      // A picture too small to fill the frame at 2x is kept out of the bar and magnification
      // totals, as it must show either bars or a stronger enlargement. Its face cuts and detected
      // faces are still counted.
      if (f.smaller) {
        ++smaller;
      } else {
        barPictures += f.barFrames > 0;
        frames += f.frames;
        barFrames += f.barFrames;
        // One percent above 2x is allowed, so a camera that stops right at the limit is not
        // counted because of rounding.
        soft += f.magnification > 2.02;
      }
      faceCut += f.faceCutFrames;
      headCut += f.headCutFrames;
      restCut += f.restCuts;
      // Faces found against the marked ones, in the 16:9 show only (the
      // finder does not depend on the shape).
      if (aspect > 0.6f) continue;
      const std::vector<SubjectBox>& detected = found[size_t(slot)].faces;
      std::vector<bool> used(detected.size(), false);
      // Each marked face takes the first free detected box that overlaps it enough, not the best
      // one, and `used` keeps one box from answering for two faces.
      for (const SubjectBox& truth : m.faces) {
        // In a picture 1000 pixels wide, marked faces under 30 pixels are passed over: they count
        // neither as faces to find nor as a match for a detected box.
        if (truth.Width() < 0.03 * f.width) continue;
        ++truthFaces;
        for (size_t i = 0; i < detected.size(); ++i) {
          if (!used[i] && Overlap(truth, detected[i]) >= 0.25) {
            used[i] = true;
            ++foundFaces;
            break;
          }
        }
      }
      // Every detected box that no counted face has taken is a false face.
      const int unmatched = int(std::count(used.begin(), used.end(), false));
      if (!detected.empty() || !m.faces.empty()) {
        std::printf("    found in %s:", name.c_str());
        for (const SubjectBox& b : detected)
          std::printf(" %.0f,%.0f-%.0f,%.0f", b.x0, b.y0, b.x1, b.y1);
        std::printf("%s\n", detected.empty() ? " none" : "");
      }
      falseFaces += unmatched;
      if (m.faces.empty()) {
        ++faceFree;
        faceFreeFalse += unmatched > 0;
      }
    }
    const int counted = show->pictureCount - smaller;
    std::printf(
        "bars: %d of %d pictures, %d of %d single-picture frames (%s); %d smaller than "
        "the frame left out\n",
        barPictures, counted, barFrames, frames, Percent(barFrames, frames).c_str(), smaller);
    std::printf(
        "frames cutting a marked face: %d, a head: %d (first or last frames: %d); "
        "pictures past 2x: %d of %d\n",
        faceCut, headCut, restCut, soft, counted);
    if (aspect < 0.6f) {
      std::printf(
          "faces (at least 3 %% of the width): %d of %d found; false faces: %d, in %d of "
          "%d face-free pictures\n",
          foundFaces, truthFaces, falseFaces, faceFreeFalse, faceFree);
    }
  }

  // Seeds 1 to 10: how many different moves each picture gets.
  std::vector<std::vector<std::string>> moves(pictures.size());
  std::string firstRun, again;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    // Only the seed changes between the rounds; length and output lines stay as set for the tables
    // above, so differences in the moves come from the seed.
    options.seed = seed;
    std::unique_ptr<Show> show = NewShowOf(pictures, 0.5625f, options, nullptr);
    if (!show) return;
    for (int slot = 0; slot < show->pictureCount; ++slot) {
      const CameraKey& a = show->keys[slot][0];
      const CameraKey& b = show->keys[slot][show->keyCounts[slot] - 1];
      char text[128];
      // A move is described by its first and last camera in steps of 4 pixels. Centres at x 1000
      // and 1001 both print 250 and are one move, so tiny shifts do not pass for variety.
      std::snprintf(text, sizeof text, "%.0f %.0f %.0f %.0f %.0f %.0f", a.x / 4, a.y / 4,
                    a.width / 4, b.x / 4, b.y / 4, b.width / 4);
      moves[size_t(slot)].push_back(text);
    }
    if (seed == 1) {
      // The whole key array is compared byte by byte, slots without a picture included, so both
      // shows must start from the same CreateShow state.
      firstRun.assign(reinterpret_cast<const char*>(show->keys), sizeof show->keys);
      // The second show has to be made while the seed is still 1. If it cannot be made, `again`
      // stays empty and the result prints as different.
      std::unique_ptr<Show> twice = NewShowOf(pictures, 0.5625f, options, nullptr);
      if (twice) again.assign(reinterpret_cast<const char*>(twice->keys), sizeof twice->keys);
    }
  }
  int same = 0, three = 0;
  for (const auto& list : moves) {
    const size_t distinct = std::set<std::string>(list.begin(), list.end()).size();
    same += distinct == 1;
    three += distinct >= 3;
  }
  std::printf("\nseeds 1-10: the same move for %d of %zu pictures; 3 or more moves for %d\n", same,
              pictures.size(), three);
  std::printf("the same seed twice: %s\n", firstRun == again ? "the same keys" : "DIFFERENT keys");
}

// ---- Music made here.

void WriteWav(const std::string& path, const std::vector<float>& samples, int rate) {
  // Writes a 44-byte header and then one channel of 16-bit PCM samples.
  std::ofstream out(path, std::ios::binary);
  // Numbers go out in the machine's own byte order, and WAV wants the low byte first, so this
  // needs a little-endian machine.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = uint32_t(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
  // samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  // The format chunk: its length of 16, PCM, one channel, the rate, bytes per second (88200 at
  // 44100), bytes per sample frame and bits per sample. Order and widths are fixed by the format.
  u32(16);
  u16(1);
  u16(1);
  u32(uint32_t(rate));
  u32(uint32_t(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  // The sounds are added up and can pass full scale, as a kick at 0.9 with a bass of 0.3 may.
  // Without the clamp the conversion to 16 bits would go out of range; 32000 stays just under the
  // limit of 32767.
  for (float s : samples) u16(uint16_t(int16_t(std::clamp(s, -1.0f, 1.0f) * 32000)));
}

// The samples together with the times the sounds were put at, which is what the beat finder's
// answer is judged by.
struct Track {
  std::string name;
  double bpm = 0;  // 0: no pulse
  double seconds = 0;
  std::vector<double> beats;      // where the kicks (or clicks) are
  std::vector<double> downbeats;  // the first beat of each bar of 4
  std::vector<float> samples;
};

constexpr int kRate = 44100;

// A linear congruential generator that relies on unsigned wrap-around, so a given start state
// gives the same noise in every run. Callers drop the low 8 bits, which repeat in short cycles in
// such a generator, and map the other 24 to -1 up to just under 1.
uint32_t Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state;
}

// Clicks on every beat, or a kick on every beat (louder, with a bass note,
// on the first of each bar) with a closed hi-hat on every off-beat.
Track MakeTrack(const std::string& name, double bpm, double seconds, bool kick, double offset) {
  Track t;
  t.name = name;
  t.bpm = bpm;
  t.seconds = seconds;
  t.samples.assign(size_t(seconds * kRate), 0.0f);
  const double period = 60.0 / bpm;
  uint32_t state = 7;
  int index = 0;
  // Stopping 0.3 s before the end leaves room for the whole 0.25 s of the last click or kick. The
  // time is advanced by the exact period and turned into a sample index only at each beat, so
  // rounding to samples does not build up.
  for (double at = offset; at < seconds - 0.3; at += period, ++index) {
    t.beats.push_back(at);
    const bool down = index % 4 == 0;
    if (down) t.downbeats.push_back(at);
    const size_t start = size_t(at * kRate);
    for (size_t i = 0; i < size_t(0.25 * kRate) && start + i < t.samples.size(); ++i) {
      const double s = double(i) / kRate;
      double v = 0;
      if (!kick) {
        v = 0.8 * std::sin(2 * M_PI * 1500 * s) * std::exp(-60 * s);
      } else {
        // A falling sine: the kick drum.
        const double f = 50 + 100 * std::exp(-30 * s);
        v = (down ? 0.9 : 0.6) * std::sin(2 * M_PI * f * s) * std::exp(-12 * s);
        if (down) v += 0.3 * std::sin(2 * M_PI * 55 * s) * std::exp(-3 * s);
      }
      // Sounds are added, not stored, because they can overlap: at 128 bpm the hi-hat comes 0.234
      // s after the kick, whose tail lasts 0.25 s.
      t.samples[start + i] += float(v);
    }
    if (kick) {
      // Half a period after the beat. The last hi-hat may fall near or past the end of the track,
      // so the loop checks the sample count.
      const size_t hat = size_t((at + period / 2) * kRate);
      for (size_t i = 0; i < size_t(0.05 * kRate) && hat + i < t.samples.size(); ++i) {
        const double s = double(i) / kRate;
        const double n = double(Noise(state) >> 8) / double(1 << 24) * 2 - 1;
        t.samples[hat + i] += float(0.35 * n * std::exp(-90 * s));
      }
    }
  }
  return t;
}

// Noise that swells and fades slowly, over a drone: no pulse at all.
Track MakeNoise(double seconds) {
  // The tempo stays 0 and both lists of beats stay empty, so this track can score nothing on the
  // kick or the bar; MusicTables prints a dash for its tempo.
  Track t;
  t.name = "noise, no pulse";
  t.seconds = seconds;
  t.samples.resize(size_t(seconds * kRate));
  uint32_t state = 99;
  double low = 0;
  for (size_t i = 0; i < t.samples.size(); ++i) {
    const double s = double(i) / kRate;
    const double n = double(Noise(state) >> 8) / double(1 << 24) * 2 - 1;
    // A simple low-pass filter: each sample moves 5 % of the way to the new noise value, which
    // takes the hiss out and leaves a rumble.
    low += 0.05 * (n - low);
    // The product of two slow sines, of 7.3 s and 3.1 s, keeps the level between 0.1 and 0.9
    // without a short regular cycle.
    const double swell = 0.5 + 0.4 * std::sin(2 * M_PI * s / 7.3) * std::sin(2 * M_PI * s / 3.1);
    t.samples[i] = float(0.4 * swell * low * 4 + 0.1 * std::sin(2 * M_PI * 98 * s));
  }
  return t;
}

// Gives 1 or 0 so that callers can add up the hits; an empty list gives 0.
int Near(const std::vector<double>& times, double at, double reach) {
  for (double t : times)
    if (std::abs(t - at) <= reach) return 1;
  return 0;
}

// Every track is written over the same track.wav, so each must be analysed before the next is
// written. A track the finder rejects prints its error and the others still run.
void MusicTables(const std::string& folder) {
  std::printf("\nmusic: %-28s %7s %7s %9s %9s %s\n", "track", "bpm", "found", "on kick", "on bar",
              "note");
  std::vector<Track> tracks;
  for (double bpm : {60.0, 90.0, 120.0, 150.0, 180.0})
    tracks.push_back(MakeTrack("clicks " + std::to_string(int(bpm)), bpm, 40, false, 0.3));
  for (double bpm : {100.0, 128.0})
    tracks.push_back(MakeTrack("kick+hat " + std::to_string(int(bpm)), bpm, 40, true, 0.2));
  tracks.push_back(MakeNoise(40));
  for (const Track& t : tracks) {
    const std::string path = folder + "/track.wav";
    WriteWav(path, t.samples, kRate);
    BeatTrack found;
    std::string error;
    if (!FindBeats(path, found, error)) {
      std::printf("%s: %s\n", t.name.c_str(), error.c_str());
      continue;
    }
    BeatTimingRequest request;
    // Eight pictures have seven changes, the 7 written into the printed texts below; change them
    // together.
    request.count = 8;
    request.fps = 29.97;
    std::string note;
    const ShowTiming timing = BeatTiming(found, request, note);
    int onKick = 0, onBar = 0;
    std::vector<double> durations;
    double previous = 0;
    for (int i = 1; i < request.count; ++i) {
      // A change is judged at the middle of its dissolve: a start at frame 150 with a dissolve of
      // 30 frames gives 165 / 29.97 = 5.51 s.
      const double middle =
          (timing.starts[size_t(i)] + timing.dissolves[size_t(i)] / 2.0) / request.fps;
      // 40 ms either way is a little more than one frame at this rate (33 ms), so rounding a
      // change to a whole frame does not lose the beat.
      onKick += Near(t.beats, middle, 0.04);
      onBar += Near(t.downbeats, middle, 0.04);
      // The first duration runs from the start of the show to the first change. The last picture
      // has none here, as only changes are measured.
      durations.push_back(middle - previous);
      previous = middle;
    }
    char said[160];
    std::snprintf(said, sizeof said, "%d of 7 said on a beat%s%s", timing.onBeat,
                  note.empty() ? "" : "; ", note.c_str());
    double spread = 0;
    for (double d : durations) spread = std::max(spread, std::abs(d - durations[0]));
    char bpm[16] = "-";
    if (t.bpm > 0) std::snprintf(bpm, sizeof bpm, "%.0f", t.bpm);
    std::printf("       %-28s %7s %7.1f %7d/7 %7d/7 %s", t.name.c_str(), bpm, found.bpm, onKick,
                onBar, said);
    if (t.bpm <= 0) std::printf(" (durations within %.2f s of each other)", spread);
    std::printf("\n");
  }
  // A long track: 8 pictures on 182 s, through the whole making.
  const Track long_ = MakeTrack("clicks 120, 182 s", 120, 182, false, 0.3);
  WriteWav(folder + "/track.wav", long_.samples, kRate);
  CDib grey;
  if (grey.Create(320, 240, 24)) {
    for (int y = 0; y < 240; ++y) std::fill_n(grey.Row(y), grey.RowBytes(), uint8_t(128));
    std::FILE* file = std::fopen((folder + "/grey.bmp").c_str(), "wb");
    // The file must be closed before the show is made, since MakeNewShow gets only its path and
    // unwritten data could still be in the buffer.
    const bool written = file && WritePicture(grey, file, 0);
    if (file) std::fclose(file);
    NewShowOptions options;
    options.analyse = false;
    options.sound = folder + "/track.wav";
    std::string note;
    auto show = std::make_unique<Show>();
    CreateShow(*show);
    std::string error;
    const NewShowResult made =
        written
            ? MakeNewShow(std::vector<std::string>(8, folder + "/grey.bmp"), options, *show, error,
                          [&](const NewShowStep& step) {
                            if (step.kind == NewShowStep::Kind::kListened) note = step.note;
                            return true;
                          })
            : NewShowResult::kFailed;
    if (made == NewShowResult::kMade) {
      // The frame rate is kept in hundredths: 2997 is 29.97 frames per second.
      const double fps = show->frameRate / 100.0;
      double longest = 0;
      for (int slot = 0; slot < show->pictureCount; ++slot) {
        // A picture lasts until the next one starts. The last has no next one, so its end is its
        // own start plus the time of its second key.
        const int end = slot + 1 < show->pictureCount
                            ? PictureStart(*show, slot + 1)
                            : PictureStart(*show, slot) + show->keys[slot][1].time;
        longest = std::max(longest, (end - PictureStart(*show, slot)) / fps);
      }
      std::printf(
          "long track: 8 pictures on 182 s: %d pictures shown, the longest %.1f s (at "
          "most %.0f), the show %.1f s; note: %s\n",
          show->pictureCount, longest, options.maxSeconds, ShowEnd(*show) / fps, note.c_str());
    } else {
      std::printf("long track: %s\n", error.c_str());
    }
  }
  fs::remove(folder + "/grey.bmp");
  fs::remove(folder + "/track.wav");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "";
  const std::string faces = argc > 2 ? argv[2] : "tools/smart_set_faces.txt";
  const std::string only = argc > 3 ? argv[3] : "";
  std::error_code error;
  // "music" needs no folder, so this branch is empty on purpose and comes before the folder test.
  // "pictures" is looked at only after the tables and ends the run before any sound is made.
  if (only == "music") {
  } else if (folder.empty() || !fs::is_directory(folder, error)) {
    std::printf("no picture set: tools/smart_set.sh DIR, then %s DIR/pictures %s\n", argv[0],
                faces.c_str());
  } else {
    PictureTables(folder, faces);
  }
  if (only == "pictures") return 0;
  const fs::path temporary = fs::temp_directory_path() / "tavisk_smart_set";
  fs::create_directories(temporary, error);
  MusicTables(temporary.string());
  return 0;
}
