// The two resamplers, fast versions: the dispatch, the portable loops and the
// multi-threaded split. Every output byte must equal what the plain versions
// in render_reference.cpp give, so the arithmetic here is the same sequence
// of double (or integer) operations, only arranged for speed: per-row values
// are computed once per row, per-column tables once per call, sample
// positions are those of one addition after the other (computed in vector
// lanes where that gives the same doubles, see step_run.h), and the sampling
// runs eight pixels at a time with AVX-512 (resample_avx512.cpp), or four
// with AVX2 (resample_avx2.cpp), where the processor has them. A fused
// multiply-add appears only where the product is exact, so that it rounds as
// the separate operations do; otherwise the build never contracts a*b+c into
// one.

#include <immintrin.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/render/high_quality.h"
#include "core/render/render.h"
#include "core/render/render_math.h"
#include "core/render/render_reference.h"
#include "core/render/resample_kernels.h"

namespace tavisk {

using namespace resample_detail;

RowSpan RowsFor(const RenderPass& pass, int targetHeight) {
  const int m = targetHeight;
  const bool field = RowCodeIsField(pass.rowCode);
  RowSpan rows;
  rows.step = field ? 2 : 1;
  rows.first = pass.part == 2 ? m / 2 + pass.multiProcOffset : 0;
  if (field) rows.first += RowCodeUnits(pass.rowCode);
  rows.end = pass.part == 1 ? std::min(m / 2 + 1, m) : m;
  if (pass.rowLimit >= 0) rows.end = std::min(rows.end, pass.rowLimit);
  while (rows.first < 0) rows.first += rows.step;
  return rows;
}

namespace {

std::atomic<bool> simdAllowed{true};

std::atomic<bool> wideAllowed{true};

bool UseAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported && simdAllowed.load(std::memory_order_relaxed);
}

bool UseAvx512() {
  static const bool supported =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512dq");
  return supported && UseAvx2() && wideAllowed.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Rotating resampler.

struct RotatedSetup {
  double x0, y0, sw, sh, rowOffset, cx, cy, cosA, sinA, Hk, Fk, kx;
  int n, m, W, H;

  RotatedSetup(const RenderRegion& region, const RenderPass& pass, int targetWidth,
               int targetHeight, int sourceWidth, int sourceHeight) {
    n = targetWidth;
    m = targetHeight;
    W = sourceWidth;
    H = sourceHeight;
    x0 = region.x0;
    y0 = region.y0;
    sw = region.sw;
    sh = region.sh;
    const int p = RowCodeUnits(pass.rowCode);
    rowOffset = RowCodeIsField(pass.rowCode) ? 0.0 : 0.5 * (sh / m) * p;
    cx = x0 + 0.5 * sw;
    cy = y0 + 0.5 * sh;
    const double a = double(region.rotation) * 0.0174532;
    cosA = std::cos(a);
    sinA = std::sin(a);
    Hk = 0.25 * sh * double(region.tiltV) / 90;
    Fk = 0.25 * sw * double(region.tiltH) / 90;
    kx = 2 * Fk / m;
  }

  // Start and step of the sample position along row r, and its taps.
  void Row(int r, double& x, double& y, double& dx, double& dy, RowTaps& taps) const {
    const double xL = x0 - Fk + kx * r;
    const double yL = y0 + Hk + r * (sh - 2 * Hk) / m + rowOffset;
    const double wr = sw + 2 * Fk - 2 * kx * r;
    const double xR = xL + wr;
    const double yR = y0 - Hk + r * (sh + 2 * Hk) / m + rowOffset;
    const double xLr = cx + cosA * (xL - cx) + sinA * (yL - cy);
    const double yLr = cy - sinA * (xL - cx) + cosA * (yL - cy);
    const double xRr = cx + cosA * (xR - cx) + sinA * (yR - cy);
    const double yRr = cy - sinA * (xR - cx) + cosA * (yR - cy);
    x = xLr;
    y = yLr;
    dx = (xRr - xLr) / n;
    dy = (yRr - yLr) / n;
    taps.ab = std::max(1.0, std::fabs(std::trunc(0.5 * wr / n)));
    taps.ak = std::max(1.0, std::fabs(std::trunc(0.5 * (sh - 2 * Hk) / m)));
    taps.maxX = W - taps.ab - 1;
    taps.maxY = H - taps.ak - 1;
    taps.abi = taps.ab <= W ? int(taps.ab) : 0;
    taps.aki = taps.ak <= H ? int(taps.ak) : 0;
  }
};

// The 256-bit samplers gather with 32-bit byte offsets into the picture, so
// they take only pictures below 2 GiB (the 512-bit one gathers with 64-bit
// offsets).
SampleRowFunction ChooseSampler(int bytesPerPixel, bool draft, size_t imageBytes) {
  const bool avx2 = UseAvx2() && imageBytes < (size_t(1) << 31) - 64;
  if (!draft && UseAvx512()) return bytesPerPixel == 4 ? SampleRowAvx512<4> : SampleRowAvx512<3>;
  if (bytesPerPixel == 4) {
    if (draft) return avx2 ? SampleRowAvx2<4, true> : SampleRowScalar<4, true>;
    return avx2 ? SampleRowAvx2<4, false> : SampleRowScalar<4, false>;
  }
  if (draft) return avx2 ? SampleRowAvx2<3, true> : SampleRowScalar<3, true>;
  return avx2 ? SampleRowAvx2<3, false> : SampleRowScalar<3, false>;
}

// ---------------------------------------------------------------------------
// Area-averaging resampler.

template <int T>
void HorizontalScalar(const ColumnTap* taps, int n, const uint8_t* buffer, uint8_t* out) {
  const uint32_t outside = OutsideWord(T);
  for (int i = 0; i < n; ++i) {
    const ColumnTap& tap = taps[i];
    uint8_t* o = out + 4 * i;
    if (tap.first < 0) {
      StoreWord(o, outside);
      continue;
    }
    const uint8_t* b = buffer + ptrdiff_t(tap.first) * T;
    for (int c = 0; c < T; ++c) {
      uint32_t sum = uint32_t(tap.wFirst) * b[c];
      for (int k = 1; k <= tap.span; ++k) sum += uint32_t(b[k * T + c]) << 8;
      sum += uint32_t(tap.wLast) * b[(tap.span + 1) * T + c];
      o[c] = uint8_t((sum * tap.recip) >> 20);
    }
    if constexpr (T == 3) o[3] = 255;
  }
}

void FillOutside(uint8_t* out, int n, int bytesPerPixel) {
  const uint32_t outside = OutsideWord(bytesPerPixel);
  for (int i = 0; i < n; ++i) StoreWord(out + 4 * i, outside);
}

}  // namespace

bool resample_detail::ResamplerUsesAvx2() {
  return UseAvx2();
}

bool resample_detail::ResamplerUsesAvx512() {
  return UseAvx512();
}

bool SetResamplerSimd(bool enabled) {
  return simdAllowed.exchange(enabled);
}

bool SetResamplerWide(bool enabled) {
  return wideAllowed.exchange(enabled);
}

namespace {

// Rows of the rotating resampler: what is set once per call, and the
// rendering of any set of rows.
class RotatedRows {
 public:
  RotatedRows(const CDib& source, CDib* target, const RenderRegion& region, const RenderPass& pass)
      : s_(ViewOf(source)),
        target_(target),
        setup_(region, pass, target->Width(), target->Height(), s_.width, s_.height),
        sample_(ChooseSampler(source.BytesPerPixel(), pass.quality < 50, source.ImageBytes())) {}

