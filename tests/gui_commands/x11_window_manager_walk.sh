#!/bin/sh
# A person's path under a real window manager: Xvfb with openbox, driven by
# real X input from xdotool. It opens a show given on the command line,
# clicks the main window's background and every menu, opens and closes every
# option dialog, makes a movie through the real file dialog, and quits. After
# each step a screenshot of the whole screen must still show the Stage (the
# magenta test picture) and the Timeline (its cyan picture bar): a click on
# the main window or a closing dialog must never hide them. Dialogs that are
# windows of their own must have a frame from the window manager and come up
# centred on the main window.
#
# Usage: x11_window_manager_walk.sh TAVISK TAVISK_RENDER [OUT_DIR]
# Screenshots and logs stay in OUT_DIR (default: a fresh temporary folder).
# Exits 77 (skipped) when a tool it needs is missing.
set -eu
tavisk=$(realpath "$1")
render=$(realpath "$2")
out=${3:-$(mktemp -d)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
. "$(dirname "$0")/x11_session.sh"
need_tools Xvfb openbox xdotool xwininfo xprop import convert ffprobe
start_display
start_openbox

# The show: a magenta picture and a second one, made with tavisk-render.
export TAVISK_CONFIG_DIR="$out/config" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
rm -rf "$TAVISK_CONFIG_DIR" "$out/work"
mkdir -p "$TAVISK_CONFIG_DIR" "$out/work"
printf '[Tavisk]\r\nMovieWid=160\r\nMovieHgt=120\r\nCodecType=MJPG\r\nMovieType=0\r\n' \
  >"$TAVISK_CONFIG_DIR/Tavisk.ini"
convert -size 1600x1200 xc:'#FF00FF' -depth 8 -type TrueColor "BMP3:$out/work/magenta.bmp"
convert -size 800x600 xc:'#2040A0' -depth 8 -type TrueColor "BMP3:$out/work/blue.bmp"
"$render" new "$out/work/walk.vrx" "$out/work/magenta.bmp" --shape 4:3 \
  "$out/work/blue.bmp" >"$out/render-new.log" 2>&1 || fail "tavisk-render new"

cd "$out/work"
"$tavisk" "\"$out/work/walk.vrx\"" >"$out/tavisk.log" 2>&1 &
app=$!

main_window() { xdotool search --onlyvisible --name '^Tavisk - walk$' 2>/dev/null | head -n1; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 60 has_main_window || fail "the main window did not appear"
wid=$(main_window)
# A window's client area on the screen: X Y WIDTH HEIGHT (xwininfo; the
# positions xdotool reports under a reparenting window manager count the
# frame twice).
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print "X=" x " Y=" y " WIDTH=" w " HEIGHT=" h }'
}
# Maximised by the program; the window manager may take a moment.
maximised() { geometry "$wid" | grep -q 'WIDTH=12[0-9][0-9]'; }
wait_for 30 maximised || fail "the main window was not maximised"
sleep 1
eval "$(geometry "$wid")"
MX=$X MY=$Y MW=$WIDTH MH=$HEIGHT
echo "main window ${MW}x${MH} at ${MX},${MY}"

step=0
# Takes a screenshot named after the step into $shot_file (a retry of the
# same step overwrites it).
shot() {
  shot_file="$out/$(printf '%02d-%s' "$step" "$1" | tr -c 'A-Za-z0-9_.\n-' '_').png"
  import -display "$DISPLAY" -window root "$shot_file"
}

# Fraction of the pixels of a screen rectangle (w h x y) near a colour (the
# Stage shows pictures in video-safe levels, 16..235).
fraction() {
  convert "$1" -crop "${2}x${3}+${4}+${5}" +repage -fuzz 12% -fill '#123456' +opaque "$6" \
    -fill white -opaque "$6" -fill black +opaque white -colorspace Gray -format '%[fx:mean]' info:
}

# The Stage shows the magenta picture (the blue one at the end of the show)
# in the upper left of the main window's client area; the Timeline's bars
# run along its bottom, right of the status panel.
stage_seen() {
  f=$(fraction "$1" 500 300 $((MX + 40)) $((MY + 80)) '#FF00FF')
  g=$(fraction "$1" 300 200 $((MX + 40)) $((MY + 80)) '#2040A0')
  awk -v f="$f" -v g="$g" 'BEGIN { exit !(f > 0.3 || g > 0.5) }'
}
timeline_seen() {
  f=$(fraction "$1" 400 70 $((MX + 130)) $((MY + MH - 84)) '#00FFFF')
  awk -v f="$f" 'BEGIN { exit !(f > 0.02) }'
}
both_seen() {
  shot "$1"
  stage_seen "$shot_file" && timeline_seen "$shot_file"
}
verify() {
  wait_for 30 both_seen "$1" || fail "Stage or Timeline not on screen after: $1"
  echo "ok: $1"
}
check() {
  step=$((step + 1))
  verify "$1"
}

