/*
 * Builds an SWF movie in memory as a growing list of tags and writes it out as one file. AddSound
 * and AddPicture append definitions, and AddPicture then steps through the picture's keys and has
 * PlaceFrame append a move and a ShowFrame for each movie frame. During a dissolve the outgoing
 * picture's moves go into placementQueue instead, and the next picture's frames take them out one
 * by one, so pictures must be added in show order. MovieFile puts the header in front last, when
 * the tag size and frame count are known.
 */
#include "exporter/swf_movie.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/util/partial_file.h"
#include "exporter/channel_eval.h"
#include "exporter/swf_adpcm.h"

namespace kerbloom {
namespace {

// Single-precision constants used in double arithmetic.
const double kDegreesToRadians = double(-0.0174532f);
const double kHalfTurn = double(3.1414f);

// The show's timeline runs at 30 frames per second whatever the SWF rate.
constexpr float kTimelineRate = 30.0f;

constexpr uint16_t kMaxFrames = 0xFFFF;

// Matrix terms are written with at most 31 bits (the bit count field has 5).
int32_t ClampTo31Bits(int32_t v) {
  // Both ends of this range, -1073741824 and 1073741823, need exactly 31 bits in SignedBitCount,
  // the largest count that the 5-bit field can hold.
  return std::clamp(v, -(1 << 30), (1 << 30) - 1);
}

// Leaves red, green and blue unchanged and scales only alpha. The terms are in 256ths, so alpha
// 0.5 is written as 128; the three terms of 256 already force a width of at least 10 bits.
void WriteColorTransform(BitWriter& out, float alpha) {
  const int32_t alphaTerm = TruncToInt(256.0 * double(alpha));
  const int bits = std::min(15, SignedBitCount({256, 256, 256, alphaTerm}));
  out.Bits(0, 1);  // HasAddTerms
  out.Bits(1, 1);  // HasMultTerms
  out.Bits(uint32_t(bits), 4);
  out.SignedBits(256, bits);
  out.SignedBits(256, bits);
  out.SignedBits(256, bits);
  out.SignedBits(alphaTerm, bits);
  out.Align();
}

// Moves the picture already placed at this depth. An alpha of exactly 1 leaves the colour
// transform out (flags 5); any other alpha includes it (flags 13), and the flags must match the
// fields that follow.
void AppendMove(TagList& tags, int32_t depth, const SwfMatrix& matrix, float alpha) {
  const bool transform = alpha != 1.0f;
  BitWriter body;
  body.U8(0x01 | 0x04 | (transform ? 0x08 : 0));  // Move, HasMatrix, HasColorTransform
  body.U16(uint16_t(depth));
  WriteMatrix(body, matrix);
  if (transform) WriteColorTransform(body, alpha);
  AppendTag(tags, kTagPlaceObject2, body.Bytes());
}

// A horizontal or vertical edge, written in the short form that carries
// one delta.
void WriteAxisEdge(BitWriter& out, int32_t delta, bool vertical) {
  delta = std::clamp(delta, -65536, 65535);  // 17 bits at most
  // The field stores the width less 2, so a delta of 0 still takes 2 bits. A delta of -6400 takes
  // 14 bits and stores 12; the clamp above keeps the stored value within 15.
  const int bits = std::max(2, SignedBitCount({delta}));
  out.Bits(1, 1);  // TypeFlag: edge
  out.Bits(1, 1);  // StraightFlag
  out.Bits(uint32_t(bits - 2), 4);
  out.Bits(0, 1);  // GeneralLineFlag
  out.Bits(vertical ? 1 : 0, 1);
  out.SignedBits(delta, bits);
}

// The body has a fixed field order: id, bounds, fill styles, line styles, index widths, then the
// outline. The bounds use width and height, while the outline is the rectangle from (0, 0) to (s,
// t).
std::vector<uint8_t> ShapeBody(uint16_t shapeId, uint16_t bitmapId, int32_t width, int32_t height,
                               int32_t s, int32_t t) {
  BitWriter out;
  out.U16(shapeId);
  const int rectBits = SignedBitCount({0, width, 0, height});
  out.Bits(uint32_t(rectBits), 5);
  out.SignedBits(0, rectBits);
  out.SignedBits(width, rectBits);
  out.SignedBits(0, rectBits);
  out.SignedBits(height, rectBits);
  out.Align();

  // Two clipped bitmap fills with an identity matrix: "no bitmap", then the
  // picture. Outside the image the clipped fill repeats the edge pixels.
  SwfMatrix identity;
  identity.scaleX = identity.scaleY = 65536;
  out.U8(2);
  for (uint16_t id : {uint16_t(65535), bitmapId}) {
    out.U8(0x41);
    out.U16(id);
    WriteMatrix(out, identity);
  }
  out.U8(0);  // no line styles

  // Fill indexes count from 1, so the picture, second in the list, is index 2 and needs two bits.
  // With no line styles, the line index is written in 0 bits.
  const int fillBits = UnsignedBitCount(2);
  const int lineBits = 0;
  out.Bits(uint32_t(fillBits), 4);
  out.Bits(uint32_t(lineBits), 4);

  // Style change: StateMoveTo, StateFillStyle1 and StateLineStyle.
  out.Bits(0, 1);  // TypeFlag: not an edge
  out.Bits(0, 1);  // StateNewStyles
  out.Bits(1, 1);  // StateLineStyle
  out.Bits(1, 1);  // StateFillStyle1
  out.Bits(0, 1);  // StateFillStyle0
  out.Bits(1, 1);  // StateMoveTo
  const int moveBits = SignedBitCount({s, t});
  out.Bits(uint32_t(moveBits), 5);
  out.SignedBits(s, moveBits);
  out.SignedBits(t, moveBits);
  out.Bits(2, fillBits);
  out.Bits(0, lineBits);

  // The outline runs from (s, t) to (0, t), (0, 0), (s, 0) and back to (s, t), so it closes on its
  // starting point.
  WriteAxisEdge(out, -s, false);
  WriteAxisEdge(out, -t, true);
  WriteAxisEdge(out, s, false);
  WriteAxisEdge(out, t, true);
  // A zero type flag followed by five zero state flags ends the shape; a style change with any
  // flag set would not.
  out.Bits(0, 6);  // end of shape
  out.Align();
  return out.Bytes();
}

}  // namespace

// The short header packs the code above a 6-bit length. Length 63 marks the long form, so a body
// of exactly 63 bytes already needs it: code 2 with 100 bytes gives 0x00BF, then 100 in 32 bits.
void AppendTag(TagList& tags, uint16_t code, const std::vector<uint8_t>& body) {
  BitWriter header;
  if (body.size() < 63) {
    header.U16(uint32_t(code) << 6 | uint32_t(body.size()));
  } else {
    header.U16(uint32_t(code) << 6 | 0x3F);
    header.U32(uint32_t(body.size()));
  }
  tags.bytes.insert(tags.bytes.end(), header.Bytes().begin(), header.Bytes().end());
  tags.bytes.insert(tags.bytes.end(), body.begin(), body.end());
  // Counting here keeps the frame count in step with the tags, whoever appends them. MovieFile
  // writes it into the header.
  if (code == kTagShowFrame) ++tags.frameCount;
}

// Each pair of terms shares one bit count, taken from the wider term. A scale of 65536 (1.0) takes
// 18 bits, and a pair of zeros takes none beyond the count. The closing Align lets the caller go
// on with byte fields.
void WriteMatrix(BitWriter& out, const SwfMatrix& matrix) {
  const int32_t sx = ClampTo31Bits(matrix.scaleX), sy = ClampTo31Bits(matrix.scaleY);
  const int32_t r0 = ClampTo31Bits(matrix.rotateSkew0), r1 = ClampTo31Bits(matrix.rotateSkew1);
  const int32_t tx = ClampTo31Bits(matrix.translateX), ty = ClampTo31Bits(matrix.translateY);
  out.Bits(1, 1);
  const int scaleBits = SignedBitCount({sx, sy});
  out.Bits(uint32_t(scaleBits), 5);
  out.SignedBits(sx, scaleBits);
  out.SignedBits(sy, scaleBits);
  const bool rotate = r0 != 0 || r1 != 0;
  out.Bits(rotate ? 1 : 0, 1);
  if (rotate) {
    const int rotateBits = SignedBitCount({r0, r1});
    out.Bits(uint32_t(rotateBits), 5);
    out.SignedBits(r0, rotateBits);
    out.SignedBits(r1, rotateBits);
  }
  const int translateBits = SignedBitCount({tx, ty});
  out.Bits(uint32_t(translateBits), 5);
  out.SignedBits(tx, translateBits);
  out.SignedBits(ty, translateBits);
  out.Align();
}

// The low byte of colour is red, then green, then blue, which is also the order in which the tag
// stores them.
void AppendBackground(FlashExport& movie, uint32_t colour) {
  AppendTag(
      movie.tags, kTagSetBackgroundColor,
      {uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF)});
}

