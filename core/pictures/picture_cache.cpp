/*
 * Keeps the pixels a show is drawn from in two entries, current_ and next_, and decides when a
 * held picture can be reused. Ensure compares slot, path and preparation values, then keeps
 * current_, swaps next_ in or reads the file, and may start a thread that fills next_ for the
 * following slot. Place and Hold replace the current picture directly and record what it stands
 * for, so that a later Ensure recognises it. Whatever touches next_ joins the thread first,
 * because the thread writes into that entry's image through `this`.
 */
#include "core/pictures/picture_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/pictures/picture_file.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// Reads the picture quietly (the placeholder stands in for an unreadable
// one) and prepares it into `target`. Reads nothing of the show, so it can
// run on the worker.
void LoadPrepared(const FileSpec& file, const PrepSettings& prep, CDib& target) {
  CDib picture;
  LoadPictureFile(picture, file, nullptr, false);
  PreparePicture(std::move(picture), target, prep);
}

}  // namespace

// Holds relies on this to tell stale pixels from usable ones, so a preparation value left out here
// could change without the picture being prepared again.
bool operator==(const PrepSettings& a, const PrepSettings& b) {
  return a.borderSize == b.borderSize && a.borderColor == b.borderColor &&
         a.bitDepth == b.bitDepth && a.preBlur == b.preBlur &&
         a.contrastBrightness == b.contrastBrightness && a.videoColors == b.videoColors;
}

PictureCache::PictureCache() {
  Reset();
}

// Destroying a std::thread that is still joinable ends the program, and the worker writes into
// next_, which must outlive it.
PictureCache::~PictureCache() {
  WaitForReadAhead();
}

void PictureCache::WaitForReadAhead() {
  if (worker_.joinable()) worker_.join();
}

const CDib& PictureCache::Next() {
  WaitForReadAhead();
  return *next_.image;
}

int PictureCache::NextSlot() {
  WaitForReadAhead();
  return next_.slot;
}

// A failed build leaves the pointer empty, so the next call tries again.
const PicturePyramid* PictureCache::CurrentPyramid() {
  if (!current_.pyramid) {
    current_.pyramid = std::make_unique<PicturePyramid>();
    if (!current_.pyramid->Build(*current_.image)) {
      current_.pyramid.reset();
      return nullptr;
    }
  }
  return current_.pyramid->BuiltFrom(*current_.image) ? current_.pyramid.get() : nullptr;
}

void PictureCache::Reset() {
  WaitForReadAhead();
  current_.pyramid.reset();
  if (current_.image->Create(8, 8, 24))
    std::memset(current_.image->Bits(), 0, current_.image->ImageBytes());
  // Slot 0 is only nominal here: Holds rejects a blank entry, so Ensure still reads picture 0 once
  // the show has one.
  current_.slot = 0;
  current_.path.clear();
  current_.blank = true;
  next_.slot = -1;
  lastPlaced_ = PlacedPicture::kRead;
}

// Path and preparation are recorded before the caller fills the image. A later Ensure for this
// slot therefore keeps the picture made in memory until one of them changes.
CDib& PictureCache::Hold(const Show& show, int slot) {
  WaitForReadAhead();
  slot = std::clamp(slot, 0, kPictureSlots - 1);
  current_.pyramid.reset();
  current_.slot = slot;
  current_.path = FixedText(show.files[slot].path);
  current_.prep = ShowPrepSettings(show);
  current_.blank = false;
  next_.slot = -1;
  return *current_.image;
}

bool PictureCache::Holds(const Entry& entry, const Show& show, int slot) const {
  return !entry.blank && entry.slot == slot && entry.path == FixedText(show.files[slot].path) &&
         entry.prep == ShowPrepSettings(show);
}

