#!/usr/bin/env bash
# Times "tavisk-render new" making a 40-picture show (12-megapixel JPEGs:
# faces, a subject, a scene, panoramas) to a 3-minute track, with the
# storyboard. Target: under 30 s. Progress goes to stderr as it runs.
#   tools/bench_new_show.sh [build-dir]
set -euo pipefail
build=${1:-build}
render=$(realpath "$build/cli/tavisk-render")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
face=/usr/share/doc/opencv-doc/examples/data/messi5.jpg

echo "making pictures and music in $work" >&2
convert "$face" -resize 4000x3000! -quality 90 "$work/face.jpg"
convert -size 4000x3000 gradient:'#8090a0'-'#405060' -fill '#e02020' \
  -draw "circle 2800,1000 2800,1300" -quality 90 "$work/subject.jpg"
convert -size 4000x3000 gradient:skyblue-darkgreen -attenuate 0.3 +noise Gaussian \
  -quality 90 "$work/scene.jpg"
convert "$face" "$face" "$face" +append -resize 6000x1250! -quality 90 "$work/panorama.jpg"
mkdir "$work/pictures"
kinds=(face subject scene panorama)
for i in $(seq -w 1 40); do
  cp "$work/${kinds[$((10#$i % 4))]}.jpg" "$work/pictures/$i.jpg"
done
# 3 minutes: a beat at 112 a minute over a low chord.
ffmpeg -loglevel error -y -f lavfi -i \
  "aevalsrc='0.6*sin(2*PI*1200*t)*exp(-50*mod(t,60/112))+0.2*sin(2*PI*110*t)+0.15*sin(2*PI*165*t)':s=44100:d=180" \
  -c:a libmp3lame -b:a 128k "$work/track.mp3"

# Wall time, and the processor time that does not depend on what else the
# machine is running.
TIMEFORMAT="new: 40 pictures, 3-minute track, storyboard: %R s (target < 30 s); processor %U s user + %S s system"
time TAVISK_CONFIG_DIR="$work/config" "$render" new "$work/show.vrx" "$work/pictures" \
  --sound "$work/track.mp3" --storyboard "$work/sheet.png" >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
