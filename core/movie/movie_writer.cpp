/*
 * Opens one movie at a time with the writer its kind calls for, hands it frames and closes it.
 * OpenMovie sets kind_, and the frame methods branch on it to reach the FFmpeg, DPS or
 * VideoToaster writer, or none. The codec comes from the job, from a remembered choice, or from
 * MakeRequest and ChooseCodec, which fit a stored preset to what the container offers. Those
 * remembered codes outlive a movie, so a batch asks once, while the frame counter and last error
 * start afresh with each open. For QuickTime, QuickTimeSettings has to run before OpenMovie if the
 * user is to be asked.
 */
#include "core/movie/movie_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/movie/components.h"
#include "core/movie/ffmpeg_movie.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// Compares codes exactly, so case and padding count: "DIB" does not match "DIB ".
bool Offers(const std::vector<EncoderInfo>& offered, const std::string& codecType) {
  return std::any_of(offered.begin(), offered.end(),
                     [&](const EncoderInfo& info) { return info.codecType == codecType; });
}

// A compressor code as four characters; a shorter text is padded with
// spaces so "DIB" still names the uncompressed AVI compressor.
std::string FourCharacterCode(std::string text) {
  if (text.size() > 4) text.resize(4);
  // An empty text stays empty, so that no preset does not turn into a code of four spaces.
  if (!text.empty()) text.resize(4, ' ');
  return text;
}

// The same compressor under the other container's code, so a choice made
// for AVI presets the QuickTime choice and back.
std::string CounterpartOf(const std::string& codecType) {
  // Read in both directions; a code without a pair is returned unchanged, which callers can test
  // like any other code.
  static const char* const kPairs[][2] = {{"DIB ", "raw "}, {"MJPG", "jpeg"}, {"H264", "avc1"}};
  for (const auto& pair : kPairs) {
    if (codecType == pair[0]) return pair[1];
    if (codecType == pair[1]) return pair[0];
  }
  return codecType;
}

// The code of the same compressor in `container`, by its plain name ("" when
// the container has none).
std::string SameCodecIn(MovieContainer container, const std::string& codecType) {
  // Finds the code's plain name first, then the row with that name in the wanted container. A code
  // may stand in several rows, so the search goes on when one name leads nowhere.
  for (const CodecChoice& choice : CodecChoices()) {
    if (codecType != choice.codecType) continue;
    for (const CodecChoice& other : CodecChoices())
      if (other.container == container && std::string(other.name) == choice.name)
        return other.codecType;
  }
  return "";
}

// Builds the request and translates the preset for this container. The code itself is tried first,
// then its counterpart, then the compressor of the same name.
CompressorRequest MakeRequest(MovieContainer container, float frameRate, int quality,
                              const std::string& preset) {
  CompressorRequest request;
  request.container = container;
  request.offered = AvailableEncoders(container);
  request.preset = FourCharacterCode(preset);
  // A translation is adopted only when it is offered. "MJPG" becomes "jpeg" for a container that
  // offers "jpeg"; a preset that fits nowhere stays as it is, and ChooseCodec deals with it.
  if (!Offers(request.offered, request.preset) &&
      Offers(request.offered, CounterpartOf(request.preset)))
    request.preset = CounterpartOf(request.preset);
  if (!Offers(request.offered, request.preset) &&
      Offers(request.offered, SameCodecIn(container, request.preset)))
    request.preset = SameCodecIn(container, request.preset);
  request.frameRate = frameRate;
  request.quality = quality;
  return request;
}

// Asks the chooser, or without one takes the preset when offered, else the
// container's default. False when cancelled or nothing is offered.
bool ChooseCodec(CompressorChooser* chooser, const CompressorRequest& request,
                 std::string& codecType) {
  // Also guards the front() below, which needs at least one entry.
  if (request.offered.empty()) return false;
  if (chooser) {
    std::string chosen = request.preset;
    if (!chooser->ChooseCompressor(request, chosen)) return false;
    // An answer outside the offered list counts as a cancel. On every false return codecType keeps
    // its old value.
    if (!Offers(request.offered, chosen)) return false;
    codecType = chosen;
    return true;
  }
  // The first encoder offered serves as the container's default.
  codecType =
      Offers(request.offered, request.preset) ? request.preset : request.offered.front().codecType;
  return true;
}

