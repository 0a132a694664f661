# Shared by the real-X tests (sourced, not run): a display of their own with
# Xvfb, openbox on it when asked, the processes stopped on exit, and polling
# waits. The sourcing script sets `out` (its folder for screenshots and logs)
# and may set `fail_label` to name its variant in failure messages.
app="" wm="" xvfb=""

# Exits 77 (skipped) when a tool in the arguments is missing.
need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

cleanup() {
  for pid in $app $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
  for pid in $app $wm $xvfb; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

fail() {
  echo "FAILED${fail_label:+ ($fail_label)}: $*" >&2
  import -display "$DISPLAY" -window root "$out/failure.png" 2>/dev/null || true
  echo "screenshots in $out" >&2
  exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments to
# succeed. Every step polls instead of sleeping a fixed time, so a loaded
# machine only makes a test slower, never wrong.
wait_for() {
  limit=$1
  shift
  end=$(($(date +%s) + limit))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.3
  done
}

# A display of our own: Xvfb picks a free number and writes it to fd 3.
start_display() {
  exec 3>"$out/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  wait_for 30 test -s "$out/display" || fail "Xvfb did not start"
  DISPLAY=:$(cat "$out/display")
  export DISPLAY
}

start_openbox() {
  rm -f "$out/wm-ready"
  openbox --startup "touch $out/wm-ready" >"$out/openbox.log" 2>&1 &
  wm=$!
  wait_for 30 test -e "$out/wm-ready" || fail "openbox did not start"
}
