#include "core/smart/subjects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

namespace tavisk {

SubjectBox UnionOf(const SubjectBox& a, const SubjectBox& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

namespace {

// The frontal-face model; the profile model adds faces turned aside.
constexpr const char* kFrontalModel = "haarcascades/haarcascade_frontalface_alt2.xml";
constexpr const char* kProfileModel = "haarcascades/haarcascade_profileface.xml";

// Long side of the copy the saliency map is computed on: the spectral
// residual works on a 64 x 64 spectrum, so more pixels add nothing.
constexpr int kSaliencySide = 256;

// Detections a profile face needs: the profile model fires on more
// things that are not faces than the frontal one.
constexpr int kProfileNeighbours = 5;

// Least spread of the Laplacian over a detection reduced to 32 x 32 pixels
// of the equalised picture: eyes, brows and mouth give a face detail that
// background blur, sky and smooth surfaces lack (faces measure 34 and more,
// blur and sky where the cascades fired 3 to 20).
constexpr double kLeastFaceDetail = 24;

// The reduced copy of a picture in colour and grey, top row first.
bool Reduced(const CDib& picture, cv::Mat& colour, cv::Mat& grey, double& scale) {
  const int width = picture.Width();
  const int height = picture.Height();
  const int bytes = picture.BytesPerPixel();
  if (!picture.HasImage() || width < 1 || height < 1 || (bytes != 3 && bytes != 4)) return false;
  const cv::Mat whole(height, width, bytes == 4 ? CV_8UC4 : CV_8UC3,
                      const_cast<uint8_t*>(picture.Bits()), size_t(picture.RowBytes()));
  // As many pixels as an 800 x 600 picture: a panorama keeps the height
  // its faces need, and any photo costs about the same.
  const double pixels = double(kAnalysisSide) * kAnalysisSide * 0.75;
  scale = std::min({1.0, std::sqrt(pixels / (double(width) * height)),
                    2.0 * kAnalysisSide / std::max(width, height)});
  const cv::Size size(std::max(1, int(std::lround(width * scale))),
                      std::max(1, int(std::lround(height * scale))));
  cv::Mat small;
  if (size.width == width && size.height == height) {
    small = whole;
  } else if (scale < 0.5) {
    // Area averaging reads every pixel; picking every few first costs a
    // fraction of that and leaves twice the pixels the detectors need.
    cv::Mat picked;
    cv::resize(whole, picked, size * 2, 0, 0, cv::INTER_NEAREST);
    cv::resize(picked, small, size, 0, 0, cv::INTER_AREA);
  } else {
    cv::resize(whole, small, size, 0, 0, cv::INTER_AREA);
  }
  // A copy in every case: `small` may be the picture's own pixels.
  if (bytes == 4)
    cv::cvtColor(small, colour, cv::COLOR_BGRA2BGR);
  else
    colour = small.clone();
  // Rows are stored bottom first unless the header says otherwise.
  if (picture.Header().biHeight > 0) cv::flip(colour, colour, 0);
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  // Box coordinates go back through the ratio actually used per axis.
  scale = double(grey.cols) / width;
  return true;
}

}  // namespace

struct SubjectFinder::State {
  cv::CascadeClassifier frontal;
  cv::CascadeClassifier profile;
  bool loaded = false;
};

SubjectFinder::SubjectFinder() : state_(std::make_unique<State>()) {}
SubjectFinder::~SubjectFinder() = default;

bool SubjectFinder::Load(std::string& error, const std::string& folder) {
  std::string base = folder;
  if (base.empty()) {
    const char* fromEnvironment = std::getenv("TAVISK_OPENCV_DATA");
    base = fromEnvironment && *fromEnvironment ? fromEnvironment : "/usr/share/opencv4";
  }
  state_->loaded = false;
  for (auto [name, classifier] :
       {std::pair{kFrontalModel, &state_->frontal}, std::pair{kProfileModel, &state_->profile}}) {
    const std::string path = base + "/" + name;
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
      error = "face model missing: " + path + " (install opencv-data)";
      return false;
    }
    bool read = false;
    try {
      read = classifier->load(path);
    } catch (const cv::Exception&) {
      read = false;
    }
    if (!read || classifier->empty()) {
      error = "face model unreadable: " + path;
      return false;
    }
  }
  state_->loaded = true;
  return true;
}

namespace {

// Whether a detection looks like skin in its middle. The cascades answer
// to shading alone, and in a busy scene (a crowd, foliage, a patterned
// shirt) some shading looks like a face; a face in a colour photo also has
// skin colour. Pictures without colour cannot tell and pass.
bool LooksLikeSkin(const cv::Mat& colour, const cv::Rect& face) {
  const cv::Rect middle(face.x + face.width / 4, face.y + face.height / 4, face.width / 2,
                        face.height / 2);
  const cv::Mat part = colour(middle & cv::Rect(0, 0, colour.cols, colour.rows));
  if (part.empty()) return false;
  cv::Mat ycrcb;
  cv::cvtColor(part, ycrcb, cv::COLOR_BGR2YCrCb);
  int skin = 0, grey = 0;
  for (int y = 0; y < ycrcb.rows; ++y) {
    const cv::Vec3b* p = ycrcb.ptr<cv::Vec3b>(y);
    for (int x = 0; x < ycrcb.cols; ++x) {
      const int cr = p[x][1], cb = p[x][2];
      if (std::abs(cr - 128) < 4 && std::abs(cb - 128) < 4) ++grey;
      if (cr >= 133 && cr <= 180 && cb >= 77 && cb <= 135) ++skin;
    }
  }
  const int total = ycrcb.rows * ycrcb.cols;
  return grey * 10 >= total * 9 || skin * 4 >= total;
}

// Whether a detection has the detail of a face rather than the smooth
// shading of a blurred background or a plain surface.
bool HasFaceDetail(const cv::Mat& equalised, const cv::Rect& face) {
  const cv::Rect part = face & cv::Rect(0, 0, equalised.cols, equalised.rows);
  if (part.area() == 0) return false;
  cv::Mat small, laplacian;
  cv::resize(equalised(part), small, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
  cv::Laplacian(small, laplacian, CV_32F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  return deviation[0] >= kLeastFaceDetail;
}

// Whether two detections are of the same face: they share most of the
// smaller one.
bool SameFace(const cv::Rect& a, const cv::Rect& b) {
  return (a & b).area() * 10 >= std::min(a.area(), b.area()) * 3;
}

// Adds `found` to `faces` where it is not a face already there: the first
// detection of a face stays, the frontal model's before the profile's.
void AddFace(std::vector<cv::Rect>& faces, const cv::Rect& found) {
  for (const cv::Rect& face : faces)
    if (SameFace(face, found)) return;
  faces.push_back(found);
}

std::vector<cv::Rect> DetectFaces(cv::CascadeClassifier& frontal, cv::CascadeClassifier& profile,
                                  const cv::Mat& colour, const cv::Mat& grey) {
  cv::Mat equalised;
  cv::equalizeHist(grey, equalised);
  const int minSide = std::max(20, std::max(grey.cols, grey.rows) / 40);
  const cv::Size minSize(minSide, minSide);
  std::vector<cv::Rect> faces, found;
  frontal.detectMultiScale(equalised, found, 1.15, 5, 0, minSize);
  for (const cv::Rect& r : found) AddFace(faces, r);
  // Faces turned aside, facing either way: the model knows one side, so the
  // mirrored picture gives the other.
  profile.detectMultiScale(equalised, found, 1.1, kProfileNeighbours, 0, minSize);
  for (const cv::Rect& r : found) AddFace(faces, r);
  cv::Mat flipped;
  cv::flip(equalised, flipped, 1);
  profile.detectMultiScale(flipped, found, 1.1, kProfileNeighbours, 0, minSize);
  for (cv::Rect r : found) {
    r.x = equalised.cols - r.x - r.width;
    AddFace(faces, r);
  }
  faces.erase(std::remove_if(faces.begin(), faces.end(),
                             [&](const cv::Rect& f) { return !HasFaceDetail(equalised, f); }),
              faces.end());
  faces.erase(std::remove_if(faces.begin(), faces.end(),
                             [&](const cv::Rect& f) { return !LooksLikeSkin(colour, f); }),
              faces.end());
  // Faces far smaller than the largest belong to the background (a crowd,
  // a poster); framing them all would frame everything.
  int largest = 0;
  for (const cv::Rect& f : faces) largest = std::max(largest, f.width);
  std::vector<cv::Rect> kept;
  for (const cv::Rect& f : faces)
    if (f.width * 2 >= largest) kept.push_back(f);
  // One order for the same picture every time.
  std::sort(kept.begin(), kept.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  return kept;
}

// The bounding box of the region of `map` above `threshold` with the most
// weight, with the regions nearly as strong: the spectral residual lights
// the corners and edges of a large shape more than its inside, and those
// parts belong to the same subject.
cv::Rect StrongestRegion(const cv::Mat& map, double threshold) {
  const cv::Mat mask = map > threshold;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  std::vector<double> weights(size_t(std::max(count, 1)), 0.0);
  for (int y = 0; y < map.rows; ++y) {
    const float* value = map.ptr<float>(y);
    const int* label = labels.ptr<int>(y);
    for (int x = 0; x < map.cols; ++x)
      if (label[x] > 0 && label[x] < count) weights[size_t(label[x])] += value[x];
  }
  int best = -1;
  for (int label = 1; label < count; ++label)
    if (best < 0 || weights[size_t(label)] > weights[size_t(best)]) best = label;
  if (best < 0) return {};
  auto part = [&](int label) {
    return cv::Rect(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                    stats.at<int>(label, cv::CC_STAT_WIDTH),
                    stats.at<int>(label, cv::CC_STAT_HEIGHT));
  };
  cv::Rect box = part(best);
  for (int label = 1; label < count; ++label)
    if (weights[size_t(label)] >= 0.35 * weights[size_t(best)]) box |= part(label);
  return box;
}

// The region of the saliency map with the most weight, in the map's pixels;
// false when nothing stands out.
bool SalientRegion(const cv::Mat& colour, cv::Rect& region) {
  const double scale = double(kSaliencySide) / std::max(colour.cols, colour.rows);
  cv::Mat small, lab;
  cv::resize(colour, small,
             cv::Size(std::max(8, int(std::lround(colour.cols * scale))),
                      std::max(8, int(std::lround(colour.rows * scale)))),
             0, 0, cv::INTER_AREA);
  // Lightness and the two colour axes each: a red thing on grey of the
  // same lightness stands out only in colour.
  cv::cvtColor(small, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> channels;
  cv::split(lab, channels);
  cv::Ptr<cv::saliency::StaticSaliencySpectralResidual> saliency =
      cv::saliency::StaticSaliencySpectralResidual::create();
  cv::Mat map = cv::Mat::zeros(small.size(), CV_32F);
  for (const cv::Mat& channel : channels) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(channel, mean, deviation);
    if (deviation[0] < 3) continue;  // flat: nothing stands out in it
    cv::Mat part;
    if (!saliency->computeSaliency(channel, part) || part.size() != small.size()) continue;
    part.convertTo(part, CV_32F);
    cv::patchNaNs(part, 0);
    double partLow = 0, partHigh = 0;
    cv::minMaxLoc(part, &partLow, &partHigh);
    if (partHigh > 0) map += part * (1.0 / partHigh);
  }
  // The spectrum treats the picture as repeating, so its edges light up
  // where opposite edges differ; they are no subject.
  const int border = std::max(2, std::max(map.cols, map.rows) / 32);
  map.rowRange(0, border).setTo(0);
  map.rowRange(map.rows - border, map.rows).setTo(0);
  map.colRange(0, border).setTo(0);
  map.colRange(map.cols - border, map.cols).setTo(0);
  cv::GaussianBlur(map, map, cv::Size(0, 0), std::max(small.cols, small.rows) / 60.0);
  double low = 0, high = 0;
  cv::minMaxLoc(map, &low, &high);
  const double average = cv::mean(map)[0];
  // A map without a clear peak is texture all over (grass, sea, sky).
  if (!(high > 0) || high < average * 3.0) return false;
  // The strongest region above a share of the peak; in a busy picture the
  // lower shares run together over most of it, so the share rises until the
  // region is a part of the picture and not the picture itself.
  const double half = 0.5 * small.cols * small.rows;
  cv::Rect box;
  for (double share : {0.3, 0.45, 0.6}) {
    box = StrongestRegion(map, high * share);
    if (box.area() > 0 && double(box.area()) <= half) break;
    box = cv::Rect();
  }
  if (box.area() == 0) return false;
  const double back = double(colour.cols) / small.cols;
  region = cv::Rect(int(std::floor(box.x * back)), int(std::floor(box.y * back)),
                    int(std::ceil(box.width * back)), int(std::ceil(box.height * back))) &
           cv::Rect(0, 0, colour.cols, colour.rows);
  return region.area() > 0;
}

SubjectBox ToPicture(const cv::Rect& r, double scale) {
  return {r.x / scale, r.y / scale, (r.x + r.width) / scale, (r.y + r.height) / scale};
}

}  // namespace

Subjects SubjectFinder::Find(const CDib& picture) const {
  Subjects subjects;
  if (!state_->loaded) return subjects;
  cv::Mat colour, grey;
  double scale = 1;
  try {
    if (!Reduced(picture, colour, grey, scale)) return subjects;
    for (const cv::Rect& face : DetectFaces(state_->frontal, state_->profile, colour, grey))
      subjects.faces.push_back(ToPicture(face, scale));
    if (!subjects.faces.empty()) {
      subjects.kind = SubjectKind::kFaces;
      subjects.box = subjects.faces.front();
      for (const SubjectBox& face : subjects.faces) subjects.box = UnionOf(subjects.box, face);
      return subjects;
    }
    cv::Rect region;
    if (SalientRegion(colour, region)) {
      subjects.kind = SubjectKind::kSalient;
      subjects.box = ToPicture(region, scale);
    }
  } catch (const cv::Exception&) {
    // A picture OpenCV cannot take is a picture without a subject.
    subjects = Subjects();
  }
  return subjects;
}

}  // namespace tavisk
