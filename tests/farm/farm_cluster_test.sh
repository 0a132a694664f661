#!/usr/bin/env bash
# Renders a show in four segments on a one-node Slurm cluster started here,
# through "tavisk-render farm", waits for the join and compares the joined
# movie with a single render of the same show: with a lossless codec every
# decoded frame must be equal. Exit 77 (skipped) when no cluster can run.
#   farm_cluster_test.sh TAVISK_RENDER WORK_FOLDER
set -uo pipefail
RENDER=$1
WORK=$2
HERE=$(cd "$(dirname "$0")" && pwd)
SKIP=77

fail() {
  echo "FAIL: $*" >&2
  for log in "$WORK"/out/*.farm/*.log "$WORK"/cluster/log/slurmctld.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

rm -rf "$WORK"
mkdir -p "$WORK/out"
cd "$WORK" || exit 1
# Render settings of this test alone.
export TAVISK_CONFIG_DIR="$WORK/config"
mkdir -p "$TAVISK_CONFIG_DIR"

if ! "$RENDER" movie --help | grep -q -- "--frames"; then
  echo "SKIPPED: tavisk-render movie does not render frame ranges (--frames) in this build" >&2
  exit $SKIP
fi
command -v ffmpeg >/dev/null || { echo "SKIPPED: ffmpeg is not installed" >&2; exit $SKIP; }

start=$("$HERE/slurm_cluster.sh" start "$WORK/cluster")
status=$?
if [ $status -ne 0 ]; then
  [ $status -eq $SKIP ] && echo "SKIPPED: no Slurm cluster could be started here" >&2
  exit $status
fi
eval "$start"
trap '"$HERE/slurm_cluster.sh" stop "$WORK/cluster"' EXIT

# A show of two pictures with a dissolve, a head and tail hold and the
# reverse pass: every part of the laid-out sequence.
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 a.jpg || fail "ffmpeg"
ffmpeg -v error -y -f lavfi -i mandelbrot=size=640x480 -frames:v 1 b.jpg || fail "ffmpeg"
"$RENDER" new show.vrx a.jpg b.jpg --seconds 2 --dissolve 15 --shape 4:3 || fail "tavisk-render new"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=3" -ac 2 music.wav || fail "ffmpeg"
OPTIONS=(--size 320x240 --hold 00:00:20 --reverse --no-fields --codec FFV1 --sound music.wav)

t0=$(date +%s.%N)
"$RENDER" movie show.vrx -o single.avi "${OPTIONS[@]}" 2>single.log || fail "single render"
t1=$(date +%s.%N)
jobs=$("$RENDER" farm show.vrx -o out/movie.avi --segments 4 "${OPTIONS[@]}") ||
  fail "tavisk-render farm"
join=$(echo "$jobs" | tail -n 1)
[ "$(echo "$jobs" | wc -l)" -eq 2 ] || fail "farm printed no render and join job: $jobs"

deadline=$((SECONDS + 600))
state=""
while [ $SECONDS -lt $deadline ]; do
  state=$(scontrol show job "$join" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
  case "$state" in
    COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY) break ;;
  esac
  sleep 0.5
done
t2=$(date +%s.%N)
[ "$state" = COMPLETED ] || fail "the join job ended as '$state'"
[ -f out/movie.avi ] || fail "no joined movie"

ffmpeg -v error -i single.avi -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6 >single.md5
ffmpeg -v error -i out/movie.avi -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6 >joined.md5
# The sound track went in once over the whole movie, as in the single render.
single_sound=$(ffmpeg -v error -i single.avi -map 0:a -f md5 -) || fail "no sound in the single render"
joined_sound=$(ffmpeg -v error -i out/movie.avi -map 0:a -f md5 -) || fail "no sound in the joined movie"
[ -n "$single_sound" ] && [ "$single_sound" = "$joined_sound" ] ||
  fail "the joined movie's sound differs from the single render's"
frames=$(wc -l <single.md5)
[ "$frames" -gt 100 ] || fail "the single render has $frames frames"
cmp -s single.md5 joined.md5 || fail "the joined movie's frames differ from the single render's"
awk -v n="$frames" -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  printf "farm: %d frames equal; single render %.1f s, 4 segments through Slurm %.1f s\n", n, b - a, c - b }'
