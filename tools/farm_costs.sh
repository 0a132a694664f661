#!/usr/bin/env bash
# Measures the figures of the render-farm cost model on this machine, each on
# one core (taskset -c 0): frames/s of render + encode for each codec at
# 1920x1080, the work of a held frame against a rendered one, the start cost
# of a segment that begins at the end of a movie, and the join's rate.
#   tools/farm_costs.sh BUILD_DIR WORK_DIR
set -euo pipefail
RENDER=$(cd "$1" && pwd)/cli/tavisk-render
mkdir -p "$2"
cd "$2"
export TAVISK_CONFIG_DIR=$PWD/config
mkdir -p "$TAVISK_CONFIG_DIR"
ONE="taskset -c 0"

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", n / (b - a) }'; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# A photo-like 6000 x 4000 picture and a show of 120 frames over it.
[ -f pic.jpg ] || ffmpeg -v error -f lavfi -i "mandelbrot=s=6000x4000:maxiter=400,noise=alls=12:allf=t" \
  -frames:v 1 -q:v 3 pic.jpg
"$RENDER" new show.vrx pic.jpg --seconds 4 --dissolve 0 >/dev/null
SIZE=(--size 1920x1080 --no-fields)

for codec in FFV1 H264 MJPG; do
  a=$(now)
  $ONE "$RENDER" movie show.vrx -o "c-$codec.avi" "${SIZE[@]}" --codec "$codec" 2>/dev/null
  b=$(now)
  echo "codec $codec: $(rate 120 "$a" "$b") frames/s on one core, $(stat -c %s "c-$codec.avi") bytes"
done

# 30 rendered frames with 60 held before and after, against the 120 above.
a=$(now)
$ONE "$RENDER" movie show.vrx -o held.avi "${SIZE[@]}" --codec FFV1 --end 00:01:00 \
  --hold 00:02:00 2>/dev/null
b=$(now)
echo "held: 30 rendered + 120 held FFV1 frames in $(secs "$a" "$b") s"

# One frame at the end of the movie: process start, picture load and the
# frames skipped before it.
a=$(now)
$ONE "$RENDER" movie show.vrx -o last.avi "${SIZE[@]}" --codec FFV1 --frames 119:120 2>/dev/null
b=$(now)
echo "segment start: one frame at the end in $(secs "$a" "$b") s"

# The join: four copies of the FFV1 movie.
for k in 0 1 2 3; do cp c-FFV1.avi "part$k.avi"; done
a=$(now)
$ONE "$RENDER" join part0.avi part1.avi part2.avi part3.avi -o joined.mkv 2>/dev/null
b=$(now)
echo "join: 480 frames, $(stat -c %s joined.mkv) bytes in $(secs "$a" "$b") s"
