/*
 * Turns a show into a folder of scripts and sound files that a browser can play. The camera of
 * each frame is worked out first, as one list of WebFrame; from that list come the size each
 * picture is stored at, the length of the sound and the tracks in show.js. All files go into a
 * temporary folder beside the target, which takes the target's name only when the last one is
 * written, so a failure or a cancellation while writing leaves an earlier page untouched.
 */
#include "core/web/web_export.h"

#include <stdlib.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/ffmpeg/ffmpeg_util.h"
#include "core/movie/movie_job.h"
#include "core/movie/movie_sound.h"
#include "core/render/render.h"
#include "core/render/render_math.h"
#include "core/show/camera_path.h"
#include "core/util/text.h"
#include "core/web/web_player_files.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavisk {
namespace fs = std::filesystem;

namespace {

// Quantisation of the stored cameras: positions and widths in 1/64 of a
// picture pixel, angles in 1/1000 of a degree, the dissolve weight in
// 1/10000. The page multiplies back.
constexpr double kPositionSteps = 64;
constexpr double kAngleSteps = 1000;
constexpr double kWeightSteps = 10000;
// The largest texture side a browser is asked for.
constexpr int kMaxTextureSide = 8192;
// A picture's first view covers its first second on screen with a quarter
// more pixels across than that needs (drawn 1:1, a WebP's artefacts would
// show), and is written only where it has at most a quarter of the whole
// picture's pixels.
constexpr double kFirstViewSeconds = 1.0;
constexpr double kFirstViewMargin = 1.25;
constexpr double kFirstViewRatio = 2.0;

// Both upper limits are needed: pictureCount bounds the pictures in use, kMaxPictures the arrays
// that a slot indexes.
bool ValidSlot(const Show& show, int slot) {
  return slot >= 0 && slot < kMaxPictures && slot < show.pictureCount;
}

// The dissolve is read from the picture's first key and cut to whole frames; a slot outside the
// arrays counts as a hard cut.
int DissolveOf(const Show& show, int slot) {
  return slot >= 0 && slot < kMaxPictures ? TruncToInt(double(show.keys[slot][0].dissolve)) : 0;
}

// The picture and camera the renderer shows at `frame`: with keepOutgoing,
// the outgoing picture during the first frames of one that dissolves in,
// each picture's path running on through the next one's dissolve.
WebLayer LayerAt(const Show& show, int frame, bool keepOutgoing) {
  WebLayer layer;
  // With no picture at this frame the layer goes back with its default values, which
  // ForEachShownLayer then sorts out by the slot.
  if (!ValidSlot(show, PictureAt(show, frame))) return layer;
  const auto [slot, extension] = PictureShownAt(show, frame, keepOutgoing);
  // Whole frames at the first field time, the second with fields swapped.
  const Camera camera =
      EvaluateCamera(show, slot, frame < 1 ? 0 : frame, show.fieldSwap != 0, extension);
  layer.slot = slot;
  layer.x = camera.x;
  layer.y = camera.y;
  layer.width = camera.width;
  layer.rotation = camera.rotation;
  layer.tiltV = camera.tiltV;
  layer.tiltH = camera.tiltH;
  return layer;
}

// The weight of the outgoing render in a cross-fade, as the frame buffer's
// cross-fade computes it.
double MainWeight(double w) {
  // Pi is deliberately the short float 3.1414, not the exact value: the page's blend has to match
  // the renderer's. The result runs from 0 at w = 0 through about 0.5 at w = 0.5 to about 1 at w =
  // 1.
  const double pi = double(3.1414f);
  return 1.0 + (std::cos(pi * w) + 1.0) * double(-0.5f);
}

// Frames per second as a fraction: the NTSC rates exactly.
void RateOf(const Show& show, int& num, int& den) {
  // A rate that is missing or negative counts as 2997. Rates are fps x 100, so 2997 becomes
  // 30000/1001, while 2500 becomes 2500/100 and is reduced to 25/1.
  const int rate = show.frameRate > 0 ? show.frameRate : 2997;
  if (rate == 2997 || rate == 2397) {
    num = rate == 2997 ? 30000 : 24000;
    den = 1001;
    return;
  }
  num = rate;
  den = 100;
  const int g = std::gcd(num, den);
  num /= g;
  den /= g;
}

std::string Base64(const uint8_t* data, size_t size) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  // Three bytes make four digits. The test is written as i + 2 < size because size - 2 would wrap
  // around for inputs shorter than two bytes.
  for (; i + 2 < size; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One byte left over gives two digits and "==", two bytes give three digits and "="; the absent
  // bytes count as zero bits.
  if (i < size) {
    const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), std::streamsize(text.size()));
  // Closing flushes the stream, so a disk that fills up on the last bytes is still seen in the
  // state returned below. A file that could not be opened fails the same way.
  out.close();
  return bool(out);
}

