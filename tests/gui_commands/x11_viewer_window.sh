#!/bin/sh
# The Viewer under a window manager, driven by real X input (Xvfb, openbox,
# xdotool): the close button of its title bar hides it and never ends the
# program (the show's changes stay, no question comes), V brings it back;
# the user moves it by its title bar, resizes it by its frame's corner,
# maximizes and restores it; it is minimized and comes back with the main
# window; its first place
# is clear of the Stage's picture; the timecode box's dialog opens above
# it; and its place and size come back at the next start.
#
# Usage: x11_viewer_window.sh TAVISK TAVISK_RENDER [OUT_DIR]
# Screenshots stay in OUT_DIR. Exits 77 (skipped) when a tool is missing.
set -eu
tavisk=$(realpath "$1")
render=$(realpath "$2")
out=${3:-$(mktemp -d)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
. "$(dirname "$0")/x11_session.sh"
need_tools Xvfb openbox xdotool xwininfo xprop import convert
start_display
start_openbox

export TAVISK_CONFIG_DIR="$out/config" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
rm -rf "$TAVISK_CONFIG_DIR" "$out/work"
mkdir -p "$TAVISK_CONFIG_DIR" "$out/work"
convert -size 1600x1200 xc:'#FF00FF' "$out/work/magenta.png"
"$render" new "$out/work/viewerwin.vrx" "$out/work/magenta.png" --no-analysis \
  >"$out/render-new.log" 2>&1 || fail "tavisk-render new"
cd "$out/work"
"$tavisk" "$out/work/viewerwin.vrx" >"$out/tavisk.log" 2>&1 &
app=$!

running() { kill -0 "$app" 2>/dev/null; }
gone() { ! running; }
main_window() { xdotool search --onlyvisible --name '^Tavisk - viewerwin' 2>/dev/null | head -n1; }
has_main() { [ -n "$(main_window)" ]; }
viewer_window() { xdotool search --name '^Viewer$' 2>/dev/null | head -n1; }
viewer_shown() { xdotool search --onlyvisible --name '^Viewer$' >/dev/null 2>&1; }
viewer_hidden() { ! viewer_shown; }
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print "X=" x " Y=" y " WIDTH=" w " HEIGHT=" h }'
}
shot() { import -display "$DISPLAY" -window root "$out/$1.png"; }
near() { d=$(($1 - $2)); [ "${d#-}" -le "${3:-3}" ]; }

wait_for 60 has_main || fail "the main window did not appear"
maximised() { eval "$(geometry "$(main_window)")"; [ "$WIDTH" -ge 1200 ]; }
wait_for 30 maximised || fail "the main window was not maximised"
wait_for 30 viewer_shown || fail "no Viewer"
sleep 1
v=$(viewer_window)
eval "$(geometry "$(main_window)")"
MX=$X MY=$Y MW=$WIDTH MH=$HEIGHT
eval "$(geometry "$v")"
echo "first Viewer: ${WIDTH}x${HEIGHT} at $X,$Y"
shot 01-started
[ "$WIDTH" -ge 300 ] || fail "the first Viewer is only $WIDTH pixels wide"
[ $((Y + HEIGHT)) -le 1024 ] || fail "the first Viewer runs off the screen"

# A change to the show through real input: Enter on the main window stores
# the camera as a key.
xdotool mousemove $((MX + 60)) $((MY + MH - 45)) click 1
sleep 0.5
xdotool key Return
sleep 1

# The close button: the rightmost button of the Viewer's title bar.
xdotool mousemove $((X + WIDTH - 9)) $((Y - 11)) click 1
wait_for 20 viewer_hidden || fail "the Viewer's close button did not hide it"
sleep 2
running || fail "the Viewer's close button ended the program (the show's changes lost)"
has_main || fail "the main window went with the Viewer"
[ -z "$(xdotool search --onlyvisible --name '^Exit Application$' 2>/dev/null)" ] ||
  fail "closing the Viewer asked the exit question"
