#include "core/movie/render_composer.h"

#include "core/render/render.h"

namespace tavisk {

bool RendererComposer::ComposeFrame(Show& show, int frame, int fieldsMode, int width, int height,
                                    CDib& target, bool keepOutgoing) {
  return tavisk::ComposeFrame(show, frame, fieldsMode, width, height, &target, keepOutgoing);
}

}  // namespace tavisk
