/*
 * Turns a show in memory into a byte image and back, and moves that image to and from disk. On
 * loading, the bytes are read whole, the records are checked first, then the trailer and format,
 * and only a fully parsed result is put into the show, so the show is reset after parsing and not
 * before. Pictures are then placed through the cache, or just counted when a listing is enough. On
 * saving, the image is built in memory and then swapped in for the old file through a temporary
 * one. Building it also changes the show: format number, length stamps, id and modified flag.
 */
#include "core/showfile/show_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/pictures/picture_cache.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/show/preferences.h"
#include "core/util/byte_reader.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// Key values beyond this magnitude cannot come from the program and would
// overflow the frame and pixel arithmetic that uses them.
constexpr double kLargestKeyValue = 1e9;

// Little-endian writer over a buffer already checked to be large enough.
struct ImageWriter {
  uint8_t* out;
  // Advances with each write and is not checked here. A caller may set it to skip ahead, as
  // SerializeShow does to leave room for the header.
  size_t pos = 0;

  void Bytes(const void* data, size_t n) {
    std::memcpy(out + pos, data, n);
    pos += n;
  }
  void U16(uint16_t v) {
    // Low byte first by shifting, so the image is the same on a host of either byte order.
    out[pos++] = uint8_t(v);
    out[pos++] = uint8_t(v >> 8);
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out[pos++] = uint8_t(v >> (8 * i));
  }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
};

// Twelve floats, one 32-bit and two 16-bit values: 48 + 4 + 4 = 56 bytes, which must stay equal to
// kShowKeyBytes. ReadKeyRecord lists the fields in the same order, so a change to one needs the
// same change in the other.
void WriteKeyRecord(ImageWriter& w, const CameraKey& key) {
  for (float v : {key.x, key.spare, key.y, key.width, key.height, key.tiltV, key.tiltH,
                  key.rotation, key.ease, key.start, key.dissolve, key.stamp})
    w.F32(v);
  w.U32(uint32_t(key.time));
  w.U16(uint16_t(key.mark[0]));
  w.U16(uint16_t(key.mark[1]));
}

