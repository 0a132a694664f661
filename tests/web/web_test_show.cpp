// Writes the show the page tests play: two pictures at 30 frames/s in 16:9
// frames. The first moves from the whole picture to a turned and tilted
// close-up in 60 frames; the second starts at frame 60, dissolves in over 20
// frames and moves on for 60.
//   web_test_show OUT.vrx FIRST SECOND [SOUND]
#include <cstdio>
#include <string>

#include "core/showfile/show_file.h"
#include "core/util/text.h"

namespace {

tavisk::CameraKey Key(int time, float x, float y, float width) {
  tavisk::CameraKey key{};
  key.time = time;
  key.x = x;
  key.y = y;
  key.width = width;
  key.ease = 4001;  // straight, no ease: the moves are plain to follow
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavisk;
  if (argc < 4) {
    std::fprintf(stderr, "usage: web_test_show OUT.vrx FIRST SECOND [SOUND]\n");
    return 2;
  }
  Show show;
  ResetShow(show);
  show.videoColors = false;
  show.pictureCount = 2;
  show.aspect = 0.5625f;
  show.aspectMode = 5625;
  show.frameRate = 3000;
  show.easeType = 3;
  CopyToFixed(show.files[0].path, argv[2]);
  CopyToFixed(show.files[1].path, argv[3]);
  if (argc > 4) CopyToFixed(show.sound.path, argv[4]);
  show.keyCounts[0] = 2;
  show.keys[0][0] = Key(0, 750, 500, 1400);
  show.keys[0][1] = Key(60, 820, 430, 650);
  show.keys[0][1].rotation = 12;
  show.keys[0][1].tiltV = 20;
  show.keys[0][1].tiltH = -15;
  show.keys[0][0].rotation = 0;
  show.keyCounts[1] = 2;
  show.keys[1][0] = Key(0, 700, 520, 1200);
  show.keys[1][0].start = 60;
  show.keys[1][0].dissolve = 20;
  show.keys[1][1] = Key(60, 760, 470, 900);
  show.keys[1][1].rotation = -6;
  if (!WriteShowFile(show, argv[1])) {
    std::fprintf(stderr, "web_test_show: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