SoundDefinition ReadSoundDefinition(const std::vector<uint8_t>& bytes) {
  SoundDefinition sound;
  const size_t size = bytes.size();
  auto u16 = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto id = [&](size_t at, const char* text) { return std::memcmp(&bytes[at], text, 4) == 0; };
  if (size < 12 || !id(0, "RIFF") || !id(8, "WAVE")) return sound;

  // Chunks are read until the RIFF size is used up (and never past the file).
  const size_t riffEnd = std::min<uint64_t>(size, uint64_t(u32(4)) + 8);
  size_t pos = 12;
  bool haveFormat = false;
  // A chunk header must fit before riffEnd, which is at most size. That also keeps body within
  // size, so the subtractions size - body below cannot wrap around.
  while (pos + 8 <= riffEnd) {
    const uint32_t chunkSize = u32(pos + 4);
    const size_t body = pos + 8;
    if (id(pos, "fmt ")) {
      if (chunkSize < 16 || size - body < 16) return sound;
      const uint32_t formatTag = u16(body);
      const uint32_t channels = u16(body + 2);
      const uint32_t sampleRate = u32(body + 4);
      const uint32_t bitsPerSample = u16(body + 14);
      // The division tolerates the usual odd rates: 5512, 11025, 22050 and 44100 give 1, 2, 4 and
      // 8. Any other quotient stops the reading.
      switch (sampleRate / 5000) {
        case 1:
          sound.rate = 0;
          break;
        case 2:
          sound.rate = 1;
          break;
        case 4:
          sound.rate = 2;
          break;
        case 8:
          sound.rate = 3;
          break;
        default:
          return sound;
      }
      sound.size = bitsPerSample == 16 ? 1 : 0;
      sound.type = uint8_t(channels - 1);
      if (formatTag != 1) return sound;
      haveFormat = true;
      // Odd-sized chunks are followed by a pad byte.
      pos = body + size_t(chunkSize) + (chunkSize & 1);
    } else if (id(pos, "data") && haveFormat) {
      // A data chunk cut short by the end of the file gives what is there.
      const size_t available = std::min<size_t>(chunkSize, size - body);
      sound.sampleCount = uint32_t(available / (sound.size + 1u));
      const uint8_t* data = &bytes[body];
      if (sound.size == 1) {
        sound.samples.resize(available / 2);
        for (size_t i = 0; i < sound.samples.size(); ++i)
          sound.samples[i] = int16_t(uint16_t(data[2 * i] | data[2 * i + 1] << 8));
      } else {
        sound.samples.resize(available);
        // 8-bit samples are unsigned with silence at 128, so 0 becomes -32768, 128 becomes 0 and
        // 255 becomes 32512.
        for (size_t i = 0; i < available; ++i) sound.samples[i] = int16_t((data[i] - 128) * 256);
      }
      return sound;
    } else {
      // Chunks it does not know (LIST, fact, cue, a data chunk before the
      // format) are skipped, as the player skips them.
      pos = body + size_t(chunkSize) + (chunkSize & 1);
    }
  }
  return sound;
}

