/*
 * Loads outside component libraries at run time and drives them to write two kinds of movie.
 * DpsWriter copies each frame into its own buffer, has the encoder object compress it into a
 * second one and hands that to the writer object. RtvWriter calls plain C entry points instead,
 * naming the movie by its path each time. Both must be opened before frames are written, and both
 * close themselves on reopening and on destruction.
 */
#include "core/movie/components.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/util/messages.h"
#include "core/util/text.h"

namespace tavisk {
namespace {

std::string gComponentFolder;

std::string ExecutableFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, which is why the call above holds back one byte of the buffer.
  buffer[n] = 0;
  std::string path(buffer);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Beside the executable (or in the folder set for tests) first, then by
// name on the library path.
void* LoadComponent(const char* fileName) {
  std::string folder = gComponentFolder.empty() ? ExecutableFolder() : gComponentFolder;
  if (!folder.empty()) {
    if (folder.back() != '/') folder += '/';
    const std::string beside = folder + fileName;
    if (access(beside.c_str(), F_OK) == 0) {
      if (void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
  }
  // Also reached when the file beside the executable exists but fails to load. A name without a
  // slash makes dlopen search the library path.
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

template <typename Fn>
Fn FindEntry(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

void Unload(void*& library) {
  if (library) dlclose(library);
  library = nullptr;
}

}  // namespace

void SetComponentFolder(const std::string& folder) {
  gComponentFolder = folder;
}

DpsWriter::~DpsWriter() {
  Close();
}

// Each failure returns at once and may leave earlier steps' results in place; Close, the next Open
// or the destructor frees them.
int DpsWriter::Open(const std::string& path, int lines, int frameCount, int quality) {
  Close();
  frameIn_ = new (std::nothrow) uint8_t[kFrameInBytes];
  if (!frameIn_) return 9;
  frameOut_ = new (std::nothrow) uint8_t[kFrameOutBytes];
  if (!frameOut_) return 8;

  encoderLibrary_ = LoadComponent(kTolvexLibrary);
  if (!encoderLibrary_) return 7;
  auto createTolvex = FindEntry<CreateTolvexFn>(encoderLibrary_, "CreateTolvex");
  if (!createTolvex) {
    Unload(encoderLibrary_);
    return 6;
  }
  // The member is set only after a zero result, so Close never calls Release on a pointer left by
  // a failed factory.
  TolvexEncoder* encoder = nullptr;
  if (createTolvex(lines, 13106, &encoder) != 0) return 5;
  encoder_ = encoder;
  // A factory that reports success without an object is a failed one.
  if (!encoder_) return 5;

  writerLibrary_ = LoadComponent(kOrrinwell5Library);
  if (!writerLibrary_) return 4;
  auto createOrrinwell5 = FindEntry<CreateOrrinwell5Fn>(writerLibrary_, "CreateOrrinwell5");
  if (!createOrrinwell5) {
    Unload(writerLibrary_);
    return 3;
  }
  // The component's scale is a hundred times finer, so a quality of 75 is passed as 7500.
  if (encoder_->SetQuality(quality * 100) != 0) return 2;
  Orrinwell5Writer* writer = nullptr;
  char pathText[256];
  CopyToFixed(pathText, path);
  if (createOrrinwell5(pathText, lines, frameCount, 4, &writer) != 0) return 1;
  writer_ = writer;
  if (!writer_) return 1;
  return 0;
}

int DpsWriter::WriteFrame(const CDib& frame) {
  if (!frameIn_ || !frameOut_ || !encoder_ || !writer_) return 2;
  const size_t bytes = size_t(720) * size_t(frame.Height()) * 4;
  // Only full-width 32-bit frames fit the component's frame layout.
  if (!frame.HasImage() || frame.Width() != 720 || frame.BitsPerPixel() != 32 ||
      bytes > kFrameInBytes)
    return 2;
  // A 720-pixel row at 32 bits is 2880 bytes with no padding, so one copy moves the whole frame,
  // bottom row first.
  std::memcpy(frameIn_, frame.Bits(), bytes);
  int32_t size = int32_t(bytes);
  if (encoder_->Encode(frameIn_, frameOut_, &size) != 0) return 2;
  // The writer gets no more than the output buffer holds, whatever the
  // encoder claims.
  if (size < 0 || size_t(size) > kFrameOutBytes) return 2;
  if (writer_->WriteFrame(frameOut_, size) != 0) return 1;
  return 0;
}

// Each object is released before its library is unloaded, because the code behind its virtual
// calls lives there. Every pointer is cleared, so a second call does nothing.
void DpsWriter::Close() {
  delete[] frameOut_;
  frameOut_ = nullptr;
  delete[] frameIn_;
  frameIn_ = nullptr;
  if (encoder_) {
    encoder_->Release();
    encoder_ = nullptr;
  }
  Unload(encoderLibrary_);
  if (writer_) {
    writer_->Close();
    writer_ = nullptr;
  }
  Unload(writerLibrary_);
}

RtvWriter::~RtvWriter() {
  if (library_) Close();
}

bool RtvWriter::Open(const std::string& path, const CDib& frame) {
  if (library_) Close();
  library_ = LoadComponent(kVitropeLibrary);
  libraryMissing_ = library_ == nullptr;
  if (!library_) {
    ShowMessage(std::string(kVitropeLibrary) + " is not installed!");
    return false;
  }
  CopyToFixed(path_, path);
  auto open = FindEntry<VTOpenFn>(library_, "VTOpen");
  if (!open) {
    Unload(library_);
    return false;
  }
  // A zero from VTOpen leaves the library loaded, so a later Close still calls VTClose for this
  // path.
  return open(path_, frame.Width(), frame.Height(), frame.BitsPerPixel()) != 0;
}

bool RtvWriter::WriteFrame(int index, const CDib& frame) {
  if (!library_) return false;
  auto write = FindEntry<VTWriteFn>(library_, "VTWrite");
  if (!write) {
    Unload(library_);
    return false;
  }
  return write(path_, index, frame.Width(), frame.Height(), frame.Bits()) != 0;
}

bool RtvWriter::Close() {
  if (!library_) return false;
  auto close = FindEntry<VTCloseFn>(library_, "VTClose");
  if (!close) {
    Unload(library_);
    return false;
  }
  // The call must come before Unload, since close points into the library; the library goes
  // whatever the result.
  const int32_t result = close(path_);
  Unload(library_);
  return result != 0;
}

}  // namespace tavisk