float ReadF32(ByteReader& r, bool bigEndian) {
  const uint32_t bits = ReadU32(r, bigEndian);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

bool UsableKeyValue(double v) {
  // NaN and infinity are turned away before the magnitude test. The limit of 1e9 also lies inside
  // the int32 range, so an accepted value can be converted to an int.
  return std::isfinite(v) && std::fabs(v) <= kLargestKeyValue;
}

// Reads one key; false when a value is out of what the program can use.
bool ReadKeyRecord(ByteReader& r, bool bigEndian, CameraKey& key) {
  float* fields[] = {&key.x,     &key.spare,    &key.y,    &key.width, &key.height,   &key.tiltV,
                     &key.tiltH, &key.rotation, &key.ease, &key.start, &key.dissolve, &key.stamp};
  bool usable = true;
  for (float* field : fields) {
    *field = ReadF32(r, bigEndian);
    usable = usable && UsableKeyValue(*field);
  }
  key.time = int32_t(ReadU32(r, bigEndian));
  key.mark[0] = int16_t(ReadU16(r, bigEndian));
  key.mark[1] = int16_t(ReadU16(r, bigEndian));
  // The time is an integer and so always finite, but it can still exceed the limit: 2000000000
  // fits in 32 bits and is refused here.
  return usable && !r.failed && UsableKeyValue(key.time);
}

// FileSpec bytes are taken as they stand, whatever the byte order; the path
// is forced to end inside its array.
FileSpec ReadFileSpecRecord(ByteReader& r) {
  FileSpec spec;
  if (const uint8_t* p = r.Take(sizeof(FileSpec))) std::memcpy(&spec, p, sizeof(FileSpec));
  spec.path[sizeof(spec.path) - 1] = 0;
  return spec;
}

// Everything a file holds, checked before any of it reaches the show.
struct ShowImage {
  int16_t showId = 0;
  std::vector<ShowPicture> pictures;
  bool hasSound = false;
  FileSpec sound;
  size_t size = 0;  // the declared size, checked against the bytes read
  // For a full table this is first set as if there were no format block. ParseShow moves it back
  // once it knows the format number.
  size_t trailerPos = 0;
  bool fullTable = false;  // 64 pictures: the trailer is found from the end
  bool bigEndian = false;
};

bool ReadShowImage(std::span<const uint8_t> bytes, ShowImage& image) {
  ByteReader header(bytes);
  const uint16_t magic = ReadU16LE(header);
  if (header.failed) return false;
  if (magic == kShowMagic) {
    image.bigEndian = false;
  } else if (magic == 0x3412) {
    // The magic is read low byte first, so a file written high byte first holds 12 34 and gives
    // 0x3412. Every later number is then read in that order.
    image.bigEndian = true;
  } else {
    return false;
  }
  const bool be = image.bigEndian;
  image.showId = int16_t(ReadU16(header, be));
  // Taken as signed and widened to 64 bits, so a negative size fails the minimum test instead of
  // turning into a huge unsigned one.
  const int64_t declared = int32_t(ReadU32(header, be));
  if (header.failed || declared < int64_t(kShowHeaderBytes) || uint64_t(declared) > bytes.size())
    return false;
  const size_t size = size_t(declared);
  image.size = size;

  // Limits reading to the declared size; bytes after it in the file are ignored.
  ByteReader r(bytes.first(size));
  r.Seek(kShowHeaderBytes);
  bool fullTable = false;
  // A further record is looked for only while more than a FileSpec's 262 bytes remain. The
  // trailer, format block and reserved word take 36 at most, so they end the loop. One picture
  // with one key makes 366 bytes: after it the position is 330, and 330 + 262 is past the end, so
  // the trailer starts at 330.
  while (r.pos + sizeof(FileSpec) < size) {
    if (!r.Has(kShowRecordBytes)) return false;
    FileSpec spec = ReadFileSpecRecord(r);
    const int32_t keyCount = int32_t(ReadU32(r, be));
    if (keyCount == 0) {
      image.hasSound = true;
      image.sound = spec;
      break;
    }
    if (keyCount < 1 || keyCount > kMaxKeys) return false;
    // Checked before the picture is added, so a key count that the remaining bytes cannot hold is
    // refused without reading any key.
    if (!r.Has(size_t(keyCount) * kShowKeyBytes)) return false;
    ShowPicture& picture = image.pictures.emplace_back();
    picture.file = spec;
    picture.keyCount = keyCount;
    for (int k = 0; k < keyCount; ++k)
      if (!ReadKeyRecord(r, be, picture.keys[k])) return false;
    // Stops at the last slot, so the list cannot outgrow the show's fixed arrays.
    if (int(image.pictures.size()) == kMaxPictures) {
      fullTable = true;
      break;
    }
  }

  if (fullTable) {
    // With a full table the trailer sits at a fixed distance from the end,
    // whatever follows the last picture. The writer puts the sound record
    // right after it, so take that too when it is there.
    if (size < kShowHeaderBytes + kShowTrailerBytes) return false;
    image.fullTable = true;
    image.trailerPos = size - kShowTrailerBytes;
    // Without a sound record too few bytes are left for this test to pass. When it passes but the
    // count is not 0, the bytes are not a sound record and are passed over.
    if (r.pos + kShowRecordBytes <= image.trailerPos) {
      FileSpec spec = ReadFileSpecRecord(r);
      if (ReadU32(r, be) == 0) {
        image.hasSound = true;
        image.sound = spec;
      }
    }
  } else {
    image.trailerPos = r.pos;
  }
  return !r.failed;
}

// The C library's generator as the show id has always been drawn: seeded
// from the clock, 15 bits out.
int16_t DrawShowId() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
  // One step of the generator from a seed of 0 to 65534, so the id depends only on the clock's
  // millisecond: a seed of 1 gives 2745024, whose upper half is 41. The mask keeps the id between
  // 0 and 32767.
  uint32_t state = uint32_t(ms % 65535);
  state = state * 214013u + 2531011u;
  return int16_t((state >> 16) & 0x7fff);
}

// Shared by all writes of the process, so that two of them get different temporary names even for
// the same target.
std::atomic<unsigned> tempCounter{0};

}  // namespace

bool UsableShowFormat(const ShowFormat& format) {
  // The frame rate is held times 100, so the accepted range is 1 to 60 frames a second.
  return std::isfinite(format.aspect) && format.aspect >= kSmallestAspect &&
         format.aspect <= kLargestAspect && format.frameRate >= 100 && format.frameRate <= 6000 &&
         format.renderFilter >= 0 && format.renderFilter <= kShowFilterByKind;
}

int DefaultEaseCode(int32_t easeType) {
  // The low four bits choose the ease and bit 16 adds the 1: type 18 is 16 + 2 and gives 3001. The
  // result is at least 1000, so it cannot be mistaken for a key's "default" ease, which is below
  // 1.
  return 1000 * ((easeType & 15) + 1) + ((easeType & 16) ? 1 : 0);
}

