/*
 * Checks the editing operations on a show's camera keys and pictures: storing, deleting, sorting,
 * shifting and retiming keys, moving and trimming pictures, the undo ring, the key clipboard and
 * the menu state. A test fills the key tables directly through TestShow, calls an operation on the
 * session or on its show, and then reads the tables, the undo entries and what an observer was
 * told. Filling the tables this way leaves no undo entry and no modified flag, so whatever is
 * found afterwards comes from the operation. Operations on the session use its current frame,
 * selected key, clipboard and undo ring, so the tests set these before the call. The last tests
 * follow a frame change from the session to its observers.
 */
#include "core/show/editing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/session/editor_session.h"
#include "core/settings/settings.h"
#include "core/show/show.h"

namespace tavisk {
namespace {

// Counts the feedback a session gives while it is edited. The slot passed to FrameChanged is
// dropped and a later camera replaces the earlier one, so tests that need the whole sequence use
// FrameLog instead.
class RecordingView : public SessionObserver {
 public:
  void FrameChanged(int, const Camera& c) override { camera = c; }
  void Refresh() override { ++refreshes; }
  void Beep() override { ++beeps; }
  Camera camera;
  int refreshes = 0;
  int beeps = 0;
};

// A reset show at 29.97 fps with ten minutes of timeline, straight-line
// constant-speed paths (so camera values are easy to work out), Auto-Add off
// and an empty clipboard.
struct TestShow {
  // The two references below are bound to this object during member initialisation, which runs in
  // declaration order. The owner must therefore stay first, then the session, then the show.
  std::unique_ptr<EditorSession> owned = std::make_unique<EditorSession>();
  EditorSession& session = *owned;
  Show& show = session.show;
  RecordingView view;

  // The values are set after the resets, which would otherwise overwrite them. The frame rate is
  // held in hundredths, so 2997 is 29.97 fps, and one second comes to 30 frames in the tests
  // below.
  TestShow() {
    ResetShow(show);
    ResetSessionEdits(session);
    // ResetSessionEdits keeps the clipboard, so it has to be emptied by hand.
    session.clipboard.time = kNothingCopied;
    show.length = 17980;
    show.frameRate = 2997;
    show.easeType = 3 | 16;
    show.autoAddKey = false;
    AddObserver(session, view);
  }

  // Appends a picture starting at `start`; its key 0 has x = `marker` and the
  // file is named after the marker, so a picture can be followed across slots.
  int AddPicture(int start, float marker) {
    // The slot's key count is left alone: a reset slot already has key 0 at time 0, and AddKey
    // appends behind it. With marker 2 the path becomes "pic2.bmp".
    const int slot = show.pictureCount++;
    show.keys[slot][0].x = marker;
    SetPictureStart(show, slot, start);
    std::snprintf(show.files[slot].path, sizeof show.files[slot].path, "pic%g.bmp", double(marker));
    return slot;
  }

  // Appends without sorting, without a limit check and without an undo entry, so callers add keys
  // in time order. The time counts from the picture's start, not from the start of the show: 50 in
  // a picture that starts at 300 is frame 350.
  void AddKey(int slot, int time, float x, float y = 0) {
    CameraKey& key = show.keys[slot][show.keyCounts[slot]++];
    key = CameraKey{};
    key.x = x;
    key.y = y;
    key.width = 100;
    key.time = time;
  }

  // Reads as many keys as the slot's count says, whether or not the slot belongs to a picture.
  // That allows checks of the scratch slot and of slots emptied by a deletion.
  std::vector<int> Times(int slot) const {
    std::vector<int> times;
    for (int i = 0; i < show.keyCounts[slot]; ++i) times.push_back(show.keys[slot][i].time);
    return times;
  }

  std::vector<int> Starts() const {
    std::vector<int> starts;
    for (int i = 0; i < show.pictureCount; ++i) starts.push_back(PictureStart(show, i));
    return starts;
  }

  // The marker moves with a picture's content while the start can stay with the slot. Comparing
  // Markers with Starts therefore tells an exchange of two pictures from a changed start.
  std::vector<float> Markers() const {
    std::vector<float> markers;
    for (int i = 0; i < show.pictureCount; ++i) markers.push_back(show.keys[i][0].x);
    return markers;
  }
};

// The fixed values differ from those AddKey writes, so a test can tell a stored Stage camera from
// a key that was already there.
Camera StageCamera(float x) {
  Camera camera;
  camera.x = x;
  camera.y = 77;
  camera.width = 320;
  camera.rotation = 12;
  camera.ease = 2000;
  return camera;
}

// --- Storing the Stage camera ------------------------------------------------

TEST(StoreCameraAsKey, AutoAddOffAddsKeyBeepsAndMovesOneSecond) {
  // The current frame lies 100 frames from either key, so the call has to make a new key between
  // them, and true reports that it did.
  TestShow t;
  t.AddPicture(0, 1);
  t.AddKey(0, 300, 50);
  t.session.currentFrame = 100;

  EXPECT_TRUE(StoreCameraAsKey(t.session, StageCamera(11)));
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 300}));
  EXPECT_EQ(t.session.currentFrame, 130);
  EXPECT_EQ(t.view.beeps, 1);
  EXPECT_GE(t.view.refreshes, 1);
  EXPECT_TRUE(t.show.modified);

  const CameraKey& key = t.show.keys[0][1];
  EXPECT_EQ(key.x, 11);
  EXPECT_EQ(key.y, 77);
  EXPECT_EQ(key.width, 320);
  EXPECT_EQ(key.rotation, 12);
  EXPECT_EQ(key.ease, 0);  // a new key follows the show's ease
  // undoPos is the index of the newest entry. For an added key the entry carries a code of its own
  // and the key's time, by which Undo finds the key again.
  EXPECT_EQ(t.session.undoRing[t.session.undoPos].code, kUndoKeyAdded);
  EXPECT_EQ(t.session.undoRing[t.session.undoPos].time, 100);

  // Enter again at 130 adds another key.
  EXPECT_TRUE(StoreCameraAsKey(t.session, StageCamera(12)));
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 130, 300}));
  EXPECT_EQ(t.session.currentFrame, 160);
}

// Frame 102 is two frames from the key just stored at 100, so the second call overwrites that key.
// It returns false and stays silent, and with Auto-Add on neither call moves the frame.
TEST(StoreCameraAsKey, AutoAddOnStaysAndBeepsOnlyForNewKeys) {
  TestShow t;
  t.show.autoAddKey = true;
  t.AddPicture(0, 1);
  t.AddKey(0, 300, 50);
  t.session.currentFrame = 100;

  EXPECT_TRUE(StoreCameraAsKey(t.session, StageCamera(11)));
  EXPECT_EQ(t.session.currentFrame, 100);
  EXPECT_EQ(t.view.beeps, 1);

  t.session.currentFrame = 102;
  EXPECT_FALSE(StoreCameraAsKey(t.session, StageCamera(13)));
  EXPECT_EQ(t.session.currentFrame, 102);
  EXPECT_EQ(t.view.beeps, 1);
}

