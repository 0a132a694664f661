// Stand-ins for the outside DPS and VideoToaster component libraries. Each
// call appends one line to the file named by $TAVISK_FAKE_LOG; a call whose
// name appears in $TAVISK_FAKE_FAIL reports failure ("VTWrite1" fails only
// the write of frame 1). Built once per library with FAKE_TOLVEX,
// FAKE_ORRINWELL5 or FAKE_VITROPE, and with FAKE_NO_ENTRY to leave the entry
// point out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/movie/components.h"

namespace {

// Opens and closes the file for each line, so the text is on disk when the test reads it, and
// lines from separately built libraries keep their call order. Without the variable nothing is
// logged.
void Log(const std::string& line) {
  const char* path = std::getenv("TAVISK_FAKE_LOG");
  if (!path) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// Pads both the list and the name with spaces so that only whole words match: "VTWrite1" fails
// neither "VTWrite10" nor "VTWrite". An empty list matches no name.
bool Fails(const std::string& name) {
  const char* fail = std::getenv("TAVISK_FAKE_FAIL");
  if (!fail) return false;
  const std::string list = std::string(" ") + fail + " ";
  return list.find(" " + name + " ") != std::string::npos;
}

// Reads four bytes without a length check, so callers must pass at least that many.
std::string Hex4(const void* bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
  return text;
}

}  // namespace

#if defined(FAKE_TOLVEX)
namespace {
class FakeEncoder : public tavisk::TolvexEncoder {
 public:
  int32_t Encode(const void* frameIn, void* frameOut, int32_t* byteCount) override {
    // Logged before the failure check, so a failing call still leaves its line. `byteCount` holds
    // the input size here and the encoded size on return.
    Log("Encode " + std::to_string(*byteCount) + " " + Hex4(frameIn));
    if (Fails("Encode")) return 1;
    // The caller's buffer must hold at least 1000 bytes. The fixed fill lets a test recognise
    // encoder output when it reaches the writer.
    std::memset(frameOut, 0x5a, 1000);
    *byteCount = 1000;
    return 0;
  }
  int32_t SetQuality(int32_t quality) override {
    Log("SetQuality " + std::to_string(quality));
    return Fails("SetQuality") ? 1 : 0;
  }
  void Release() override {
    Log("Release");
    // The object was allocated with new in CreateTolvex, so it frees itself inside its own
    // library; the caller must not touch the pointer afterwards.
    delete this;
  }
  virtual ~FakeEncoder() = default;
};
}  // namespace

#if !defined(FAKE_NO_ENTRY)
// C linkage keeps the symbol name unmangled and default visibility keeps it exported, as a lookup
// by name at run time needs. On failure `encoder` is left unset.
extern "C" __attribute__((visibility("default"))) int32_t CreateTolvex(
    int32_t lines, int32_t constant, tavisk::TolvexEncoder** encoder) {
  Log("CreateTolvex " + std::to_string(lines) + " " + std::to_string(constant));
  if (Fails("CreateTolvex")) return 1;
  *encoder = new FakeEncoder;
  return 0;
}
#endif
#endif

#if defined(FAKE_ORRINWELL5)
namespace {
class FakeWriter : public tavisk::Orrinwell5Writer {
 public:
  int32_t WriteFrame(const void* frame, int32_t byteCount) override {
    Log("WriteFrame " + std::to_string(byteCount) + " " + Hex4(frame));
    return Fails("WriteFrame") ? 1 : 0;
  }
  void Close() override {
    Log("Close");
    delete this;
  }
  virtual ~FakeWriter() = default;
};
}  // namespace

#if !defined(FAKE_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) int32_t CreateOrrinwell5(
    const char* path, int32_t lines, int32_t frameCount, int32_t constant,
    tavisk::Orrinwell5Writer** writer) {
  Log(std::string("CreateOrrinwell5 ") + path + " " + std::to_string(lines) + " " +
      std::to_string(frameCount) + " " + std::to_string(constant));
  // Nothing is allocated on failure, so the caller has no writer to close.
  if (Fails("CreateOrrinwell5")) return 1;
  *writer = new FakeWriter;
  return 0;
}
#endif
#endif

#if defined(FAKE_VITROPE)
extern "C" __attribute__((visibility("default"))) int32_t VTOpen(const char* path, int32_t width,
                                                                 int32_t height,
                                                                 int32_t bitsPerPixel) {
  Log(std::string("VTOpen ") + path + " " + std::to_string(width) + " " + std::to_string(height) +
      " " + std::to_string(bitsPerPixel));
  // The VT functions return nonzero for success, the reverse of the Create functions and the two
  // interfaces, where 0 is success.
  return Fails("VTOpen") ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int32_t VTWrite(const char* path, int32_t index,
                                                                  int32_t width, int32_t height,
                                                                  const void* pixels) {
  Log(std::string("VTWrite ") + path + " " + std::to_string(index) + " " + std::to_string(width) +
      " " + std::to_string(height) + " " + Hex4(pixels));
  // The index becomes part of the name looked up, so one chosen frame can fail while its
  // neighbours succeed.
  return Fails("VTWrite" + std::to_string(index)) ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int32_t VTClose(const char* path) {
  // VT calls identify the movie by path and not by a handle, so this fake keeps no state between
  // them.
  Log(std::string("VTClose ") + path);
  return Fails("VTClose") ? 0 : 1;
}
#endif
