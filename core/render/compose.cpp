/*
 * Builds one output frame of a show into a target bitmap. ComposeFrame first settles the shape,
 * calling itself once at an inner size when the target differs from the show, then renders the
 * outgoing or current picture and cross-fades the incoming one over it during a dissolve. Each of
 * those renders goes through ComposePicture, which makes the cache hold the right picture, turns
 * the camera at that frame into a region and resamples it, and calls itself once more for motion
 * blur. The picture cache is shared by all these passes, so a picture taken from it is used before
 * the next pass starts.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// Gives 0 for an invalid slot, so callers may ask for the slot after the last picture, or before
// they have checked the slot.
int DissolveOf(const Show& show, int slot) {
  return ValidSlot(slot) ? TruncToInt(double(show.keys[slot][0].dissolve)) : 0;
}

void RenderCamera(const Show& show, const RenderFormat& format, const CDib& picture, int slot,
                  int frame, bool halfFrame, int lastKeyExtension, CDib& target, int quality,
                  int rowCode, const PicturePyramid* pyramid) {
  const Camera camera = EvaluateCamera(show, slot, frame, halfFrame, lastKeyExtension);
  const RenderRegion region = RegionForCamera(camera, format.aspect, picture.Height());
  (void)RenderSplit(picture, &target, region, quality, rowCode, format.threads > 1,
                    format.multiProcOffset, format.filter, pyramid);
}

// One picture of the frame: the outgoing one (`keepOutgoing`) or the one
// playing at the frame, with motion blur unless this is the blur's own
// earlier render.
bool ComposePicture(const Show& show, const RenderFormat& format, PictureCache& cache, int frame,
                    int width, int height, bool keepOutgoing, bool blurPartner, CDib& target) {
  if (format.placeholderFrame && cache.LastPlaced() == PlacedPicture::kPlaceholder) {
    const PlaceholderFunction placeholder = placeholderFunction.load();
    CDib picture;
    // If the placeholder cannot be loaded, the frame falls through to the ordinary camera render.
    if (placeholder && placeholder(picture)) {
      (void)picture.ConvertInto(target, 0, 0);
      return true;
    }
  }
  if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) return false;
  const int quality = format.draft ? 0 : 100;
  const int fieldsMode = format.fieldsMode;
  // This check also covers the slot used below: PictureShownAt returns either this slot or, when
  // it is above 0, the one before.
  if (!ValidSlot(PictureAt(show, frame))) return false;
  const auto [slot, extension] = PictureShownAt(show, frame, keepOutgoing);

  // Ensure must come before Current and CurrentPyramid. The blur pass below calls Ensure again and
  // may need another picture, so neither result is used after it.
  cache.Ensure(show, slot);
  const CDib& picture = cache.Current();
  const PicturePyramid* pyramid = format.filter == RenderFilter::kHighQuality && quality > 50
                                      ? cache.CurrentPyramid()
                                      : nullptr;

  // Becomes the halfFrame argument of the camera. The swap inverts it in every mode: with
  // fieldSwap on, mode 2 passes false and mode 0 passes true.
  bool second = fieldsMode == 2;
  if (format.fieldSwap) second = !second;
  const int at = frame < 1 ? 0 : frame;
  if (fieldsMode == 3) {
    RenderCamera(show, format, picture, slot, at, second, extension, target, quality, 10, pyramid);
    RenderCamera(show, format, picture, slot, at, !second, extension, target, quality, 11, pyramid);
  } else {
    const int rowCode = format.flopTopField && (fieldsMode == 1 || fieldsMode == 2) ? 1 : 0;
    RenderCamera(show, format, picture, slot, at, second, extension, target, quality, rowCode,
                 pyramid);
  }

  // blurPartner is true in the nested call, which keeps the recursion one level deep.
  if (format.blurFrames != 0 && !blurPartner) {
    CDib partner;
    if (!partner.Create(width, height, 32)) return false;
    RenderFormat partnerFormat = format;
    int partnerFrame = at;
    // Without fieldSwap, mode 2 at frame 10 pairs with mode 1 at frame 10, and mode 0 or 1 at
    // frame 10 pairs with mode 2 at frame 9, which is time 9.5.
    if (fieldsMode == 2) {
      partnerFormat.fieldsMode = 1;
    } else if (fieldsMode != 3) {
      partnerFrame = at - 1;
      partnerFormat.fieldsMode = 2;
    }
    if (partnerFrame < 1) partnerFrame = 0;
    if (!ComposePicture(show, partnerFormat, cache, partnerFrame, width, height, keepOutgoing, true,
                        partner))
      return false;
    target.CrossFade(partner, 0.5);
  }
  return true;
}

}  // namespace

// Null restores the default loader, so the stored pointer is never null.
void SetPlaceholderFunction(PlaceholderFunction function) {
  placeholderFunction = function ? function : LoadPlaceholderPicture;
}

// The vertical axis is flipped and the centre becomes a corner. With x 400, y 100, width 200,
// aspect 0.75 and a picture 600 high, the region is 200 by 150 at x0 300, y0 600 - 100 - 75 = 425.
// The rectangle is the unrotated one; the angles are passed on for the renderer to apply.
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

// Two pixels of slack in either direction absorb rounded sizes. At aspect 0.5625, 1920 x 1082
// passes and 1920 x 1083 does not. The aspect must not be 0.
bool SameShape(int width, int height, float aspect) {
  return std::fabs(double(height) - double(width) * double(aspect)) <= 2.0 ||
         std::fabs(double(width) - double(height) / double(aspect)) <= 2.0;
}

// For a picture starting at frame 100 with a dissolve of 30, frames 100 to 129 with keepOutgoing
// give the previous slot and extension 30. Before frame 100 that slot already had extension 30,
// taken from its successor, so its camera path does not jump when the dissolve begins.
ShownPicture PictureShownAt(const Show& show, int frame, bool keepOutgoing) {
  ShownPicture shown;
  int& slot = shown.slot;
  slot = PictureAt(show, frame);
  if (!ValidSlot(slot) || show.pictureCount < 2) return shown;
  const int dissolve = DissolveOf(show, slot);
  if (int64_t(frame) < int64_t(PictureStart(show, slot)) + dissolve && slot > 0 && keepOutgoing) {
    slot = slot - 1;
    shown.extension = dissolve;
  } else {
    shown.extension = slot < show.pictureCount - 1 ? DissolveOf(show, slot + 1) : 0;
  }
  return shown;
}

bool ComposeFrame(const Show& show, const RenderFormat& format, PictureCache& cache,
                  const FrameRequest& request, CDib& target) {
  const int width = request.width, height = request.height;
  if (format.fit != FrameFit::kStretch && width >= 1 && height >= 1 && format.aspect > 0 &&
      !SameShape(width, height, format.aspect)) {
    // The show's frame at the size that covers the target (crop) or fits
    // inside it (pad), then placed in the target's middle.
    const bool wider = double(height) / double(width) < double(format.aspect);
    // A 1920 x 1080 target for aspect 0.75 is wider than the show. Crop then keeps the width and
    // renders 1920 x 1440; pad keeps the height and renders 1440 x 1080.
    const bool byWidth = wider == (format.fit == FrameFit::kCrop);
    const int innerWidth =
        byWidth ? width : std::max(1, int(std::lround(double(height) / double(format.aspect))));
    const int innerHeight =
        byWidth ? std::max(1, int(std::lround(double(width) * double(format.aspect)))) : height;
    // Cropping can make the inner frame larger than the target, so it needs its own limit check.
    if (innerWidth > kMaxDibSide || innerHeight > kMaxDibSide) return false;
    CDib inner;
    if (!inner.Create(innerWidth, innerHeight, 32)) return false;
    RenderFormat innerFormat = format;
    // Stretch makes the nested call skip this branch, which ends the recursion.
    innerFormat.fit = FrameFit::kStretch;
    FrameRequest innerRequest = request;
    innerRequest.width = innerWidth;
    innerRequest.height = innerHeight;
    if (!ComposeFrame(show, innerFormat, cache, innerRequest, inner)) return false;
    if (format.fit == FrameFit::kPad) std::memset(target.Bits(), 0, target.ImageBytes());
    // Rows and columns of the inner frame against the target's.
    const int dx = (width - innerWidth) / 2, dy = (height - innerHeight) / 2;
    // Offsets are negative when cropping and positive when padding; the clamps handle both. In the
    // 1920 x 1080 example crop has dy -180 and copies inner rows 180 to 1259, while pad has dx 240
    // and fills columns 240 to 1679.
    const int x0 = std::max(0, dx), x1 = std::min(width, dx + innerWidth);
    for (int y = std::max(0, dy); y < std::min(height, dy + innerHeight); ++y)
      std::memcpy(target.Row(y) + 4 * x0, inner.Row(y - dy) + 4 * (x0 - dx), size_t(x1 - x0) * 4);
    return true;
  }
  const int frame = request.frame;
  if (request.part != FramePart::kWhole)
    return ComposePicture(show, format, cache, frame, request.width, request.height,
                          request.part == FramePart::kOutgoing, false, target);
  if (!ComposePicture(show, format, cache, frame, request.width, request.height, true, false,
                      target))
    return false;

  // At the start of a picture that dissolves in, the outgoing render is
  // cross-faded with one of the incoming picture along a half cosine. The
  // incoming picture is rendered as whole frames.
  const int slot = PictureAt(show, frame);
  const int dissolve = DissolveOf(show, slot);
  if (!ValidSlot(slot) || dissolve == 0) return true;
  const int start = PictureStart(show, slot);
  if (start > frame || int64_t(frame) >= int64_t(start) + dissolve) return true;
  CDib incoming;
  if (!incoming.Create(target.Width(), target.Height(), 32)) return true;
  RenderFormat incomingFormat = format;
  // Mode 0 also leaves out the flopTopField shift; motion blur still applies to the incoming
  // picture.
  incomingFormat.fieldsMode = 0;
  // The fade argument is 1.0 on the first frame and falls evenly: 15 frames into a dissolve of 30
  // it is 0.5, and on the last frame 1/30. If this render fails, the target keeps the outgoing
  // picture and the frame still counts as made.
  if (ComposePicture(show, incomingFormat, cache, frame, target.Width(), target.Height(), false,
                     false, incoming))
    target.CrossFade(incoming, 1.0 - double(frame - start) / double(dissolve));
  return true;
}

}  // namespace tavisk
