#include "core/pictures/picture_prep.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <unordered_map>

#include "core/pictures/picture_file.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// The read-ahead worker of one show. Only the interface thread touches this
// table and the thread object; the worker writes only show.nextImage and its
// own job, and clears `busy` when it is done.
struct ReadAhead {
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // A worker still running at exit is waited for rather than abandoned.
  ~ReadAhead() {
    if (worker.joinable()) worker.join();
  }
  std::thread worker;
  std::atomic<bool> busy{false};
};

std::unordered_map<const Show*, std::unique_ptr<ReadAhead>>& ReadAheads() {
  static std::unordered_map<const Show*, std::unique_ptr<ReadAhead>> table;
  return table;
}

ReadAhead& ReadAheadOf(const Show& show) {
  std::unique_ptr<ReadAhead>& slot = ReadAheads()[&show];
  if (!slot) slot = std::make_unique<ReadAhead>();
  return *slot;
}

void JoinReadAhead(ReadAhead& readAhead) {
  if (readAhead.worker.joinable()) readAhead.worker.join();
}

// What the loader needs, copied out of the show so the worker never reads
// the show itself.
struct PictureLoadJob {
  CDib* target = nullptr;
  FileSpec file;
  std::atomic<bool>* busy = nullptr;
  PrepSettings settings;
};

// Reads the picture quietly (the placeholder stands in for an unreadable
// one) and prepares it into the job's target.
void RunLoader(const PictureLoadJob& job) {
  job.busy->store(true);
  {
    CDib picture;
    LoadPictureFile(picture, job.file, nullptr, false);
    PreparePicture(picture, *job.target, job.settings);
  }
  job.busy->store(false);
}

class ShowLoader final : public PictureLoader {
 public:
  void EnsurePictureLoaded(Show& show, int slot) override {
    tavisk::EnsurePictureLoaded(show, slot, false);
  }
};

bool IsPrepDepth(const CDib& dib) {
  return dib.BitsPerPixel() == 24 || dib.BitsPerPixel() == 32;
}

// Applies `table` to blue, green and red of every pixel.
void MapChannels(CDib& dib, const uint8_t (&table)[256]) {
  const int bytesPerPixel = dib.BytesPerPixel();
  const int width = dib.Width();
  for (int y = 0; y < dib.Height(); ++y) {
    uint8_t* p = dib.Row(y);
    for (int x = 0; x < width; ++x, p += bytesPerPixel) {
      p[0] = table[p[0]];
      p[1] = table[p[1]];
      p[2] = table[p[2]];
    }
  }
}

}  // namespace

PrepSettings ShowPrepSettings(const Show& show) {
  PrepSettings settings;
  settings.borderSize = show.borderSize;
  settings.borderColor = uint32_t(show.borderColor);
  settings.bitDepth = show.ignoreAlpha ? 24 : show.bitsPerPixel;
  settings.preBlur = show.preBlur != 0;
  settings.contrastBrightness = show.contrastBrightness;
  settings.videoColors = show.videoColors;
  return settings;
}

int PictureBorder(int borderSize, int width) {
  return int(double(borderSize) * double(0.005f) * double(width));
}

int PreparedDepth(int bitDepth, int pictureBits) {
  return std::min(bitDepth, std::max(24, pictureBits));
}

bool PreparePicture(const CDib& picture, CDib& target, const PrepSettings& settings) {
  if (!picture.HasImage()) {
    target.Release();
    return false;
  }
  const int border = PictureBorder(settings.borderSize, picture.Width());
  const int64_t width = int64_t(picture.Width()) + 2 * int64_t(border);
  const int64_t height = int64_t(picture.Height()) + 2 * int64_t(border);
  const int depth = PreparedDepth(settings.bitDepth, picture.BitsPerPixel());
  // A size the buffer cannot take (above 8192 with the border) leaves no
  // image rather than the previous picture.
  if (width > kMaxDibSide || height > kMaxDibSide ||
      !target.Create(int(width), int(height), depth)) {
    target.Release();
    return false;
  }
  picture.ConvertInto(target, settings.borderColor, border);
  if (settings.preBlur) PreBlurFilter(target);
  const int contrast = settings.contrastBrightness & 0xFF;
  const int brightness = (settings.contrastBrightness >> 8) & 0xFF;
  const bool neutral = contrast >= 49 && contrast <= 51 && brightness >= 49 && brightness <= 51;
  if (!neutral) ContrastBrightnessFilter(target, contrast, brightness);
  if (settings.videoColors) VideoSafeFilter(target);
  return true;
}