# The option dialogs are drawn on the Stage at (50, 50) of its client area,
# under a black title strip: it is there while one is open and gone after.
strip_black() {
  f=$(fraction "$shot_file" 150 10 $((MX + 100)) $((MY + 94)) '#000000')
  awk -v f="$f" 'BEGIN { exit !(f > 0.6) }'
}
option_dialog_shown() { shot "$1" && strip_black; }
option_dialog_gone() { shot "$1" && ! strip_black; }
check_option_dialog() {
  step=$((step + 1))
  wait_for 30 option_dialog_shown "$1" || fail "option dialog not drawn: $1"
  verify "$1"
}
check_option_dialog_closed() {
  step=$((step + 1))
  wait_for 30 option_dialog_gone "$1" || fail "option dialog left on the Stage: $1"
  verify "$1"
}

# A window of the program other than the main window and the Viewer, by
# title; it must be framed by the window manager and centred on the main
# window within a few pixels.
dialog_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
has_dialog() { [ -n "$(dialog_window "$1")" ]; }
check_dialog() {
  title=$1
  wait_for 30 has_dialog "$title" || fail "no dialog titled $title"
  d=$(dialog_window "$title")
  xprop -id "$d" _NET_FRAME_EXTENTS | grep -q '= [1-9]\|, [1-9]' ||
    fail "dialog $title has no window-manager frame"
  xprop -id "$d" WM_TRANSIENT_FOR | grep -q 'window id' ||
    fail "dialog $title is not owned by the main window"
  eval "$(geometry "$d")"
  dx=$((X + WIDTH / 2 - MX - MW / 2))
  dy=$((Y + HEIGHT / 2 - MY - MH / 2))
  [ "${dx#-}" -le 40 ] && [ "${dy#-}" -le 40 ] ||
    fail "dialog $title is not centred on the main window (off by $dx,$dy)"
  echo "ok: dialog $title framed, owned and centred"
}

click() { xdotool mousemove "$1" "$2" click 1; }
# Menu titles on the menu bar, by their left-to-right order.
menu_x() {
  case $1 in
    File) echo $((MX + 20)) ;;
    Edit) echo $((MX + 56)) ;;
    Options) echo $((MX + 106)) ;;
    View) echo $((MX + 158)) ;;
    Help) echo $((MX + 200)) ;;
  esac
}
open_menu() { click "$(menu_x "$1")" $((MY + 10)); sleep 0.5; }
# An item of the open menu, counted from the top (Down) or the bottom (Up).
menu_item() {
  xdotool key --delay 120 $(yes "$1" | head -n "$2")
  xdotool key Return
}

check "show opened"

# Clicks on the main window: its background, the zoom marks, the Timeline
# buttons of the status panel.
click $((MX + 60)) $((MY + MH - 45))
check "click on the background"
click $((MX + 14)) $((MY + MH - 68))
check "click on the 50% zoom mark"
click $((MX + 106)) $((MY + MH - 20))
check "click on the Timeline's enlarge button"
click $((MX + 94)) $((MY + MH - 20))
check "click on the Timeline's contract button"

for menu in File Edit Options View Help; do
  open_menu "$menu"
  check "$menu menu open"
  xdotool key Escape
  check "$menu menu closed"
done

# Option dialogs, drawn on the Stage: each opened from its menu and closed
# with Esc (Cancel).
open_menu Edit
menu_item Up 3 # Prep Picture
sleep 1
check_option_dialog "Prep Pictures dialog open"
xdotool key Escape
check_option_dialog_closed "Prep Pictures dialog closed"

open_menu Options
menu_item Down 3 # Set Viewer Aspect Ratio
sleep 1
check_option_dialog "Viewer aspect dialog open"
xdotool key Escape
check_option_dialog_closed "Viewer aspect dialog closed"
# Once more, closed with OK (Enter): the Stage is drawn afresh under it.
open_menu Options
menu_item Down 3
check_option_dialog "Viewer aspect dialog open again"
xdotool key Return
check_option_dialog_closed "Viewer aspect dialog closed with OK"

if [ "${WALK_FLASH:-1}" = 1 ]; then
  open_menu File
  # Counted from the top: the recent shows and Exit come after it.
  menu_item Down 13 # Make Flash SWF Movie
  sleep 1
  check_option_dialog "Flash options dialog open"
  xdotool key Escape
  check_option_dialog_closed "Flash options dialog closed"
fi

# New Show from Pictures…: the pictures' open dialog, after the offer to
# save when the walk has changed the show (No); Esc there keeps the show.
open_menu File
menu_item Down 7 # New Show from Pictures…
pictures_or_question() { has_dialog '^Open$' || has_dialog '^New Show from Pictures$'; }
wait_for 30 pictures_or_question || fail "New Show from Pictures opened no dialog"
if has_dialog '^New Show from Pictures$'; then
  check_dialog '^New Show from Pictures$'
  xdotool key alt+n
fi
check_dialog '^Open$'
check "pictures dialog open"
xdotool key Escape
check "pictures dialog closed, the show kept"

