#!/bin/sh
# A message box raised while a show loads (one of its pictures is missing)
# comes up above the Viewer, which the window manager keeps on top, and is
# answered with a real click on its button. Xvfb with openbox; screenshots
# stay in OUT_DIR.
#
# Usage: x11_message_box.sh TAVISK TAVISK_RENDER [OUT_DIR]
# Exits 77 (skipped) when a tool it needs is missing.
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
convert -size 800x600 xc:'#00C000' "$out/work/green.png"
convert -size 800x600 xc:'#2040A0' "$out/work/gone.png"
"$render" new "$out/work/boxes.vrx" --shape 4:3 "$out/work/green.png" "$out/work/gone.png" \
  --no-analysis >"$out/render-new.log" 2>&1 || fail "tavisk-render new"
rm "$out/work/gone.png"
cd "$out/work"
"$tavisk" "$out/work/boxes.vrx" >"$out/tavisk.log" 2>&1 &
app=$!

# The box: a modal window of the program; the Viewer: its window on top.
modal_window() {
  for w in $(xdotool search --onlyvisible --name '^Tavisk$' 2>/dev/null); do
    xprop -id "$w" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_MODAL && echo "$w" && return
  done
}
has_box() { [ -n "$(modal_window)" ]; }
wait_for 60 has_box || fail "no message box for the missing picture"
box=$(modal_window)
viewer=$(xdotool search --onlyvisible --name '^Viewer$' | head -n1)
[ -n "$viewer" ] || fail "no Viewer beside the message box"
sleep 1
import -display "$DISPLAY" -window root "$out/box.png"

# Stacking order, bottom to top, as the window manager keeps it.
position() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr ',' '\n' |
    awk -v id="$(printf '0x%x' "$1")" '{ gsub(/ /, "") } $0 == id { print NR }'
}
[ "$(position "$box")" -gt "$(position "$viewer")" ] ||
  fail "the message box is under the Viewer"
echo "ok: the message box is above the Viewer"

# Its OK button, clicked where it is on the screen: the bottom right of the
# box's client area.
eval "$(xwininfo -id "$box" | awk '/Absolute upper-left X/ { print "X=" $NF }
  /Absolute upper-left Y/ { print "Y=" $NF } /^ *Width:/ { print "W=" $NF }
  /^ *Height:/ { print "H=" $NF }')"
xdotool mousemove $((X + W - 50)) $((Y + H - 22)) click 1
gone() { [ -z "$(modal_window)" ]; }
wait_for 30 gone || fail "a click on OK did not close the message box"
has_main() { xdotool search --onlyvisible --name '^Tavisk - boxes$' >/dev/null 2>&1; }
wait_for 60 has_main || fail "the show did not finish loading after the box"
import -display "$DISPLAY" -window root "$out/loaded.png"
echo "ok: OK clicked, the show loaded"
