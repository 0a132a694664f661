#include "core/flash/flash_export.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/pictures/picture_file.h"
#include "core/settings/settings.h"
#include "core/show/editing.h"
#include "core/sound/decoded_sound.h"
#include "core/sound/sound_track.h"
#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

// The exporter's entry, twelve arguments by value (see the exporter).
using XFlashEntry = int32_t (*)(int32_t command, const uint8_t* data, int32_t length,
                                uint32_t colour, void* keys, int32_t keyCount, const void* fileSpec,
                                int32_t easeFlags, int32_t imageWidth, uint8_t unused, float aspect,
                                int32_t last);

enum : int32_t { kBegin = 1, kAddPicture = 2, kWriteMovie = 3, kAddSound = 4 };

// Decimal text as the settings read it: optional sign and digits, anything
// else 0.
long DecimalText(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

int ClampToInt(long value) {
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

std::string ExecutableFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  buffer[n] = '\0';
  std::string path(buffer);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Beside the program first, then wherever the dynamic loader looks.
void* LoadExporter(const std::string& name) {
  if (name.find('/') != std::string::npos) return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) {
    if (void* handle = dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

int32_t TruncFrames(float value) {
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
  return int32_t(value);
}

// Walks a RIFF WAVE file from its start, past chunks of other kinds, to the
// first chunk `id`; true with `f` at its data and `size` its stated size.
bool FindWavChunk(std::FILE* f, const char* id, uint32_t& size) {
  uint8_t head[12];
  if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  uint8_t chunk[8];
  while (std::fread(chunk, 1, 8, f) == 8) {
    size = uint32_t(chunk[4]) | uint32_t(chunk[5]) << 8 | uint32_t(chunk[6]) << 16 |
           uint32_t(chunk[7]) << 24;
    if (std::memcmp(chunk, id, 4) == 0) return true;
    if (std::fseek(f, long(size) + long(size & 1), SEEK_CUR) != 0) return false;
  }
  return false;
}

// Whether the file is a WAV the exporter takes as it is: 16-bit mono PCM
// at one of the movie format's rates (5.5, 11, 22 or 44 kHz).
bool WavFitsFlash(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool fits = false;
  uint32_t size = 0;
  uint8_t fmt[16];
  if (FindWavChunk(f, "fmt ", size) && size >= 16 && std::fread(fmt, 1, 16, f) == 16) {
    const unsigned tag = fmt[0] | fmt[1] << 8;
    const unsigned channels = fmt[2] | fmt[3] << 8;
    const uint32_t rate =
        uint32_t(fmt[4]) | uint32_t(fmt[5]) << 8 | uint32_t(fmt[6]) << 16 | uint32_t(fmt[7]) << 24;
    const unsigned bits = fmt[14] | fmt[15] << 8;
    const uint32_t band = rate / 5000;
    fits = tag == 1 && channels == 1 && bits == 16 &&
           (band == 1 || band == 2 || band == 4 || band == 8);
  }
  std::fclose(f);
  return fits;
}

// The show's track, whatever FFmpeg decodes (MP3, AAC, FLAC, Ogg, a WAV of
// another kind), as the 16-bit mono 44.1 kHz WAV the exporter takes,
// written to `target`. False with `error` when it cannot be decoded.
bool WriteFlashSound(const std::string& source, const std::string& target, std::string& error) {
  DecodedSound decoded;
  if (!DecodeSound(source, INT64_MAX / 8, decoded, error)) return false;
  const WaveFormat in = DecodedSoundFormat();
  const int channels = std::max<int>(1, in.channels);
  const size_t frames = decoded.pcm.size() / (2 * size_t(channels));
  const auto sample = [&](size_t frame) {
    int sum = 0;
    for (int c = 0; c < channels; ++c) {
      const size_t at = (frame * size_t(channels) + size_t(c)) * 2;
      sum += int16_t(uint16_t(decoded.pcm[at] | decoded.pcm[at + 1] << 8));
    }
    return double(sum) / channels;
  };
  constexpr uint32_t kRate = 44100;
  const double step = double(std::max<uint32_t>(1, in.samplesPerSec)) / kRate;
  const size_t outFrames = frames == 0 ? 0 : size_t(double(frames - 1) / step) + 1;
  std::vector<uint8_t> bytes(44 + 2 * outFrames);
  for (size_t i = 0; i < outFrames; ++i) {
    const double at = double(i) * step;
    const size_t k = std::min(frames - 1, size_t(at));
    const double t = at - double(k);
    const double v = k + 1 < frames ? sample(k) * (1.0 - t) + sample(k + 1) * t : sample(k);
    const int16_t out = int16_t(std::clamp(std::lround(v), -32768L, 32767L));
    bytes[44 + 2 * i] = uint8_t(uint16_t(out) & 0xFF);
    bytes[45 + 2 * i] = uint8_t(uint16_t(out) >> 8);
  }
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes[at + size_t(b)] = uint8_t(v >> (8 * b));
  };
  const auto put16 = [&](size_t at, uint16_t v) {
    bytes[at] = uint8_t(v & 0xFF);
    bytes[at + 1] = uint8_t(v >> 8);
  };
  const uint32_t dataBytes = uint32_t(std::min<size_t>(2 * outFrames, UINT32_MAX - 44));
  std::memcpy(&bytes[0], "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(&bytes[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, kRate);
  put32(28, kRate * 2);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(&bytes[36], "data", 4);
  put32(40, dataBytes);
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (!f) {
    error = "cannot write " + target;
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) error = "cannot write " + target;
  return written && closed;
}

// The bytes of sound the WAV file's data chunk holds (as far as the file
// goes), walking past chunks of other kinds; 0 when there is none.
uint64_t WavDataBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  uint64_t found = 0;
  uint32_t size = 0;
  if (FindWavChunk(f, "data", size)) {
    const long here = std::ftell(f);
    if (here >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
      const long end = std::ftell(f);
      if (end > here) found = std::min<uint64_t>(size, uint64_t(end - here));
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

FlashOptionTexts ReadFlashOptionTexts() {
  const long red = DecimalText(GetTextSetting("FlashRed", "0"));
  const long green = DecimalText(GetTextSetting("FlashGreen", "0")) & 0xFF;
  const long blue = DecimalText(GetTextSetting("FlashBlue", "0")) & 0xFF;
  FlashOptionTexts texts;
  texts.colour = std::to_string(red + 256 * green + 65536 * blue);
  texts.frameRate = GetTextSetting("FlashFPS", "30");
  texts.quality = GetTextSetting("FlashQuality", "75");
  return texts;
}

FlashOptions FlashOptionsFromTexts(const FlashOptionTexts& texts) {
  FlashOptions options;
  options.colour = uint32_t(DecimalText(texts.colour));
  options.frameRate = ClampToInt(DecimalText(texts.frameRate));
  options.quality = ClampToInt(DecimalText(texts.quality));
  return options;
}

FlashOptions StoreFlashOptionTexts(const FlashOptionTexts& texts) {
  const long colour = DecimalText(texts.colour);
  SetTextSetting("FlashRed", std::to_string(colour & 0xFF));
  SetTextSetting("FlashGreen", std::to_string((colour >> 8) & 0xFF));
  SetTextSetting("FlashBlue", std::to_string((colour >> 16) & 0xFF));
  SetTextSetting("FlashFPS", texts.frameRate);
  SetTextSetting("FlashQuality", texts.quality);
  return FlashOptionsFromTexts(texts);
}

const char* FlashResultMessage(int result) {
  if (result == kFlashDoneWithoutSound) return "Flash file made without sound: no samples found";
  return result >= 0 ? "Flash file successfully made" : "Error making movie!";
}

void PaintFlashEdge(CDib& image, uint32_t colour) {
  const int bytesPerPixel = image.BitsPerPixel() / 8;
  if (!image.HasImage() || bytesPerPixel < 3) return;
  const uint8_t blue = uint8_t((colour >> 16) & 0xFF);
  const uint8_t green = uint8_t((colour >> 8) & 0xFF);
  const uint8_t red = uint8_t(colour & 0xFF);
  auto paint = [&](uint8_t* pixel) {
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
  };
  const int width = image.Width();
  for (int y = 0; y < image.Height(); ++y)
    paint(image.Row(y) + ptrdiff_t(width - 1) * bytesPerPixel);
  uint8_t* bottom = image.Row(0);
  for (int x = 0; x < width; ++x) paint(bottom + ptrdiff_t(x) * bytesPerPixel);
}

int ExportFlash(const Show& show, PictureCache& cache, const FileSpec& output, int quality,
                uint32_t colour, int frameRate, const std::string& libraryName,
                const FlashProgress& progress, int* writeError) {
  void* library = LoadExporter(libraryName);
  if (library == nullptr) {
    ShowMessage(libraryName + " is not installed!");
    return kFlashLibraryMissing;
  }
  const auto xFlash = reinterpret_cast<XFlashEntry>(dlsym(library, "xFlash"));
  if (xFlash == nullptr) {
    dlclose(library);
    return kFlashEntryMissing;
  }

  xFlash(kBegin, nullptr, 0, colour, nullptr, 0, nullptr, 0, 0, 0, show.aspect, frameRate);

  // A track the exporter cannot take as it is (another format, stereo, 8
  // bits, another rate) goes in as a 16-bit mono copy made for it; one that
  // cannot be decoded is said plainly, and the movie is made without it. A
  // track that gives no samples (an empty or cut data chunk) is not handed
  // on, and the result says so instead of claiming success.
  bool soundMissing = false;
  const std::string soundPath = FixedText(show.sound.path);
  FileSpec soundSpec = show.sound;
  std::string copyPath;
  if (!soundPath.empty() && !WavFitsFlash(soundPath)) {
    char pattern[] = "/tmp/tavisk-flash-sound-XXXXXX";
    const int fd = mkstemp(pattern);
    std::string error = "no temporary file";
    bool made = false;
    if (fd >= 0) {
      close(fd);
      copyPath = pattern;
      made = WriteFlashSound(soundPath, copyPath, error);
    }
    if (made) {
      CopyToFixed(soundSpec.path, copyPath);
    } else {
      ShowMessage("The sound track " + DisplayNameOf(soundPath) + " cannot be read (" + error +
                  "): the Flash file will have no sound.");
      soundMissing = true;
    }
  }
  const std::string usedPath = FixedText(soundSpec.path);
  if (!soundPath.empty() && !soundMissing) {
    if (WavDataBytes(usedPath) >= 2) {
      xFlash(kAddSound, nullptr, 0, 0, nullptr, 0, &soundSpec, 0, 0, 0, 0.0f, 0);
    } else {
      soundMissing = true;
    }
  }

  // One JPEG block per picture, held until the file is written.
  std::vector<std::vector<uint8_t>> jpegBlocks;
  const int pictureCount = std::clamp(show.pictureCount, 0, kMaxPictures);
  for (int i = 0; i < pictureCount; ++i) {
    if (progress) progress(i, pictureCount);
    // The exporter's copy of the picture gets the edge and the encoder's
    // row and channel order; the prepared picture stays as it is.
    cache.Ensure(show, i);
    CDib image;
    if (!cache.Current().CopyTo(image)) image.Release();
    PaintFlashEdge(image, colour);
    // The encoder takes rows top first and red first.
    image.FlipVertical();
    image.SwapRedBlue();
    jpegBlocks.push_back(EncodeJpegFrame(image, quality));
    const std::vector<uint8_t>& jpeg = jpegBlocks.back();

    const bool hasNext = i + 1 < pictureCount;
    const int32_t nextDissolve = hasNext ? TruncFrames(show.keys[i + 1][0].dissolve) : 0;

    // The exporter makes frames only up to the last key's time, so a
    // picture with one key is handed a copy of its keys with a second one
    // at the picture's end, framing the same.
    CameraKey keys[kMaxKeys];
    std::copy(std::begin(show.keys[i]), std::end(show.keys[i]), keys);
    int32_t keyCount = std::clamp(show.keyCounts[i], 0, kMaxKeys);
    if (show.keyCounts[i] == 1) {
      const int64_t span = hasNext ? int64_t(PictureStart(show, i + 1)) - PictureStart(show, i)
                                   : 3 * int64_t(WholeFps(show.frameRate));
      keys[1] = keys[0];
      keys[1].time = int32_t(std::clamp<int64_t>(span, INT32_MIN, INT32_MAX));
      keyCount = 2;
    }

    xFlash(kAddPicture, jpeg.data(), int32_t(jpeg.size()), colour, keys, keyCount, &output,
           show.easeType, image.Width(), 0, 0.0f, nextDissolve);
  }

  if (progress) progress(pictureCount, pictureCount);
  // The exporter answers 1, or the errno of a failed write negated (it then
  // leaves nothing behind); an older exporter answers 1 whatever happened.
  const int32_t written = xFlash(kWriteMovie, nullptr, 0, 0, nullptr, 0, &output, 0, 0, 0, 0.0f, 0);
  jpegBlocks.clear();
  dlclose(library);
  if (!copyPath.empty()) std::remove(copyPath.c_str());
  if (written != 1) {
    if (writeError) *writeError = written < 0 ? -written : EIO;
    return kFlashWriteFailed;
  }
  return soundMissing ? kFlashDoneWithoutSound : kFlashDone;
}

int ExportFlash(const Show& show, PictureCache& cache, const std::string& outPath,
                const FlashOptions& options, int* writeError) {
  FileSpec output;
  CopyToFixed(output.path, outPath);
  return ExportFlash(show, cache, output, options.quality, options.colour, options.frameRate,
                     kFlashLibraryName, {}, writeError);
}

}  // namespace tavisk
