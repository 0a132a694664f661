#!/usr/bin/env bash
# End-to-end movie benchmark on the standard workload: one 6000 x 4000 JPEG,
# 300 frames at 30 frames/s, a straight zoom from the whole picture to a
# 2000-pixel window, H.264 at CRF 20 with preset veryfast.
#
# At 1920 x 1080, in one run of alternating rounds: ffmpeg's zoompan filter
# with libx264 (the peer), tavisk-render with the standard filter and with
# the High quality filter, x264 alone on each filter's own frames (the floor
# an end-to-end run cannot beat), and tavisk-render with null output for
# both filters (the render alone). At 3840 x 2160, alternating too: the
# High quality filter end to end against zoompan, with the peak resident
# memory of each. Every run is timed as processor seconds (user + system of
# the whole process, which stay within a few per cent on a busy machine)
# beside wall seconds; the table gives the median of the rounds.
#   bash tools/bench_movie.sh BUILD_DIR [ROUNDS]
#   TAVISK_BENCH_4K=0     leaves the 3840 x 2160 runs out
#   TAVISK_BENCH_CODECS=1 also times HEVC and AV1 once each
set -euo pipefail

BUILD=${1:?build folder}
ROUNDS=${2:-3}
RENDER="$BUILD/cli/tavisk-render"
[ -x "$RENDER" ] || { echo "bench_movie: $RENDER is not built" >&2; exit 1; }
for tool in convert ffmpeg ffprobe /usr/bin/time; do
  command -v $tool >/dev/null || { echo "bench_movie: $tool is needed" >&2; exit 1; }
done

WORK="$BUILD/movie-bench"
mkdir -p "$WORK/config"
WORK=$(cd "$WORK" && pwd)
export TAVISK_CONFIG_DIR="$WORK/config"
PIC="$WORK/pic.jpg"
SHOW="$WORK/bench.vrx"
RAW=$(mktemp -d /dev/shm/tavisk-bench-XXXXXX 2>/dev/null || mktemp -d)
TIMES="$RAW/times"
mkdir -p "$TIMES"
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
ours() {  # size filter: the arguments of a movie render into OURS
  OURS=(movie "$SHOW" --size "$1" --fps 30 --no-fields --end +1 --quality 79 --filter "$2" "${SETS[@]}")
}

zoompan() {  # size
  echo "crop=6000:3376:0:312,zoompan=z='6000/(6000+(2000-6000)*on/299)':x='iw*((3000+(4000-3000)*on/299)-(6000+(2000-6000)*on/299)/2)/6000':y='ih*((2000-312+(1500-2000)*on/299)-3376*(6000+(2000-6000)*on/299)/6000/2)/3376':d=300:s=$1:fps=30"
}

# Runs a command and appends "processor wall peak_kB" to $TIMES/NAME.
timed() {  # name command...
  local name=$1
  shift
  /usr/bin/time -f "%U %S %e %M" -o "$TIMES/$name.one" "$@" >/dev/null 2>"$TIMES/$name.err" || {
    echo "bench_movie: $name failed:" >&2
    cat "$TIMES/$name.err" >&2
    exit 1
  }
  awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 }' "$TIMES/$name.one" >>"$TIMES/$name"
}

run_ours() {  # name size filter output [codec [preset]]
  ours "$2" "$3"
  timed "$1" "$RENDER" "${OURS[@]}" -o "$4" --codec "${5:-h264}" --preset "${6:-veryfast}"
}
run_null() {  # name size filter
  ours "$2" "$3"
  timed "$1" "$RENDER" "${OURS[@]}" -o null:
}
run_zoompan() {  # name size output
  timed "$1" ffmpeg -v error -y -i "$PIC" -vf "$(zoompan "$2")" -frames:v 300 -c:v libx264 \
    -preset veryfast -crf 20 "$3"
}
run_x264_alone() {  # name frames.yuv output
  timed "$1" ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 -i "$2" \
    -c:v libx264 -preset veryfast -crf 20 "$3"
}

# Each filter's frames as the encoder sees them, for x264 alone: the
# lossless render turned into 4:2:0 as tavisk-render does it (BT.709,
# limited range, chroma the mean of each 2 x 2 block), within one step of
# its bytes.
for filter in standard high; do
  ours 1920x1080 $filter
  "$RENDER" "${OURS[@]}" -o "$WORK/ours_ffv1.mkv" --codec ffv1 2>/dev/null
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$WORK/ours_ffv1.mkv")
  [ "$frames" = 300 ] || { echo "bench_movie: our movie has $frames frames, not 300" >&2; exit 1; }
  ffmpeg -v error -y -i "$WORK/ours_ffv1.mkv" \
    -vf "scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd" \
    -f rawvideo -pix_fmt yuv420p "$RAW/$filter.yuv"