  void Render(const RowSpan& rows) const {
    RowWalk next;
    RowTaps nextTaps;
    if (rows.first < rows.end) setup_.Row(rows.first, next.x, next.y, next.dx, next.dy, nextTaps);
    for (int r = rows.first; r < rows.end; r += rows.step) {
      RowWalk walk = next;
      RowTaps taps = nextTaps;
      // The next row of the pass, also past the end of these rows: the
      // sampler prefetches along it, and a split render goes on there.
      if (r + rows.step < setup_.m) {
        setup_.Row(r + rows.step, next.x, next.y, next.dx, next.dy, nextTaps);
        taps.nextDx = next.x - walk.x;
        taps.nextDy = next.y - walk.y;
      }
      sample_(s_, walk, setup_.n, taps, target_->Row(r));
    }
  }

 private:
  SourceView s_;
  CDib* target_;
  RotatedSetup setup_;
  SampleRowFunction sample_;
};

// Rows of the area-averaging resampler: the column table, made once per
// call, and the rendering of any set of rows. Each thread that renders
// rows brings its own buffer for the filtered source row.
class StraightRows {
 public:
  StraightRows(const CDib& source, CDib* target, const RenderRegion& region, const RenderPass& pass)
      : s_(ViewOf(source)),
        target_(target),
        T_(source.BytesPerPixel()),
        n_(target->Width()),
        m_(target->Height()),
        draft_(pass.quality <= 50),
        avx2_(UseAvx2()) {
    const int W = s_.width;
    x0_ = region.x0;
    y0_ = region.y0;
    const double sw = region.sw, sh = region.sh;
    const int p = RowCodeUnits(pass.rowCode);
    rowOffset_ = RowCodeIsField(pass.rowCode) ? 0.0 : 0.5 * (sh / m_) * p;
    const double Y = sw / n_;
    Z_ = sh / m_;
    c0_ = std::max(0, TruncToInt(x0_));
    c1_ = std::min(W, TruncToInt(x0_ + sw + 16));
    lastColumn_ = c1_ == W ? W : c1_ - 1;
    x0Inside_ = TruncToInt(x0_) < W;

    taps_.reset(new (std::nothrow) ColumnTap[size_t(n_)]);
    if (!taps_) return;
    for (int i = 0; i < n_; ++i) {
      ColumnTap& tap = taps_[size_t(i)];
      const double B = x0_ + i * Y;
      if (draft_) {
        // Draft keeps only the nearest source column, or -1.
        tap.first = B >= 0 && B < W ? int(B) : -1;
        continue;
      }
      const double G = B + Y;
      const int F = TruncToInt(B), K = TruncToInt(G);
      const int wF = TruncToInt(256 * (1 - (B - F)));
      const int wK = TruncToInt(256 * (G - K));
      const int64_t total = 256 * (int64_t(K) - F) + wF + wK;
      const bool outside = F < 0 || K >= W || F < c0_ || K + 1 > lastColumn_ || K < F || wF < 0 ||
                           wK < 0 || total <= 0;
      if (outside) {
        tap.first = -1;
        continue;
      }
      tap.first = F;
      tap.span = K - F;
      tap.wFirst = wF;
      tap.wLast = wK;
      tap.recip = uint32_t((int64_t(1) << 20) / total);
    }
  }

