#!/usr/bin/env bash
# Measures the figures of the render-farm cost model on this machine: frames/s
# of render + encode per core for each codec at 1920x1080, the work of a held
# frame against a rendered one, the start cost of a segment that begins at
# the end of a movie, and the join's rate. Each figure is CPU time (user +
# system of the program, all its threads), so that a machine shared with
# other work still gives the cost per core; wall times are printed beside.
#   tools/farm_costs.sh BUILD_DIR WORK_DIR
set -euo pipefail
RENDER=$(cd "$1" && pwd)/cli/tavisk-render
mkdir -p "$2"
cd "$2"
export TAVISK_CONFIG_DIR=$PWD/config
mkdir -p "$TAVISK_CONFIG_DIR"

# Runs a command; sets CPU (user + system seconds) and WALL.
measure() {
  local TIMEFORMAT="%U %S %R"
  { time "$@" >/dev/null 2>last-error.txt; } 2>times.txt || { cat last-error.txt >&2; exit 1; }
  read -r user system WALL <times.txt
  CPU=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}
per() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.2f", n / t }'; }

# A photo-like 6000 x 4000 picture and a show of 120 frames over it.
[ -f pic.jpg ] || ffmpeg -v error -f lavfi -i "mandelbrot=s=6000x4000:maxiter=400,noise=alls=12:allf=t" \
  -frames:v 1 -q:v 3 pic.jpg
"$RENDER" new show.vrx pic.jpg --seconds 4 --dissolve 0 >/dev/null
SIZE=(--size 1920x1080 --no-fields)

for codec in FFV1 H264 MJPG; do
  measure "$RENDER" movie show.vrx -o "c-$codec.avi" "${SIZE[@]}" --codec "$codec"
  echo "codec $codec: $(per 120 "$CPU") frames/s per core (120 frames, $CPU s CPU, $WALL s wall)," \
    "$(stat -c %s "c-$codec.avi") bytes"
done

# 30 rendered frames with 60 held before and after, against the 120 above.
for codec in FFV1 H264; do
  measure "$RENDER" movie show.vrx -o "held-$codec.avi" "${SIZE[@]}" --codec "$codec" \
    --end 00:01:00 --hold 00:02:00
  echo "held: 30 rendered + 120 held $codec frames: $CPU s CPU ($WALL s wall)"
done

# One frame at the end of the movie: process start, picture load and the
# frames skipped before it.
measure "$RENDER" movie show.vrx -o last.avi "${SIZE[@]}" --codec FFV1 --frames 119:120
echo "segment start: one frame at the end of the movie: $CPU s CPU ($WALL s wall)"

# The join: four copies of the FFV1 movie.
for k in 0 1 2 3; do cp c-FFV1.avi "part$k.avi"; done
measure "$RENDER" join part0.avi part1.avi part2.avi part3.avi -o joined.mkv
echo "join: 480 frames, $(stat -c %s joined.mkv) bytes: $CPU s CPU ($WALL s wall)"

# A segment at the end of a show of nearly ten minutes: the frames skipped
# before it.
"$RENDER" new long.vrx pic.jpg --seconds 590 --dissolve 0 >/dev/null
last=$("$RENDER" plan long.vrx | cut -d: -f2)
measure "$RENDER" movie long.vrx -o last-long.avi "${SIZE[@]}" --codec FFV1 --frames "$((last - 1)):$last"
echo "segment start: one frame at the end of a $last-frame movie: $CPU s CPU ($WALL s wall)"
