#!/usr/bin/env bash
# End-to-end movie benchmark on the standard workload: one 6000 x 4000 JPEG,
# 300 frames at 30 frames/s, a straight zoom from the whole picture to a
# 2000-pixel window, 1920 x 1080, H.264 at CRF 20 with preset veryfast.
# Measured in one run, alternating rounds: tavisk-render end to end, ffmpeg's
# zoompan filter with libx264 (the peer), our own frames through x264 alone
# (the floor set by the encoder), and our renderer alone (null output).
# HEVC and AV1 are timed once each.
#   bash tools/bench_movie.sh BUILD_DIR [ROUNDS]
set -euo pipefail

BUILD=${1:?build folder}
ROUNDS=${2:-3}
RENDER="$BUILD/cli/tavisk-render"
[ -x "$RENDER" ] || { echo "bench_movie: $RENDER is not built" >&2; exit 1; }
for tool in convert ffmpeg ffprobe; do
  command -v $tool >/dev/null || { echo "bench_movie: $tool is needed" >&2; exit 1; }
done

WORK="$BUILD/movie-bench"
mkdir -p "$WORK/config"
WORK=$(cd "$WORK" && pwd)
export TAVISK_CONFIG_DIR="$WORK/config"
PIC="$WORK/pic.jpg"
SHOW="$WORK/bench.vrx"
RAW=$(mktemp -d /dev/shm/tavisk-bench-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$RAW"' EXIT

# The test picture: gradients, shapes, fine lines and some grain, the same
# bytes every run (fixed seed), JPEG quality 92, 4:2:0.
if [ ! -s "$PIC" ]; then
  echo "bench_movie: drawing the 6000 x 4000 test picture" >&2
  LINES=""
  for i in $(seq 0 40 3960); do LINES="$LINES line 0,$i 6000,$((i + 300))"; done
  convert -size 6000x4000 gradient:'#1d3b6b-#e8a86a' \
    -fill '#ffe3a0' -draw "circle 4100,1500 4100,1100" \
    -fill '#3a2f4a' -draw "polygon 0,3300 900,2800 1800,3100 3000,2600 4200,3000 5200,2700 6000,3000 6000,4000 0,4000" \
    -fill '#1d1a2b' -draw "polygon 0,3800 1300,3400 2700,3700 3900,3450 5400,3800 6000,3600 6000,4000 0,4000" \
    -stroke '#d8f0ff' -strokewidth 2 -draw "$LINES" -stroke none \
    -fill '#f4f1ea' -draw "rectangle 2400,1200 2600,2200" -draw "ellipse 3400,900 300,120 0,360" \
    -seed 7 -attenuate 0.35 +noise Gaussian \
    -sampling-factor 4:2:0 -quality 92 "$PIC"
fi

# The show: key 0 at frame 0 (3000, 2000, width 6000), key 1 at frame 299
# (4000, 1500, width 2000), straight, 30 frames/s, 16:9 frames, no fields.
"$RENDER" new "$SHOW" "$PIC" --seconds 10 --dissolve 0 --from 3000,2000,6000 \
  --to 4000,1500,2000 --set FrameRate=3000 >/dev/null
SETS=(--set FrameRate=3000 --set AspectMode=5625)
# Quality 79 is x264's CRF 20; --end +1 renders the last key's frame too.
OURS=(movie "$SHOW" --size 1920x1080 --fps 30 --no-fields --end +1 --quality 79 "${SETS[@]}")

now() { date +%s.%N; }
fps_of() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f", 300 / (e - s) }'; }
median() { tr ' ' '\n' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
bytes_of() { stat -c %s "$1"; }

ZOOMPAN="crop=6000:3376:0:312,zoompan=z='6000/(6000+(2000-6000)*on/299)':x='iw*((3000+(4000-3000)*on/299)-(6000+(2000-6000)*on/299)/2)/6000':y='ih*((2000-312+(1500-2000)*on/299)-3376*(6000+(2000-6000)*on/299)/6000/2)/3376':d=300:s=1920x1080:fps=30"

run_ours() {  # output codec -> frames/s
  local s e
  s=$(now)
  "$RENDER" "${OURS[@]}" -o "$1" --codec "$2" --preset "${3:-veryfast}" 2>/dev/null
  e=$(now)
  fps_of "$s" "$e"
}
run_zoompan() {
  local s e
  s=$(now)
  ffmpeg -v error -y -i "$PIC" -vf "$ZOOMPAN" -frames:v 300 -c:v libx264 -preset veryfast -crf 20 \
    "$WORK/zoompan.mp4"
  e=$(now)
  fps_of "$s" "$e"
}
run_x264_alone() {
  local s e
  s=$(now)
  ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 -i "$RAW/ours.yuv" \
    -c:v libx264 -preset veryfast -crf 20 "$WORK/x264_alone.mp4"
  e=$(now)
  fps_of "$s" "$e"
}
run_null() {
  local s e
  s=$(now)
  "$RENDER" "${OURS[@]}" -o null: 2>/dev/null
  e=$(now)
  fps_of "$s" "$e"
}

# Our frames as the encoder sees them, for x264 alone: the lossless render
# turned into 4:2:0 as tavisk-render does it (BT.709, limited range, chroma
# the mean of each 2 x 2 block), within one step of its bytes.
"$RENDER" "${OURS[@]}" -o "$WORK/ours_ffv1.mkv" --codec ffv1 2>/dev/null
ffmpeg -v error -y -i "$WORK/ours_ffv1.mkv" \
  -vf "scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd" \
  -f rawvideo -pix_fmt yuv420p "$RAW/ours.yuv"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$WORK/ours_ffv1.mkv")
[ "$frames" = 300 ] || { echo "bench_movie: our movie has $frames frames, not 300" >&2; exit 1; }

OURS_FPS="" PEER_FPS="" ALONE_FPS="" NULL_FPS=""
for round in $(seq 1 "$ROUNDS"); do
  OURS_FPS="$OURS_FPS $(run_ours "$WORK/ours.mp4" h264)"
  PEER_FPS="$PEER_FPS $(run_zoompan)"
  ALONE_FPS="$ALONE_FPS $(run_x264_alone)"
  NULL_FPS="$NULL_FPS $(run_null)"
  echo "bench_movie: round $round: ours$OURS_FPS | zoompan$PEER_FPS | x264 alone$ALONE_FPS" >&2
done
HEVC_FPS=$(run_ours "$WORK/ours_hevc.mp4" hevc)
AV1_FPS=$(run_ours "$WORK/ours_av1.mp4" av1 8)

ours=$(echo $OURS_FPS | median)
peer=$(echo $PEER_FPS | median)
alone=$(echo $ALONE_FPS | median)
null=$(echo $NULL_FPS | median)
echo
echo "Standard workload, 1920x1080, 300 frames, median of $ROUNDS rounds ($(nproc) cores," \
  "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-34s %10s %12s\n' "run" "frames/s" "bytes"
printf '%-34s %10s %12s\n' "tavisk-render, H.264 veryfast CRF 20" "$ours" "$(bytes_of "$WORK/ours.mp4")"
printf '%-34s %10s %12s\n' "ffmpeg zoompan + libx264 (peer)" "$peer" "$(bytes_of "$WORK/zoompan.mp4")"
printf '%-34s %10s %12s\n' "x264 alone on our frames" "$alone" "$(bytes_of "$WORK/x264_alone.mp4")"
printf '%-34s %10s %12s\n' "tavisk-render, null output" "$null" "-"
printf '%-34s %10s %12s\n' "tavisk-render, HEVC veryfast" "$HEVC_FPS" "$(bytes_of "$WORK/ours_hevc.mp4")"
printf '%-34s %10s %12s\n' "tavisk-render, AV1 (SVT preset 8)" "$AV1_FPS" "$(bytes_of "$WORK/ours_av1.mp4")"
awk -v o="$ours" -v p="$peer" -v a="$alone" 'BEGIN {
  printf "ours / zoompan: %.2f (target 1.5)   ours / x264 alone: %.2f (target 0.9)\n", o / p, o / a }'