// The picture at `scale` as top-down RGB, reduced with the High quality
// filter so that its pixel centres keep their places.
bool ReducedRgb(const CDib& picture, const PicturePyramid* pyramid, int width, int height,
                std::vector<uint8_t>& rgb) {
  const CDib* source = &picture;
  CDib reduced;
  // At full size the picture is read directly and no second bitmap is made; otherwise the region
  // spans the whole source, so the render only scales and crops nothing.
  if (width != picture.Width() || height != picture.Height()) {
    if (!reduced.Create(width, height, 32)) return false;
    RenderRegion region;
    region.sw = float(picture.Width());
    region.sh = float(picture.Height());
    (void)RenderSplit(picture, &reduced, region, 100, 0, true, 0, RenderFilter::kHighQuality,
                      pyramid);
    source = &reduced;
  }
  const int bpp = source->BytesPerPixel();
  if (bpp < 3) return false;
  rgb.resize(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    // Row 0 is the bottom line of the bitmap, so counting down from height - 1 gives top-down
    // output. Pixels are stored blue, green, red and are swapped to RGB here; a fourth byte is
    // skipped through bpp.
    const uint8_t* row = source->Row(height - 1 - y);
    uint8_t* out = rgb.data() + size_t(y) * size_t(width) * 3;
    for (int x = 0; x < width; ++x, row += bpp, out += 3) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
    }
  }
  return true;
}

// The sound the movie would carry under `frames` frames from the show's
// start, as a file of its own in `container`.
bool WriteSound(const MovieSoundPlan& plan, const fs::path& path, MovieContainer container,
                int rateNum, int rateDen, int64_t frames, std::string& error) {
  QuietFfmpegLog();
  AVFormatContext* raw = nullptr;
  const char* muxer = container == MovieContainer::kWebm ? "webm" : "mp4";
  if (avformat_alloc_output_context2(&raw, nullptr, muxer, path.c_str()) < 0 || !raw) {
    error = "cannot set up " + path.string();
    return false;
  }
  const FormatPtr format(raw);
  bool ok = false;
  {
    // Declared after format, so it is destroyed before the context it was opened on.
    MovieSoundStream sound;
    if (sound.Open(format.get(), container, plan, rateDen, rateNum, error)) {
      int code = avio_open(&format->pb, FfmpegFileUrl(path.string()).c_str(), AVIO_FLAG_WRITE);
      AVDictionary* options = nullptr;
      // This moves the MP4 index to the front of the file, so a browser can start playing before
      // the whole file has arrived.
      if (container == MovieContainer::kMp4) av_dict_set(&options, "movflags", "+faststart", 0);
      if (code >= 0) code = avformat_write_header(format.get(), &options);
      // Freed on success and on failure alike, since the muxer leaves the options it did not use
      // in the dictionary.
      av_dict_free(&options);
      if (code < 0) {
        error = FfmpegFailure("cannot write " + path.string(), code);
      } else if (sound.Finish(frames, error)) {
        code = av_write_trailer(format.get());
        ok = code >= 0;
        if (!ok) error = FfmpegFailure("cannot finish " + path.string(), code);
      }
    }
  }
  return ok;
}

