#pragma once

// A stand-in for the exporter library that records every call, so the
// driver's side of the protocol can be checked argument by argument.

#include <cstdint>
#include <string>
#include <vector>

#include "core/show/show.h"

struct FakeFlashCall {
  int32_t command = 0;
  std::vector<uint8_t> data;
  int32_t length = 0;
  uint32_t colour = 0;
  bool hasKeys = false;
  std::vector<tavisk::CameraKey> keys;  // as they were during the call
  int32_t keyCount = 0;
  std::string path;  // of the file record, "" when none
  int32_t easeFlags = 0;
  int32_t imageWidth = 0;
  uint8_t unused = 0;
  float aspect = 0;
  int32_t last = 0;
};

using FakeFlashCallsEntry = std::vector<FakeFlashCall>* (*)();
