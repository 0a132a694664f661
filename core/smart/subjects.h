#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/image/dib.h"

namespace tavisk {

// A box in pixels of a picture's own image, y counted from the top row.
struct SubjectBox {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  double Width() const { return x1 - x0; }
  double Height() const { return y1 - y0; }
  double CentreX() const { return (x0 + x1) * 0.5; }
  double CentreY() const { return (y0 + y1) * 0.5; }
};

// The smallest box holding both.
SubjectBox UnionOf(const SubjectBox& a, const SubjectBox& b);

enum class SubjectKind {
  kNone,     // nothing stands out: the picture keeps the plain gentle move
  kFaces,    // one or more faces; `box` holds them all
  kSalient,  // no face; `box` is the region that stands out most
};

// What a picture shows, in its own pixels.
struct Subjects {
  SubjectKind kind = SubjectKind::kNone;
  SubjectBox box;                 // the subject to frame (all faces together)
  std::vector<SubjectBox> faces;  // each detected face
};

// Finds faces with OpenCV's cascade detectors and, where there are none, the
// salient region (spectral residual). Works on a reduced copy of the
// picture of about 800 x 600 pixels, so that a large photo costs about as
// much as a small one.
class SubjectFinder {
 public:
  SubjectFinder();
  ~SubjectFinder();
  SubjectFinder(const SubjectFinder&) = delete;
  SubjectFinder& operator=(const SubjectFinder&) = delete;

  // Loads the face models from `folder` (the folder holding haarcascades/;
  // empty: $TAVISK_OPENCV_DATA, else /usr/share/opencv4). False with
  // `error` naming the missing or unreadable model file.
  [[nodiscard]] bool Load(std::string& error, const std::string& folder = "");

  // The subjects of a 24- or 32-bit picture; kNone for anything else or
  // before Load succeeded.
  Subjects Find(const CDib& picture) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The reduced copy the detectors look at has as many pixels as a picture
// this wide in 4:3.
inline constexpr int kAnalysisSide = 800;

}  // namespace tavisk