// A key less than five frames away is overwritten and takes the current frame as its time: 104 -
// 100 = 4 replaces, 105 - 100 = 5 adds. The distance counts the same in both directions, as 96 and
// 95 show.
TEST(StoreCameraAsKey, ReplacesKeyWithinFiveFrames) {
  struct Case {
    int frame;
    bool isNew;
    std::vector<int> times;
  };
  const Case cases[] = {
      {102, false, {0, 102, 300}},
      {104, false, {0, 104, 300}},
      {96, false, {0, 96, 300}},
      {105, true, {0, 100, 105, 300}},
      {95, true, {0, 95, 100, 300}},
      {3, false, {0, 100, 300}},  // onto key 0, which stays at time 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    TestShow t;
    t.AddPicture(0, 1);
    t.AddKey(0, 100, 50);
    t.AddKey(0, 300, 60);
    const CameraKey before = t.show.keys[0][1];
    t.session.currentFrame = c.frame;

    EXPECT_EQ(StoreCameraAsKey(t.session, StageCamera(11)), c.isNew);
    EXPECT_EQ(t.Times(0), c.times);
    // One store makes one undo entry, whichever branch it takes.
    EXPECT_EQ(t.session.undoCount, 1);
    const UndoEntry& entry = t.session.undoRing[t.session.undoPos];
    if (c.isNew) {
      EXPECT_EQ(entry.code, kUndoKeyAdded);
      EXPECT_EQ(entry.time, c.frame);
    } else if (c.frame > 50) {
      // The previous content of the replaced key is kept for Undo.
      EXPECT_EQ(entry.code, 1);
      EXPECT_EQ(entry.x, before.x);
      EXPECT_EQ(entry.time, 100);
      EXPECT_EQ(t.show.keys[0][1].x, 11);
    }
  }
}

// Frame 302 is two frames past the start at 300, so the camera goes onto key 0. The start of 999
// and the mark are set on the camera to show that neither is taken over: the picture would
// otherwise jump on the timeline.
TEST(StoreCameraAsKey, KeyZeroKeepsStartAndDissolve) {
  TestShow t;
  t.AddPicture(0, 1);
  const int slot = t.AddPicture(300, 2);
  t.show.keys[slot][0].dissolve = 12;
  t.show.keys[slot][0].ease = 3000;
  t.session.currentFrame = 302;
  Camera camera = StageCamera(40);
  camera.start = 999;
  camera.mark[1] = 1;

  EXPECT_FALSE(StoreCameraAsKey(t.session, camera));
  const CameraKey& key0 = t.show.keys[slot][0];
  EXPECT_EQ(key0.x, 40);
  EXPECT_EQ(key0.time, 0);
  EXPECT_EQ(PictureStart(t.show, slot), 300);
  EXPECT_EQ(key0.dissolve, 12);
  EXPECT_EQ(key0.ease, 2000);  // an existing key takes the camera's ease
  EXPECT_EQ(key0.mark[1], 0);
  // Key 0 moves the frame on one second when Auto-Add is off.
  EXPECT_EQ(t.session.currentFrame, 332);
}

// The slot already has key 0, so the loop from 1 brings the count to exactly 62 or 63. Frame 1000
// is far from every key, which forces the path that adds one. At the limit the call refuses before
// it changes anything: no beep, no undo entry, no frame step and no modified flag.
TEST(StoreCameraAsKey, SixtyThreeKeysIsTheLimit) {
  for (int keys : {62, 63}) {
    SCOPED_TRACE(keys);
    TestShow t;
    t.AddPicture(0, 1);
    for (int i = 1; i < keys; ++i) t.AddKey(0, i * 10, float(i));
    t.session.currentFrame = 1000;

    const bool added = StoreCameraAsKey(t.session, StageCamera(11));
    if (keys == 62) {
      EXPECT_TRUE(added);
      EXPECT_EQ(t.show.keyCounts[0], 63);
    } else {
      EXPECT_FALSE(added);
      EXPECT_EQ(t.show.keyCounts[0], 63);
      EXPECT_EQ(t.view.beeps, 0);
      EXPECT_EQ(t.session.undoCount, 0);
      EXPECT_EQ(t.session.currentFrame, 1000);
      EXPECT_FALSE(t.show.modified);
    }
  }
}

// The current frame may equal the length, but a key may not lie there: 17980 becomes 17979, which
// is 17979 - 500 = 17479 in the second picture. Auto-Add is on here, so the frame step plays no
// part.
TEST(StoreCameraAsKey, ClampsFrameToLastFrameAndStoresInPictureAtFrame) {
  TestShow t;
  t.AddPicture(0, 1);
  t.AddPicture(500, 2);
  t.session.currentFrame = t.show.length;
  t.show.autoAddKey = true;

  EXPECT_TRUE(StoreCameraAsKey(t.session, StageCamera(11)));
  EXPECT_EQ(t.Times(1), (std::vector<int>{0, t.show.length - 1 - 500}));
  EXPECT_EQ(t.Times(0), (std::vector<int>{0}));
  EXPECT_EQ(t.show.keys[1][1].start, 500);  // every stored key carries the start
}

// --- Deleting and sorting keys -------------------------------------------------

TEST(DeleteKey, RemovesKeyAndUndoRedoRoundTrips) {
  TestShow t;
  t.AddPicture(0, 1);
  t.AddKey(0, 100, 10);
  t.AddKey(0, 200, 20);

  // The key index comes before the slot: this removes key 1 of slot 0.
  DeleteKey(t.session, 1, 0);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 200}));
  EXPECT_TRUE(t.show.modified);
  EXPECT_EQ(t.session.undoRing[t.session.undoPos].code, kUndoKeyDeleted);

  // The flag is cleared after the deletion so that the last check shows that Undo and Redo leave
  // it as they find it.
  t.show.modified = false;
  Undo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 200}));
  EXPECT_EQ(t.show.keys[0][1].x, 10);
  Redo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 200}));
  Undo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 200}));
  EXPECT_FALSE(t.show.modified);
}

TEST(DeleteKey, IgnoresKeysAndSlotsThatDoNotExist) {
  // Each pair is key, then slot. {3, 0} is past the last key of slot 0, {1, 64} and {1, -1} are
  // slots out of range, and {0, 1} is the one key of the second picture, which must stay because a
  // picture needs its key 0.
  const int calls[][2] = {{-1, 0}, {64, 0}, {3, 0}, {1, 64}, {1, -1}, {0, 1}};
  for (const auto& call : calls) {
    SCOPED_TRACE(std::to_string(call[0]) + "," + std::to_string(call[1]));
    TestShow t;
    t.AddPicture(0, 1);
    t.AddKey(0, 100, 10);
    t.AddPicture(500, 2);  // one key only: it is never removed
    DeleteKey(t.session, call[0], call[1]);
    EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100}));
    EXPECT_EQ(t.show.keyCounts[1], 1);
    EXPECT_EQ(t.session.undoCount, 0);
    EXPECT_FALSE(t.show.modified);
  }
}