done
rm -f "$WORK/ours_ffv1.mkv"

FOURK=${TAVISK_BENCH_4K:-1}
for round in $(seq 1 "$ROUNDS"); do
  run_zoompan zoompan 1920x1080 "$WORK/zoompan.mp4"
  run_ours standard 1920x1080 standard "$WORK/standard.mp4"
  run_ours high 1920x1080 high "$WORK/high.mp4"
  run_x264_alone alone_standard "$RAW/standard.yuv" "$WORK/alone_standard.mp4"
  run_x264_alone alone_high "$RAW/high.yuv" "$WORK/alone_high.mp4"
  run_null null_high 1920x1080 high
  run_null null_standard 1920x1080 standard
  if [ "$FOURK" != 0 ]; then
    run_zoompan zoompan_4k 3840x2160 "$WORK/zoompan_4k.mp4"
    run_ours high_4k 3840x2160 high "$WORK/high_4k.mp4"
  fi
  echo "bench_movie: round $round of $ROUNDS done (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done
rm -f "$RAW"/*.yuv

# The median of column COLUMN (1 processor s, 2 wall s, 3 peak kB) of a run.
median() {  # name column
  awk -v c="$2" '{ print $c }' "$TIMES/$1" | sort -g |
    awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
bytes_of() { stat -c %s "$1"; }
row() {  # label name file
  local size="-"
  [ -n "${3:-}" ] && size=$(bytes_of "$3")
  printf '%-46s %8s %8s %12s\n' "$1" "$(median "$2" 1)" "$(median "$2" 2)" "$size"
}
ratio() {  # name name column
  awk -v a="$(median "$1" "$3")" -v b="$(median "$2" "$3")" 'BEGIN { printf "%.2f", a / b }'
}

echo
echo "Standard workload, 300 frames, libx264 veryfast CRF 20, median of $ROUNDS alternating" \
  "rounds ($(nproc) cores, load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "1920x1080"
printf '%-46s %8s %8s %12s\n' "run" "cpu s" "wall s" "bytes"
row "ffmpeg zoompan + libx264" zoompan "$WORK/zoompan.mp4"
row "ours, standard filter" standard "$WORK/standard.mp4"
row "ours, High quality" high "$WORK/high.mp4"
row "x264 alone on our standard frames" alone_standard "$WORK/alone_standard.mp4"
row "x264 alone on our High quality frames" alone_high "$WORK/alone_high.mp4"
row "ours, High quality, null output (render only)" null_high
row "ours, standard, null output" null_standard
echo
echo "High quality / zoompan:       cpu $(ratio high zoompan 1) (target 0.8 or less)," \
  "wall $(ratio high zoompan 2)"
echo "x264 alone / High quality:    cpu $(ratio alone_high high 1) (target 0.95 or more)," \
  "wall $(ratio alone_high high 2)"
echo "High quality render:          $(awk -v s="$(median null_high 1)" \
  'BEGIN { printf "%.1f", 1000 * s / 300 }') ms of processor time a frame, decoding and" \
  "pyramid included (target 5)"
if [ "$FOURK" != 0 ]; then
  echo
  echo "3840x2160"
  printf '%-46s %8s %8s %12s %10s\n' "run" "cpu s" "wall s" "bytes" "peak MB"
  for pair in "ffmpeg zoompan + libx264:zoompan_4k" "ours, High quality:high_4k"; do
    label=${pair%%:*} name=${pair##*:}
    printf '%-46s %8s %8s %12s %10s\n' "$label" "$(median "$name" 1)" "$(median "$name" 2)" \
      "$(bytes_of "$WORK/$name.mp4")" "$(awk -v k="$(median "$name" 3)" 'BEGIN { printf "%d", k / 1024 }')"
  done
  echo "High quality / zoompan at 4K: cpu $(ratio high_4k zoompan_4k 1), wall $(ratio high_4k zoompan_4k 2)" \
    "(peak memory target: under 1024 MB)"
fi
if [ "${TAVISK_BENCH_CODECS:-0}" != 0 ]; then
  echo
  run_ours hevc 1920x1080 high "$WORK/hevc.mp4" hevc
  run_ours av1 1920x1080 high "$WORK/av1.mp4" av1 8
  printf '%-46s %8s %8s %12s\n' "run" "cpu s" "wall s" "bytes"
  row "ours, High quality, HEVC veryfast" hevc "$WORK/hevc.mp4"
  row "ours, High quality, AV1 (SVT preset 8)" av1 "$WORK/av1.mp4"
fi