void PictureCache::Ensure(const Show& show, int slot, bool readAhead) {
  if (slot < 0 || slot >= kPictureSlots) return;
  // A show without pictures is seen through the blank picture.
  if (show.pictureCount <= 0) {
    if (!current_.blank) Reset();
    return;
  }
  if (Holds(current_, show, slot)) return;
  WaitForReadAhead();

  if (Holds(next_, show, slot)) {
    // The old current buffer moves into next_ and is reused by the next read-ahead. The join above
    // matters here: a worker still running would write into whichever image next_ held after the
    // swap.
    std::swap(current_, next_);
  } else {
    current_.pyramid.reset();
    current_.prep = ShowPrepSettings(show);
    LoadPrepared(show.files[slot], current_.prep, *current_.image);
    current_.path = FixedText(show.files[slot].path);
  }
  current_.blank = false;
  current_.slot = slot;
  next_.slot = -1;

  // With 10 pictures, slot 8 starts reading slot 9, while slot 9 starts nothing.
  if (slot < show.pictureCount - 1 && readAhead) StartReadAhead(show, slot + 1);
  current_.image->SetRotationFlag(true);
}

void PictureCache::StartReadAhead(const Show& show, int slot) {
  // The previous worker must have been joined, since assigning to a joinable std::thread ends the
  // program. The entry is described before the thread starts because the worker reads next_.prep,
  // while the file spec is copied into the lambda so that the worker never looks at the show.
  next_.pyramid.reset();
  next_.prep = ShowPrepSettings(show);
  next_.path = FixedText(show.files[slot].path);
  next_.slot = slot;
  next_.blank = false;
  worker_ = std::thread(
      [this, file = show.files[slot]] { LoadPrepared(file, next_.prep, *next_.image); });
}

PlaceResult PictureCache::Place(Show& show, int slot, const FileSpec& file, int startFrame,
                                bool tell) {
  PlaceResult placed;
  if (FixedText(file.path).size() < 3) return placed;
  CDib picture;
  PictureLoad load = LoadPicture(picture, file, &show.altImageFolder, show.showPicError);
  placed.placed = load.result == kLoadFailed        ? PlacedPicture::kFailed
                  : load.result == kLoadPlaceholder ? PlacedPicture::kPlaceholder
                                                    : PlacedPicture::kRead;
  placed.message = std::move(load.message);
  placed.code = load.code;
  placed.note = std::move(load.note);
  lastPlaced_ = placed.placed;
  const auto told = [&] {
    if (tell && !placed.note.empty()) ShowNote(placed.note);
    if (tell && !placed.message.empty()) ShowMessage(placed.message, placed.code);
    return placed;
  };
  if (placed.placed == PlacedPicture::kFailed) return told();

  // The file was read into a local picture first, so a failed read has returned before this point
  // with the held pictures untouched.
  WaitForReadAhead();
  slot = std::clamp(slot, 0, kMaxPictures - 1);
  show.pictureCount = std::max(show.pictureCount, slot + 1);
  show.files[slot] = file;
  SetPictureStart(show, slot, slot == 0 ? 0 : startFrame);
  current_.pyramid.reset();
  current_.slot = slot;
  current_.blank = false;
  current_.path = FixedText(file.path);
  current_.prep = ShowPrepSettings(show);
  // A read-ahead of this slot holds the picture that was there before.
  if (next_.slot == slot) next_.slot = -1;

  if (!PreparePicture(std::move(picture), *current_.image, current_.prep)) {
    placed.message = "Not Enough Memory to load Image";
    placed.code = kNoMessageCode;
    return told();
  }

  if (show.keyCounts[slot] <= 1) {
    // The smallest frame of the show's aspect that holds the whole picture.
    CameraKey& key = show.keys[slot][0];
    const double width = current_.image->Width();
    const double height = current_.image->Height();
    key.x = float(width * 0.5);
    key.y = float(height * 0.5);
    // The aspect is height over width. A 4000 x 3000 picture at aspect 0.5625 needs 3000 / 0.5625
    // = 5333 across, because a frame 4000 wide would be only 2250 high.
    key.width = float(height > width * double(show.aspect) ? height / double(show.aspect) : width);
    key.tiltV = 0;
    key.tiltH = 0;
    key.rotation = 0;
  }
  current_.image->SetRotationFlag(true);
  show.modified = true;
  return told();
}

}  // namespace tavisk
