#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/movie/frame_range.h"

namespace tavisk {

// A segment's record of where it lies in its movie, kept beside the segment
// file as SEGMENT.frames: "A:B/L", frames A to B - 1 of a movie of L frames,
// and when the movie has sound a second line "sound FIRST COUNT START FILE":
// the whole movie's sound plan, which the join puts in.
//
// A last line "packets COUNT DIGEST" (DIGEST 16 hex digits) holds a digest
// of the segment's video packets as written, so the join can tell a segment
// damaged since; a record without it (from before) still joins.
struct SegmentRecord {
  FrameRange range;
  int64_t movieFrames = 0;
  MovieSoundPlan sound;
  bool hasDigest = false;
  int64_t packets = 0;
  uint64_t digest = 0;
};
// The count and digest of the video packets of the segment file at `path`,
// as the join reads them. False with `error` set when it cannot be read.
bool ReadPacketDigest(const std::string& path, int64_t& packets, uint64_t& digest,
                      std::string& error);
std::string SegmentRecordPath(const std::string& segmentPath);
bool WriteSegmentRecord(const std::string& segmentPath, const SegmentRecord& record);
// False when the record is missing or malformed.
bool ReadSegmentRecord(const std::string& segmentPath, SegmentRecord& record);

struct JoinReport {
  int64_t frames = 0;  // video frames written
  int segments = 0;
  bool sound = false;  // the movie's sound track went in
};

// Joins movie segments into one movie without re-encoding: the video packets
// of each segment in turn, their time stamps moved on by the frames before.
// The segments must be alike (codec and its set-up, size, pixel format,
// frame rate, time base), each must start on a key frame, and, when they
// carry segment records, the records must tile one whole movie with no gap
// or overlap and each segment must hold all of its frames; they are then
// joined in the records' order, else in the order given. When the records
// carry a sound plan (all the same one) and `withSound`, the sound track is
// encoded once over the whole movie beside the copied pictures. The container
// follows the output's extension. The movie is written under a temporary
// name in the output's folder and renamed on success; on failure nothing
// is left and `error` says why. `cancelled`, when given, is asked before
// every packet; true ends the join as a failure ("cancelled").
bool JoinSegments(const std::vector<std::string>& segments, const std::string& output,
                  JoinReport& report, std::string& error, bool withSound = true,
                  const std::function<bool()>& cancelled = {});

}  // namespace tavisk
