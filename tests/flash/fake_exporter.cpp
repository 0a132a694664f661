/*
 * Records each xFlash call as a FakeFlashCall in one static list that FakeFlashCalls hands out,
 * copying image bytes, keys and path so that the record does not depend on the caller's buffers;
 * with FAKE_WITHOUT_ENTRY defined, only the list is built.
 */
#include "tests/flash/fake_exporter.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) std::vector<FakeFlashCall>* FakeFlashCalls() {
  static std::vector<FakeFlashCall> calls;
  return &calls;
}

#ifndef FAKE_WITHOUT_ENTRY
extern "C" __attribute__((visibility("default"))) int32_t xFlash(
    int32_t command, const uint8_t* data, int32_t length, uint32_t colour, void* keys,
    int32_t keyCount, const void* fileSpec, int32_t easeFlags, int32_t imageWidth, uint8_t unused,
    float aspect, int32_t last) {
  FakeFlashCall call;
  call.command = command;
  if (data != nullptr && length > 0) call.data.assign(data, data + length);
  call.length = length;
  call.colour = colour;
  call.hasKeys = keys != nullptr;
  if (keys != nullptr && keyCount > 0) {
    const auto* table = static_cast<const tavisk::CameraKey*>(keys);
    call.keys.assign(table, table + keyCount);
  }
  call.keyCount = keyCount;
  if (fileSpec != nullptr) {
    const auto* spec = static_cast<const tavisk::FileSpec*>(fileSpec);
    // strnlen stops at the end of the field, so a path that fills it without a terminator is not
    // overrun.
    call.path.assign(spec->path, strnlen(spec->path, sizeof spec->path));
  }
  call.easeFlags = easeFlags;
  call.imageWidth = imageWidth;
  call.unused = unused;
  call.aspect = aspect;
  call.last = last;
  FakeFlashCalls()->push_back(call);
  return 1;
}
#endif
