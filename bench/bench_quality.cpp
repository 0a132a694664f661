// Picture quality of the two filters on the standard workload: one 6000 x
// 4000 JPEG (made here, the same bytes every run), 300 frames of a straight
// zoom from the whole picture to a 2000-pixel window, at 1920 x 1080 and at
// 720 x 480. Every frame is compared on luma with its ideal: the exact
// window resampled with a Keys cubic (a = -0.5) widened by the reduction,
// computed here in double precision from the decoded picture, apart from the
// renderer's code.
//
//   tavisk_bench_quality [--benchmark_filter=...]
//   TAVISK_BENCH_H264=1 tavisk_bench_quality   also encodes each move with
//                                               ffmpeg (libx264, CRF 20)
//   TAVISK_BENCH_STRIDE=K tavisk_bench_quality  measures only frames f and
//       f + 1 for every f that is a multiple of K (jitter then from those
//       pairs), K times faster; the default 1 measures every frame
//   TAVISK_BENCH_NO_PYRAMID=1 tavisk_bench_quality  the High quality filter
//       from the picture alone, without its pyramid
//   TAVISK_BENCH_STILLS=DIR tavisk_bench_quality
//       also writes the first, middle and last frames of each filter and
//       their ideals to DIR as PGM (luma) files, to look at side by side
//
// Counters, per filter (std_ the standard resamplers, hq_ High quality):
//   jitter_px     RMS of the frame-to-frame change of the shift against the
//                 ideal (px)
//   placement_px  mean length of that shift (px)
//   psnr_db       PSNR of the luma against the ideal's, over all frames
//   detail        mean squared Laplacian of ours over the ideal's (1 ideal,
//                 above 1 aliasing or over-sharpening, below 1 blur);
//                 detail_start is the same over the first 30 frames
//   h264_bytes    the move encoded at CRF 20 (with TAVISK_BENCH_H264)
// and estimator_error_px: how far the shift estimator lands from a known
// shift (an ideal frame of a camera moved by a known amount).
// Speed/...: frames per second of the whole move at 1920 x 1080 with
// MultiProcess, render only, the two filters in alternate rounds (median of
// five), and the High quality filter's precomputation per picture (the
// pyramid of the 6000 x 4000 picture, median of five builds).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/image/pyramid.h"
#include "core/pictures/picture_file.h"
#include "core/render/render.h"
#include "core/show/camera_path.h"
#include "core/show/show.h"

