// A panorama as large as pictures are read (16384 pixels across): the fast
// resamplers give the reference resamplers' bytes over the whole of it,
// where byte offsets into the picture pass 2^27 and positions pass 8192.
#include <gtest/gtest.h>

#include <string>

#include "core/render/render.h"
#include "core/render/render_reference.h"
#include "tests/render/render_test_util.h"

namespace tavisk {
namespace {

using testing::FillRandom;
using testing::MakeTarget;
using testing::SameImage;

TEST(Panorama, LargestPictureRendersLikeTheReference) {
  CDib source;
  FillRandom(source, kMaxPictureSide, 4096, 24, 16384);
  ASSERT_EQ(source.Width(), kMaxPictureSide);
  struct Case {
    const char* what;
    RenderRegion region;
    int width, height;
  };
  const Case cases[] = {
      {"the whole panorama", {0, 1024, 16384, 2048, 0, 0, 0}, 256, 32},
      {"the far right end", {15000.5f, 3000.25f, 1380, 931.5f, 0, 0, 0}, 240, 162},
      {"turned near the far corner", {15500.25f, 3700.5f, 800, 540, 12.5f, 2.0f, -3.0f}, 240, 162},
      {"across the middle, past 8192", {7900.125f, 100.0f, 600.5f, 405, -4.0f, 0, 0}, 240, 162},
  };
  for (const Case& c : cases) {
    for (bool rotation : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", rotation flag " << rotation);
      source.SetRotationFlag(rotation);
      CDib fast, reference;
      MakeTarget(fast, c.width, c.height);
      MakeTarget(reference, c.width, c.height);
      ASSERT_TRUE(RenderStraight(source, &fast, c.region, RenderPass{}));
      ASSERT_TRUE(RenderStraightReference(source, &reference, c.region, RenderPass{}));
      std::string where;
      EXPECT_TRUE(SameImage(fast, reference, &where)) << where;
    }
  }
}

}  // namespace
}  // namespace tavisk
