#pragma once

#include <cstddef>
#include <cstdint>

namespace tavisk {

// The record the file dialogs fill in and the form in which every file
// reference is held and stored in show files. Only `path` is used to open
// files; the two numbers are carried along. 262 bytes, packed, as in the file.
#pragma pack(push, 2)
struct FileSpec {
  int16_t vrefnum = 0;
  int32_t parId = 0;
  char path[256] = {};
};
#pragma pack(pop)
static_assert(sizeof(FileSpec) == 262);
static_assert(offsetof(FileSpec, vrefnum) == 0);
static_assert(offsetof(FileSpec, parId) == 2);
static_assert(offsetof(FileSpec, path) == 6);

}  // namespace tavisk
