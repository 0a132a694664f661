#!/bin/sh
# A person's path with real input on a real X server (Xvfb, no window
# manager): open the show the session test saved, scrub the Timeline, drag the
# camera frame (Auto-Add stores a key), play, then make a 320 x 240 Motion
# JPEG movie through the menus and the real file dialog, and quit without
# saving. Positions are those of the windows' default places on a 1280 x 1024
# screen. Usage: x11_person_path.sh BUILD_DIR (after tavisk_gui_commands_tests
# has run, which writes the show).
set -eu
build=$(cd "$1" && pwd)
show="$build/gui_commands_out/session/session.vrx"
work=$(mktemp -d)
trap 'kill "$app" "$xvfb" 2>/dev/null || true' EXIT
Xvfb :99 -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
sleep 2
export DISPLAY=:99 QT_QPA_PLATFORM=xcb TAVISK_CONFIG_DIR="$work/config"
mkdir -p "$TAVISK_CONFIG_DIR"
cd "$work"
"$build/bin/tavisk" "\"$show\"" >"$work/tavisk.log" 2>&1 &
app=$!
sleep 4
shot() { import -window root "$work/$1.png"; }
xdotool mousemove 214 436 click 1; sleep 0.5              # Timeline: frame 45
xdotool mousemove 94 114 mousedown 1; sleep 0.2            # drag the camera frame
xdotool mousemove 104 119; sleep 0.2
xdotool mousemove 114 124; sleep 0.2
xdotool mouseup 1; sleep 0.5
shot after_drag
xdotool mousemove 440 262 click 1; sleep 1; shot playing   # Viewer: play forward
sleep 6
xdotool mousemove 20 8 click 1; sleep 0.7                  # File
xdotool mousemove 81 165 click 1; sleep 1                  # Make Movie File
shot movie_options
xdotool mousemove 188 150 click 1; sleep 0.3; xdotool type --delay 50 320
xdotool mousemove 188 170 click 1; sleep 0.3; xdotool type --delay 50 240
xdotool mousemove 192 330 click 1; sleep 1.5               # OK
shot save_dialog
xdotool key Return; sleep 1.5                              # session.avi
shot compression
xdotool mousemove 246 170 click 1; sleep 0.3               # Motion JPEG
xdotool mousemove 366 230 click 1; sleep 8                 # OK, render
shot made
xdotool key Return; sleep 0.5
ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,width,height,nb_read_frames -of default=nw=1 \
  "$work/session.avi" | tee "$work/probe.txt"
grep -q "codec_name=mjpeg" "$work/probe.txt"
grep -q "width=320" "$work/probe.txt"
xdotool mousemove 300 300 click 1; xdotool key ctrl+q; sleep 1
xdotool mousemove 391 197 click 1; sleep 1.5               # No: do not save
if kill -0 "$app" 2>/dev/null; then echo "still running"; exit 1; fi
echo "person's path passed; pictures in $work"
