#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/pictures/picture_cache.h"
#include "core/show/show.h"

namespace tavisk {

// Show files (".vrx"): an 8-byte header (magic 0x1234 in the writer's byte
// order, show id, total size), one record per picture (262-byte FileSpec,
// int32 key count, 56 bytes per key), an optional sound record (FileSpec and
// a key count of 0), a 16-byte trailer with the picture-preparation values
// and 4 reserved zero bytes. Key 0 of picture 0 carries the format number in
// its `spare` field: above 90 the trailer exists, above 105 it holds the
// contrast/brightness word, and from 120 the trailer is followed by the
// show's format (16 bytes: float32 aspect, int32 frame rate x 100, int32
// render filter, int32 0). With 64 pictures the trailer and the format are
// found from the end of the file. Files are read in either byte order;
// FileSpec bytes are never swapped.

inline constexpr float kShowFormatNumber = 120.0f;
inline constexpr float kShowFormatWithFormatBlock = 120.0f;
inline constexpr size_t kShowFormatBlockBytes = 16;
inline constexpr uint16_t kShowMagic = 0x1234;
inline constexpr size_t kShowHeaderBytes = 8;
inline constexpr size_t kShowRecordBytes = 266;  // FileSpec + key count
inline constexpr size_t kShowKeyBytes = 56;
inline constexpr size_t kShowTrailerBytes = 20;  // trailer + reserved word
// The largest image the writer makes: 64 pictures of 64 keys plus a sound
// record. The reading side reads at most kShowFileReadLimit bytes of a file.
inline constexpr size_t kLargestShowFile =
    28 + kShowFormatBlockBytes + 64 * (kShowRecordBytes + 64 * kShowKeyBytes) + kShowRecordBytes;
inline constexpr size_t kShowFileReadLimit = 1 << 20;
inline constexpr const char* kShowFileFilter = "Vorelane Files (*.vrx)|*.vrx|All Files (*.*)|*.*|";
inline constexpr const char* kShowFileExtension = ".vrx";
// Shown by the caller when a file is not a show it can read.
inline constexpr const char* kNotValidShowMessage = "Not a valid show file";

// Ease code written for keys that follow the show default: 1000 x (ease + 1),
// plus 1 for "No Curves".
int DefaultEaseCode(int32_t easeType);

// Size of the show's file image. Also stores the format number in key 0 of
// picture 0, as every serialisation does.
size_t SerializedShowSize(Show& show);
// Writes the file image into `buffer` and returns its size; returns 0 and
// writes nothing when the buffer is smaller than the image (an empty buffer
// only asks for the size). Side effects on a write: the format number and
// every picture's key 0 `stamp` (the show length) are stored in the show,
// a new `showId` is drawn, and `modified` is cleared.
size_t SerializeShow(Show& show, std::span<uint8_t> buffer);
// The whole image in a new vector, with the same side effects.
std::vector<uint8_t> SerializeShow(Show& show);

// What a show file holds, checked: every value can be used as it stands.
struct ShowFileContent {
  int16_t showId = 0;
  std::vector<ShowPicture> pictures;  // at most 64, each with 1..64 keys
  bool hasSound = false;
  FileSpec sound;
  // The picture-preparation trailer (format number above 90); without it
  // the show keeps its own border colour and video-safe setting.
  bool hasTrailer = false;
  int32_t borderColor = 0;
  int32_t borderSize = 0;  // 0..100
  int32_t preBlur = 0;
  bool videoColors = true;
  int32_t contrastBrightness = 12850;  // from the file above format 105
  // The show's format (format 120 on); without it the show takes the one
  // the settings give (ShowFormatFromSettings).
  bool hasFormat = false;
  ShowFormat format;
};

// Whether a stored format is one the program can render.
bool UsableShowFormat(const ShowFormat& format);

// Reads a show image. Checks the whole file: a wrong magic, a size field
// larger than `bytes`, a record running past the size, a key count outside
// 1..64 (0 marks the sound record), a missing trailer, or key values the
// program cannot represent make it return false with `content` untouched.
[[nodiscard]] bool ParseShow(std::span<const uint8_t> bytes, ShowFileContent& content);

// Makes a show that the caller has just reset hold the file's pictures,
// keys, sound track and preparation values, unmodified. Reads no picture: keys whose ease is the
// show's default code become "default" again.
void ApplyShow(Show& show, const ShowFileContent& content);

// Places the first `count` pictures of the show through the cache, which
// reads each file and frames a picture that has one key; the show keeps the
// pictures up to the last one that could be read and stays unmodified.
void PlaceShowPictures(Show& show, PictureCache& cache, int count);

// The picture files a show image names, in slot order, without placing them.
// False when the image is not a valid show.
[[nodiscard]] bool ListShowPictures(std::span<const uint8_t> bytes, std::vector<FileSpec>& files);

// Reads a show file whole (up to kShowFileReadLimit bytes). False when it
// cannot be opened or read; `bytes` is then left empty.
[[nodiscard]] bool ReadShowFileBytes(const std::string& path, std::vector<uint8_t>& bytes);

enum class LoadShowStatus {
  kLoaded,      // the show holds the file; showFile names it
  kCannotOpen,  // nothing changed
  kNotAShow,    // nothing changed
};

// "Load Show", the command-line show of start-up and each show of a batch:
// reads and checks the file, then resets the show, makes it the file's and
// places its pictures through the cache, then trims the show to its length.
// An editor moves to frame 0 afterwards. A file that cannot be read or
// is not a show changes nothing (the caller shows kNotValidShowMessage).
// The caller stores "MatteColor" and "PreBlur" where the user loaded it.
[[nodiscard]] LoadShowStatus LoadShowFile(Show& show, PictureCache& cache, const FileSpec& file);

// The show a file describes, as it stands in the file: the show is reset and
// made the file's (every picture it names, keys as saved, trimmed to the
// show's length), but no picture is read, so listing a show costs the same
// whatever its pictures weigh. Pictures that cannot be read are listed too.
[[nodiscard]] LoadShowStatus ReadShowWithoutPictures(Show& show, const std::string& path);

// Writes the show image to `path` without ever destroying the previous file:
// the image goes to a new file in the same folder, which then replaces the
// target. False when anything fails; the target is then as it was.
[[nodiscard]] bool WriteShowFile(Show& show, const std::string& path);
// The same with a show id chosen by the caller (0..32767) in place of one
// drawn from the clock, for a file that must come out the same every time.
[[nodiscard]] bool WriteShowFileWithId(Show& show, const std::string& path, int16_t showId);

// "Save Show" after its dialog: writes to `chosen` and, whether or not that
// succeeded, makes it the show's file and remembers its folder in
// "InitialFolder", "InitialVrefnum" and "InitialParID". False when the file
// could not be written.
[[nodiscard]] bool SaveShowFile(Show& show, const FileSpec& chosen);

enum class QuickSaveStatus {
  kSaved,
  kFailed,      // the show's file could not be written
  kNeedsDialog  // the show has no file yet: run "Save Show" instead
};

// Ctrl+S: saves to the show's own file; the current frame stays as it is.
[[nodiscard]] QuickSaveStatus QuickSaveShow(Show& show);

}  // namespace tavisk