size_t SerializedShowSize(Show& show) {
  show.keys[0][0].spare = kShowFormatNumber;
  const int count = std::clamp(show.pictureCount, 0, kMaxPictures);
  // Must count exactly what SerializeShow writes, since that writes without further checks. Two
  // pictures with 1 and 3 keys and no sound come to 8 + 20 + 16 + 2 x 266 + 4 x 56 = 800 bytes.
  size_t size = kShowHeaderBytes + 16 + 4;
  // The format block needs the format number, which only a picture carries.
  if (count > 0) size += kShowFormatBlockBytes;
  for (int i = 0; i < count; ++i)
    size += kShowRecordBytes + kShowKeyBytes * size_t(std::clamp(show.keyCounts[i], 0, kMaxKeys));
  if (show.sound.path[0] != 0) size += kShowRecordBytes;
  return size;
}

size_t SerializeShow(Show& show, std::span<uint8_t> buffer) {
  // Comes before the records are written because it also stores the format number that the first
  // key's record carries.
  const size_t size = SerializedShowSize(show);
  if (buffer.size() < size) return buffer.empty() ? size : 0;

  const float defaultEase = float(DefaultEaseCode(show.easeType));
  const int count = std::clamp(show.pictureCount, 0, kMaxPictures);
  ImageWriter w{buffer.data()};
  w.pos = kShowHeaderBytes;
  for (int i = 0; i < count; ++i) {
    const int keyCount = std::clamp(show.keyCounts[i], 0, kMaxKeys);
    w.Bytes(&show.files[i], sizeof(FileSpec));
    w.U32(uint32_t(keyCount));
    // Set before the keys are copied out, so that the stamp written for key 0 is the current
    // length.
    show.keys[i][0].stamp = float(show.length);
    for (int k = 0; k < keyCount; ++k) {
      // Works on a copy: the file gets the explicit default code while the key in the show keeps
      // following the default. ApplyShow turns the code back.
      CameraKey key = show.keys[i][k];
      if (key.ease < 1.0f) key.ease = defaultEase;
      WriteKeyRecord(w, key);
    }
  }
  if (show.sound.path[0] != 0) {
    w.Bytes(&show.sound, sizeof(FileSpec));
    w.U32(0);
  }
  w.U32(uint32_t(show.borderColor));
  w.U32(uint32_t(show.borderSize));
  w.U32(uint32_t(show.preBlur));
  w.U16(show.videoColors ? 1 : 0);
  w.U16(uint16_t(show.contrastBrightness));
  if (count > 0) {
    w.F32(show.aspect);
    w.U32(uint32_t(show.frameRate));
    w.U32(uint32_t(show.renderFilter));
    w.U32(0);
  }
  w.U32(0);

  show.showId = DrawShowId();
  ImageWriter header{buffer.data()};
  header.U16(kShowMagic);
  header.U16(uint16_t(show.showId));
  header.U32(uint32_t(size));
  show.modified = false;
  return size;
}

std::vector<uint8_t> SerializeShow(Show& show) {
  std::vector<uint8_t> image(SerializedShowSize(show));
  SerializeShow(show, std::span<uint8_t>(image));
  return image;
}

bool ParseShow(std::span<const uint8_t> bytes, ShowFileContent& content) {
  ShowImage image;
  if (!ReadShowImage(bytes, image)) return false;

  // With no pictures there is no format number, and 0 makes both the trailer and the format block
  // count as absent.
  const float format = image.pictures.empty() ? 0.0f : image.pictures[0].keys[0].spare;
  const bool hasFormat = format >= kShowFormatWithFormatBlock;
  // With 64 pictures the trailer is found from the end: before the format
  // block when the file has one.
  if (hasFormat && image.fullTable) {
    if (image.trailerPos < kShowHeaderBytes + kShowFormatBlockBytes) return false;
    // The file ends with 16 bytes of trailer, 16 of format and 4 reserved, so the trailer begins
    // 36 bytes from the end: the 20 already taken off and 16 more. The test above keeps the
    // unsigned subtraction from wrapping.
    image.trailerPos -= kShowFormatBlockBytes;
  }
  ByteReader trailer(bytes.first(image.size));
  trailer.Seek(image.trailerPos);
  ShowFileContent parsed;
  parsed.hasTrailer = format > 90.0f;
  if (parsed.hasTrailer) {
    if (!trailer.Has(16)) return false;
    const bool be = image.bigEndian;
    parsed.borderColor = int32_t(ReadU32(trailer, be));
    const int32_t border = int32_t(ReadU32(trailer, be));
    parsed.borderSize = border > 99 ? 100 : border < 1 ? 0 : border;
    parsed.preBlur = int32_t(ReadU32(trailer, be));
    parsed.videoColors = ReadU16(trailer, be) != 0;
    // Read for every trailer, even when the value is not kept, so that the reader ends up on the
    // format block.
    const int16_t contrastBrightness = int16_t(ReadU16(trailer, be));
    if (format > 105.0f) parsed.contrastBrightness = contrastBrightness;
  }
  if (hasFormat) {
    // A format number that reaches this point also passed the trailer test, so the 16 trailer
    // bytes have been read and the reader stands at the block.
    if (!trailer.Has(kShowFormatBlockBytes)) return false;
    const bool be = image.bigEndian;
    ShowFormat stored;
    stored.aspect = ReadF32(trailer, be);
    stored.frameRate = int32_t(ReadU32(trailer, be));
    stored.renderFilter = int32_t(ReadU32(trailer, be));
    if (!UsableShowFormat(stored)) return false;
    parsed.hasFormat = true;
    parsed.format = stored;
  }
  parsed.showId = image.showId;
  parsed.pictures = std::move(image.pictures);
  parsed.hasSound = image.hasSound;
  parsed.sound = image.sound;
  // Assigned only after the last check, which is what leaves the caller's content alone on
  // failure.
  content = std::move(parsed);
  return true;
}

