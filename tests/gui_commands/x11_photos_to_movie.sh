#!/bin/sh
# Photos and music to an HD movie from a fresh start, as a person does it
# under a real window manager (Xvfb with openbox, real X input from
# xdotool), counting every key press, click and typed text as one action:
# New Show from Pictures with the music chosen among the photos, then Make
# Movie File with the options and the file name offered. The movie must be
# an MP4 at the show's shape (16:9, 1920 x 1080) with a sound stream, made
# in at most 8 actions; the actions are listed in OUT_DIR/actions.txt and a
# screenshot is kept after each.
#
# Usage: x11_photos_to_movie.sh TAVISK [OUT_DIR]
# Exits 77 (skipped) when a tool it needs is missing.
set -eu
tavisk=$(realpath "$1")
out=${2:-$(mktemp -d)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
. "$(dirname "$0")/x11_session.sh"
need_tools Xvfb openbox xdotool import convert ffmpeg ffprobe
start_display
start_openbox

# A fresh settings folder, three photos and a piece of music in one folder.
export TAVISK_CONFIG_DIR="$out/config" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
rm -rf "$TAVISK_CONFIG_DIR" "$out/Holiday" "$out"/*.png "$out/actions.txt"
mkdir -p "$TAVISK_CONFIG_DIR" "$out/Holiday"
cd "$out/Holiday"
convert -size 1600x1000 gradient:'#D04020-#F0C040' beach.jpg
convert -size 1200x900 gradient:'#204080-#80C0F0' sea.jpg
convert -size 1000x1400 gradient:'#206020-#C0E080' hills.jpg
ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=8' -ac 2 music.wav ||
  fail "the music could not be made"

"$tavisk" >"$out/tavisk.log" 2>&1 &
app=$!
main_window() { xdotool search --onlyvisible --name '^Tavisk' 2>/dev/null | head -n1; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 60 has_main_window || fail "the main window did not appear"
sleep 2
dialog_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
has_dialog() { [ -n "$(dialog_window "$1")" ]; }

# Every action goes through `act`: it is counted, listed and followed by a
# screenshot once the program has had a moment to answer.
actions=0
act() {
  what=$1
  shift
  actions=$((actions + 1))
  echo "$actions. $what" >>"$out/actions.txt"
  xdotool "$@"
  sleep 1
  import -display "$DISPLAY" -window root \
    "$out/$(printf '%02d' "$actions")-$(echo "$what" | tr -c 'A-Za-z0-9\n' '_').png"
}

act "Ctrl+N: New Show from Pictures" key ctrl+n
wait_for 30 has_dialog '^Open' || fail "no pictures dialog"
act "type the photos and the music" type --delay 30 '"beach.jpg" "sea.jpg" "hills.jpg" "music.wav"'
act "Enter: open them" key Return
sleep 1
act "Enter: OK in New Show from Pictures" key Return
# The show is made behind its progress box; it is done when the title says
# the untitled show has unsaved changes.
made() { xdotool getwindowname "$(main_window)" | grep -q 'unsaved'; }
wait_for 120 made || fail "the show was not made"
sleep 1
act "Ctrl+E: Make Movie File" key ctrl+e
sleep 1
act "Enter: OK in Make Movie Options" key Return
wait_for 30 has_dialog '^Save' || fail "no save dialog"
sleep 1
act "Enter: save as the name offered" key Return
movie="$out/Holiday/Holiday.mp4"
wait_for 300 has_dialog '^Tavisk$' || fail "no message after the movie"
[ -s "$movie" ] || fail "no movie at $movie: $(ls "$out/Holiday")"
act "Enter: close \"Movie file(s) successfully made\"" key Return
cat "$out/actions.txt"

ffprobe -v error -show_entries stream=codec_type,codec_name,width,height -of default=nw=1 \
  "$movie" >"$out/probe.txt" 2>&1 || fail "the movie cannot be read"
tr '\n' ' ' <"$out/probe.txt"
echo
grep -q 'codec_name=h264' "$out/probe.txt" || fail "not H.264"
grep -q 'width=1920' "$out/probe.txt" || fail "not 1920 wide"
grep -q 'height=1080' "$out/probe.txt" || fail "not 1080 high"
grep -q 'codec_type=audio' "$out/probe.txt" || fail "no sound stream"
ffmpeg -v error -y -ss 2 -i "$movie" -frames:v 1 "$out/movie-frame.png" || true
[ "$actions" -le 8 ] || fail "$actions actions, more than 8"
echo "photos to movie in $actions actions; screenshots in $out"
