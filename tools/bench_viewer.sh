#!/bin/sh
# Playback speed in the Viewer on a real X display: starts Xvfb (no window
# manager, so a 1920-pixel preview fits) and runs tavisk_viewer_bench on it.
# Usage: bench_viewer.sh BUILD_DIR [benchmark options...]
set -eu
bench="$1/bench/tavisk_viewer_bench"
shift
[ -x "$bench" ] || { echo "no $bench (configure with -DTAVISK_BENCH=ON)"; exit 1; }
for tool in Xvfb convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 0; }
done
out=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT INT TERM
exec 3>"$out/display"
Xvfb -displayfd 3 -screen 0 2048x1280x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
n=0
until [ -s "$out/display" ]; do
  n=$((n + 1))
  [ $n -lt 100 ] || { echo "Xvfb did not start"; exit 1; }
  sleep 0.1
done
DISPLAY=:$(cat "$out/display") QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$bench" "$@"