void ApplyShow(Show& show, const ShowFileContent& content) {
  // The default comes from the show's own ease type, as the file does not store one. The picture
  // count is not set here either; the loading functions see to it.
  const float defaultEase = float(DefaultEaseCode(show.easeType));
  // Values for a file without a trailer; one that has a trailer replaces them further down.
  show.borderSize = 0;
  show.preBlur = 0;
  show.contrastBrightness = 12850;
  const int n = std::min(int(content.pictures.size()), kMaxPictures);
  for (int slot = 0; slot < n; ++slot) {
    const ShowPicture& picture = content.pictures[size_t(slot)];
    show.files[slot] = picture.file;
    show.keyCounts[slot] = picture.keyCount;
    for (int k = 0; k < picture.keyCount; ++k) {
      show.keys[slot][k] = picture.keys[k];
      // The codes are whole numbers up to 16001, which a float holds exactly, so comparing for
      // equality works. A key that was given this same code explicitly also becomes "default".
      if (show.keys[slot][k].ease == defaultEase) show.keys[slot][k].ease = 0;
    }
  }
  if (content.hasSound) show.sound = content.sound;
  // A file from before shows kept their format has the one the settings
  // give, as it always had.
  ApplyShowFormat(show, content.hasFormat ? content.format : ShowFormatFromSettings());
  if (content.hasTrailer) {
    show.borderColor = content.borderColor;
    show.borderSize = content.borderSize;
    show.preBlur = content.preBlur;
    show.videoColors = content.videoColors;
    show.contrastBrightness = content.contrastBrightness;
  }
  show.showId = content.showId;
  show.modified = false;
}

void PlaceShowPictures(Show& show, PictureCache& cache, int count) {
  count = std::clamp(count, 0, kMaxPictures);
  // Placing reads each picture file; the show keeps the pictures up to the
  // last one that could be read.
  for (int slot = 0; slot < count; ++slot)
    cache.Place(show, slot, show.files[slot], PictureStart(show, slot));
  // ApplyShow has already filled these slots with files and keys, so those beyond the pictures
  // that were kept must be emptied again.
  for (int slot = std::max(show.pictureCount, 0); slot < count; ++slot) ResetSlot(show, slot);
  show.modified = false;
}

bool ListShowPictures(std::span<const uint8_t> bytes, std::vector<FileSpec>& files) {
  ShowImage image;
  if (!ReadShowImage(bytes, image)) return false;
  // Cleared only once the image has been read, so a failure leaves the caller's list as it was.
  files.clear();
  for (const ShowPicture& picture : image.pictures) files.push_back(picture.file);
  return true;
}

bool ReadShowFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  // A longer file is cut at the limit, and if its declared size then exceeds the bytes read,
  // parsing refuses it. The largest image the writer makes is 246710 bytes, well below the limit
  // of 1048576.
  std::vector<uint8_t> data(kShowFileReadLimit);
  const size_t got = std::fread(data.data(), 1, data.size(), file.get());
  // A short read is normal at the end of the file, so only the error flag tells a failure from a
  // small file.
  if (std::ferror(file.get())) return false;
  data.resize(got);
  bytes = std::move(data);
  return true;
}