shot 02-viewer-closed
echo "ok: the Viewer's close button hides it; the program and the show stay"

# The Stage's picture, seen now that nothing covers it; the Viewer's first
# place must have been clear of it.
box=$(convert "$out/02-viewer-closed.png" -fuzz 12% -fill black +opaque '#FF00FF' -trim \
  -format '%w %h %X %Y' info:)
set -- $box
PW=$1 PH=$2 PX=${3#+} PY=${4#+}
echo "Stage picture: ${PW}x${PH} at $PX,$PY"
[ $((X - 1)) -ge $((PX + PW)) ] || [ $((Y + HEIGHT)) -le "$PY" ] ||
  fail "the first Viewer was over the Stage's picture"
echo "ok: the first Viewer is clear of the Stage's picture"

# V brings it back where it was.
xdotool mousemove $((MX + 60)) $((MY + MH - 45)) click 1
sleep 0.3
xdotool key v
wait_for 20 viewer_shown || fail "V did not bring the Viewer back"
sleep 1
eval "$(geometry "$v")"
echo "back: ${WIDTH}x${HEIGHT} at $X,$Y"
shot 03-viewer-back

# Moved by its title bar.
X0=$X Y0=$Y W0=$WIDTH H0=$HEIGHT
xdotool mousemove $((X + 60)) $((Y - 10)) mousedown 1
for i in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((X + 60 - 30 * i)) $((Y - 10 + 20 * i))
  sleep 0.05
done
xdotool mouseup 1
sleep 1
eval "$(geometry "$v")"
near "$X" $((X0 - 300)) && near "$Y" $((Y0 + 200)) ||
  fail "a title-bar drag did not move the Viewer ($X0,$Y0 -> $X,$Y)"
shot 04-moved
echo "ok: moved by its title bar to $X,$Y"

# Resized by its frame's bottom right corner.
X0=$X Y0=$Y
xdotool mousemove $((X + WIDTH)) $((Y + HEIGHT + 3)) mousedown 1
for i in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((X + WIDTH + 10 * i)) $((Y + HEIGHT + 3 + 6 * i))
  sleep 0.05
done
xdotool mouseup 1
sleep 1
eval "$(geometry "$v")"
[ "$WIDTH" -ge $((W0 + 80)) ] && [ "$HEIGHT" -ge $((H0 + 40)) ] ||
  fail "a corner drag did not resize the Viewer (${W0}x${H0} -> ${WIDTH}x${HEIGHT})"
near "$X" "$X0" && near "$Y" "$Y0" || fail "the resize moved the Viewer"
shot 05-resized
echo "ok: resized to ${WIDTH}x${HEIGHT}"
X1=$X Y1=$Y W1=$WIDTH H1=$HEIGHT

# Maximize: on the screen, play buttons included; the same button restores.
xdotool mousemove $((X + WIDTH - 25)) $((Y - 11)) click 1
big() { eval "$(geometry "$v")"; [ "$WIDTH" -ge 1200 ]; }
wait_for 20 big || fail "Maximize did not enlarge the Viewer"
sleep 1
eval "$(geometry "$v")"
[ $((Y + HEIGHT)) -le 1024 ] || fail "the maximized Viewer is taller than the screen"
shot 06-maximized
xdotool mousemove $((X + WIDTH - 25)) $((Y - 11)) click 1
restored() { eval "$(geometry "$v")"; near "$WIDTH" "$W1" && near "$HEIGHT" "$H1"; }
wait_for 20 restored || fail "a second Maximize did not restore the Viewer (${WIDTH}x${HEIGHT})"
eval "$(geometry "$v")"
near "$X" "$X1" && near "$Y" "$Y1" || fail "restored at $X,$Y, not $X1,$Y1"
shot 07-restored
echo "ok: maximized within the screen and restored"

# Minimize: a window manager minimizes an owned window with its owner, so
# the whole program leaves the screen; bringing the main window back (as a
# task bar or Alt+Tab does) brings the Viewer back where it was.
m=$(main_window)
xdotool mousemove $((X + WIDTH - 41)) $((Y - 11)) click 1
wait_for 20 viewer_hidden || fail "Minimize left the Viewer on the screen"
shot 08-minimized
xdotool windowactivate "$m" 2>/dev/null || true
wait_for 20 viewer_shown || fail "the Viewer did not come back with the main window"
sleep 1
eval "$(geometry "$v")"
near "$X" "$X1" && near "$Y" "$Y1" && near "$WIDTH" "$W1" ||
  fail "back from minimized at ${WIDTH}x${HEIGHT}+$X+$Y"
echo "ok: minimized and back with the main window"

# The timecode box (76..156 of the strip at the client's bottom): its
# dialog opens above the Viewer.
xdotool mousemove $((X + 110)) $((Y + HEIGHT - 11)) click --repeat 2 --delay 80 1
timecode_box() { xdotool search --onlyvisible --name '^Timecode$' 2>/dev/null | head -n1; }
has_timecode() { [ -n "$(timecode_box)" ]; }
wait_for 20 has_timecode || fail "no Timecode dialog"
sleep 1
shot 09-timecode
t=$(timecode_box)
position() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr ',' '\n' |
    awk -v id="$(printf '0x%x' "$1")" '{ gsub(/ /, "") } $0 == id { print NR }'
}
vp=$(position "$v")
if [ -n "$vp" ]; then
  [ "$(position "$t")" -gt "$vp" ] || fail "the Timecode dialog is under the Viewer"