// A time is taken as the next smallest when it is below 268435455. That value itself therefore
// stays behind 400000000, while 268435454 moves ahead of 268435456. For the ties {5, 5, 3} the
// first and last keys are exchanged, which gives the original indexes 2, 1, 0.
TEST(SortKeys, SelectionSortOrderAndHugeTimes) {
  struct Case {
    const char* what;
    std::vector<int> times;
    std::vector<int> sorted;
    std::vector<float> markers;  // key x after sorting (x = original index)
  };
  const Case cases[] = {
      {"ascending", {0, 30, 10, 20}, {0, 10, 20, 30}, {0, 2, 3, 1}},
      // Exchanging whole keys is not stable: the later 5 ends up first.
      {"ties", {5, 5, 3}, {3, 5, 5}, {2, 1, 0}},
      {"huge time never taken as smaller",
       {0, 400000000, 268435455},
       {0, 400000000, 268435455},
       {0, 1, 2}},
      {"just below the bound sorts",
       {0, 268435456, 268435454},
       {0, 268435454, 268435456},
       {0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestShow t;
    // Slot 3 has no picture; sorting goes by the slot's key count alone.
    t.show.keyCounts[3] = int(c.times.size());
    for (size_t i = 0; i < c.times.size(); ++i) {
      t.show.keys[3][i].time = c.times[i];
      t.show.keys[3][i].x = float(i);
    }
    SortKeys(t.show, 3);
    EXPECT_EQ(t.Times(3), c.sorted);
    for (size_t i = 0; i < c.markers.size(); ++i) EXPECT_EQ(t.show.keys[3][i].x, c.markers[i]);
  }
}

// --- Shifting keys -------------------------------------------------------------

TEST(ShiftKeys, MovesLaterKeysAndLaterPictures) {
  // Keys behind the frame move within their picture, and the pictures behind it move as a whole,
  // so the key times in those pictures stay the same. In "forward" key 2 goes from 200 to 250 and
  // the starts from 300 and 600 to 350 and 650. In "clamped at zero" the next start can go back to
  // 1 at the lowest, a shift of -299, and the last start takes the same shift: 600 - 299 = 301.
  struct Case {
    const char* what;
    int frame;
    int delta;
    std::vector<int> times0;
    std::vector<int> times1;
    std::vector<int> starts;
    int undoEntries;
  };
  const Case cases[] = {
      {"forward", 150, 50, {0, 100, 250}, {0, 50, 150}, {0, 350, 650}, 3},
      {"back", 150, -100, {0, 100, 100}, {0, 50, 150}, {0, 200, 500}, 3},
      {"clamped at the end", 150, 20000, {0, 100, 17980}, {0, 50, 150}, {0, 20300, 20600}, 3},
      // Keys stop at the picture start; the next picture stays after this one.
      {"clamped at zero", 150, -1000, {0, 100, 0}, {0, 50, 150}, {0, 1, 301}, 3},
      {"in the middle picture", 400, -20, {0, 100, 200}, {0, 50, 130}, {0, 300, 580}, 2},
      {"in the last picture", 700, 10, {0, 100, 200}, {0, 50, 150}, {0, 300, 600}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestShow t;
    t.AddPicture(0, 1);
    t.AddKey(0, 100, 10);
    t.AddKey(0, 200, 20);
    t.AddPicture(300, 2);
    t.AddKey(1, 50, 10);
    t.AddKey(1, 150, 20);
    t.AddPicture(600, 3);

    EXPECT_TRUE(ShiftKeys(t.session, c.frame, c.delta));
    EXPECT_EQ(t.Times(0), c.times0);
    EXPECT_EQ(t.Times(1), c.times1);
    EXPECT_EQ(t.Starts(), c.starts);
    // Each key and each start that moves has its own entry, so "forward" gives three: key 2 and
    // two starts. In the last picture nothing lies behind the frame and nothing is recorded, yet
    // the call still returns true and sets the modified flag.
    EXPECT_EQ(t.session.undoCount, c.undoEntries);
    EXPECT_TRUE(t.show.modified);

    // One shift takes as many Undo steps as it made entries; a single Undo would leave keys and
    // starts half moved.
    for (int i = 0; i < c.undoEntries; ++i) Undo(t.session);
    EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 200}));
    EXPECT_EQ(t.Times(1), (std::vector<int>{0, 50, 150}));
    EXPECT_EQ(t.Starts(), (std::vector<int>{0, 300, 600}));
  }
}

// --- Uniform Speed and Match Moves ---------------------------------------------