void PlacePicture(Show& show, int slot, const FileSpec& file, int startFrame) {
  if (FixedText(file.path).size() < 3) return;
  CDib picture;
  const int result = LoadPictureFile(picture, file, &show.altImageFolder, show.showPicError);
  show.pictureStatus = result;
  if (result == kLoadFailed) return;

  slot = std::clamp(slot, 0, kMaxPictures - 1);
  show.currentImageSlot = slot;
  show.pictureCount = std::max(show.pictureCount, slot + 1);
  show.files[slot] = file;
  // A read-ahead of this slot holds the picture that was there before.
  if (show.nextImageSlot == slot) show.nextImageSlot = -1;
  SetPictureStart(show, slot, slot == 0 ? 0 : startFrame);

  if (!PreparePicture(picture, show.currentImage, ShowPrepSettings(show))) {
    ShowMessage("Not Enough Memory to load Image");
    return;
  }

  if (show.keyCounts[slot] <= 1) {
    // The smallest frame of the show's aspect that holds the whole picture.
    CameraKey& key = show.keys[slot][0];
    const double width = show.currentImage.Width();
    const double height = show.currentImage.Height();
    key.x = float(width * 0.5);
    key.y = float(height * 0.5);
    key.width = float(height > width * double(show.aspect) ? height / double(show.aspect) : width);
    key.tiltV = 0;
    key.tiltH = 0;
    key.rotation = 0;
  }
  show.currentImage.SetRotationFlag(PictureUsesRotation(show, slot));
  show.modified = true;
}

bool EnsurePictureLoaded(Show& show, int slot, bool noReadAhead) {
  if (slot == show.currentImageSlot) return true;
  if (slot < 0 || slot >= kPictureSlots) return true;
  ReadAhead& readAhead = ReadAheadOf(show);
  JoinReadAhead(readAhead);

  if (slot == show.nextImageSlot) {
    if (!show.nextImage.CopyTo(show.currentImage)) show.currentImage.Release();
  } else {
    std::atomic<bool> busy{false};
    PictureLoadJob job{&show.currentImage, show.files[slot], &busy, ShowPrepSettings(show)};
    RunLoader(job);
  }
  show.currentImageSlot = slot;

  if (slot < show.pictureCount - 1 && !noReadAhead) {
    show.nextImageSlot = -1;
    PictureLoadJob job{&show.nextImage, show.files[slot + 1], &readAhead.busy,
                       ShowPrepSettings(show)};
    readAhead.busy.store(true);
    readAhead.worker = std::thread(RunLoader, job);
    show.nextImageSlot = slot + 1;
  }

  show.currentImage.SetRotationFlag(PictureUsesRotation(show, slot));
  return true;
}

void WaitForReadAhead(Show& show) {
  auto& table = ReadAheads();
  const auto found = table.find(&show);
  if (found == table.end()) return;
  JoinReadAhead(*found->second);
  table.erase(found);
}

PictureLoader& ShowPictureLoader() {
  static ShowLoader loader;
  return loader;
}

void PreBlurFilter(CDib& dib) {
  if (!dib.HasImage() || !IsPrepDepth(dib)) return;
  const int width = dib.Width();
  const int height = dib.Height();
  const ptrdiff_t step = dib.BytesPerPixel();
  for (int i = 0; i + 2 < height; ++i) {
    const uint8_t* below = dib.Row(i);
    uint8_t* middle = dib.Row(i + 1);
    const uint8_t* above = dib.Row(i + 2);
    for (int j = 0; j + 2 < width; ++j) {
      const ptrdiff_t left = j * step;
      for (int c = 0; c < 3; ++c) {
        const ptrdiff_t a = left + c;
        const ptrdiff_t b = a + step;
        const ptrdiff_t d = b + step;
        const int sum = below[a] + 2 * below[b] + below[d] + 2 * middle[a] + 4 * middle[b] +
                        2 * middle[d] + above[a] + 2 * above[b] + above[d];
        middle[b] = uint8_t(sum >> 4);
      }
    }
  }
}

void VideoSafeFilter(CDib& dib) {
  if (!dib.HasImage() || !IsPrepDepth(dib)) return;
  const int width = dib.Width();
  const int bytesPerPixel = dib.BytesPerPixel();
  bool outside = false;
  for (int y = 0; y < dib.Height() && !outside; ++y) {
    const uint8_t* p = dib.Row(y);
    for (int x = 0; x < width && !outside; ++x, p += bytesPerPixel)
      for (int c = 0; c < 3; ++c)
        if (p[c] < 18 || p[c] > 234) outside = true;
  }
  if (!outside) return;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = uint8_t((86 * v + 1548) / 100);
  MapChannels(dib, table);
}

void ContrastBrightnessFilter(CDib& dib, int contrast, int brightness) {
  if (!dib.HasImage() || !IsPrepDepth(dib)) return;
  const double step = double(0.02f);
  const double gain = step * contrast;
  const double offset = step * (brightness - 50) * 92 + step * (contrast - 50) * -128;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    const double r = offset + gain * v;
    table[v] = r <= 0 ? 0 : r >= 255 ? 255 : uint8_t(int(r));
  }
  MapChannels(dib, table);
}

}  // namespace tavisk
