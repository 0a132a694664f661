#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/pictures/picture_cache.h"
#include "core/pictures/picture_file.h"
#include "core/render/render.h"
#include "core/render/render_math.h"
#include "core/show/camera_path.h"

namespace tavisk {

namespace {

std::atomic<PlaceholderFunction> placeholderFunction{LoadPlaceholderPicture};

bool ValidSlot(int slot) {
  return slot >= 0 && slot < kMaxPictures;
}

int DissolveOf(const Show& show, int slot) {
  return ValidSlot(slot) ? TruncToInt(double(show.keys[slot][0].dissolve)) : 0;
}

void RenderCamera(const Show& show, const CDib& picture, int slot, int frame, bool halfFrame,
                  int lastKeyExtension, CDib& target, int quality, int rowCode, RenderFilter filter,
                  const PicturePyramid* pyramid) {
  const Camera camera = EvaluateCamera(show, slot, frame, halfFrame, lastKeyExtension);
  const RenderRegion region = RegionForCamera(camera, show.aspect, picture.Height());
  (void)RenderSplit(picture, &target, region, quality, rowCode, show.multiProcess,
                    show.multiProcOffset, filter, pyramid);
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

bool ComposeFrame(const Show& show, PictureCache& cache, const FrameRequest& request,
                  CDib& target) {
  if (cache.LastPlaced() == PlacedPicture::kPlaceholder && !show.showPicError) {
    const PlaceholderFunction placeholder = placeholderFunction.load();
    CDib picture;
    if (placeholder && placeholder(picture)) {
      (void)picture.ConvertInto(target, 0, 0);
      return true;
    }
  }
  const int width = request.width;
  const int height = request.height;
  if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) return false;
  const int quality = show.draftRender ? 0 : 100;
  const int frame = request.frame;
  const int fieldsMode = request.fieldsMode;
  int slot = PictureAt(show, frame);
  if (!ValidSlot(slot)) return false;

  // During the first frames of a picture that dissolves in, the outgoing
  // picture keeps moving: its last key is taken as later by the dissolve
  // length so its path runs on instead of stopping. The last picture gets no
  // extension, so a movie still reaches the last key the user set.
  int extension = 0;
  if (show.pictureCount > 1) {
    const int dissolve = DissolveOf(show, slot);
    if (int64_t(frame) < int64_t(PictureStart(show, slot)) + dissolve && slot > 0 &&
        request.keepOutgoing) {
      slot = slot - 1;
      extension = dissolve;
    } else {
      extension = slot < show.pictureCount - 1 ? DissolveOf(show, slot + 1) : 0;
    }
  }

  cache.Ensure(show, slot);
  const CDib& picture = cache.Current();
  const PicturePyramid* pyramid = request.filter == RenderFilter::kHighQuality && quality > 50
                                      ? cache.CurrentPyramid()
                                      : nullptr;

  bool second = fieldsMode == 2;
  if (show.fieldSwap) second = !second;
  const int at = frame < 1 ? 0 : frame;
  if (fieldsMode == 3) {
    RenderCamera(show, picture, slot, at, second, extension, target, quality, 10, request.filter,
                 pyramid);
    RenderCamera(show, picture, slot, at, !second, extension, target, quality, 11, request.filter,
                 pyramid);
  } else {
    const int rowCode = show.flopTopField && (fieldsMode == 1 || fieldsMode == 2) ? 1 : 0;
    RenderCamera(show, picture, slot, at, second, extension, target, quality, rowCode,
                 request.filter, pyramid);
  }

  if (show.blurFrames != 0 && !request.blurPartner) {
    CDib partner;
    if (!partner.Create(width, height, 32)) return false;
    FrameRequest partnerRequest = request;
    partnerRequest.blurPartner = true;
    partnerRequest.frame = at;
    if (fieldsMode == 2) {
      partnerRequest.fieldsMode = 1;
    } else if (fieldsMode != 3) {
      partnerRequest.frame = at - 1;
      partnerRequest.fieldsMode = 2;
    }
    if (partnerRequest.frame < 1) partnerRequest.frame = 0;
    if (!ComposeFrame(show, cache, partnerRequest, partner)) return false;
    target.CrossFade(partner, 0.5);
  }
  return true;
}

}  // namespace tavisk
