#include "core/movie/movie_job.h"

#include <cstdlib>

namespace tavisk {

int MovieJob::ExpectedFrames() const {
  const int64_t holdFrames = hold > 0 ? hold : 0;
  int64_t count = std::llabs(int64_t(end) - start) + 2 * holdFrames;
  if (reverse) count *= 2;
  return count > INT32_MAX ? INT32_MAX : int(count);
}

}  // namespace tavisk