  // False when the column table could not be had.
  bool Ready() const { return taps_ != nullptr; }

  // One filtered source row with a copy of its last pixel and slack for the
  // 4-byte reads of 24-bit pixels.
  size_t BufferBytes() const { return size_t(s_.width + 1) * T_ + 16; }

  void Render(const RowSpan& rows, uint8_t* buffer) const {
    const int W = s_.width, H = s_.height, T = T_, n = n_;
    const ColumnTap* taps = taps_.get();
    for (int r = rows.first; r < rows.end; r += rows.step) {
      uint8_t* out = target_->Row(r);
      const double L = y0_ + r * Z_ + rowOffset_;
      const int M = TruncToInt(L);
      const double Tb = L + Z_;
      // 64 bits: far outside the picture these saturated values would
      // overflow an int.
      const int64_t rc = int64_t(TruncToInt(Tb)) - M;
      const int64_t wTop = TruncToInt((1 - (L - M)) * 256);
      int64_t wBot = TruncToInt((Tb - TruncToInt(Tb)) * 256);
      int64_t rowTotal = wTop + wBot + 256 * std::max<int64_t>(rc - 1, 0);
      if (rowTotal == 0 && rc == 1) {
        wBot = 256;
        rowTotal = 256;
      }
      const bool inside = M >= 0 && rc >= 0 && M < H - rc - 1 && x0Inside_ &&
                          (draft_ || (wTop >= 0 && wBot >= 0 && rowTotal > 0));
      if (!inside) {
        FillOutside(out, n, T);
        continue;
      }
      const uint8_t* top = s_.bits + ptrdiff_t(M) * s_.stride;
      if (draft_) {
        const uint32_t outside = OutsideWord(T);
        for (int i = 0; i < n; ++i) {
          const int column = taps[i].first;
          uint8_t* o = out + 4 * i;
          if (column < 0) {
            StoreWord(o, outside);
            continue;
          }
          const uint8_t* px = top + ptrdiff_t(column) * T;
          o[0] = px[0];
          o[1] = px[1];
          o[2] = px[2];
          o[3] = T == 4 ? px[3] : 255;
        }
        continue;
      }
      if (c1_ > c0_) {
        const VerticalRow v{top,
                            s_.stride,
                            int(rc),
                            uint32_t(wTop),
                            uint32_t(wBot),
                            uint32_t((int64_t(1) << 20) / rowTotal)};
        const ptrdiff_t b0 = ptrdiff_t(c0_) * T, b1 = ptrdiff_t(c1_) * T;
        if (avx2_) {
          VerticalAvx2(v, b0, b1, buffer);
        } else {
          VerticalScalar(v, b0, b1, buffer);
        }
        if (c1_ == W) std::memcpy(buffer + ptrdiff_t(W) * T, buffer + ptrdiff_t(W - 1) * T, T);
      }
      if (T == 4) {
        avx2_ ? HorizontalAvx2<4>(taps, n, buffer, out) : HorizontalScalar<4>(taps, n, buffer, out);
      } else {
        avx2_ ? HorizontalAvx2<3>(taps, n, buffer, out) : HorizontalScalar<3>(taps, n, buffer, out);
      }
    }
  }