LoadShowStatus LoadShowFile(Show& show, PictureCache& cache, const FileSpec& file) {
  std::vector<uint8_t> bytes;
  if (!ReadShowFileBytes(FixedText(file.path), bytes)) return LoadShowStatus::kCannotOpen;
  ShowFileContent content;
  if (!ParseShow(bytes, content)) return LoadShowStatus::kNotAShow;

  // From here on the old show is gone, which is why opening and parsing come first.
  ResetShow(show);
  cache.Reset();
  ApplyShow(show, content);
  PlaceShowPictures(show, cache, int(content.pictures.size()));
  TrimToLength(show, show.length);
  show.showFile = file;
  show.showFile.path[sizeof(show.showFile.path) - 1] = 0;
  return LoadShowStatus::kLoaded;
}

LoadShowStatus ReadShowWithoutPictures(Show& show, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadShowFileBytes(path, bytes)) return LoadShowStatus::kCannotOpen;
  ShowFileContent content;
  if (!ParseShow(bytes, content)) return LoadShowStatus::kNotAShow;
  ResetShow(show);
  ApplyShow(show, content);
  // No picture goes through the cache here, so the count is set directly from the file.
  show.pictureCount = std::min(int(content.pictures.size()), kMaxPictures);
  TrimToLength(show, show.length);
  show.modified = false;
  CopyToFixed(show.showFile.path, path);
  return LoadShowStatus::kLoaded;
}

namespace {

// Writes a show image to `path` through a temporary file in its folder,
// so that a failed write leaves the old file as it was.
bool WriteShowImage(const std::vector<uint8_t>& image, const std::string& path) {
  if (path.empty()) return false;
  // Replace what a link points to, not the link itself.
  std::string target = path;
  struct stat linkInfo {};
  if (lstat(path.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
    // realpath allocates its result with malloc, so free has to release it.
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), &std::free);
    if (real) target = real.get();
  }

  // Kept beside the target because rename cannot move a file between file systems. For show.vrx in
  // process 1234 the first name is show.vrx.tmp1234-0.
  const std::string temp =
      target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(tempCounter.fetch_add(1));
  // O_EXCL makes the call fail when the name is already taken, rather than write over that file.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The new file replaces the old one, so it is given the old one's permission bits, which would
  // otherwise be lost. A failure to set them does not stop the save.
  struct stat targetInfo {};
  if (stat(target.c_str(), &targetInfo) == 0 && S_ISREG(targetInfo.st_mode))
    (void)fchmod(fd, targetInfo.st_mode & 07777);

  bool ok = true;
  // write may take only part of the data, so the loop goes on from where it stopped. An
  // interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot run
  // forever.
  for (size_t done = 0; ok && done < image.size();) {
    const ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += size_t(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  ok = ok && fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even after an earlier
  // failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

bool WriteShowFile(Show& show, const std::string& path) {
  return WriteShowImage(SerializeShow(show), path);
}

bool WriteShowFileWithId(Show& show, const std::string& path, int16_t showId) {
  std::vector<uint8_t> image = SerializeShow(show);
  // SerializeShow has just drawn an id from the clock; this one replaces it in the show, cut to 15
  // bits, so -1 becomes 32767.
  show.showId = int16_t(showId & 0x7fff);
  // Rewrites only the first four bytes, magic and id; the size that follows them stays valid.
  ImageWriter header{image.data()};
  header.U16(kShowMagic);
  header.U16(uint16_t(show.showId));
  return WriteShowImage(image, path);
}

bool SaveShowFile(Show& show, const FileSpec& chosen) {
  const std::string path = FixedText(chosen.path);
  const bool ok = WriteShowFile(show, path);
  // Done even after a failed write, so a following QuickSaveShow tries the newly chosen path.
  show.showFile = chosen;
  show.showFile.path[sizeof(show.showFile.path) - 1] = 0;
  SetTextSetting("InitialFolder", FolderOf(path));
  SetIntSetting("InitialVrefnum", chosen.vrefnum);
  SetIntSetting("InitialParID", chosen.parId);
  return ok;
}

QuickSaveStatus QuickSaveShow(Show& show) {
  const std::string path = FixedText(show.showFile.path);
  // Returns before anything is serialised, so the show keeps its id and modified flag.
  if (path.empty()) return QuickSaveStatus::kNeedsDialog;
  // The file does not depend on the current frame: the show stays where it
  // is, with nothing repainted.
  return WriteShowFile(show, path) ? QuickSaveStatus::kSaved : QuickSaveStatus::kFailed;
}

}  // namespace tavisk
