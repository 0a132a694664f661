#include "core/movie/render_composer.h"

#include "core/render/render.h"

namespace tavisk {

bool RendererComposer::ComposeFrame(const Show& show, const FrameRequest& request, CDib& target) {
  return tavisk::ComposeFrame(show, cache_, request, target);
}

}  // namespace tavisk