// The delta-coded integer track of one channel.
template <typename Get>
nlohmann::json Track(const std::vector<WebFrame>& frames, double steps, Get get) {
  nlohmann::json out = nlohmann::json::array();
  int64_t last = 0;
  for (const WebFrame& frame : frames) {
    const double value = get(frame);
    // Values are rounded to steps before the difference is taken, so adding up the differences
    // gives each rounded value exactly and errors do not pile up. With 64 steps, 1.5, 1.5, 2
    // become 96, 96, 128 and are stored as 96, 0, 32. NaN and infinity are stored as 0, as JSON
    // has no number for them.
    const int64_t q = std::isfinite(value) ? int64_t(std::llround(value * steps)) : 0;
    out.push_back(q - last);
    last = q;
  }
  return out;
}

int64_t FolderBytes(const fs::path& folder) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) total += int64_t(entry.file_size(ec));
  return total;
}

// True when `path` lies inside `folder` (both made absolute and normal).
bool Inside(const std::string& path, const fs::path& folder) {
  // An empty path is an input that is not set; made absolute it could otherwise turn into the
  // working folder.
  if (path.empty()) return false;
  std::error_code ec;
  // Links are resolved in the part of the path that exists, so an input reached through a link is
  // still found. `folder` is compared as it comes and must already be canonical.
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  const std::string a = p.string(), b = folder.string();
  // The slash after the prefix keeps "/a/page2/x" from counting as inside "/a/page". The folder
  // itself is not inside itself.
  return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

// A folder that may be replaced: empty, or holding a page written before.
bool ReplaceableFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_empty(folder, ec)) return true;
  // Both files must be there: a folder with only an index.html may be somebody's own site and is
  // refused.
  return fs::exists(folder / "index.html", ec) && fs::exists(folder / "show.js", ec);
}

}  // namespace

std::vector<WebFrame> WebTimeline(const Show& show) {
  // At least one frame, so the callers never get an empty list.
  const int end = std::max(1, ShowEnd(show));
  std::vector<WebFrame> frames(static_cast<size_t>(end));
  for (int frame = 0; frame < end; ++frame) {
    WebFrame& out = frames[size_t(frame)];
    out.main = LayerAt(show, frame, true);
    const int slot = PictureAt(show, frame);
    if (!ValidSlot(show, slot)) continue;
    const int dissolve = DissolveOf(show, slot);
    const int start = PictureStart(show, slot);
    // The sum is made in 64 bits because a long dissolve could overflow an int. With start 100 and
    // dissolve 10, frames 100 to 109 have both layers: the outgoing weight is about 1 at 100 and
    // 0.5 at 105, and at 110 the new picture stands alone. A negative dissolve never passes the
    // test.
    if (dissolve != 0 && start <= frame && int64_t(frame) < int64_t(start) + dissolve) {
      out.incoming = LayerAt(show, frame, false);
      out.mainWeight = MainWeight(1.0 - double(frame - start) / dissolve);
    }
  }
  return frames;
}

void WebFrameSize(const Show& show, int maxWidth, int maxHeight, int& width, int& height) {
  // The aspect is height over width. A limit of 1920 x 1080 with 0.75 first gives a height of
  // 1440, which is too tall, so the height becomes 1080 and the width 1440.
  const double aspect = show.aspect > 0 ? double(show.aspect) : 0.75;
  width = maxWidth;
  height = int(std::lround(maxWidth * aspect));
  if (height > maxHeight) {
    height = maxHeight;
    width = int(std::lround(maxHeight / aspect));
  }
  width = std::max(1, width);
  height = std::max(1, height);
}