TEST(UniformSpeed, RetimesKeysOnTheChangedPath) {
  // Key 0 stays fixed and the times of the others are worked out again in order, each from the key
  // before it as already retimed. The last key is not held in place: in the first case it goes
  // from 100 to 94.
  struct Case {
    const char* what;
    std::vector<int> times;
    std::vector<float> xs;
    std::vector<int> want;
  };
  const Case cases[] = {
      // Path 0..198.9 over 100 frames: h = 1.989. Key 1: 90 / h -> 45; key 2
      // measured from 45 on the retimed path: 98.18 / h -> 49.
      {"fast then slow", {0, 10, 100}, {0, 100, 200}, {0, 45, 94}},
      // No movement before key 1 puts it 5 frames in; key 2 then follows at
      // 93.33 / 4.5 -> 20 frames.
      {"hold at the start", {0, 10, 20}, {0, 0, 100}, {0, 5, 25}},
      // A hold between keys 1 and 2 shrinks to nothing: key 2 lands on key 1.
      {"hold in the middle", {0, 10, 20, 30}, {0, 100, 100, 200}, {0, 14, 14, 28}},
      {"no movement at all", {0, 10, 20}, {7, 7, 7}, {0, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestShow t;
    t.AddPicture(0, c.xs[0]);
    // A reset key has y = 200 while AddKey writes 0. Without this line the path would slant and
    // the distances worked out below would not hold.
    t.show.keys[0][0].y = 0;
    for (size_t i = 1; i < c.times.size(); ++i) t.AddKey(0, c.times[i], c.xs[i]);
    UniformSpeed(t.session, 0);
    EXPECT_EQ(t.Times(0), c.want);
    EXPECT_FALSE(t.show.modified);
    const bool changed = c.want != c.times;
    // Either every key after key 0 is recorded or, when there is no movement to spread, none is.
    // The modified flag stays as it was in both cases.
    EXPECT_EQ(t.session.undoCount, changed ? int(c.times.size()) - 1 : 0);
    if (changed) {
      for (size_t i = 1; i < c.times.size(); ++i) Undo(t.session);
      EXPECT_EQ(t.Times(0), c.times);
    }
  }

  // A slot with key 0 alone has nothing to retime.
  TestShow single;
  UniformSpeed(single.session, 0);
  EXPECT_EQ(single.Times(0), (std::vector<int>{0}));
  EXPECT_EQ(single.session.undoCount, 0);
}

TEST(MatchMoves, ScalesEveryKeyOfTheSlot) {
  TestShow t;
  t.AddPicture(0, 100);
  t.AddKey(0, 50, 40, 30);
  t.show.keys[0][0].y = 50;
  t.show.keys[0][0].width = 80;
  t.show.keys[0][0].height = 60;
  t.AddPicture(300, 100);

  // x and width are scaled by the third number over the first, y and height by the fourth over the
  // second: 100 * 800 / 400 = 200 and 50 * 150 / 300 = 25. Slot 1 is not touched, and no undo
  // entry is made.
  MatchMoves(t.show, 0, 400, 300, 800, 150);
  EXPECT_EQ(t.show.keys[0][0].x, 200);
  EXPECT_EQ(t.show.keys[0][0].width, 160);
  EXPECT_EQ(t.show.keys[0][0].y, 25);
  EXPECT_EQ(t.show.keys[0][0].height, 30);
  EXPECT_EQ(t.show.keys[0][1].x, 80);
  EXPECT_EQ(t.show.keys[0][1].y, 15);
  EXPECT_EQ(t.show.keys[0][1].width, 200);
  EXPECT_EQ(t.show.keys[1][0].x, 100);
  EXPECT_EQ(t.session.undoCount, 0);

  // The first two numbers are divisors, so a zero in either leaves the keys as they are.
  MatchMoves(t.show, 0, 0, 300, 800, 150);
  MatchMoves(t.show, 0, 400, 0, 800, 150);
  EXPECT_EQ(t.show.keys[0][0].x, 200);
  EXPECT_FALSE(t.show.modified);
}

// --- Pictures ------------------------------------------------------------------

TEST(MovePictureStart, MovesStartOrExchangesAndUndoReverses) {
  // The picture in which the frame falls decides what happens. In the picture's own range, or well
  // inside the one before it, the start moves. Three frames after the previous start (303), or in
  // a picture further away, the two pictures change places and all starts stay. The first picture
  // has to start at 0, so it can be exchanged but not moved.
  struct Case {
    const char* what;
    int slot;
    int frame;
    bool changed;
    std::vector<int> starts;
    std::vector<float> markers;
    // Code 0 is the entry for a moved start, kept as a change of key 0, and 98 is the one for an
    // exchange. The -1 marks cases in which nothing may be recorded.
    int code;
  };
  const std::vector<int> kStarts = {0, 300, 600, 900, 1200};
  const std::vector<float> kMarkers = {0, 1, 2, 3, 4};
  const Case cases[] = {
      {"first picture inside itself", 0, 100, false, kStarts, kMarkers, -1},
      {"first picture onto the second", 0, 400, true, kStarts, {1, 0, 2, 3, 4}, 98},
      {"inside its own range", 2, 650, true, {0, 300, 650, 900, 1200}, kMarkers, 0},
      {"just after the previous start", 2, 303, true, kStarts, {0, 2, 1, 3, 4}, 98},
      {"into the previous picture", 2, 500, true, {0, 300, 500, 900, 1200}, kMarkers, 0},
      {"before the previous picture", 3, 100, true, kStarts, {3, 1, 2, 0, 4}, 98},
      {"onto a later picture", 2, 1250, true, kStarts, {0, 1, 4, 3, 2}, 98},
      {"slot without a picture", 7, 100, false, kStarts, kMarkers, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestShow t;
    for (size_t i = 0; i < kStarts.size(); ++i) t.AddPicture(kStarts[i], kMarkers[i]);
    // The extra key gives slot 2 a content of its own, so the check after Undo shows that the
    // whole key table came back and not just key 0.
    t.AddKey(2, 40, 99);

    EXPECT_EQ(MovePictureStart(t.session, c.frame, c.slot), c.changed);
    EXPECT_EQ(t.Starts(), c.starts);
    EXPECT_EQ(t.Markers(), c.markers);
    EXPECT_FALSE(t.show.modified);
    if (!c.changed) {
      EXPECT_EQ(t.session.undoCount, 0);
      continue;
    }
    EXPECT_EQ(t.session.undoRing[t.session.undoPos].code, c.code);
    if (c.code == 98) {
    }

    Undo(t.session);
    EXPECT_EQ(t.Starts(), kStarts);
    EXPECT_EQ(t.Markers(), kMarkers);
    EXPECT_EQ(t.Times(2), (std::vector<int>{0, 40}));
    Redo(t.session);
    EXPECT_EQ(t.Starts(), c.starts);
    EXPECT_EQ(t.Markers(), c.markers);
  }
}

TEST(SwapPictures, ExchangesContentThroughScratchSlot) {
  TestShow t;
  t.AddPicture(0, 1);
  t.AddPicture(300, 2);
  t.AddKey(1, 50, 10);
  t.show.keys[1][0].dissolve = 15;

  // The starts belong to the slots and stay, while keys, dissolve and file change places.
  SwapPictures(t.show, 0, 1);
  EXPECT_EQ(t.Starts(), (std::vector<int>{0, 300}));
  EXPECT_EQ(t.Markers(), (std::vector<float>{2, 1}));
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 50}));
  EXPECT_EQ(t.Times(1), (std::vector<int>{0}));
  EXPECT_EQ(t.show.keys[0][0].dissolve, 15);
  EXPECT_STREQ(t.show.files[0].path, "pic2.bmp");
  EXPECT_STREQ(t.show.files[1].path, "pic1.bmp");
  // The scratch slot keeps the content of the second slot after the exchange. Anything else held
  // there is lost.
  EXPECT_STREQ(t.show.files[kScratchSlot].path, "pic2.bmp");
  EXPECT_FALSE(t.show.modified);
  EXPECT_EQ(t.session.undoCount, 0);
}

TEST(CopyPicture, CopiesIntoScratchAndIgnoresOtherSlots) {
  TestShow t;
  t.AddPicture(0, 1);
  t.AddKey(0, 50, 10);

  // The target slot comes before the source. The scratch slot is a valid target although it is no
  // picture of the show.
  CopyPicture(t.show, kScratchSlot, 0);
  EXPECT_EQ(t.Times(kScratchSlot), (std::vector<int>{0, 50}));
  EXPECT_STREQ(t.show.files[kScratchSlot].path, "pic1.bmp");

  CopyPicture(t.show, 65, 0);
  CopyPicture(t.show, 0, -1);
  CopyPicture(t.show, -1, 0);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 50}));
}