namespace tavisk {
namespace {

constexpr int kPictureWidth = 6000, kPictureHeight = 4000;
constexpr int kFrames = 300;

struct OutputSize {
  int width, height;
};
const OutputSize kSizes[] = {{1920, 1080}, {720, 480}};

// ---------------------------------------------------------------------------
// The standard picture: gradients, shapes with soft edges, fine lines, a few
// patches of fine stripes and grain, from a fixed seed; JPEG quality 92,
// chroma halved both ways.

double Clamp01(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

void Blend(double* px, const double colour[3], double alpha) {
  for (int c = 0; c < 3; ++c) px[c] += (colour[c] - px[c]) * alpha;
}

std::vector<uint8_t> StandardJpeg() {
  constexpr int W = kPictureWidth, H = kPictureHeight;
  std::vector<double> rgb(size_t(W) * H * 3);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      double* p = &rgb[(size_t(y) * W + x) * 3];
      p[0] = 120 + 70 * std::sin(x / 950.0 + y / 1400.0);
      p[1] = 110 + 60 * std::sin(x / 1300.0 - y / 800.0 + 1);
      p[2] = 100 + 50 * std::cos((x + y) / 1700.0);
    }
  }
  std::mt19937 random(20261215);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto colour = [&](double out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = 20 + 215 * unit(random);
  };
  // Discs and boxes with an edge one to three pixels soft.
  for (int k = 0; k < 400; ++k) {
    double c[3];
    colour(c);
    const double cx = unit(random) * W, cy = unit(random) * H;
    const double r = 10 + 250 * unit(random) * unit(random), soft = 0.5 + 1.5 * unit(random);
    const bool box = k % 3 == 0;
    const int x0 = std::max(0, int(cx - r - 3)), x1 = std::min(W - 1, int(cx + r + 3));
    const int y0 = std::max(0, int(cy - r - 3)), y1 = std::min(H - 1, int(cy + r + 3));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const double d = box ? std::max(std::fabs(dx), std::fabs(dy)) : std::hypot(dx, dy);
        const double alpha = Clamp01((r - d) / soft + 0.5);
        if (alpha > 0) Blend(&rgb[(size_t(y) * W + x) * 3], c, alpha * 0.85);
      }
    }
  }
  // Fine lines, 0.7 to 2.5 pixels wide, at every angle.
  for (int k = 0; k < 900; ++k) {
    double c[3];
    colour(c);
    const double ax = unit(random) * W, ay = unit(random) * H;
    const double angle = unit(random) * 6.2831853, length = 40 + 500 * unit(random);
    const double bx = ax + length * std::cos(angle), by = ay + length * std::sin(angle);
    const double half = 0.35 + 0.9 * unit(random);
    const int x0 = std::max(0, int(std::min(ax, bx) - 3)),
              x1 = std::min(W - 1, int(std::max(ax, bx) + 3));
    const int y0 = std::max(0, int(std::min(ay, by) - 3)),
              y1 = std::min(H - 1, int(std::max(ay, by) + 3));
    const double ux = (bx - ax) / length, uy = (by - ay) / length;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5 - ax, py = y + 0.5 - ay;
        const double along = std::clamp(px * ux + py * uy, 0.0, length);
        const double d = std::hypot(px - along * ux, py - along * uy);
        const double alpha = Clamp01(half - d + 0.5);
        if (alpha > 0) Blend(&rgb[(size_t(y) * W + x) * 3], c, alpha);
      }
    }
  }
  // Patches of fine stripes (periods of 2.2 to 6 pixels, turned): the detail
  // that aliases first.
  for (int k = 0; k < 24; ++k) {
    const double cx = unit(random) * W, cy = unit(random) * H, r = 80 + 160 * unit(random);
    const double period = 2.2 + 3.8 * unit(random), angle = unit(random) * 3.1415926;
    const double fx = std::cos(angle) / period, fy = std::sin(angle) / period;
    const int x0 = std::max(0, int(cx - r)), x1 = std::min(W - 1, int(cx + r));
    const int y0 = std::max(0, int(cy - r)), y1 = std::min(H - 1, int(cy + r));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double v = 0.5 + 0.5 * std::sin(6.2831853 * (x * fx + y * fy));
        const double c[3] = {240 * v + 10, 240 * v + 10, 240 * v + 10};
        Blend(&rgb[(size_t(y) * W + x) * 3], c, 0.9);
      }
    }
  }
  std::normal_distribution<double> grain(0, 3);
  CDib picture;
  if (!picture.Create(W, H, 24)) std::abort();
  for (int y = 0; y < H; ++y) {
    uint8_t* row = picture.Row(y);  // top-first for the encoder
    for (int x = 0; x < W; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double v = rgb[(size_t(y) * W + x) * 3 + size_t(c)] + grain(random);
        row[3 * x + c] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return EncodeJpegFrame(picture, 92);
}

// The decoded picture and its luma, top row first.
struct Source {
  CDib picture;
  PicturePyramid pyramid;  // for the High quality filter
  std::vector<double> luma;
  size_t jpegBytes = 0;
};

double Luma(const uint8_t* bgr) {
  return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
}

const Source& StandardSource() {
  static std::unique_ptr<Source> source;
  if (!source) {
    source = std::make_unique<Source>();
    const std::vector<uint8_t> jpeg = StandardJpeg();
    source->jpegBytes = jpeg.size();
    if (ReadJpeg(source->picture, jpeg) != ReadStatus::kOk) std::abort();
    const CDib& p = source->picture;
    if (p.Width() != kPictureWidth || p.Height() != kPictureHeight) std::abort();
    if (!source->pyramid.Build(p)) std::abort();
    source->luma.resize(size_t(kPictureWidth) * kPictureHeight);
    const int T = p.BytesPerPixel();
    for (int y = 0; y < kPictureHeight; ++y) {
      const uint8_t* row = p.Row(kPictureHeight - 1 - y);  // the picture's rows are bottom-first
      for (int x = 0; x < kPictureWidth; ++x)
        source->luma[size_t(y) * kPictureWidth + x] = Luma(row + T * x);
    }
  }
  return *source;
}

// ---------------------------------------------------------------------------
// The move and the ideal frames.

struct Window {
  double cx, cy, width;  // centre from the top left, width; picture pixels
};

Window WindowAt(int frame) {
  const double t = frame / double(kFrames - 1);
  return {3000 + 1000 * t, 2000 - 500 * t, 6000 - 4000 * t};
}

double Keys(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// Taps of output sample `i` of `count` over [start, start + length) of a
// line of `size` pixels: pixel k's centre is k + 0.5; past the ends the end
// pixels repeat.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};
Taps TapsFor(double start, double length, int i, int count, int size) {
  const double step = length / count, scale = std::max(1.0, step);
  const double centre = start + (i + 0.5) * step;
  Taps taps;
  const int lo = int(std::floor(centre - 0.5 - 2 * scale)) - 1;
  const int hi = int(std::ceil(centre - 0.5 + 2 * scale)) + 1;
  taps.first = std::clamp(lo, 0, size - 1);
  const int last = std::clamp(hi, 0, size - 1);
  taps.weights.assign(size_t(last - taps.first + 1), 0.0);
  double sum = 0;
  for (int k = lo; k <= hi; ++k) {
    const double w = Keys((k + 0.5 - centre) / scale);
    taps.weights[size_t(std::clamp(k, taps.first, last) - taps.first)] += w;
    sum += w;
  }
  for (double& w : taps.weights) w /= sum;
  return taps;
}

// The ideal luma of a window at n x m, top row first.
std::vector<double> IdealFrame(const Source& source, const Window& window, int n, int m) {
  const double height = window.width * m / n;
  const double left = window.cx - window.width / 2, top = window.cy - height / 2;
  std::vector<Taps> columns(static_cast<size_t>(n)), rows(static_cast<size_t>(m));
  for (int i = 0; i < n; ++i) columns[size_t(i)] = TapsFor(left, window.width, i, n, kPictureWidth);
  for (int j = 0; j < m; ++j) rows[size_t(j)] = TapsFor(top, height, j, m, kPictureHeight);
  const int r0 = rows.front().first;
  const int r1 = rows.back().first + int(rows.back().weights.size()) - 1;
  std::vector<double> across(size_t(r1 - r0 + 1) * size_t(n));
  for (int r = r0; r <= r1; ++r) {
    const double* line = &source.luma[size_t(r) * kPictureWidth];
    double* out = &across[size_t(r - r0) * size_t(n)];
    for (int i = 0; i < n; ++i) {
      const Taps& t = columns[size_t(i)];
      double sum = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) sum += t.weights[k] * line[size_t(t.first) + k];
      out[i] = sum;
    }
  }
  std::vector<double> frame(size_t(n) * size_t(m), 0.0);
  for (int j = 0; j < m; ++j) {
    const Taps& t = rows[size_t(j)];
    double* out = &frame[size_t(j) * size_t(n)];
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const double w = t.weights[k];
      const double* in = &across[size_t(t.first - r0 + int(k)) * size_t(n)];
      for (int i = 0; i < n; ++i) out[i] += w * in[i];
    }
  }
  return frame;
}

