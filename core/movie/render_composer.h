#pragma once

#include "core/movie/make_movie.h"
#include "core/pictures/picture_cache.h"

namespace tavisk {

// The frame renderer behind the render loop, rendering from `cache`.
class RendererComposer : public FrameComposer {
 public:
  explicit RendererComposer(PictureCache& cache) : cache_(cache) {}
  bool ComposeFrame(const Show& show, const RenderFormat& format, const FrameRequest& request,
                    CDib& target) override;

 private:
  PictureCache& cache_;
};

}  // namespace tavisk
