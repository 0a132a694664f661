#pragma once

#include "core/render/render.h"

namespace tavisk {

// Plain scalar versions of the two resamplers, written for clarity: one
// pixel at a time, every test inside the loop. The fast resamplers must give
// the same bytes; tests and the benchmark compare against these.
bool RenderRotatedReference(const CDib& source, CDib* target, const RenderRegion& region,
                            const RenderPass& pass);
bool RenderStraightReference(const CDib& source, CDib* target, const RenderRegion& region,
                             const RenderPass& pass);

// Lets tests and benchmarks turn the vector code of the fast resamplers off
// (it is used only where the processor has AVX2). Returns the previous value.
bool SetResamplerSimd(bool enabled);

// Lets tests and benchmarks turn the 512-bit loop of the rotating resampler
// off (it is used only where the processor has AVX-512 and SIMD is on), so
// the 256-bit loop can be checked on such processors too. Returns the
// previous value.
bool SetResamplerWide(bool enabled);

}  // namespace tavisk