// ---------------------------------------------------------------------------
// Our frames, as a movie render makes them: the camera evaluated from the
// show's two keys (straight line, no ease), rendered with MultiProcess.

RenderRegion RegionAt(int frame, int n, int m) {
  CameraKey keys[2];
  keys[0].x = 3000;
  keys[0].y = 2000;
  keys[0].width = 6000;
  keys[0].ease = 4001;
  keys[0].time = 0;
  keys[1].x = 4000;
  keys[1].y = 1500;
  keys[1].width = 2000;
  keys[1].time = kFrames - 1;
  Camera camera{};
  camera.x = float(EvaluateChannel(2, keys, 0, frame, false, 0));
  camera.y = float(EvaluateChannel(2, keys, 2, frame, false, 0));
  camera.width = float(EvaluateChannel(2, keys, 3, frame, false, 0));
  return RegionForCamera(camera, float(double(m) / n), kPictureHeight);
}

void RenderFrame(const Source& source, int frame, RenderFilter filter, CDib& target) {
  const RenderRegion region = RegionAt(frame, target.Width(), target.Height());
  static const bool noPyramid = std::getenv("TAVISK_BENCH_NO_PYRAMID") != nullptr;
  RenderSplit(source.picture, &target, region, 100, 0, true, 0, filter,
              filter == RenderFilter::kHighQuality && !noPyramid ? &source.pyramid : nullptr);
}

std::vector<double> LumaOf(const CDib& frame) {
  const int n = frame.Width(), m = frame.Height();
  std::vector<double> luma(size_t(n) * size_t(m));
  for (int j = 0; j < m; ++j) {
    const uint8_t* row = frame.Row(m - 1 - j);
    for (int i = 0; i < n; ++i) luma[size_t(j) * size_t(n) + size_t(i)] = Luma(row + 4 * i);
  }
  return luma;
}