namespace {

// Output pixels per picture pixel at which a layer shows its picture: along
// the narrowest row and the shortest edge of the keystoned region.
double LayerScale(const WebLayer& layer, float aspect, int frameWidth, int frameHeight) {
  const double sw = std::fabs(double(layer.width));
  const double sh = sw * double(aspect);
  // A tilt narrows the span of picture pixels on one side, which magnifies them there, so more
  // detail is needed. The floor of 0.05, reached at 171 degrees, keeps the divisor above zero.
  const double across = sw * std::max(0.05, 1 - std::fabs(double(layer.tiltH)) / 180);
  const double down = sh * std::max(0.05, 1 - std::fabs(double(layer.tiltV)) / 180);
  double scale = 1;
  // A view 3840 picture pixels wide in a 1920 frame needs scale 0.5; a tiltH of 45 degrees raises
  // that to about 0.67. A zero width or aspect keeps full size.
  if (across > 0 && down > 0) scale = std::max(frameWidth / across, frameHeight / down);
  if (!std::isfinite(scale)) scale = 1;
  // Never above 1: enlarging a picture before storing it would add bytes but no detail.
  return std::min(1.0, scale);
}

// Calls take(layer) for each layer that shows a picture, frame by frame.
template <typename Take>
void ForEachShownLayer(const std::vector<WebFrame>& frames, Take take) {
  for (const WebFrame& frame : frames) {
    if (frame.main.slot >= 0 && frame.main.slot < kMaxPictures) take(frame.main);
    if (frame.incoming.slot >= 0 && frame.incoming.slot < kMaxPictures) take(frame.incoming);
  }
}

}  // namespace

std::vector<double> WebPictureScales(const std::vector<WebFrame>& frames, float aspect,
                                     int frameWidth, int frameHeight) {
  std::vector<double> scales(kMaxPictures, 0.0);
  ForEachShownLayer(frames, [&](const WebLayer& layer) {
    double& s = scales[size_t(layer.slot)];
    // The closest view decides: a picture seen at 0.5 and later at 0.9 is stored at 0.9. A slot
    // that stays at 0 is not shown, and the export skips it.
    s = std::max(s, LayerScale(layer, aspect, frameWidth, frameHeight));
  });
  return scales;
}

std::vector<double> WebFirstViewScales(const std::vector<WebFrame>& frames, float aspect,
                                       int frameWidth, int frameHeight, int firstFrames) {
  std::vector<double> scales(kMaxPictures, 0.0);
  std::vector<int> seen(kMaxPictures, 0);
  ForEachShownLayer(frames, [&](const WebLayer& layer) {
    // Counts the frames a picture has been shown in, not time since the show's start. Frames in
    // which it is still dissolving in count too, as it is then the incoming layer.
    if (seen[size_t(layer.slot)]++ >= firstFrames) return;
    double& s = scales[size_t(layer.slot)];
    s = std::max(s, LayerScale(layer, aspect, frameWidth, frameHeight));
  });
  return scales;
}

