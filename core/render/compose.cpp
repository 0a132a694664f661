#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/pictures/picture_file.h"
#include "core/render/render.h"
#include "core/render/render_math.h"
#include "core/show/camera_path.h"

namespace tavisk {

namespace {

std::atomic<PlaceholderFunction> placeholderFunction{LoadPlaceholderPicture};

// Puts a key time back when the frame is done, whichever way ComposeFrame
// leaves.
class KeyTimeRestorer {
 public:
  KeyTimeRestorer() = default;
  KeyTimeRestorer(const KeyTimeRestorer&) = delete;
  KeyTimeRestorer& operator=(const KeyTimeRestorer&) = delete;
  ~KeyTimeRestorer() {
    if (time_) *time_ = saved_;
  }
  void Extend(int32_t& time, int extension) {
    time_ = &time;
    saved_ = time;
    const int64_t extended = int64_t(time) + extension;
    time = int32_t(std::clamp<int64_t>(extended, INT32_MIN, INT32_MAX));
  }
  void Restore() {
    if (time_) *time_ = saved_;
    time_ = nullptr;
  }

 private:
  int32_t* time_ = nullptr;
  int32_t saved_ = 0;
};

class BlurFramesRestorer {
 public:
  explicit BlurFramesRestorer(Show& show) : show_(show), saved_(show.blurFrames) {
    show.blurFrames = 0;
  }
  BlurFramesRestorer(const BlurFramesRestorer&) = delete;
  BlurFramesRestorer& operator=(const BlurFramesRestorer&) = delete;
  ~BlurFramesRestorer() { show_.blurFrames = saved_; }

 private:
  Show& show_;
  int32_t saved_;
};

bool ValidSlot(int slot) {
  return slot >= 0 && slot < kMaxPictures;
}

int DissolveOf(const Show& show, int slot) {
  return ValidSlot(slot) ? TruncToInt(double(show.keys[slot][0].dissolve)) : 0;
}

void RenderCamera(Show& show, int slot, int frame, bool halfFrame, CDib* target, int quality,
                  int rowCode) {
  const Camera camera = EvaluateCamera(show, slot, frame, halfFrame);
  const RenderRegion region = RegionForCamera(camera, show.aspect, show.currentImage.Height());
  (void)RenderSplit(show.currentImage, target, region, quality, rowCode, show.multiProcess,
                    show.multiProcOffset);
}

}  // namespace

void SetPlaceholderFunction(PlaceholderFunction function) {
  placeholderFunction = function ? function : LoadPlaceholderPicture;
}

RenderRegion RegionForCamera(const Camera& camera, float aspect, int pictureHeight) {
  const double x = camera.x, y = camera.y, width = camera.width;
  RenderRegion region;
  region.sw = float(width);
  region.sh = float(width * double(aspect));
  region.x0 = float(x - width * 0.5);
  region.y0 = float(double(pictureHeight) - y - double(aspect) * width * 0.5);
  region.rotation = camera.rotation;
  region.tiltV = camera.tiltV;
  region.tiltH = camera.tiltH;
  return region;
}

bool ComposeFrame(Show& show, int frame, int fieldsMode, int width, int height, CDib* target,
                  bool keepOutgoing) {
  if (!target) return false;
  if (show.pictureStatus == 2 && !show.showPicError) {
    const PlaceholderFunction placeholder = placeholderFunction.load();
    CDib picture;
    if (placeholder && placeholder(picture)) {
      (void)picture.ConvertInto(*target, 0, 0);
      return true;
    }
  }
  if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) return false;
  const int quality = show.draftRender ? 0 : 100;
  int slot = PictureAt(show, frame);
  if (!ValidSlot(slot)) return false;

  // During the first frames of a picture that dissolves in, the outgoing
  // picture keeps moving: its last key is pushed later by the dissolve length
  // so its path runs on instead of stopping. The last picture gets no
  // extension, so a movie still reaches the last key the user set.
  KeyTimeRestorer keyTime;
  if (show.pictureCount > 1) {
    const int dissolve = DissolveOf(show, slot);
    int extension;
    if (int64_t(frame) < int64_t(PictureStart(show, slot)) + dissolve && slot > 0 && keepOutgoing) {
      slot = slot - 1;
      extension = dissolve;
    } else {
      extension = slot < show.pictureCount - 1 ? DissolveOf(show, slot + 1) : 0;
    }
    const int lastKey = std::clamp(show.keyCounts[slot], 1, kMaxKeys) - 1;
    keyTime.Extend(show.keys[slot][lastKey].time, extension);
  }

  if (show.loader) show.loader->EnsurePictureLoaded(show, slot);

  bool second = fieldsMode == 2;
  if (show.fieldSwap) second = !second;
  const int at = frame < 1 ? 0 : frame;
  if (fieldsMode == 3) {
    RenderCamera(show, slot, at, second, target, quality, 10);
    RenderCamera(show, slot, at, !second, target, quality, 11);
  } else {
    const int rowCode = show.flopTopField && (fieldsMode == 1 || fieldsMode == 2) ? 1 : 0;
    RenderCamera(show, slot, at, second, target, quality, rowCode);
  }
  keyTime.Restore();

  if (show.blurFrames != 0) {
    BlurFramesRestorer blur(show);
    CDib partner;
    if (!partner.Create(width, height, 32)) return false;
    int partnerFrame = at;
    int partnerMode = fieldsMode;
    if (fieldsMode == 2) {
      partnerMode = 1;
    } else if (fieldsMode != 3) {
      partnerFrame = at - 1;
      partnerMode = 2;
    }
    if (partnerFrame < 1) partnerFrame = 0;
    if (!ComposeFrame(show, partnerFrame, partnerMode, width, height, &partner, keepOutgoing))
      return false;
    target->CrossFade(partner, 0.5);
  }
  return true;
}

}  // namespace tavisk
