#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/image/dib.h"
#include "core/image/pyramid.h"
#include "core/pictures/picture_prep.h"
#include "core/show/show.h"
#include "core/util/messages.h"

namespace tavisk {

// What the last placed picture turned out to be.
enum class PlacedPicture {
  kRead,         // the file was read
  kPlaceholder,  // it could not be read and the placeholder stands in for it
  kFailed,       // it could not be read and the user was told
};

// What placing a picture came to, with the words Place shows (or, told
// not to, only returns).
struct PlaceResult {
  // kFailed also for a path too short to name a file, which Place ignores.
  PlacedPicture placed = PlacedPicture::kFailed;
  // Why the picture could not be read (kFailed) or prepared (memory ran out;
  // the show holds the picture all the same); empty when it was placed.
  std::string message;
  long code = kNoMessageCode;
  std::string note;  // a change made in reading, naming the file
};

// The prepared pictures a show is rendered from: the current one, and the
// following one read ahead on a worker thread. The show holds only file
// names; this holds the pixels. Each buffer remembers which slot, file and
// preparation it was made from, so a picture that changed slots, a new file
// or new preparation values are noticed without being told.
//
// Threads: only the owner's thread calls these. The worker writes only the
// read-ahead buffer and its busy flag; every use of that buffer and every
// new read-ahead first waits for it.
class PictureCache {
 public:
  PictureCache();
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  // Makes Current() hold picture `slot` of the show, prepared with the
  // show's values and read quietly (an unreadable file gives the
  // placeholder). Takes the read-ahead picture when it is the one. Unless
  // `readAhead` is false, then starts reading the following picture. A slot
  // outside 0..64 changes nothing.
  void Ensure(const Show& show, int slot, bool readAhead = true);

  // Reads `file` into picture slot `slot` (above 63 taken as 63) with the
  // show's messages setting, records it in the show, prepares it into
  // Current() and, for a picture with at most one key, frames the whole
  // picture with the first key. A path shorter than 3 characters does
  // nothing. A picture that cannot be read (with messages on) leaves the
  // show and the cache unchanged. Unless `tell` is false the result's
  // message and note are shown as well as returned: a caller on a worker
  // thread, or one that tells of a failure in its own words, passes false.
  PlaceResult Place(Show& show, int slot, const FileSpec& file, int startFrame, bool tell = true);

  // Makes Current() stand for picture `slot` (0..64) of the show as it is
  // now and returns it for the caller to fill: a picture made in memory
  // rather than read from its file.
  CDib& Hold(const Show& show, int slot);

  // As a new show starts: an 8 x 8 black picture standing for slot 0,
  // nothing read ahead, the last placed picture counted as read.
  void Reset();

  // Waits for a running read-ahead.
  void WaitForReadAhead();

  const CDib& Current() const { return *current_.image; }
  // The Stage turns on the rotating path of the current picture by hand.
  CDib& Current() { return *current_.image; }
  int CurrentSlot() const { return current_.slot; }
  // The current picture's pyramid, made on first use and kept until the
  // picture changes; null when it cannot be made. Only the High quality
  // filter needs it, so a show rendered without it never pays for it.
  const PicturePyramid* CurrentPyramid();
  // The read-ahead picture and its slot (-1: none), once it has been
  // read; both wait for the worker.
  const CDib& Next();
  int NextSlot();
  PlacedPicture LastPlaced() const { return lastPlaced_; }

 private:
  // A prepared picture and what it was made from.
  struct Entry {
    std::unique_ptr<CDib> image = std::make_unique<CDib>();
    int slot = -1;
    std::string path;
    PrepSettings prep;
    bool blank = false;  // the picture of a show without pictures
    // Made from `image` on demand; emptied whenever `image` changes.
    std::unique_ptr<PicturePyramid> pyramid;
  };
  bool Holds(const Entry& entry, const Show& show, int slot) const;
  void StartReadAhead(const Show& show, int slot);

  Entry current_;
  Entry next_;
  std::thread worker_;
  PlacedPicture lastPlaced_ = PlacedPicture::kRead;
};

bool operator==(const PrepSettings& a, const PrepSettings& b);

}  // namespace tavisk