// What DpsWriter::Open's result means, naming the outside component that
// is missing when one is.
std::string DpsOpenError(int code) {
  const std::string notPart = " (it is not part of Tavisk)";
  switch (code) {
    case 7:
      return std::string("the DPS encoder component ") + kTolvexLibrary + " is not installed" +
             notPart;
    case 6:
      return std::string("the DPS encoder component ") + kTolvexLibrary + " lacks its entry point" +
             notPart;
    case 4:
      return std::string("the DPS writer component ") + kOrrinwell5Library + " is not installed" +
             notPart;
    case 3:
      return std::string("the DPS writer component ") + kOrrinwell5Library +
             " lacks its entry point" + notPart;
    case 9:
    case 8:
      return "not enough memory for the DPS frame buffers";
    // Other codes keep their number in the message, so the failing step can still be told.
    default:
      return "The DPS writer could not open the movie (component step " + std::to_string(code) +
             ")";
  }
}

std::string LowerCase(std::string text) {
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string CodecWithoutChooser(MovieContainer container, const std::string& preset) {
  std::string codecType;
  // The frame rate and quality only fill the request; without a chooser, ChooseCodec reads
  // neither.
  if (!ChooseCodec(nullptr, MakeRequest(container, 29.97f, 100, preset), codecType)) return "";
  return codecType;
}

// Looks up a compressor by code or by name, and leaves codecType alone when nothing fits. The
// exact pass runs over all encoders before the looser one, so an exact match wins even if it is
// listed later. "dib" is padded to "dib " and finds "DIB " in the second pass.
bool FindOfferedCodec(MovieContainer container, const std::string& codec, std::string& codecType) {
  std::string padded = codec;
  // A text longer than four characters cannot be a code, so it is matched as a name only.
  if (padded.empty() || padded.size() > 4) padded.clear();
  if (!padded.empty()) padded.resize(4, ' ');
  const std::string lower = LowerCase(codec);
  for (const EncoderInfo& info : AvailableEncoders(container)) {
    if (info.codecType == padded || info.name == lower) {
      codecType = info.codecType;
      return true;
    }
  }
  // Codes differ in case between containers ("H264", "avc1"): any case.
  for (const EncoderInfo& info : AvailableEncoders(container)) {
    if (!padded.empty() && LowerCase(info.codecType) == LowerCase(padded)) {
      codecType = info.codecType;
      return true;
    }
  }
  return false;
}

bool ContainerOfKind(MovieKind kind, MovieContainer& container) {
  const MovieKindInfo* info = MovieKindInfoOf(kind);
  // The null output has no row, and DPS and VideoToaster rows carry a container value that means
  // nothing; for these `container` is left untouched.
  if (!info || !info->viaFfmpeg) return false;
  container = info->container;
  return true;
}

const char* ContainerExtension(MovieContainer container) {
  for (const MovieKindInfo& info : MovieKinds())
    if (info.viaFfmpeg && info.container == container) return info.extension;
  return ".avi";
}

MovieKind WriterKindOfPath(const std::string& path) {
  return MovieKindOfPath(path);
}

MovieWriter::MovieWriter() = default;
MovieWriter::~MovieWriter() {
  // The result is dropped here, so a caller who needs to know whether the movie was finished
  // properly calls CloseMovie first.
  CloseMovie();
}

// Settles the QuickTime compressor ahead of OpenMovie. The choice is stored twice: quickTimeCodec_
// is what OpenFfmpeg prefers, and codecPreset_ presets the next question, for other containers
// too. A cancel changes neither.
bool MovieWriter::QuickTimeSettings(float frameRate, int quality) {
  const CompressorRequest request =
      MakeRequest(MovieContainer::kQuickTime, frameRate, quality, codecPreset_);
  std::string chosen;
  if (!ChooseCodec(chooser_, request, chosen)) return false;
  quickTimeCodec_ = chosen;
  codecPreset_ = chosen;
  return true;
}

bool MovieWriter::OpenMovie(const MovieJob& job, bool reuseSettings, const FileSpec& spec,
                            const CDib& frame, int frameCount) {
  const float frameRate = job.frameRate;
  const int quality = job.quality;
  // Closing comes before the error is cleared, because closing the previous movie can itself leave
  // a message in lastError_.
  CloseMovie();
  frameCounter_ = 0;
  lastError_.clear();
  const std::string path = FixedText(spec.path);
  kind_ = job.kind;
  switch (kind_) {
    case MovieKind::kNull:
      return true;
    case MovieKind::kQuickTime:
    case MovieKind::kMp4:
    case MovieKind::kMkv:
    case MovieKind::kWebm: {
      MovieContainer container = MovieContainer::kAvi;
      // The result needs no check: the four kinds of this case all have FFmpeg rows in the table.
      ContainerOfKind(kind_, container);
      return OpenFfmpeg(job, reuseSettings, container, path, frame);
    }
    case MovieKind::kDps: {
      // The DPS writer takes only full PAL or NTSC frames; checked before
      // any component is loaded.
      const bool pal = frameRate == 25.0f;
      if (frame.Width() != 720 || frame.Height() != (pal ? 576 : 486) ||
          frame.BitsPerPixel() != 32) {
        lastError_ = pal ? "DPS movies at 25 frames per second must be 720 x 576"
                         : "DPS movies must be 720 x 486 (720 x 576 at 25 frames per second)";
        return false;
      }
      dps_ = std::make_unique<DpsWriter>();
      // 625 and 525 are the total line counts of PAL and NTSC; the heights checked above are only
      // the picture lines. Any rate other than exactly 25 takes the NTSC branch.
      const int code = dps_->Open(path, pal ? 625 : 525, frameCount, quality);
      if (code != 0) lastError_ = DpsOpenError(code);
      return code == 0;
    }
    case MovieKind::kRtv:
      rtv_ = std::make_unique<RtvWriter>();
      if (!rtv_->Open(path, frame)) {
        lastError_ = rtv_->LibraryMissing()
                         ? std::string("the VideoToaster component ") + kVitropeLibrary +
                               " is not installed (it is not part of Tavisk)"
                         : "The VideoToaster writer could not open the movie";
        return false;
      }
      return true;
    case MovieKind::kAvi:
      break;
  }
  return OpenFfmpeg(job, reuseSettings, MovieContainer::kAvi, path, frame);
}

// Settles the codec in one of three ways, then opens the file. A code in the job wins and must
// match an offered one exactly; otherwise QuickTime and the other containers each use their own
// remembered choice.
bool MovieWriter::OpenFfmpeg(const MovieJob& job, bool reuseSettings, MovieContainer container,
                             const std::string& path, const CDib& frame) {
  const float frameRate = job.frameRate;
  const int quality = job.quality;
  std::string codecType;
  if (!job.codec.empty()) {
    // Chosen by whoever made the job; nothing is asked or stored.
    if (!Offers(AvailableEncoders(container), job.codec)) {
      lastError_ = "This build does not offer the compressor \"" + job.codec + "\"";
      return false;
    }
    codecType = job.codec;
    // Despite its name, aviCodec_ serves every container except QuickTime. codecPreset_ stays
    // unchanged here, so a job's own codec does not alter the next preset.
    if (container != MovieContainer::kQuickTime) aviCodec_ = codecType;
  } else if (container != MovieContainer::kQuickTime) {
    // The first movie of a run asks for the compressor; the following movies
    // of a batch keep it.
    if (!reuseSettings || aviCodec_.empty()) {
      if (!ChooseCodec(chooser_, MakeRequest(container, frameRate, quality, codecPreset_),
                       codecType)) {
        lastError_ = "No compressor chosen";
        return false;
      }
      aviCodec_ = codecType;
      codecPreset_ = codecType;
    }
    codecType = aviCodec_;
  } else {
    // Chosen by QuickTimeSettings before the open; a preset of another
    // kind falls back to the default.
    const std::string preset = quickTimeCodec_.empty() ? codecPreset_ : quickTimeCodec_;
    // No chooser is passed, so the user is not asked a second time after QuickTimeSettings.
    if (!ChooseCodec(nullptr, MakeRequest(MovieContainer::kQuickTime, frameRate, quality, preset),
                     codecType)) {
      lastError_ = "No compressor available";
      return false;
    }
  }
  MovieEncoding encoding;
  encoding.preset = job.preset;
  encoding.sound = job.SoundPlan();
  ffmpeg_ = std::make_unique<FfmpegMovie>();
  return ffmpeg_->Open(container, path, codecType, frame, frameRate, quality, lastError_, encoding);
}

// Writes one frame through the open writer. The caller's index places a frame only in AVI movies;
// elsewhere frames follow in call order.
bool MovieWriter::WriteMovieFrame(int index, const CDib& frame) {
  switch (kind_) {
    case MovieKind::kNull:
      ++frameCounter_;
      return true;
    case MovieKind::kQuickTime:
    case MovieKind::kMp4:
    case MovieKind::kMkv:
    case MovieKind::kWebm: {
      if (!ffmpeg_) return false;
      // Every frame follows the previous one; the index is unused.
      const int position = frameCounter_++;
      return ffmpeg_->Write(position, frame, lastError_);
    }
    case MovieKind::kRtv: {
      const int position = frameCounter_++;
      if (!rtv_ || !rtv_->WriteFrame(position, frame)) {
        lastError_ = "The VideoToaster writer could not write a frame";
        return false;
      }
      return true;
    }
    case MovieKind::kDps:
    case MovieKind::kAvi:
      break;
  }
  // A negative index means the next free position: three calls with -1 give 0, 1 and 2. An
  // explicit index is used as it is and does not move the counter.
  if (index < 0) index = frameCounter_++;
  if (kind_ == MovieKind::kDps) {
    if (!dps_ || dps_->WriteFrame(frame) != 0) {
      lastError_ = "The DPS writer could not write a frame";
      return false;
    }
    return true;
  }
  if (!ffmpeg_) return false;
  return ffmpeg_->Write(index, frame, lastError_);
}

// Prepares a frame for WriteConvertedFrame without touching the frame counter, so positions follow
// the order of writing, not of converting. DPS and VideoToaster movies have no FFmpeg writer and
// get false; their frames go through WriteMovieFrame.
bool MovieWriter::ConvertMovieFrame(const CDib& frame, std::unique_ptr<ConvertedFrame>& converted) {
  // The null output needs no copy of the frame at all.
  if (kind_ == MovieKind::kNull) {
    // An object passed in from an earlier frame is kept, so the null output allocates only when
    // there is none.
    if (!converted) converted = std::make_unique<ConvertedFrame>();
    return true;
  }
  return ffmpeg_ && ffmpeg_->Convert(frame, converted);
}

bool MovieWriter::WriteConvertedFrame(int index, ConvertedFrame& converted) {
  if (kind_ == MovieKind::kNull) {
    ++frameCounter_;
    return true;
  }
  if (!ffmpeg_) return false;
  // The FFmpeg containers other than AVI number frames from the counter,
  // as WriteMovieFrame does.
  if (kind_ != MovieKind::kAvi || index < 0) index = frameCounter_++;
  return ffmpeg_->WriteConverted(index, converted, lastError_);
}

// Closes whichever writer is open. Each one is destroyed after closing, so a second call finds
// nothing and returns true.
bool MovieWriter::CloseMovie() {
  bool ok = true;
  if (dps_) {
    dps_->Close();
    dps_.reset();
  }
  if (rtv_) {
    ok = rtv_->Close();
    rtv_.reset();
  }
  if (ffmpeg_) {
    std::string error;
    ok = ffmpeg_->Close(error);
    // An earlier message, such as a failed frame write, is kept because it is closer to the cause
    // than the closing error.
    if (!ok && lastError_.empty()) lastError_ = error;
    ffmpeg_.reset();
  }
  return ok;
}

}  // namespace tavisk
