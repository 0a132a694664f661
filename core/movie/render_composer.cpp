/*
 * Adapts the renderer's free ComposeFrame to the FrameComposer interface by adding the held cache.
 */
#include "core/movie/render_composer.h"

#include "core/render/render.h"

namespace tavisk {

bool RendererComposer::ComposeFrame(const Show& show, const RenderFormat& format,
                                    const FrameRequest& request, CDib& target) {
  // Qualified, because the plain name would find this method.
  return tavisk::ComposeFrame(show, format, cache_, request, target);
}

}  // namespace tavisk
