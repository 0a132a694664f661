#pragma once

#include "core/movie/make_movie.h"

namespace tavisk {

// The frame renderer behind the render loop.
class RendererComposer : public FrameComposer {
 public:
  bool ComposeFrame(Show& show, int frame, int fieldsMode, int width, int height, CDib& target,
                    bool keepOutgoing) override;
};

}  // namespace tavisk