// Must run before the picture at depth 10 is added, since AddPicture starts the sound there only
// when hasSound is set. If the file cannot be opened, the movie stays unchanged.
void AddSound(FlashExport& movie, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);

  movie.sound = ReadSoundDefinition(bytes);
  SoundDefinition& sound = movie.sound;
  // The id is set after the whole definition has been assigned, because the one just read carries
  // id 0.
  sound.id = movie.tags.nextCharacterId++;

  // The rate sits in bits 2 and 3, the sample size in bit 1 and stereo in bit 0: 44 kHz, 16-bit
  // stereo gives 12 + 2 + 1 = 15.
  const uint8_t format = uint8_t(sound.rate << 2 | sound.size << 1 | (sound.type & 1));
  AppendTag(movie.tags, kTagSoundStreamHead,
            {format, uint8_t(0x10 | 0x02 | (sound.type & 1)), uint8_t(sound.sampleCount & 0xFF),
             uint8_t((sound.sampleCount >> 8) & 0xFF)});

  BitWriter body;
  body.U16(sound.id);
  body.U8(0x10 | format);  // SoundFormat 1 (ADPCM) in the high four bits
  body.U32(sound.sampleCount);
  EncodeSwfAdpcm(sound.samples, (sound.type & 1) + 1, body);
  AppendTag(movie.tags, kTagDefineSound, body.Bytes());
  // The samples are now in the tag as codes; later calls need only the id, so their memory is
  // released.
  sound.samples.clear();
  sound.samples.shrink_to_fit();
  movie.hasSound = true;
}

