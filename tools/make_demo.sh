#!/usr/bin/env bash
# Makes the demo movie: draws four photo-like pictures (gradients, shapes and
# texture, the same every time), builds a show from them with
# `tavisk-render new` and renders it to DEMO_DIR/demo.mov (H.264) and to
# DEMO_DIR/demo.mp4 (H.264 with a sound track made with ffmpeg's generators).
#   bash tools/make_demo.sh BUILD_DIR DEMO_DIR
set -euo pipefail

BUILD=${1:?build folder}
DEMO=${2:?demo folder}
RENDER="$BUILD/cli/tavisk-render"
if [ ! -x "$RENDER" ]; then
  echo "make_demo: $RENDER is not built" >&2
  exit 1
fi
command -v convert >/dev/null || { echo "make_demo: ImageMagick (convert) is needed" >&2; exit 1; }

mkdir -p "$DEMO/pictures" "$DEMO/config"
DEMO=$(cd "$DEMO" && pwd)
PICS="$DEMO/pictures"
# The demo keeps its own settings, so the user's are neither read nor changed.
export TAVISK_CONFIG_DIR="$DEMO/config"
# 16:9 frames throughout, for both the camera framing and the movie; the
# pictures are 16:9 as well, so the whole-picture frames need no bars.
SETS=(--set AspectMode=5625)

W=1600
H=900

# Dusk over hills: sky gradient, sun, two ranges of hills, a fine grain.
convert -size ${W}x${H} gradient:'#243b6b-#f6a65a' \
  -fill '#ffe3a0' -draw "circle 1130,610 1130,520" \
  -fill '#3a2f4a' -draw "polygon 0,760 220,640 430,720 700,600 950,700 1200,620 1600,700 1600,1000 0,1000" \
  -fill '#1d1a2b' -draw "polygon 0,880 300,780 620,860 900,790 1250,870 1600,820 1600,1000 0,1000" \
  \( -size ${W}x${H} -seed 11 plasma:grey40-grey60 -colorspace Gray \) \
  -compose Overlay -composite -depth 8 -type TrueColor "BMP3:$PICS/1-dusk.bmp"

# Sea: deep-blue gradient, bands of waves, a white sail.
convert -size ${W}x${H} gradient:'#9fd3f2-#0b3d6b' \
  -stroke '#d8f0ff' -strokewidth 3 -fill none \
  -draw "path 'M 0,560 Q 200,530 400,560 T 800,560 T 1200,560 T 1600,560'" \
  -draw "path 'M 0,680 Q 200,650 400,680 T 800,680 T 1200,680 T 1600,680'" \
  -draw "path 'M 0,820 Q 200,790 400,820 T 800,820 T 1200,820 T 1600,820'" \
  -stroke none -fill '#f4f1ea' -draw "polygon 720,520 720,300 860,520" \
  -fill '#5a3a22' -draw "polygon 640,530 900,530 860,570 680,570" \
  \( -size ${W}x${H} -seed 23 plasma:grey45-grey55 -colorspace Gray -blur 0x2 \) \
  -compose Overlay -composite -depth 8 -type TrueColor "BMP3:$PICS/2-sea.bmp"

# Forest: green gradient, rows of pine trees, a path of light.
TREES=""
for i in $(seq 0 13); do
  x=$((i * 120 + 30)); top=$((380 + (i * 37) % 120))
  TREES+=" polygon $x,900 $((x + 60)),$top $((x + 120)),900"
done
convert -size ${W}x${H} gradient:'#cfe8b0-#2f5a2a' \
  -fill '#1f3d1c' -draw "$TREES" \
  -fill '#e9dfb0' -draw "polygon 700,1000 900,1000 820,760 780,760" \
  \( -size ${W}x${H} -seed 37 plasma:grey35-grey65 -colorspace Gray \) \
  -compose Overlay -composite -depth 8 -type TrueColor "BMP3:$PICS/3-forest.bmp"

# Town at night: dark gradient, buildings with lit windows, a moon.
DRAW=""
for i in $(seq 0 9); do
  x=$((i * 160 + 10)); top=$((300 + (i * 71) % 300))
  DRAW+=" rectangle $x,$top $((x + 140)),1000"
done
WINDOWS=""
for i in $(seq 0 9); do
  x=$((i * 160 + 30)); top=$((330 + (i * 71) % 300))
  for row in 0 1 2 3 4 5; do
    y=$((top + row * 90))
    [ $(((i + row) % 3)) -eq 0 ] && continue
    WINDOWS+=" rectangle $x,$y $((x + 30)),$((y + 40)) rectangle $((x + 70)),$y $((x + 100)),$((y + 40))"
  done
done
convert -size ${W}x${H} gradient:'#0b1026-#3b2a5a' \
  -fill '#f2efe0' -draw "circle 1350,180 1350,120" \
  -fill '#15121f' -draw "$DRAW" \
  -fill '#f7c35f' -draw "$WINDOWS" \
  \( -size ${W}x${H} -seed 53 plasma:grey45-grey55 -colorspace Gray \) \
  -compose Overlay -composite -depth 8 -type TrueColor "BMP3:$PICS/4-town.bmp"

"$RENDER" new "$DEMO/demo.vrx" "$PICS"/1-dusk.bmp "$PICS"/2-sea.bmp "$PICS"/3-forest.bmp \
  "$PICS"/4-town.bmp --seconds 4 --dissolve 24 "${SETS[@]}"
"$RENDER" movie "$DEMO/demo.vrx" -o "$DEMO/demo.mov" --codec avc1 --size 1280x720 --no-fields \
  --fps 29.97 --quality 80 "${SETS[@]}"

# A short sound track, a soft chord with a slow pulse, as AAC in an .m4a:
# any sound FFmpeg decodes can go into a movie.
ffmpeg -v error -y -f lavfi -i "aevalsrc='0.18*(sin(2*PI*220*t)+0.7*sin(2*PI*277.2*t)+0.5*sin(2*PI*329.6*t))*(0.6+0.4*sin(2*PI*0.5*t))':s=48000:d=20" \
  -c:a aac "$DEMO/music.m4a"
"$RENDER" movie "$DEMO/demo.vrx" -o "$DEMO/demo.mp4" --sound "$DEMO/music.m4a" --size 1280x720 \
  --no-fields --fps 29.97 --quality 80 "${SETS[@]}"

# Check what was written.
if command -v ffprobe >/dev/null; then
  streams=$(ffprobe -v error -show_entries stream=codec_name,r_frame_rate -of csv=p=0 \
    "$DEMO/demo.mp4" | tr '\n' ' ')
  echo "demo.mp4: $streams(codec,rate per stream)"
  case "$streams" in
    "h264,30000/1001 aac,0/0 ") ;;
    *) echo "make_demo: unexpected movie: $streams" >&2; exit 1 ;;
  esac
  info=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$DEMO/demo.mov")
  echo "demo.mov: $info (codec,width,height,frames)"
  case "$info" in
    h264,1280,720,*) ;;
    *) echo "make_demo: unexpected movie: $info" >&2; exit 1 ;;
  esac
fi
echo "$DEMO/demo.mov"
echo "$DEMO/demo.mp4"
