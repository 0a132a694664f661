#!/bin/sh
# Repaints on a real X display, with no window manager and with openbox:
# a Viewer made larger shows its picture and its buttons at once (nothing
# left in the unpainted grey), keeps the show's shape, and the Stage area
# of a main window made larger is painted too. Screenshots of every step
# stay in OUT_DIR.
#
# Usage: x11_repaint.sh TAVISK TAVISK_RENDER none|openbox [OUT_DIR]
# Exits 77 (skipped) when a tool it needs is missing.
set -eu
tavisk=$(realpath "$1")
render=$(realpath "$2")
wm_kind=$3
out=${4:-$(mktemp -d)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
fail_label=$wm_kind
. "$(dirname "$0")/x11_session.sh"
need_tools Xvfb xdotool xwininfo import convert
[ "$wm_kind" = openbox ] && need_tools openbox
start_display
[ "$wm_kind" = openbox ] && start_openbox

# A show of one green picture at 4:3; the Viewer shows it edge to edge.
export TAVISK_CONFIG_DIR="$out/config" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
rm -rf "$TAVISK_CONFIG_DIR" "$out/work"
mkdir -p "$TAVISK_CONFIG_DIR" "$out/work"
convert -size 1600x1200 xc:'#00C000' -depth 8 -type TrueColor "BMP3:$out/work/green.bmp"
"$render" new "$out/work/repaint.vrx" "$out/work/green.bmp" --shape 4:3 >"$out/render-new.log" 2>&1 ||
  fail "tavisk-render new"
cd "$out/work"
"$tavisk" "$out/work/repaint.vrx" >"$out/tavisk.log" 2>&1 &
app=$!

find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
has_window() { [ -n "$(find_window "$1")" ]; }
wait_for 60 has_window '^Tavisk - repaint$' || fail "the main window did not appear"
wait_for 60 has_window '^Viewer$' || fail "the Viewer did not appear"
sleep 2
main=$(find_window '^Tavisk - repaint$')
viewer=$(find_window '^Viewer$')
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print "X=" x " Y=" y " WIDTH=" w " HEIGHT=" h }'
}
shot() {
  shot_file="$out/$wm_kind-$1.png"
  import -display "$DISPLAY" -window root "$shot_file"
}
# Fraction of a screen rectangle (w h x y) near a colour.
fraction() {
  convert "$1" -crop "${2}x${3}+${4}+${5}" +repage -fuzz 12% -fill '#123456' +opaque "$6" \
    -fill white -opaque "$6" -fill black +opaque white -colorspace Gray -format '%[fx:mean]' info:
}
above() { awk -v f="$1" -v t="$2" 'BEGIN { exit !(f > t) }'; }

# The Viewer's client area: the picture (green, in video levels) fills it
# above the 24-pixel button strip; nothing of it is the unpainted grey, the
# buttons are drawn, and its height matches the show's 4:3.
viewer_painted() {
  eval "$(geometry "$viewer")"
  shot "$1"
  ph=$((HEIGHT - 25))
  green=$(fraction "$shot_file" "$WIDTH" "$ph" "$X" "$Y" '#00B000')
  grey=$(fraction "$shot_file" "$WIDTH" "$HEIGHT" "$X" "$Y" '#C0C0C0')
  # The stop button's square at the left of the strip is not the picture.
  strip=$(fraction "$shot_file" 60 18 "$((X + 4))" "$((Y + HEIGHT - 21))" '#00B000')
  above "$green" 0.97 && ! above "$grey" 0.01 && ! above "$strip" 0.05
}
viewer_shape() {
  eval "$(geometry "$viewer")"
  want=$((WIDTH * 3 / 4 + 24))
  d=$((HEIGHT - want))
  [ "${d#-}" -le 2 ] || { echo "Viewer ${WIDTH}x${HEIGHT}, expected height $want"; return 1; }
}

wait_for 30 viewer_painted start || fail "the Viewer is not painted at start"
viewer_shape || fail "the Viewer's shape at start"
echo "ok ($wm_kind): Viewer painted at start"

# Larger by xdotool, as a window manager's resize would make it, at the
# show's shape (another shape is kept as given, the picture between bars):
# the new area is painted at once.
eval "$(geometry "$viewer")"
xdotool windowsize "$viewer" $((WIDTH + 200)) $(((WIDTH + 200) * 3 / 4 + 24))
wait_for 30 viewer_painted larger || fail "the enlarged Viewer is not painted"
wait_for 10 viewer_shape || fail "the enlarged Viewer lost the show's shape"
echo "ok ($wm_kind): enlarged Viewer painted, shape kept"

# The Stage: the main window made smaller and then larger again; the part
# of the Stage it gains (right of and below the picture at 50 %) shows the
# Stage's grid, not a flat unpainted grey.
xdotool windowsize "$main" 700 500
sleep 2
xdotool windowsize "$main" 1200 950
stage_painted() {
  eval "$(geometry "$main")"
  [ "$WIDTH" -ge 1150 ] || return 1
  shot "$1"
  spread=$(convert "$shot_file" -crop "300x150+$((X + 850))+$((Y + 650))" +repage \
    -colorspace Gray -format '%[fx:standard_deviation]' info:)
  above "$spread" 0.02
}
wait_for 30 stage_painted stage-larger || fail "the enlarged Stage area is not painted"
echo "ok ($wm_kind): enlarged Stage painted"
echo "screenshots in $out"