// ---------------------------------------------------------------------------
// Measures.

struct Shift {
  double dx = 0, dy = 0;
};

// `image` sampled at (x - dx, y - dy) with a Keys cubic, separably.
std::vector<double> Shifted(const std::vector<double>& image, int n, int m, Shift d) {
  const auto weights = [](double offset, int& base, double w[4]) {
    const double f = std::floor(offset);
    base = int(f) - 1;
    const double u = offset - f;
    for (int k = 0; k < 4; ++k) w[k] = Keys(u - (k - 1));
  };
  double wx[4], wy[4];
  int bx, by;
  weights(-d.dx, bx, wx);
  weights(-d.dy, by, wy);
  std::vector<double> across(image.size()), out(image.size());
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += wx[k] * image[size_t(j) * size_t(n) + size_t(std::clamp(i + bx + k, 0, n - 1))];
      across[size_t(j) * size_t(n) + size_t(i)] = sum;
    }
  }
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += wy[k] * across[size_t(std::clamp(j + by + k, 0, m - 1)) * size_t(n) + size_t(i)];
      out[size_t(j) * size_t(n) + size_t(i)] = sum;
    }
  }
  return out;
}

// The image smoothed with the binomial kernel 1 4 6 4 1 / 16 twice in each
// direction (a Gaussian of about 1.4 pixels).
std::vector<double> Smoothed(const std::vector<double>& image, int n, int m) {
  static const double kTaps[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
  std::vector<double> a = image, b(image.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < 5; ++k)
          sum += kTaps[k] * a[size_t(j) * size_t(n) + size_t(std::clamp(i + k - 2, 0, n - 1))];
        b[size_t(j) * size_t(n) + size_t(i)] = sum;
      }
    }
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < 5; ++k)
          sum += kTaps[k] * b[size_t(std::clamp(j + k - 2, 0, m - 1)) * size_t(n) + size_t(i)];
        a[size_t(j) * size_t(n) + size_t(i)] = sum;
      }
    }
  }
  return a;
}

// The shift d with ours(x) = ideal(x - d), by gradient least squares
// (Lucas-Kanade) over the frame less a margin, refined three times on the
// ideal shifted by the estimate so far. Both are smoothed first: near the
// output's Nyquist frequency the detail of a frame (in the ideal too) is
// partly aliased and does not move with the grid, which would bias the
// estimate.
Shift EstimateShift(const std::vector<double>& oursSharp, const std::vector<double>& idealSharp,
                    int n, int m) {
  constexpr int kMargin = 16;
  const std::vector<double> ours = Smoothed(oursSharp, n, m);
  const std::vector<double> ideal = Smoothed(idealSharp, n, m);
  Shift d;
  for (int round = 0; round < 3; ++round) {
    const std::vector<double> moved = round == 0 ? ideal : Shifted(ideal, n, m, d);
    double gxx = 0, gxy = 0, gyy = 0, bx = 0, by = 0;
    for (int j = kMargin; j < m - kMargin; ++j) {
      for (int i = kMargin; i < n - kMargin; ++i) {
        const size_t at = size_t(j) * size_t(n) + size_t(i);
        const double ix = 0.5 * (moved[at + 1] - moved[at - 1]);
        const double iy = 0.5 * (moved[at + size_t(n)] - moved[at - size_t(n)]);
        const double e = ours[at] - moved[at];
        gxx += ix * ix;
        gxy += ix * iy;
        gyy += iy * iy;
        bx += e * ix;
        by += e * iy;
      }
    }
    // ours - moved = -delta . grad(moved)
    const double det = gxx * gyy - gxy * gxy;
    if (!(det > 0)) break;
    d.dx += -(gyy * bx - gxy * by) / det;
    d.dy += -(gxx * by - gxy * bx) / det;
  }
  return d;
}

double SquaredError(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return sum;
}

// Mean squared 4-neighbour Laplacian over the interior.
double LaplacianEnergy(const std::vector<double>& image, int n, int m) {
  double sum = 0;
  for (int j = 1; j < m - 1; ++j) {
    for (int i = 1; i < n - 1; ++i) {
      const size_t at = size_t(j) * size_t(n) + size_t(i);
      const double l = image[at - 1] + image[at + 1] + image[at - size_t(n)] +
                       image[at + size_t(n)] - 4 * image[at];
      sum += l * l;
    }
  }
  return sum / (double(n - 2) * (m - 2));
}

