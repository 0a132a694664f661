#pragma once

#include <cstddef>
#include <vector>

namespace tavisk {

// The player's own files (resources/web/), built into the program so that an
// export needs nothing installed beside it.
struct WebPlayerFile {
  const char* name;
  const char* data;
  size_t size;
};
const std::vector<WebPlayerFile>& WebPlayerFiles();

}  // namespace tavisk