WebPageResult ExportWebPage(const Show& show, PictureCache& cache, const std::string& folder,
                            const WebPageOptions& options, const WebProgress& progress) {
  WebPageResult result;
  std::error_code ec;
  if (folder.empty()) {
    result.error = "no output folder";
    return result;
  }
  if (show.pictureCount < 1) {
    result.error = "the show has no pictures";
    return result;
  }
  fs::path target = fs::absolute(folder, ec).lexically_normal();
  // A trailing slash leaves an empty file name; the parent is then the folder meant. The name is
  // needed below for the temporary folder and the renames.
  if (!target.has_filename()) target = target.parent_path();
  const fs::path parent = target.parent_path();
  if (!fs::is_directory(parent, ec)) {
    result.error = "the folder " + parent.string() + " does not exist";
    return result;
  }
  // The link itself is looked at, not what it leads to, so a dangling link counts as existing, and
  // a link to a folder is refused below instead of being replaced.
  const bool exists = fs::exists(fs::symlink_status(target, ec));
  if (exists) {
    if (!options.force) {
      result.error = folder + " exists (--force replaces it)";
      return result;
    }
    if (!fs::is_directory(fs::symlink_status(target, ec)) || !ReplaceableFolder(target)) {
      result.error = folder + " is not a web page folder; it is left alone";
      return result;
    }
    // The inputs stay where they are: a page never replaces its own show,
    // pictures or sound.
    const fs::path canonical = fs::canonical(target, ec);
    std::vector<std::string> inputs{FixedText(show.showFile.path), FixedText(show.sound.path),
                                    options.sound};
    for (int i = 0; i < show.pictureCount && i < kMaxPictures; ++i)
      inputs.push_back(FixedText(show.files[i].path));
    for (const std::string& input : inputs) {
      if (Inside(input, canonical)) {
        result.error = folder + " holds " + input + ", which the page is made from";
        return result;
      }
    }
  }

  // Made beside the target so that both are normally on one file system, where the final rename is
  // a single step. mkdtemp replaces the X characters in place, so the pattern then holds the real
  // name.
  std::string pattern = (parent / ("." + target.filename().string() + ".part-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    result.error = "cannot make a folder beside " + target.string();
    return result;
  }
  const fs::path temp = pattern;
  // The way out for each failure from here on: it removes the temporary folder. An error already
  // set by a deeper step is kept, which is why some callers pass an empty text.
  auto fail = [&](const std::string& why) {
    fs::remove_all(temp, ec);
    result.made = false;
    if (result.error.empty()) result.error = why;
    return result;
  };

  const std::vector<WebFrame> frames = WebTimeline(show);
  int frameWidth = 0, frameHeight = 0;
  WebFrameSize(show, options.maxWidth, options.maxHeight, frameWidth, frameHeight);
  const std::vector<double> scales = WebPictureScales(frames, show.aspect, frameWidth, frameHeight);
  int rateNum = 30000, rateDen = 1001;
  RateOf(show, rateNum, rateDen);
  const std::vector<double> firstScales =
      WebFirstViewScales(frames, show.aspect, frameWidth, frameHeight,
                         std::max(1, int(std::ceil(kFirstViewSeconds * rateNum / rateDen))));

  // The job serves only to get the sound plan for the same stretch of frames. A track in the
  // options goes before the show's own.
  MovieJob job;
  job.start = 0;
  job.end = int(frames.size());
  job.sound.track = options.sound.empty() ? FixedText(show.sound.path) : options.sound;
  // Adding 10 before the division brings the NTSC rates to whole ones: 2997 gives 30, 2397 gives
  // 24, and 2500 stays 25.
  job.sound.positionRate = (show.frameRate + 10) / 100;
  const MovieSoundPlan plan = job.SoundPlan();

  int pictureCount = 0;
  for (double s : scales) pictureCount += s > 0 ? 1 : 0;
  // One step for each picture shown, two for the two sound files and one for the show data: three
  // pictures with sound make 6.
  const int total = pictureCount + (plan.file.empty() ? 0 : 2) + 1;
  int done = 0;
  auto step = [&]() {
    // Called before the work of a step, with the number finished so far, so the last call reports
    // total - 1. A false answer cancels; without a callback nothing does.
    if (progress && !progress(done, total)) {
      result.cancelled = true;
      return false;
    }
    ++done;
    return true;
  };

  fs::create_directory(temp / "pictures", ec);
  nlohmann::json pictures = nlohmann::json::array();
  for (int slot = 0; slot < show.pictureCount && slot < kMaxPictures; ++slot) {
    if (scales[size_t(slot)] <= 0) {
      // The null holds the place, so that the array index stays equal to the slot numbers in the
      // tracks.
      pictures.push_back(nullptr);
      continue;
    }
    if (!step()) return fail("cancelled");
    cache.Ensure(show, slot, false);
    // A reference to what the cache holds now, so both versions are written before the next
    // Ensure.
    const CDib& picture = cache.Current();
    if (!picture.HasImage() || picture.BytesPerPixel() < 3) return fail("picture unreadable");
    // The picture at `scale` of its own pixels as a script calling
    // taviskPicture(slot, address, version); the texture's size in json.
    auto writeVersion = [&](double scale, int version, const std::string& name,
                            nlohmann::json& entry) {
      int width = std::max(1, int(std::lround(picture.Width() * scale)));
      int height = std::max(1, int(std::lround(picture.Height() * scale)));
      const int side = std::max(width, height);
      // The longer side is brought to the limit and the other follows: 10000 x 5000 becomes 8192 x
      // 4096. The products are 64-bit because a very long side times 8192 overflows an int.
      if (side > kMaxTextureSide) {
        width = std::max(1, int(int64_t(width) * kMaxTextureSide / side));
        height = std::max(1, int(int64_t(height) * kMaxTextureSide / side));
      }
      std::vector<uint8_t> rgb;
      if (!ReducedRgb(picture, cache.CurrentPyramid(), width, height, rgb)) {
        result.error = "not enough memory for picture " + std::to_string(slot + 1);
        return false;
      }
      uint8_t* webp = nullptr;
      // The encoder allocates the output, which must go back through WebPFree on each path; a size
      // of 0 means failure.
      const size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3,
                                        float(std::clamp(options.quality, 0, 100)), &webp);
      if (size == 0 || !webp) {
        WebPFree(webp);
        result.error = "cannot encode picture " + std::to_string(slot + 1) + " as WebP";
        return false;
      }
      // A script, not an image file: a page opened from a folder may put
      // only pictures of its own origin into WebGL, and a data address is
      // one.
      const std::string script = "taviskPicture(" + std::to_string(slot) +
                                 ",\"data:image/webp;base64," + Base64(webp, size) + "\"," +
                                 std::to_string(version) + ");\n";
      WebPFree(webp);
      if (!WriteFile(temp / name, script)) {
        result.error = "cannot write " + name;
        return false;
      }
      entry["script"] = name;
      entry["textureWidth"] = width;
      entry["textureHeight"] = height;
      return true;
    };
    nlohmann::json entry = {{"width", picture.Width()}, {"height", picture.Height()}};
    const std::string stem = "pictures/" + std::to_string(slot);
    // Version 0 is the full picture and 1 the first view; both scripts name the same slot, so the
    // number is what tells them apart.
    if (!writeVersion(scales[size_t(slot)], 0, stem + ".js", entry)) return fail("");
    // A small first view where the picture's first second needs a quarter
    // of the pixels or fewer: the page shows its first frame from it while
    // the whole picture is still on its way.
    const double first = firstScales[size_t(slot)] * kFirstViewMargin;
    // Scales measure sides, so a ratio of 2 means a quarter of the pixels. With a full scale of
    // 0.8, a first second needing 0.3 gives 0.375 and is written; one needing 0.4 gives 0.5 and is
    // not.
    if (first > 0 && first * kFirstViewRatio <= scales[size_t(slot)]) {
      nlohmann::json view;
      if (!writeVersion(first, 1, stem + "-first.js", view)) return fail("");
      entry["first"] = view;
    }
    pictures.push_back(entry);
    ++result.pictures;
  }

  // Stays null in show.js for a show without sound.
  nlohmann::json sound = nullptr;
  if (!plan.file.empty()) {
    if (!step()) return fail("cancelled");
    std::string error;
    // The same sound is written twice, as WebM and as MP4, because browsers differ in what they
    // play.
    if (!WriteSound(plan, temp / "sound.webm", MovieContainer::kWebm, rateNum, rateDen,
                    int64_t(frames.size()), error))
      return fail("sound track: " + error);
    if (!step()) return fail("cancelled");
    if (!WriteSound(plan, temp / "sound.m4a", MovieContainer::kMp4, rateNum, rateDen,
                    int64_t(frames.size()), error))
      return fail("sound track: " + error);
    sound = {{"webm", "sound.webm"}, {"mp4", "sound.m4a"}};
    result.sound = true;
  }
  // The last chance to cancel: from here on the export runs through to the swap of the folders.
  if (!step()) return fail("cancelled");

  auto layerTracks = [&](const char* prefix, auto pick, nlohmann::json& tracks) {
    const std::string p = prefix;
    // The slot goes under the bare prefix with one step per unit, so it stays a whole number; the
    // camera values add a letter to the prefix.
    tracks[p] = Track(frames, 1, [&](const WebFrame& f) { return double(pick(f).slot); });
    tracks[p + "x"] = Track(frames, kPositionSteps, [&](const WebFrame& f) { return pick(f).x; });
    tracks[p + "y"] = Track(frames, kPositionSteps, [&](const WebFrame& f) { return pick(f).y; });
    tracks[p + "w"] =
        Track(frames, kPositionSteps, [&](const WebFrame& f) { return pick(f).width; });
    tracks[p + "r"] =
        Track(frames, kAngleSteps, [&](const WebFrame& f) { return pick(f).rotation; });
    tracks[p + "v"] = Track(frames, kAngleSteps, [&](const WebFrame& f) { return pick(f).tiltV; });
    tracks[p + "h"] = Track(frames, kAngleSteps, [&](const WebFrame& f) { return pick(f).tiltH; });
  };
  nlohmann::json tracks = nlohmann::json::object();
  layerTracks(
      "a", [](const WebFrame& f) -> const WebLayer& { return f.main; }, tracks);
  layerTracks(
      "b", [](const WebFrame& f) -> const WebLayer& { return f.incoming; }, tracks);
  tracks["e"] = Track(frames, kWeightSteps, [](const WebFrame& f) { return f.mainWeight; });

  nlohmann::json data = {
      {"format", 1},
      {"fps", {rateNum, rateDen}},
      {"frames", frames.size()},
      {"aspect", double(show.aspect > 0 ? show.aspect : 0.75f)},
      {"width", frameWidth},
      {"height", frameHeight},
      {"outside", int(kOutsideGrey)},
      {"steps", {{"position", kPositionSteps}, {"angle", kAngleSteps}, {"weight", kWeightSteps}}},
      {"pictures", pictures},
      {"sound", sound},
      {"tracks", tracks},
  };
  // Wrapped in a call, as the pictures are, because a page opened from a folder can load a script
  // but is generally not allowed to fetch a JSON file.
  if (!WriteFile(temp / "show.js", "taviskShow(" + data.dump() + ");\n"))
    return fail("cannot write show.js");
  for (const WebPlayerFile& file : WebPlayerFiles()) {
    if (!WriteFile(temp / file.name, std::string(file.data, file.size)))
      return fail(std::string("cannot write ") + file.name);
  }
  // mkdtemp makes the folder for its owner alone; a web server running as another user must be
  // able to read it.
  fs::permissions(temp,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);

  // The old page goes aside first and is removed only once the new one has
  // its name.
  fs::path old;
  if (exists) {
    // The temporary name is unique, so the name derived from it does not meet the leftovers of
    // another run.
    old = temp;
    old += ".old";
    fs::rename(target, old, ec);
    if (ec) return fail("cannot replace " + folder + ": " + ec.message());
  }
  fs::rename(temp, target, ec);
  if (ec) {
    // Kept before the old page is put back, since that rename overwrites ec.
    const std::string why = ec.message();
    if (!old.empty()) fs::rename(old, target, ec);
    return fail("cannot name the page " + folder + ": " + why);
  }
  // The new page is already in place, so a failure to remove the old one does not fail the export.
  if (!old.empty()) fs::remove_all(old, ec);
  result.made = true;
  result.frames = int(frames.size());
  result.bytes = FolderBytes(target);
  return result;
}

std::string WebResultMessage(const WebPageResult& result, const std::string& folder) {
  if (result.made) return "Web page successfully made";
  // Tested before the error text, because a cancelled run also has "cancelled" as its error.
  if (result.cancelled) return "Web page not made: cancelled";
  return "Error making web page " + folder + ": " + result.error;
}

}  // namespace tavisk