// The move encoded with ffmpeg's libx264 at CRF 20 (preset veryfast); 0 when
// ffmpeg cannot be run.
class H264Sink {
 public:
  H264Sink(int n, int m, const std::string& path) : path_(path) {
    const std::string command = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgra -s " +
                                std::to_string(n) + "x" + std::to_string(m) +
                                " -r 30 -i - -c:v libx264 -preset veryfast -crf 20 " + path;
    pipe_ = popen(command.c_str(), "w");
  }
  void Write(const CDib& frame) {
    if (!pipe_) return;
    for (int r = frame.Height() - 1; r >= 0; --r)
      std::fwrite(frame.Row(r), 1, size_t(frame.Width()) * 4, pipe_);
  }
  double Finish() {
    if (!pipe_ || pclose(pipe_) != 0) return 0;
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) return 0;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    std::remove(path_.c_str());
    return double(size);
  }

 private:
  std::string path_;
  std::FILE* pipe_ = nullptr;
};

// A luma frame as an 8-bit PGM file.
void WritePgm(const std::string& path, const std::vector<double>& luma, int n, int m) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fprintf(file, "P5\n%d %d\n255\n", n, m);
  std::vector<uint8_t> row(static_cast<size_t>(n));
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i)
      row[size_t(i)] =
          uint8_t(std::lround(std::clamp(luma[size_t(j) * size_t(n) + size_t(i)], 0.0, 255.0)));
    std::fwrite(row.data(), 1, row.size(), file);
  }
  std::fclose(file);
}

struct FilterScore {
  double sumSquares = 0, samples = 0;
  double detailOurs = 0, detailIdeal = 0, detailOursStart = 0, detailIdealStart = 0;
  std::vector<Shift> shifts;
  std::vector<int> frames;  // of the shifts
  double h264Bytes = 0;
};

void QualityBench(benchmark::State& state, int size) {
  const Source& source = StandardSource();
  const OutputSize out = kSizes[size];
  const int n = out.width, m = out.height;
  const bool h264 = std::getenv("TAVISK_BENCH_H264") != nullptr;
  const char* stills = std::getenv("TAVISK_BENCH_STILLS");
  const char* strideText = std::getenv("TAVISK_BENCH_STRIDE");
  const int stride = std::max(1, strideText ? std::atoi(strideText) : 1);
  state.counters["stride"] = stride;
  const RenderFilter filters[2] = {RenderFilter::kStandard, RenderFilter::kHighQuality};
  for (auto _ : state) {
    FilterScore scores[2];
    std::unique_ptr<H264Sink> sinks[2];
    if (h264) {
      for (int f = 0; f < 2; ++f)
        sinks[f] = std::make_unique<H264Sink>(
            n, m,
            "/tmp/tavisk_quality_" + std::to_string(getpid()) + "_" + std::to_string(f) + ".mp4");
    }
    CDib target;
    if (!target.Create(n, m, 32)) std::abort();
    for (int frame = 0; frame < kFrames; ++frame) {
      const bool measured = stride == 1 || frame % stride <= 1 || frame == kFrames / 2;
      if (!measured && !h264) continue;
      if (!measured) {
        for (int f = 0; f < 2; ++f) {
          RenderFrame(source, frame, filters[f], target);
          sinks[f]->Write(target);
        }
        continue;
      }
      const std::vector<double> ideal = IdealFrame(source, WindowAt(frame), n, m);
      const double idealDetail = LaplacianEnergy(ideal, n, m);
      for (int f = 0; f < 2; ++f) {
        RenderFrame(source, frame, filters[f], target);
        if (sinks[f]) sinks[f]->Write(target);
        const std::vector<double> ours = LumaOf(target);
        if (stills && (frame == 0 || frame == kFrames / 2 || frame == kFrames - 1)) {
          const std::string stem = std::string(stills) + "/" + std::to_string(n) + "x" +
                                   std::to_string(m) + "_frame" + std::to_string(frame);
          WritePgm(stem + (f == 0 ? "_standard.pgm" : "_high.pgm"), ours, n, m);
          if (f == 0) WritePgm(stem + "_ideal.pgm", ideal, n, m);
        }
        FilterScore& s = scores[f];
        s.sumSquares += SquaredError(ours, ideal);
        s.samples += double(ours.size());
        const double detail = LaplacianEnergy(ours, n, m);
        s.detailOurs += detail;
        s.detailIdeal += idealDetail;
        if (frame < 30) {
          s.detailOursStart += detail;
          s.detailIdealStart += idealDetail;
        }
        s.shifts.push_back(EstimateShift(ours, ideal, n, m));
        s.frames.push_back(frame);
      }
    }
    const char* names[2] = {"std_", "hq_"};
    for (int f = 0; f < 2; ++f) {
      const FilterScore& s = scores[f];
      double jitter = 0, placement = 0;
      int changes = 0;
      for (size_t k = 0; k < s.shifts.size(); ++k) {
        placement += std::hypot(s.shifts[k].dx, s.shifts[k].dy);
        if (k > 0 && s.frames[k] == s.frames[k - 1] + 1) {
          const double ddx = s.shifts[k].dx - s.shifts[k - 1].dx;
          const double ddy = s.shifts[k].dy - s.shifts[k - 1].dy;
          jitter += ddx * ddx + ddy * ddy;
          ++changes;
        }
      }
      const std::string p = names[f];
      state.counters[p + "jitter_px"] = std::sqrt(jitter / std::max(1, changes));
      state.counters[p + "placement_px"] = placement / double(s.shifts.size());
      state.counters[p + "psnr_db"] = 10 * std::log10(255.0 * 255.0 / (s.sumSquares / s.samples));
      state.counters[p + "detail"] = s.detailOurs / s.detailIdeal;
      state.counters[p + "detail_start"] = s.detailOursStart / s.detailIdealStart;
      if (sinks[f]) state.counters[p + "h264_bytes"] = sinks[f]->Finish();
    }
    // The estimator against a known shift: the ideal of the middle frame's
    // window moved right by 0.3 output pixels and down by 0.2 is the frame's
    // ideal shifted left by 0.3 and up by 0.2.
    const int middle = kFrames / 2;
    Window moved = WindowAt(middle);
    const double step = moved.width / n;
    moved.cx += 0.3 * step;
    moved.cy += 0.2 * step;
    const Shift known = EstimateShift(IdealFrame(source, moved, n, m),
                                      IdealFrame(source, WindowAt(middle), n, m), n, m);
    state.counters["estimator_error_px"] = std::hypot(known.dx + 0.3, known.dy + 0.2);
  }
}

