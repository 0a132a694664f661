#pragma once

#include <cstdint>
#include <vector>

#include "core/show/show.h"
#include "core/smart/subjects.h"

namespace tavisk {

// How big and how quick the moves are.
enum class ShowStyle { kCalm, kLively };

// A camera frame over a picture: its centre and width in the picture's
// pixels (y from the top); its height is width x the show's aspect.
struct MoveFrame {
  double x = 0;
  double y = 0;
  double width = 0;
};

// A picture's shape against the frame's: a panorama much wider than the
// frame, a picture much taller (a portrait photo in a landscape movie), or
// neither.
enum class PictureShape { kOrdinary, kWide, kTall };
PictureShape ShapeOf(double width, double height, float aspect);

struct MoveRequest {
  double width = 0;  // the picture
  double height = 0;
  float aspect = 0.75f;  // frame height / width
  int slot = 0;
  ShowStyle style = ShowStyle::kCalm;
  uint64_t seed = 1;
  // Width of the movie's frame in its own pixels: no frame is magnified
  // more than twice beyond the picture's pixels at that size. 0: no limit.
  double outputWidth = 1920;
};

// True when even the largest frame inside the picture would be magnified
// more than twice at the output size: the picture is then shown at most
// twice its size, with black around it.
bool SmallerThanFrame(const MoveRequest& request);

// The plain gentle move of a picture nothing was found in: between the
// largest frame inside the picture and a closer one, keeping to its upper
// part (where heads are), in a direction and towards a side the seed
// chooses. Panoramas and tall pictures pan along their length.
void PlainMove(const MoveRequest& request, MoveFrame& from, MoveFrame& to);

// The two frames of a picture's move: it ends on the subject framed by
// thirds with room above it, keeps every face and the head above it whole
// in both frames, frames a group as one, and pans a panorama along its long
// side and a tall picture from one end towards the other, ending with the
// most faces whole. Every frame lies inside the picture unless it is
// smaller than the frame or a face does not fit in it. False when the
// picture has no subject and an ordinary shape: it then keeps PlainMove.
bool PlanMove(const MoveRequest& request, const Subjects& subjects, MoveFrame& from, MoveFrame& to);

// True when no face is cut by the frame's edge at the first and the last
// frame where picture `slot` is on screen, fields included: faces may come
// into view while the camera travels, but it starts and settles with each
// whole or out of view. On false, `frame` is the frame that cuts one.
bool FacesWholeAtRest(const Show& show, int slot, const std::vector<SubjectBox>& faces,
                      int* frame = nullptr);

// True when no face is cut by the frame's edge at any frame where the
// renderer shows picture `slot`, fields included, evaluated exactly as it
// does. A face wholly in or wholly out of the frame is not cut. On false,
// `frame` is the first frame that cuts one.
bool FacesStayWhole(const Show& show, int slot, const std::vector<SubjectBox>& faces,
                    int* frame = nullptr);

// Frames where the renderer shows picture `slot`, the outgoing frames of the
// next picture's dissolve included: [first, last].
void FramesOnScreen(const Show& show, int slot, int& first, int& last);

}  // namespace tavisk