# The commands on the pictures as a whole. Picture Durations is drawn on
# the Stage; Esc keeps the durations.
open_menu Edit
menu_item Up 2 # Picture Durations…
sleep 1
check_option_dialog "Picture Durations dialog open"
xdotool key Escape
check_option_dialog_closed "Picture Durations dialog closed"
# Fit Show to Music without a sound track says so.
open_menu Edit
menu_item Up 1 # Fit Show to Music
check_dialog '^Tavisk$'
check "Fit Show to Music without music said"
xdotool key Return
check "Fit Show to Music message closed"
# Add Pictures: the pictures' open dialog; Esc adds none.
open_menu File
menu_item Down 3 # Add Pictures…
check_dialog '^Open$'
check "Add Pictures dialog open"
xdotool key Escape
check "Add Pictures dialog closed"
# Relink Missing Pictures: none is missing, which is said.
open_menu File
menu_item Down 4 # Relink Missing Pictures…
check_dialog '^Tavisk$'
check "nothing to relink said"
xdotool key Return
check "relink message closed"

# The Timeline: the magenta picture dragged by its name into the second
# half of the blue one goes after it; the show then opens on the blue one,
# and Undo puts the magenta one first again. A click on the Timeline's
# ruler near its start shows the first picture on the Stage.
TX=$((MX + 121)) TY=$((MY + MH - 83))
first_seen() {
  shot "$1"
  f=$(fraction "$shot_file" 300 200 $((MX + 40)) $((MY + 80)) "$2")
  awk -v f="$f" 'BEGIN { exit !(f > 0.5) }'
}
xdotool mousemove $((TX + 40)) $((TY + 22)) mousedown 1
xdotool mousemove $((TX + 200)) $((TY + 22))
xdotool mousemove $((TX + 524)) $((TY + 22)) mouseup 1
sleep 1
click $((TX + 60)) $((TY + 50))
step=$((step + 1))
wait_for 30 first_seen "picture dragged after the other" '#2040A0' ||
  fail "the magenta picture did not move after the blue one"
verify "picture dragged after the other"
xdotool key ctrl+z
sleep 1
click $((TX + 60)) $((TY + 50))
step=$((step + 1))
wait_for 30 first_seen "drag undone" '#FF00FF' || fail "Undo did not put the picture back"
verify "drag undone"

# Help: the guide in a window of the program, whatever browser there is.
xdotool key F1
check_dialog '^Tavisk Help$'
check "guide open"
xdotool key Escape
check "guide closed"

# A message box: About.
open_menu Help
menu_item Up 1
check_dialog '^Tavisk$'
check "About box open"
xdotool key Return
check "About box closed"

# Make Movie File: options (OK), the save dialog (a name typed), the
# compressor (OK), the render, the closing message.
open_menu File
menu_item Down 10 # Make Movie File
sleep 1
check_option_dialog "movie options open"
xdotool key Return
check_dialog '^Save'
check "movie save dialog open"
xdotool type --delay 60 walkmovie
xdotool key Return
sleep 1
check_option_dialog "compressor dialog open"
xdotool key Return
wait_for 180 has_dialog '^Tavisk$' || fail "no message after the movie"
check_dialog '^Tavisk$'
check "movie made"
xdotool key Return
check "message closed"

ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
  -of default=nw=1 "$out/work/walkmovie.avi" >"$out/probe.txt" 2>&1 ||
  fail "the movie cannot be read"
grep -q 'codec_name=mjpeg' "$out/probe.txt" || fail "movie codec: $(cat "$out/probe.txt")"
grep -q 'width=160' "$out/probe.txt" || fail "movie width: $(cat "$out/probe.txt")"
echo "ok: movie $(tr '\n' ' ' <"$out/probe.txt")"

# Quit. The walk has changed the show (the movie run moves the current
# frame), so the program asks; Esc means Cancel and keeps it running.
running() { kill -0 "$app" 2>/dev/null; }
gone() { ! running; }
xdotool key ctrl+q
check_dialog '^Exit Application$'
check "save question on quit"
xdotool key Escape
check "quit cancelled"
sleep 1
running || fail "Esc on the save question quit the program"
xdotool key ctrl+q
check_dialog '^Exit Application$'
xdotool key alt+n
wait_for 30 gone || fail "the program did not quit after No"
wait "$app" 2>/dev/null || true
app=""

# The Viewer comes back where it was, with a window manager's frame around
# it: start again on the same settings, quit, and compare.
viewer_place() { grep -a '^Viewer' "$TAVISK_CONFIG_DIR/Tavisk.ini" | tr -d '\r' | sort | tr '\n' ' '; }
first=$(viewer_place)
"$tavisk" >"$out/tavisk2.log" 2>&1 &
app=$!
started() { xdotool search --onlyvisible --name '^Viewer$' >/dev/null 2>&1; }
wait_for 60 started || fail "the second start showed no Viewer"
sleep 2
xdotool key ctrl+q
wait_for 30 gone || fail "the second start did not quit"
wait "$app" 2>/dev/null || true
app=""
second=$(viewer_place)
[ "$first" = "$second" ] || fail "the Viewer moved between starts: $first -> $second"
echo "ok: the Viewer keeps its place: $second"
echo "window-manager walk passed; screenshots in $out"
