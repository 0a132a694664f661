#!/usr/bin/env bash
# Set-up, build, test and demo for Tavisk on Debian 12.
#   ./tavisk.sh demo    install what is missing, build, render the demo show into demo/demo.mov
#   ./tavisk.sh test    install, build (normal and sanitizer builds), run every test
#   ./tavisk.sh build   install and build the normal configuration
#   ./tavisk.sh bench   build and run the benchmarks, and the movie benchmark against ffmpeg
#   ./tavisk.sh fuzz [SECONDS]   build the fuzz targets with clang and run each for a while
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev libjpeg62-turbo-dev
  libpng-dev libwebp-dev libheif-dev libexif-dev liblcms2-dev nlohmann-json3-dev
  libopencv-dev libopencv-contrib-dev opencv-data opencv-doc libaubio-dev
  fonts-liberation
  ffmpeg xvfb xdotool imagemagick libheif-examples openbox x11-utils chromium
  clang clang-format libclang-rt-14-dev
  munge slurmctld slurmd slurm-client
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

configure_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

build_normal() { configure_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVISK_WERROR=ON "$@"; }

run_tests() {  # dir
  (cd "$1" && QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy ctest --output-on-failure -j "$JOBS")
}

cmd=${1:-help}
shift || true
case "$cmd" in
  build)
    install_packages
    build_normal
    ;;
  test)
    install_packages
    # Sources stay in the project's clang-format style.
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
    fi
    build_normal
    run_tests "$ROOT/build"
    # The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
    configure_build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTAVISK_WERROR=ON -DTAVISK_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$ROOT/build-asan"
    ;;
  demo)
    install_packages
    build_normal
    bash "$ROOT/tools/make_demo.sh" "$ROOT/build" "$ROOT/demo"
    ;;
  bench)
    install_packages
    configure_build "$ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAVISK_BENCH=ON
    for b in "$ROOT"/build-bench/bench/tavisk_bench_*; do [ -x "$b" ] && "$b" "$@"; done
    # Playback in the Viewer, on an Xvfb display of its own.
    sh "$ROOT/tools/bench_viewer.sh" "$ROOT/build-bench"
    # End to end against ffmpeg's zoompan on the standard workload.
    bash "$ROOT/tools/bench_movie.sh" "$ROOT/build-bench"
    # The web page in headless Chromium: frames, bytes, playback.
    python3 "$ROOT/tools/bench_web.py" "$ROOT/build-bench"
    ;;
  fuzz)
    install_packages
    seconds=${1:-60}
    CC=clang CXX=clang++ configure_build "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTAVISK_FUZZ=ON -DTAVISK_GUI=OFF
    for f in "$ROOT"/build-fuzz/fuzz/fuzz_*; do
      [ -x "$f" ] || continue
      name=$(basename "$f")
      mkdir -p "$ROOT/fuzz/corpus-work/$name"
      corpus=("$ROOT/fuzz/corpus-work/$name")
      [ -d "$ROOT/fuzz/corpus/$name" ] && corpus+=("$ROOT/fuzz/corpus/$name")
      echo "== $name for ${seconds}s"
      LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp" \
        "$f" -max_total_time="$seconds" -rss_limit_mb=4096 "${corpus[@]}"
    done
    ;;
  *)
    sed -n '2,8p' "$0"
    exit 1
    ;;
esac