 private:
  SourceView s_;
  CDib* target_;
  int T_, n_, m_;
  bool draft_, avx2_;
  double x0_ = 0, y0_ = 0, rowOffset_ = 0, Z_ = 0;
  int c0_ = 0, c1_ = 0, lastColumn_ = 0;
  bool x0Inside_ = false;
  std::unique_ptr<ColumnTap[]> taps_;
};

// A buffer for StraightRows, zeroed so that the slack past the filtered
// columns reads as zeros.
std::unique_ptr<uint8_t[]> StraightBuffer(const StraightRows& rows) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rows.BufferBytes()]);
  if (buffer) std::memset(buffer.get(), 0, rows.BufferBytes());
  return buffer;
}

}  // namespace

bool RenderRotated(const CDib& source, CDib* target, const RenderRegion& region,
                   const RenderPass& pass) {
  if (!CanResample(source, target)) return false;
  RotatedRows(source, target, region, pass).Render(RowsFor(pass, target->Height()));
  return true;
}

bool RenderStraight(const CDib& source, CDib* target, const RenderRegion& region,
                    const RenderPass& pass) {
  if (source.RotationFlag()) return RenderRotated(source, target, region, pass);
  if (!CanResample(source, target)) return false;
  const StraightRows rows(source, target, region, pass);
  if (!rows.Ready()) return false;
  const std::unique_ptr<uint8_t[]> buffer = StraightBuffer(rows);
  if (!buffer) return false;
  rows.Render(RowsFor(pass, target->Height()), buffer.get());
  return true;
}

namespace {

// The rows of a split render: each thread renders its own part from the top
// down, in chunks of a few rows, so that the rows it prefetches ahead are its
// own. A thread done with its part takes the other part's remaining chunks
// from the bottom up, so a thread that starts late or runs on a busier
// processor leaves more of the frame to the other. Each row is rendered
// exactly as in its part, whichever thread takes it.
struct SplitJob {
  static constexpr int kChunkRows = 8;

  RowSpan parts[2];
  // Per part, the chunks not yet taken: [front, back), the front in the low
  // 32 bits, the back in the high ones, changed together.
  std::atomic<uint64_t> remaining[2];
  const RotatedRows* rotated = nullptr;
  const StraightRows* straight = nullptr;
  const HighQualityRows* high = nullptr;
  uint8_t* buffers[2] = {nullptr, nullptr};
  int16_t* sampleBuffers[2] = {nullptr, nullptr};
  uint32_t ticket = 0;

  void Plan(const RowSpan& first, const RowSpan& second) {
    parts[0] = first;
    parts[1] = second;
    for (int k = 0; k < 2; ++k) {
      const RowSpan& rows = parts[k];
      const int count = rows.first < rows.end ? (rows.end - rows.first - 1) / rows.step + 1 : 0;
      const uint64_t chunks = uint64_t((count + kChunkRows - 1) / kChunkRows);
      remaining[k].store(chunks << 32, std::memory_order_relaxed);
    }
  }