fi
xdotool key Escape
no_timecode() { ! has_timecode; }
wait_for 20 no_timecode || fail "Esc did not close the Timecode dialog"
echo "ok: the Timecode dialog opens above the Viewer"

# The Viewer's close once more, then the main window's close asks.
wait_for 20 viewer_shown || fail "no Viewer after the Timecode dialog"
eval "$(geometry "$v")"
X1=$X Y1=$Y W1=$WIDTH H1=$HEIGHT
xdotool mousemove $((X + WIDTH - 9)) $((Y - 11)) click 1
wait_for 20 viewer_hidden || fail "the second close did not hide the Viewer"
sleep 1
running || fail "the second close ended the program"
xdotool mousemove $((MX + 60)) $((MY + MH - 45)) click 1
xdotool key v
wait_for 20 viewer_shown || fail "V did not bring the Viewer back again"
sleep 1
xdotool key ctrl+q
exit_box() { xdotool search --onlyvisible --name '^Exit Application$' >/dev/null 2>&1; }
wait_for 20 exit_box || fail "no save question on quit"
shot 10-exit-question
xdotool key alt+n
wait_for 30 gone || fail "the program did not quit after No"
wait "$app" 2>/dev/null || true
app=""
echo "ok: quitting asks; the Viewer's close never did"

# The next start puts the Viewer back where it was left, at its size.
"$tavisk" "$out/work/viewerwin.vrx" >"$out/tavisk2.log" 2>&1 &
app=$!
wait_for 60 viewer_shown || fail "the second start showed no Viewer"
wait_for 30 maximised || fail "the main window was not maximised on the second start"
sleep 2
v=$(viewer_window)
eval "$(geometry "$v")"
shot 11-second-start
near "$X" "$X1" && near "$Y" "$Y1" && near "$WIDTH" "$W1" && near "$HEIGHT" "$H1" ||
  fail "the second start put the Viewer at ${WIDTH}x${HEIGHT}+$X+$Y, not ${W1}x${H1}+$X1+$Y1"
echo "ok: the Viewer comes back at ${WIDTH}x${HEIGHT}+$X+$Y"
xdotool key ctrl+q
wait_for 30 gone || { xdotool key alt+n; wait_for 30 gone || fail "the second start did not quit"; }
wait "$app" 2>/dev/null || true
app=""
echo "Viewer window test passed; screenshots in $out"