// Render speed of the whole move at 1920 x 1080 with MultiProcess, the two
// filters in alternate rounds.
void SpeedBench(benchmark::State& state) {
  const Source& source = StandardSource();
  CDib target;
  if (!target.Create(1920, 1080, 32)) std::abort();
  using Clock = std::chrono::steady_clock;
  std::vector<double> fps[2];
  const RenderFilter filters[2] = {RenderFilter::kStandard, RenderFilter::kHighQuality};
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      for (int f = 0; f < 2; ++f) {
        const Clock::time_point start = Clock::now();
        for (int frame = 0; frame < kFrames; ++frame) {
          RenderFrame(source, frame, filters[f], target);
          benchmark::ClobberMemory();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        fps[f].push_back(kFrames / seconds);
      }
    }
  }
  for (int f = 0; f < 2; ++f) {
    std::sort(fps[f].begin(), fps[f].end());
    state.counters[f == 0 ? "std_fps" : "hq_fps"] = fps[f][fps[f].size() / 2];
  }
  // The pyramid, the median of five builds.
  std::vector<double> builds;
  for (int k = 0; k < 5; ++k) {
    PicturePyramid pyramid;
    const Clock::time_point start = Clock::now();
    if (!pyramid.Build(source.picture)) std::abort();
    builds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(builds.begin(), builds.end());
  state.counters["hq_precompute_s"] = builds[builds.size() / 2];
  state.counters["jpeg_bytes"] = double(source.jpegBytes);
}

void RegisterAll() {
  for (int size = 0; size < 2; ++size) {
    const std::string name = "Quality/" + std::to_string(kSizes[size].width) + "x" +
                             std::to_string(kSizes[size].height) + "_from_6000x4000";
    benchmark::RegisterBenchmark(name.c_str(), QualityBench, size)
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("Speed/1920x1080_from_6000x4000/multiprocess", SpeedBench)
      ->Unit(benchmark::kSecond)
      ->Iterations(1)
      ->UseRealTime();
}

}  // namespace
}  // namespace tavisk

int main(int argc, char** argv) {
  tavisk::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