  // Takes the next chunk of `part` from its front or its back; -1 when none
  // is left.
  int Take(int part, bool fromFront) {
    uint64_t now = remaining[part].load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t front = uint32_t(now), back = uint32_t(now >> 32);
      if (front >= back) return -1;
      const uint64_t after = fromFront ? now + 1 : now - (uint64_t(1) << 32);
      if (remaining[part].compare_exchange_weak(now, after, std::memory_order_relaxed))
        return int(fromFront ? front : back - 1);
    }
  }

  void RenderChunk(int part, int chunk, int thread) const {
    const RowSpan& rows = parts[part];
    RowSpan piece;
    piece.step = rows.step;
    piece.first = rows.first + chunk * kChunkRows * rows.step;
    piece.end = std::min(rows.end, piece.first + kChunkRows * rows.step);
    if (high) {
      high->Render(piece, sampleBuffers[thread]);
    } else if (rotated) {
      rotated->Render(piece);
    } else {
      straight->Render(piece, buffers[thread]);
    }
  }

  // Thread `thread` (0 or 1): its own part, then whatever is left of the
  // other.
  void RenderChunks(int thread) {
    for (int chunk; (chunk = Take(thread, true)) >= 0;) RenderChunk(thread, chunk, thread);
    for (int chunk; (chunk = Take(1 - thread, false)) >= 0;) RenderChunk(1 - thread, chunk, thread);
  }
};

void* RunSplitJob(void* argument) {
  static_cast<SplitJob*>(argument)->RenderChunks(1);
  return nullptr;
}

// The second thread of split renders, started once and kept: a new thread
// for every frame costs a noticeable share of a frame, and it starts on a
// cold core. One render at a time can have it; a render that finds it taken
// starts a thread of its own.
class SplitWorker {
 public:
  // The worker, started on first use; null when no thread can be had.
  static SplitWorker* Instance() {
    static SplitWorker* const worker = Start();
    return worker;
  }

  // Offers the job to the worker if no other render has it.
  bool Begin(SplitJob* job) {
    if (taken_.test_and_set(std::memory_order_acquire)) return false;
    job->ticket = posted_.load(std::memory_order_relaxed) + 1;
    job_.store(job, std::memory_order_release);
    posted_.store(job->ticket, std::memory_order_release);
    posted_.notify_one();
    return true;
  }

  // Returns once the worker is done with the job offered by Begin: at once
  // if it never took it up (all rows were rendered before it woke), else
  // when it has finished its last chunk.
  void End(const SplitJob* job) {
    if (job_.exchange(nullptr, std::memory_order_acq_rel) == nullptr) {
      const uint32_t ticket = job->ticket;
      const auto done = [this, ticket] {
        return finished_.load(std::memory_order_acquire) == ticket;
      };
      if (!SpinUntil(done)) {
        for (uint32_t seen = finished_.load(std::memory_order_acquire); seen != ticket;
             seen = finished_.load(std::memory_order_acquire)) {
          finished_.wait(seen, std::memory_order_acquire);
        }
      }
    }
    taken_.clear(std::memory_order_release);
  }

 private:
  SplitWorker() = default;