// Maps the image point (x, y) to the centre of the frame and scales so that w image pixels span
// its width. A 320-pixel image in a 9600-wide frame, with x 160, y 120, w 320, r 0 and aspect
// 0.75, gets scale 30 and translation (0, 0).
void PlaceFrame(FlashExport& movie, float x, float y, float w, float r, int32_t imageWidth,
                int32_t depth, float alpha, bool tail) {
  const double theta = double(r) * kDegreesToRadians;
  const float ca = float(std::cos(theta));
  const float sa = float(std::sin(theta));
  const float p = float(imageWidth);
  const float k = float(movie.frameWidth) / p;
  // The image width cancels out, leaving frameWidth / w: a smaller w zooms in.
  const float a = (p / w) * k;

  SwfMatrix matrix;
  matrix.scaleX = matrix.scaleY = Fix16(a * ca);
  matrix.rotateSkew0 = Fix16(a * sa);
  matrix.rotateSkew1 = Fix16(-a * sa);
  const float halfWidth = p * k / 2;
  matrix.translateX = TruncToInt(a * (-ca * x + sa * y) + halfWidth);
  matrix.translateY = TruncToInt(a * (-sa * x - ca * y) + halfWidth * movie.aspect);

  // A tail placement is only stored, without a ShowFrame, because its frame is written later
  // together with the next picture. Once the queue is full, further placements are dropped.
  if (tail) {
    if (movie.placementQueue.size() < kPlacementQueueLimit)
      movie.placementQueue.push_back({matrix, depth, alpha});
    return;
  }
  // The outgoing picture's oldest queued move goes in before the same ShowFrame, so both pictures
  // advance together. The entry is copied before pop_front destroys it.
  if (!movie.placementQueue.empty()) {
    const QueuedPlacement queued = movie.placementQueue.front();
    movie.placementQueue.pop_front();
    AppendMove(movie.tags, queued.depth, queued.matrix, queued.alpha);
  }
  AppendMove(movie.tags, depth, matrix, alpha);
  AppendTag(movie.tags, kTagShowFrame, {});
}

