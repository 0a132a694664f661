#!/bin/sh
# Time and peak memory of reading pictures that claim more than they hold
# (tools/make_hostile_pictures.py), and of a real 20000 x 20000 PNG that is
# reduced while it is decoded. Each file is read once, in a process of its
# own, by the reader's replay driver of the ordinary build (fuzz/*_replay:
# the reader on the file's bytes, as LoadPictureFile gives them), under
# /usr/bin/time. Targets: the 20000 x 20000 PNG under 8 s and 600 MB, every
# other file under 2 s and 300 MB.
# Usage: bench_hostile_pictures.sh BUILD_DIR [FOLDER]   (FOLDER keeps the files)
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
folder=${2:-}
if [ -z "$folder" ]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT INT TERM
fi
[ -x /usr/bin/time ] || { echo "skipped: /usr/bin/time is not installed"; exit 0; }
[ -s "$folder/png_20000.png" ] || /usr/bin/python3 "$here/make_hostile_pictures.py" "$folder"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %10s %8s %8s %10s\n' file bytes wall_s cpu_s peak_MB
for file in "$folder"/*; do
  name=$(basename "$file")
  case $name in
    *.png) reader=png ;;
    *.webp) reader=webp ;;
    *) continue ;;
  esac
  driver="$build/fuzz/fuzz_${reader}_replay"
  [ -x "$driver" ] || { echo "no $driver"; exit 1; }
  /usr/bin/time -f '%e %U %S %M' -o "$folder/.time" "$driver" "$file" >/dev/null
  read -r wall user sys rss <"$folder/.time"
  printf '%-24s %10s %8s %8s %10s\n' "$name" "$(stat -c %s "$file")" "$wall" \
    "$(awk "BEGIN { print $user + $sys }")" "$((rss / 1024))"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