TEST(DeletePicture, FollowingPicturesMoveUpAndKeepStarts) {
  TestShow t;
  t.AddPicture(0, 1);
  t.AddPicture(300, 2);
  t.AddPicture(600, 3);
  t.AddKey(2, 90, 10);
  t.show.keys[2][0].dissolve = 20;

  // The third picture moves into slot 1 and takes over that slot's start of 300 in place of its
  // own 600, so deleting leaves no gap in the starts.
  DeletePicture(t.show, 1);
  EXPECT_EQ(t.show.pictureCount, 2);
  EXPECT_EQ(t.Starts(), (std::vector<int>{0, 300}));
  EXPECT_EQ(t.Markers(), (std::vector<float>{1, 3}));
  EXPECT_EQ(t.Times(1), (std::vector<int>{0, 90}));
  EXPECT_EQ(t.show.keys[1][0].dissolve, 20);
  EXPECT_STREQ(t.show.files[1].path, "pic3.bmp");
  // The slot left behind is empty again.
  EXPECT_EQ(t.Times(2), (std::vector<int>{0}));
  EXPECT_STREQ(t.show.files[2].path, "");
  EXPECT_FALSE(t.show.modified);
  EXPECT_EQ(t.session.undoCount, 0);
}

// Removing the only picture resets the whole show, sound included, and clears the modified flag.
// The flag is set first so that this can be seen.
TEST(DeletePicture, OnlyPictureResetsShowAndMissingPicturesAreIgnored) {
  TestShow t;
  t.AddPicture(0, 1);
  t.AddKey(0, 90, 10);
  std::strcpy(t.show.sound.path, "track.wav");
  t.show.modified = true;
  DeletePicture(t.show, 0);
  EXPECT_EQ(t.show.pictureCount, 0);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0}));
  EXPECT_STREQ(t.show.sound.path, "");
  EXPECT_FALSE(t.show.modified);

  // An empty show, a slot past the last picture and slots out of range.
  for (int slot : {0, 2, -1, 64}) {
    SCOPED_TRACE(slot);
    TestShow u;
    if (slot != 0) {
      u.AddPicture(0, 1);
      u.AddPicture(300, 2);
    }
    const int count = u.show.pictureCount;
    DeletePicture(u.show, slot);
    EXPECT_EQ(u.show.pictureCount, count);
    EXPECT_EQ(u.Markers(), (slot == 0 ? std::vector<float>{} : std::vector<float>{1, 2}));
  }
}

TEST(TrimToLength, RemovesLaterPicturesAndEndsKeysAtTheLength) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddKey(0, 500, 100);
  t.AddKey(0, 1100, 160);
  t.AddKey(0, 1300, 200);
  t.AddPicture(1200, 5);
  t.AddPicture(1500, 6);

  // Pictures starting at 1200 and 1500 go. In the first one the key at 1100, the first beyond the
  // length, is turned into the key at 1000, and the one at 1300 is dropped.
  EXPECT_TRUE(TrimToLength(t.show, 1000));
  EXPECT_EQ(t.show.pictureCount, 1);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 500, 1000}));
  // Straight line from 100 at 500 to 160 at 1100: 150 at frame 1000.
  EXPECT_FLOAT_EQ(t.show.keys[0][2].x, 150);
  EXPECT_EQ(t.show.keys[0][2].width, 100);
  EXPECT_FALSE(t.show.modified);

  // A picture starting exactly at the length stays; its next key becomes
  // the camera at its first frame.
  TestShow u;
  u.AddPicture(0, 0);
  u.AddPicture(1000, 5);
  u.AddKey(1, 40, 10);
  EXPECT_TRUE(TrimToLength(u.show, 1000));
  // The key at 40 would be frame 1040, so it is pulled back to time 0 and takes the camera there,
  // x = 5 from key 0 in place of its own 10.
  EXPECT_EQ(u.show.pictureCount, 2);
  EXPECT_EQ(u.Times(1), (std::vector<int>{0, 0}));
  EXPECT_EQ(u.show.keys[1][1].x, 5);
  EXPECT_EQ(PictureStart(u.show, 1), 1000);

  EXPECT_FALSE(TrimToLength(u.show, -1));
  EXPECT_EQ(u.show.pictureCount, 2);
}

// --- The undo ring -------------------------------------------------------------

TEST(UndoRing, ThirtyThreeChangesUndoOnlyTheLastThirtyTwo) {
  // RecordUndo keeps the key as it is passed, so it has to run before the change. Entry i holds x
  // = i - 1, and the 33rd record overwrites the first, which held 0. The oldest value that can be
  // reached is therefore 1.
  TestShow t;
  t.AddPicture(0, 0);
  for (int i = 1; i <= 33; ++i) {
    RecordUndo(t.session, t.show.keys[0][0], 0, 0);
    t.show.keys[0][0].x = float(i);
  }
  EXPECT_EQ(t.session.undoCount, 32);
  EXPECT_TRUE(QueryEditMenuState(t.session).undo);
  EXPECT_FALSE(QueryEditMenuState(t.session).redo);

  // The 33rd call finds the ring empty and does nothing. Undo puts the current key into the entry
  // in exchange for the old one, which is how Redo can get back to 33.
  for (int i = 0; i < 33; ++i) Undo(t.session);
  EXPECT_EQ(t.show.keys[0][0].x, 1);
  EXPECT_EQ(t.session.undoCount, 0);
  EXPECT_EQ(t.session.redoCount, 32);
  EXPECT_FALSE(QueryEditMenuState(t.session).undo);

  for (int i = 0; i < 33; ++i) Redo(t.session);
  EXPECT_EQ(t.show.keys[0][0].x, 33);
  EXPECT_EQ(t.session.redoCount, 0);
  EXPECT_EQ(t.session.undoCount, 32);
}

// Both pictures get a key at time 100: frame 400 lies 100 into the one that starts at 300. An
// added key is looked up by its time, so Undo has to go by the slot in the entry or it would take
// the key out of the first picture.
TEST(UndoRing, AddedKeyIsUndoneOnlyInItsOwnPicture) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddKey(0, 100, 10);
  t.AddPicture(300, 1);
  t.AddKey(1, 200, 10);
  t.session.currentFrame = 400;
  ASSERT_TRUE(StoreCameraAsKey(t.session, StageCamera(55)));
  EXPECT_EQ(t.Times(1), (std::vector<int>{0, 100, 200}));

  t.show.modified = false;
  Undo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100}));
  EXPECT_EQ(t.Times(1), (std::vector<int>{0, 200}));
  Redo(t.session);
  EXPECT_EQ(t.Times(1), (std::vector<int>{0, 100, 200}));
  EXPECT_EQ(t.show.keys[1][1].x, 55);
  EXPECT_FALSE(t.show.modified);
}