// Defines the bitmap and the shape filled with it, places the shape, then writes its frames. The
// definitions must come first, since later tags refer to them by id.
void AddPicture(FlashExport& movie, const uint8_t* jpeg, int32_t jpegLength, FlashKey* keys,
                int32_t keyCount, int32_t easeFlags, int32_t imageWidth, int32_t depth,
                int32_t nextDissolve) {
  TagList& tags = movie.tags;
  const uint16_t bitmapId = tags.nextCharacterId++;
  {
    BitWriter body;
    body.U16(bitmapId);
    // An end-of-image marker followed by a start-of-image marker goes in front of the JPEG data,
    // and another end marker closes it. With no JPEG data, only these six bytes are written.
    const uint8_t prefix[4] = {0xFF, 0xD9, 0xFF, 0xD8};
    body.Append(prefix, 4);
    if (jpeg != nullptr && jpegLength > 0) body.Append(jpeg, size_t(jpegLength));
    const uint8_t suffix[2] = {0xFF, 0xD9};
    body.Append(suffix, 2);
    AppendTag(tags, kTagDefineBitsJpeg2, body.Bytes());
  }

  const uint16_t shapeId = tags.nextCharacterId++;
  {
    // For a frame width of 9600 and aspect 0.75, q is 320, so s is 6400 and t is 4800.
    const float q = float(movie.frameWidth) / 30;
    const float qAspect = q * movie.aspect;
    const int32_t s = TruncToInt(double(q) * 20);
    const int32_t t = TruncToInt(double(qAspect) * 20);
    AppendTag(tags, kTagDefineShape,
              ShapeBody(shapeId, bitmapId, movie.frameWidth, movie.frameHeight, s, t));
  }
  {
    BitWriter body;
    // The flag 0x02 says that only a character id follows. The moves that PlaceFrame writes later
    // act on this depth, so the placement must come before them.
    body.U8(0x02);
    body.U16(uint16_t(depth));
    body.U16(shapeId);
    AppendTag(tags, kTagPlaceObject2, body.Bytes());
  }
  if (depth == 10 && movie.hasSound) {
    BitWriter body;
    body.U16(movie.sound.id);
    body.U8(0x10);  // SyncNoMultiple
    AppendTag(tags, kTagStartSound, body.Bytes());
  }

  if (keys != nullptr && keyCount > 0) {
    const int n = keyCount;
    const float d0 = keys[0].dissolve;
    // The last key is moved out by the dissolve so that the channels are evaluated over the longer
    // span. A last key at 90 with a dissolve of 30 gives last = 120. The sum is made in double and
    // saturates rather than overflowing.
    const int32_t savedTime = keys[n - 1].time;
    const int32_t dissolve = std::max(nextDissolve, 0);
    const int32_t last = TruncToInt(double(savedTime) + double(dissolve));
    if (nextDissolve > 0) keys[n - 1].time = last;

    // Timeline frames per movie frame: 2 at 15 frames per second, 0.5 at 60. At 12 the step is
    // 2.5, and t runs 0, 2, 5, 7, 10; summing in acc keeps the fraction that t drops.
    const float step = kTimelineRate / float(movie.frameRate);
    int t = 0;
    float acc = 0.0f;
    bool tail = false;
    bool removed = false;
    // Leave this loop only by break or by its condition: a return would skip restoring the last
    // key's time in the caller's array.
    while (t < last) {
      // The header counts frames in 16 bits; a longer movie cannot be told.
      if (tags.frameCount == kMaxFrames) break;
      float alpha = 1.0f;
      // Fades in along a half cosine over the first d0 timeline frames: alpha is 0 at t = 0, about
      // 0.5 halfway and close to 1 at the end. A picture at depth 10 is not faded.
      if (double(t) < double(d0) && d0 != 0 && depth > 10)
        alpha = float(1 - (std::cos(kHalfTurn * t / double(d0)) + 1) / 2);
      const float x = float(EvaluateChannelCopy(n, keys, kChannelX, t, easeFlags));
      const float y = float(EvaluateChannelCopy(n, keys, kChannelY, t, easeFlags));
      const float w = float(EvaluateChannelCopy(n, keys, kChannelWidth, t, easeFlags));
      const float r = float(EvaluateChannelCopy(n, keys, kChannelRotation, t, easeFlags | 16));
      // With last 120 and dissolve 30, the tail starts after t = 90. Without a dissolve it never
      // starts, because t stays below last.
      tail = tail || int64_t(t) > int64_t(last) - dissolve;
      PlaceFrame(movie, x, y, w, r, imageWidth, depth, alpha, tail);
      // Once the fade-in is over, the previous picture, one depth below, is removed a single time.
      // The tag follows PlaceFrame's output, so it takes effect from the next frame shown.
      if (double(t) > double(d0) && !removed && depth > 10) {
        BitWriter body;
        body.U16(movie.previousShapeId);
        body.U16(uint16_t(depth - 1));
        AppendTag(tags, kTagRemoveObject, body.Bytes());
        removed = true;
      }
      // Past a full queue the rest of the tail writes nothing more.
      if (tail && movie.placementQueue.size() >= kPlacementQueueLimit && (removed || depth <= 10))
        break;
      const float nextAcc = acc + step;
      if (nextAcc == acc) break;  // the count no longer advances in single precision
      acc = nextAcc;
      t = TruncToInt(acc);
    }
    keys[n - 1].time = savedTime;
  }
  // Updated last, because the removal above still needs the id of the picture before this one.
  movie.previousShapeId = shapeId;
}

