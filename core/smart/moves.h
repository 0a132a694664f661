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
};

// The two frames of a picture's move: it ends on the subject framed by
// thirds, keeps every face whole in both frames, frames a group as one,
// pans a panorama along its long side and a tall picture from one end to
// the other. False when the picture has no subject and an ordinary shape:
// it then keeps the plain gentle move.
bool PlanMove(const MoveRequest& request, const Subjects& subjects, MoveFrame& from, MoveFrame& to);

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