  static SplitWorker* Start() {
    // Never deleted: the thread lives as long as the process.
    SplitWorker* worker = new (std::nothrow) SplitWorker;
    if (!worker) return nullptr;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Loop, worker) != 0) {
      delete worker;
      return nullptr;
    }
    pthread_detach(thread);
    return worker;
  }

  // Polls `ready` for a short while. A thread put to sleep takes long to
  // wake on a virtual machine, whose idle processor is handed back to the
  // host: often longer than the wait itself. Frames of a movie come one
  // after the other, so the next job usually arrives while the worker is
  // still polling.
  template <typename Ready>
  static bool SpinUntil(const Ready& ready) {
    constexpr auto kSpin = std::chrono::microseconds(2000);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int polls = 0;; ++polls) {
      if (ready()) return true;
      _mm_pause();
      if (polls % 64 == 63 && std::chrono::steady_clock::now() > until) return false;
    }
  }

  static void* Loop(void* argument) {
    SplitWorker* worker = static_cast<SplitWorker*>(argument);
    uint32_t seen = 0;
    for (;;) {
      const auto posted = [worker, &seen] {
        return worker->posted_.load(std::memory_order_acquire) != seen;
      };
      if (!SpinUntil(posted)) worker->posted_.wait(seen, std::memory_order_acquire);
      seen = worker->posted_.load(std::memory_order_acquire);
      // Taking the job from the slot tells End that it must wait for us.
      SplitJob* job = worker->job_.exchange(nullptr, std::memory_order_acq_rel);
      if (!job) continue;
      const uint32_t ticket = job->ticket;
      job->RenderChunks(1);
      worker->finished_.store(ticket, std::memory_order_release);
      worker->finished_.notify_one();
    }
    return nullptr;
  }

  std::atomic_flag taken_ = ATOMIC_FLAG_INIT;
  std::atomic<SplitJob*> job_{nullptr};
  std::atomic<uint32_t> posted_{0};
  std::atomic<uint32_t> finished_{0};
};

}  // namespace

bool RenderSplit(const CDib& source, CDib* target, const RenderRegion& region, int quality,
                 int rowCode, bool multiProcess, int multiProcOffset, RenderFilter filter,
                 const PicturePyramid* pyramid) {
  RenderPass pass;
  pass.quality = quality;
  pass.rowCode = rowCode;
  pass.multiProcOffset = multiProcOffset;
  std::optional<HighQualityRows> high;
  if (filter == RenderFilter::kHighQuality && quality > 50 && CanResample(source, target)) {
    high.emplace(source, target, region, pass, pyramid);
    if (!high->Ready()) high.reset();
  }
  if (!multiProcess || !CanResample(source, target)) {
    pass.part = 0;
    if (high) {
      const std::unique_ptr<int16_t[]> buffer(new (std::nothrow) int16_t[high->BufferSamples()]);
      if (buffer) high->Render(RowsFor(pass, target->Height()), buffer.get());
    } else {
      (void)RenderStraight(source, target, region, pass);
    }
    return true;
  }
  // The two parts' rows. Rows both would render (row m / 2 with offset 0)
  // are left to the upper part; rendering one twice would give the same
  // values, but two threads writing one row is a data race.
  const int m = target->Height();
  RenderPass lowerPass = pass, upperPass = pass;
  lowerPass.part = 1;
  upperPass.part = 2;
  const RowSpan upper = RowsFor(upperPass, m);
  RowSpan lower = RowsFor(lowerPass, m);
  if (upper.first < lower.end && (upper.first - lower.first) % lower.step == 0)
    lower.end = std::max(upper.first, 0);

  // This thread renders the upper part, the helper the lower one.
  SplitJob job;
  job.Plan(upper, lower);
  std::optional<RotatedRows> rotated;
  std::optional<StraightRows> straight;
  std::unique_ptr<uint8_t[]> buffers[2];
  std::unique_ptr<int16_t[]> sampleBuffers[2];
  if (high) {
    for (int k = 0; k < 2; ++k) {
      sampleBuffers[k].reset(new (std::nothrow) int16_t[high->BufferSamples()]);
      if (!sampleBuffers[k]) return true;
      job.sampleBuffers[k] = sampleBuffers[k].get();
    }
    job.high = &*high;
  } else if (source.RotationFlag()) {
    rotated.emplace(source, target, region, pass);
    job.rotated = &*rotated;
  } else {
    straight.emplace(source, target, region, pass);
    if (!straight->Ready()) return true;
    for (int k = 0; k < 2; ++k) {
      buffers[k] = StraightBuffer(*straight);
      if (!buffers[k]) return true;
      job.buffers[k] = buffers[k].get();
    }
    job.straight = &*straight;
  }

  SplitWorker* worker = SplitWorker::Instance();
  if (worker && worker->Begin(&job)) {
    job.RenderChunks(0);
    worker->End(&job);
    return true;
  }
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, RunSplitJob, &job) == 0;
  job.RenderChunks(0);
  if (started) pthread_join(thread, nullptr);
  return true;
}

}  // namespace tavisk