TEST(UndoRing, KeyChangeIsExchangedBack) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddKey(0, 100, 10);
  t.AddKey(0, 200, 20);
  t.show.keys[0][1].mark[0] = 3;
  t.show.keys[0][1].mark[1] = 1;

  // A Timeline drag of key 1 to time 150.
  RecordUndo(t.session, t.show.keys[0][1], 1, 0);
  t.show.keys[0][1].time = 150;
  t.show.keys[0][1].x = 15;

  Undo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 200}));
  EXPECT_EQ(t.show.keys[0][1].x, 10);
  EXPECT_EQ(t.show.keys[0][1].mark[0], 3);
  // The second mark is cleared when the key comes back; the first returns with the rest of the
  // key.
  EXPECT_EQ(t.show.keys[0][1].mark[1], 0);
  Redo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 150, 200}));
  EXPECT_EQ(t.show.keys[0][1].x, 15);
}

// After two records and one Undo the position is 0 with one step to redo. The third record takes
// position 1 again and leaves the redo count at 1, so Redo stays available in the menu.
TEST(UndoRing, NewRecordKeepsRedoSteps) {
  TestShow t;
  t.AddPicture(0, 0);
  RecordUndo(t.session, t.show.keys[0][0], 0, 0);
  RecordUndo(t.session, t.show.keys[0][0], 0, 0);
  Undo(t.session);
  EXPECT_EQ(t.session.redoCount, 1);
  RecordUndo(t.session, t.show.keys[0][0], 0, 0);
  EXPECT_EQ(t.session.undoPos, 1);
  EXPECT_EQ(t.session.undoCount, 2);
  EXPECT_EQ(t.session.redoCount, 1);
  EXPECT_TRUE(QueryEditMenuState(t.session).redo);

  // A slot that cannot belong to a picture, the scratch slot included, adds no entry.
  RecordUndo(t.session, t.show.keys[0][0], 0, kScratchSlot);  // ignored
  RecordUndo(t.session, t.show.keys[0][0], 0, -1);            // ignored
  EXPECT_EQ(t.session.undoCount, 2);
}

TEST(UndoRing, StaleEntriesDoNothingHarmful) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddKey(0, 100, 10);

  // An "added" entry whose key is gone, and a "deleted" one for a full table.
  CameraKey gone;
  gone.time = 555;
  // Undo looks for a key at time 555 and finds none, so it has nothing to remove.
  RecordUndo(t.session, gone, kUndoKeyAdded, 0);
  Undo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100}));

  TestShow full;
  full.AddPicture(0, 0);
  for (int i = 1; i < kMaxKeys; ++i) full.AddKey(0, i, 0);
  // Undoing a deletion puts a key back, which a full slot has no room for. The count has to stay
  // at kMaxKeys.
  RecordUndo(full.session, gone, kUndoKeyDeleted, 0);
  Undo(full.session);
  EXPECT_EQ(full.show.keyCounts[0], kMaxKeys);

  // An entry of time 0 never removes key 0.
  CameraKey first;
  RecordUndo(t.session, first, kUndoKeyAdded, 0);
  Undo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100}));
}

// Tables as a damaged show file may leave them: key counts out of range and
// extreme times. Every operation must stay inside the tables (the sanitizer
// build checks that) and finish.
TEST(EditOperations, SurviveDamagedTables) {
  const std::function<void(TestShow&)> operations[] = {
      [](TestShow& t) { StoreCameraAsKey(t.session, StageCamera(1)); },
      [](TestShow& t) { DeleteKey(t.session, 2, 0); },
      [](TestShow& t) { SortKeys(t.show, 0); },
      [](TestShow& t) { ShiftKeys(t.session, 10, -2000000000); },
      [](TestShow& t) { ShiftKeys(t.session, 10, 2000000000); },
      [](TestShow& t) { UniformSpeed(t.session, 0); },
      [](TestShow& t) { UniformSpeed(t.session, 1); },
      [](TestShow& t) { MatchMoves(t.show, 1, 3, 3, 7, 7); },
      [](TestShow& t) { MovePictureStart(t.session, 5, 1); },
      [](TestShow& t) { SwapPictures(t.show, 0, 1); },
      [](TestShow& t) { DeletePicture(t.show, 0); },
      [](TestShow& t) { TrimToLength(t.show, 100); },
      [](TestShow& t) {
        // The ring is filled by hand with both counts at 32. Undo takes entry 5, whose time is far
        // out of range, and the two Redo calls take entry 5 again and then entry 6, a deleted key
        // for the slot whose count is -5.
        t.session.undoPos = 5;
        t.session.undoCount = 32;
        t.session.redoCount = 32;
        t.session.undoRing[5] = UndoEntry{};
        t.session.undoRing[5].code = kUndoPicturesExchanged;
        t.session.undoRing[5].time = 5000;
        t.session.undoRing[6].code = kUndoKeyDeleted;
        t.session.undoRing[6].slot = 1;
        Undo(t.session);
        Redo(t.session);
        Redo(t.session);
      },
      [](TestShow& t) {
        t.session.selectedKey = 40;
        // Time 0 makes the clipboard count as filled, so PasteKey goes beyond its check for an
        // empty one.
        t.session.clipboard.time = 0;
        CopyKey(t.session);
        CutKey(t.session);
        PasteKey(t.session, StageCamera(1));
      },
  };
  for (size_t i = 0; i < std::size(operations); ++i) {
    SCOPED_TRACE(i);
    TestShow t;
    t.AddPicture(0, 0);
    t.AddPicture(300, 1);
    // The damage is done after the pictures are added, and each operation gets a new show, so one
    // cannot spoil the tables for the next. Counts are both too large and negative, and the time
    // extremes make additions and subtractions near the limits of int likely to overflow if done
    // carelessly.
    t.show.keyCounts[0] = 1000;
    t.show.keyCounts[1] = -5;
    for (int k = 1; k < kMaxKeys; ++k) t.show.keys[0][k].time = k * 10;
    t.show.keys[0][2].time = INT32_MIN;
    t.show.keys[0][3].time = INT32_MAX;
    t.show.keys[0][5].x = 1e30f;
    t.session.currentFrame = 20;
    operations[i](t);
    EXPECT_LE(t.show.pictureCount, kMaxPictures);
  }
}