std::vector<uint8_t> MovieFile(const FlashExport& movie) {
  BitWriter header;
  header.Append(reinterpret_cast<const uint8_t*>("FWS"), 3);
  header.U8(4);
  // The header is 3 + 1 + 4 bytes, a rectangle of 5 + 4 * 15 = 65 bits padded to 9 bytes, then 1 +
  // 1 + 2 bytes, which makes 21. The added 2 is the End tag. A change to the fields below must
  // change this sum.
  const uint64_t length = 21 + uint64_t(movie.tags.bytes.size()) + 2;
  header.U32(uint32_t(std::min<uint64_t>(length, std::numeric_limits<uint32_t>::max())));
  header.Bits(15, 5);
  header.SignedBits(0, 15);
  header.SignedBits(movie.frameWidth, 15);
  header.SignedBits(0, 15);
  header.SignedBits(movie.frameHeight, 15);
  header.Align();
  // The frame rate is 8.8 fixed point with the low byte first, so this 0 is the fraction and the
  // next byte the whole rate.
  header.U8(0);
  header.U8(uint32_t(movie.frameRate));
  header.U16(movie.tags.frameCount);

  std::vector<uint8_t> file = std::move(header.Bytes());
  file.insert(file.end(), movie.tags.bytes.begin(), movie.tags.bytes.end());
  file.push_back(0);  // End tag
  file.push_back(0);
  return file;
}

int WriteMovie(const FlashExport& movie, const std::string& path) {
  const std::vector<uint8_t> file = MovieFile(movie);
  tavisk::PartialFile temp;
  std::string why;
  // Cleared so that an errno left by earlier code is not reported as the reason when Create fails
  // without setting one; EIO is returned then.
  errno = 0;
  if (!temp.Create(path, why)) return errno != 0 ? errno : EIO;
  size_t done = 0;
  while (done < file.size()) {
    // write may take only part of the data, so done advances by what was accepted. An interrupted
    // call is repeated, and a result of 0 is reported as a full disk instead of looping forever.
    const ssize_t n = write(temp.fd(), file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += size_t(n);
  }
  // A network or delayed-allocation file system may report a full disk only
  // when the data goes out.
  if (fsync(temp.fd()) != 0 && errno != EINVAL) return errno;
  if (!temp.Commit(why)) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace kerbloom