// Storing, deleting, shifting and pasting keys set the flag themselves. The other operations
// change the show and leave the flag as it is, so code that calls them cannot rely on it to learn
// that something changed.
TEST(EditOperations, ModifiedFlagFollowsTheTable) {
  struct Case {
    const char* what;
    std::function<void(TestShow&)> run;
    bool modified;
  };
  const Case cases[] = {
      {"store camera", [](TestShow& t) { StoreCameraAsKey(t.session, StageCamera(1)); }, true},
      {"delete key", [](TestShow& t) { DeleteKey(t.session, 1, 0); }, true},
      {"shift keys", [](TestShow& t) { ShiftKeys(t.session, 50, 10); }, true},
      {"move picture start", [](TestShow& t) { MovePictureStart(t.session, 350, 1); }, false},
      {"uniform speed", [](TestShow& t) { UniformSpeed(t.session, 0); }, false},
      {"delete picture", [](TestShow& t) { DeletePicture(t.show, 1); }, false},
      {"swap pictures", [](TestShow& t) { SwapPictures(t.show, 0, 1); }, false},
      {"copy picture", [](TestShow& t) { CopyPicture(t.show, 64, 0); }, false},
      {"trim", [](TestShow& t) { TrimToLength(t.show, 150); }, false},
      {"match moves", [](TestShow& t) { MatchMoves(t.show, 0, 10, 10, 20, 20); }, false},
      {"undo and redo",
       [](TestShow& t) {
         DeleteKey(t.session, 1, 0);
         // DeleteKey has just set the flag; it is cleared so that the result speaks for Undo and
         // Redo alone.
         t.show.modified = false;
         Undo(t.session);
         Redo(t.session);
       },
       false},
      {"paste onto a key",
       [](TestShow& t) {
         t.session.selectedKey = 1;
         t.session.currentFrame = 100;
         t.session.clipboard = t.show.keys[1][0];
         PasteKey(t.session, StageCamera(1));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestShow t;
    t.AddPicture(0, 0);
    t.AddKey(0, 100, 10);
    t.AddKey(0, 200, 20);
    t.AddPicture(300, 1);
    c.run(t);
    EXPECT_EQ(t.show.modified, c.modified);
  }
}

// --- Key clipboard -------------------------------------------------------------

TEST(KeyClipboard, CopyCutAndDeleteFollowTheSelection) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddKey(0, 100, 10);
  t.AddKey(0, 200, 20);
  t.session.currentFrame = 100;

  t.session.selectedKey = -1;
  CopyKey(t.session);
  EXPECT_EQ(t.session.clipboard.time, kNothingCopied);

  // Key 0 can be copied but neither cut nor deleted. The refused cut leaves the clipboard empty
  // too, so the copy further down is what fills it.
  t.session.selectedKey = 0;
  CutKey(t.session);
  DeleteCurrentKey(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 200}));
  EXPECT_EQ(t.session.clipboard.time, kNothingCopied);
  EXPECT_EQ(t.view.beeps, 0);
  CopyKey(t.session);
  EXPECT_EQ(t.session.clipboard.x, 0);
  EXPECT_EQ(t.session.clipboard.time, 0);

  t.session.selectedKey = 1;
  CutKey(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 200}));
  EXPECT_EQ(t.session.clipboard.x, 10);
  EXPECT_EQ(t.session.clipboard.time, 100);
  EXPECT_EQ(t.view.beeps, 1);
  EXPECT_GE(t.view.refreshes, 1);
  EXPECT_EQ(t.session.undoRing[t.session.undoPos].code, kUndoKeyDeleted);

  // The selection is still index 1, which after the cut is the key that was at 200. Deleting it
  // does not touch the clipboard, unlike cutting.
  DeleteCurrentKey(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0}));
  EXPECT_EQ(t.session.clipboard.x, 10);
  EXPECT_EQ(t.view.beeps, 2);
}

TEST(KeyClipboard, PasteKeepsTheTargetsStartDissolveAndTime) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddPicture(300, 1);
  CameraKey& source = t.show.keys[1][0];
  source.y = 20;
  source.width = 300;
  source.rotation = 5;
  source.tiltV = 6;
  source.tiltH = 7;
  source.ease = 2050;
  source.dissolve = 9;
  t.AddPicture(600, 2);
  t.show.keys[2][0].dissolve = 30;
  t.show.keys[2][0].mark[0] = 4;

  // The current frame picks the picture and selectedKey the key in it, so both are set before each
  // clipboard call.
  t.session.currentFrame = 300;
  t.session.selectedKey = 0;
  CopyKey(t.session);
  t.session.currentFrame = 600;
  PasteKey(t.session, StageCamera(1));

  const CameraKey& key = t.show.keys[2][0];
  // The Stage camera passed in also has x = 1, but its y is 77. The y of 20 below shows that the
  // clipboard was pasted.
  EXPECT_EQ(key.x, 1);
  EXPECT_EQ(key.y, 20);
  EXPECT_EQ(key.width, 300);
  EXPECT_EQ(key.rotation, 5);
  EXPECT_EQ(key.tiltV, 6);
  EXPECT_EQ(key.tiltH, 7);
  EXPECT_EQ(key.ease, 2050);
  EXPECT_EQ(PictureStart(t.show, 2), 600);
  EXPECT_EQ(key.dissolve, 30);
  EXPECT_EQ(key.time, 0);
  EXPECT_EQ(key.mark[0], 4);
  EXPECT_EQ(t.show.keyCounts[2], 1);
  // Pasting onto an existing key cannot be undone from the ring; it makes a beep and sets the
  // modified flag, but records nothing.
  EXPECT_EQ(t.session.undoCount, 0);
  EXPECT_EQ(t.view.beeps, 1);
  EXPECT_TRUE(t.show.modified);
}

TEST(KeyClipboard, PasteWithoutSelectionStoresAKeyFirst) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddKey(0, 300, 30);
  t.session.clipboard = t.show.keys[0][1];
  t.session.clipboard.x = 77;
  t.session.currentFrame = 100;
  t.session.selectedKey = -1;

  // With no key selected the Stage camera is stored at 100 first, and the clipboard then
  // overwrites that key except for its time. Looking the key up by the current frame, now 130,
  // would miss it.
  PasteKey(t.session, StageCamera(1));
  // The new key is the one that gets the clipboard, although Auto-Add off
  // has moved the current frame on one second.
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 100, 300}));
  EXPECT_EQ(t.show.keys[0][1].x, 77);
  EXPECT_EQ(t.show.keys[0][2].x, 30);
  EXPECT_EQ(t.session.currentFrame, 130);
  EXPECT_EQ(t.session.undoCount, 1);  // only the added key

  Undo(t.session);
  EXPECT_EQ(t.Times(0), (std::vector<int>{0, 300}));
}

TEST(KeyClipboard, ClipboardSurvivesNewShowAndEmptyClipboardPastesNothing) {
  TestShow t;
  t.AddPicture(0, 0);
  t.AddKey(0, 100, 42);
  t.session.currentFrame = 100;
  t.session.selectedKey = 1;

  // The clipboard is still empty: the key keeps 42 instead of the Stage camera's 1, and the flag
  // stays clear.
  PasteKey(t.session, StageCamera(1));
  EXPECT_EQ(t.show.keys[0][1].x, 42);
  EXPECT_FALSE(t.show.modified);

  CopyKey(t.session);
  // The clipboard belongs to the session and not to the show, so a reset of the show leaves it.
  // The copied key had time 100, yet the paste below leaves key 0 at time 0.
  ResetShow(t.show);
  EXPECT_EQ(t.session.clipboard.x, 42);
  EXPECT_TRUE(QueryEditMenuState(t.session).paste);

  t.session.currentFrame = 0;
  t.session.selectedKey = 0;
  PasteKey(t.session, StageCamera(1));
  EXPECT_EQ(t.show.keys[0][0].x, 42);
  EXPECT_EQ(t.show.keys[0][0].time, 0);
}

TEST(EditMenu, StateFollowsSelectionClipboardAndHistory) {
  struct Case {
    int selectedKey;
    bool copied;
    int undoCount;
    int redoCount;
    EditMenuState want;
  };
  // Copy needs a selected key, and cut and delete need one other than key 0. Paste depends on the
  // clipboard alone, undo and redo on their counts. The show has no pictures here, so the state
  // follows the numbers without a look at the key table.
  const Case cases[] = {
      {-1, false, 0, 0, {false, false, false, false, false, false}},
      {0, false, 0, 0, {false, false, false, true, false, false}},
      {2, true, 1, 0, {true, false, true, true, true, true}},
      {-1, true, 0, 32, {false, true, false, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selectedKey);
    TestShow t;
    t.session.selectedKey = c.selectedKey;
    if (c.copied) t.session.clipboard.time = 0;
    t.session.undoCount = c.undoCount;
    t.session.redoCount = c.redoCount;
    const EditMenuState got = QueryEditMenuState(t.session);
    EXPECT_EQ(got.undo, c.want.undo);
    EXPECT_EQ(got.redo, c.want.redo);
    EXPECT_EQ(got.cut, c.want.cut);
    EXPECT_EQ(got.copy, c.want.copy);
    EXPECT_EQ(got.paste, c.want.paste);
    EXPECT_EQ(got.deleteKey, c.want.deleteKey);
  }
}

TEST(EditMenu, AutoAddToggleIsStoredInSettings) {
  TestShow t;
  t.show.autoAddKey = true;
  EXPECT_FALSE(ToggleAutoAddKey(t.session));
  // The default of 7 is neither 0 nor 1, so it would show up if the toggle had stored nothing.
  EXPECT_EQ(GetIntSetting("AutoAddKey", 7), 0);
  EXPECT_TRUE(ToggleAutoAddKey(t.session));
  EXPECT_EQ(GetIntSetting("AutoAddKey", 7), 1);
}

// Observes every call, slot and camera, as the windows do.
class FrameLog : public SessionObserver {
 public:
  // Slot and camera are appended together, so entries with the same index belong to one call, and
  // the size tells how often the session reported a frame.
  void FrameChanged(int slot, const Camera& camera) override {
    slots.push_back(slot);
    cameras.push_back(camera);
  }
  void Refresh() override { ++refreshes; }
  std::vector<int> slots;
  std::vector<Camera> cameras;
  int refreshes = 0;
};

TEST(EditorSession, CreateAndResetKeepTheClipboardAndEmptyTheRing) {
  // The settings start with an empty section, so that values stored by an earlier test do not
  // decide how the session is created.
  SetSettingsText("[Tavisk]\r\n");
  auto session = std::make_unique<EditorSession>();
  CreateSession(*session);
  EXPECT_EQ(session->clipboard.time, kNothingCopied);
  EXPECT_EQ(session->undoCount, 0);
  // A position of -1 stands for an empty ring: the first record then goes to index 0.
  EXPECT_EQ(session->undoPos, -1);
  EXPECT_EQ(session->show.length, 17980);

  session->clipboard.x = 12;
  session->clipboard.time = 40;
  session->undoPos = 5;
  session->undoCount = 3;
  session->redoCount = 2;
  session->selectedKey = 3;
  ResetSessionEdits(*session);
  EXPECT_EQ(session->undoPos, -1);
  EXPECT_EQ(session->undoCount, 0);
  EXPECT_EQ(session->redoCount, 0);
  EXPECT_EQ(session->selectedKey, 0);
  EXPECT_EQ(session->clipboard.x, 12);
  EXPECT_EQ(session->clipboard.time, 40);
}

TEST(SetCurrentFrame, EmptyShowClampsAndEvaluatesTheResetKey) {
  TestShow t;
  FrameLog log;
  // TestShow has already added its own view; the list is emptied so that the log is the sole
  // observer, and after its removal there is none.
  t.session.observers.clear();
  AddObserver(t.session, log);

  SetCurrentFrame(t.session, 5000, true);
  EXPECT_EQ(t.session.currentFrame, 5000);
  ASSERT_EQ(log.cameras.size(), 1u);
  EXPECT_EQ(log.cameras[0].x, 200);
  EXPECT_EQ(log.cameras[0].y, 200);
  EXPECT_EQ(log.cameras[0].width, 100);
  EXPECT_EQ(log.refreshes, 1);

  // The third argument decides on Refresh alone, while FrameChanged comes with every call, hence
  // three cameras and one refresh at the end. The frame is held between 0 and the length itself:
  // 17990 becomes 17980, one more than the last frame a key can be stored at.
  SetCurrentFrame(t.session, -5, false);
  EXPECT_EQ(t.session.currentFrame, 0);
  EXPECT_EQ(log.refreshes, 1);
  SetCurrentFrame(t.session, t.show.length + 10, false);
  EXPECT_EQ(t.session.currentFrame, t.show.length);
  EXPECT_EQ(log.cameras.size(), 3u);

  RemoveObserver(t.session, log);
  SetCurrentFrame(t.session, 7, true);  // no observer: nothing to tell
  EXPECT_EQ(t.session.currentFrame, 7);
  EXPECT_EQ(log.cameras.size(), 3u);
}

TEST(SetCurrentFrame, TellsEveryObserverThePictureAndItsCamera) {
  TestShow t;
  t.AddPicture(0, 0);
  const int slot = t.AddPicture(300, 0);
  t.AddKey(slot, 100, 100);
  FrameLog first, second;
  AddObserver(t.session, first);
  AddObserver(t.session, second);
  AddObserver(t.session, first);  // once is enough

  // Frame 350 is 50 frames into the second picture, halfway along its path from x = 0 to x = 100,
  // which gives x = 50. The log added twice must still have one entry.
  SetCurrentFrame(t.session, 350, true);
  for (const FrameLog* log : {&first, &second}) {
    ASSERT_EQ(log->slots, std::vector<int>{1});
    ASSERT_EQ(log->cameras.size(), 1u);
    EXPECT_EQ(log->cameras[0].x, 50);
    EXPECT_EQ(log->refreshes, 1);
  }
  SetCurrentFrame(t.session, 10, false);
  EXPECT_EQ(first.slots, (std::vector<int>{1, 0}));
  EXPECT_EQ(first.refreshes, 1);
  EXPECT_EQ(t.view.refreshes, 1);
}

}  // namespace
}  // namespace tavisk
