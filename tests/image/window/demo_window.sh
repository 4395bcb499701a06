#!/usr/bin/env bash
# usage: demo_window.sh scripts/wine VM.exe demo.image scratch-folder
# Drives the demo in its window on the virtual display: chooses a colour, paints a stroke, stamps a
# star and saves; then starts the saved image and finds the picture, the colour and the pen as they
# were. Pixels are read from the screen, so this checks drawing, input and resumption end to end.
set -euo pipefail
wine=$1 vm=$2 image=$3 work=$4

fail() {
  echo "FAIL demo window: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cp "$image" "$work/demo.image"
command -v xdotool >/dev/null || fail "xdotool is not installed; run scripts/setup"
command -v import >/dev/null || fail "ImageMagick is not installed; run scripts/setup"
DISPLAY=$("$wine" --prepare)
export DISPLAY
# Wine names the image by its own path; the Unix root is drive Z:.
winimage=Z:${work//\//\\}\\demo.image

vm_pid=
start_demo() {
  "$wine" "$vm" "$winimage" >>"$work/output" 2>&1 &
  vm_pid=$!
  window=
  for _ in {1..200}; do
    window=$(xdotool search --onlyvisible --name 'demo\.image' 2>/dev/null | head -1) && [[ -n $window ]] && break
    sleep 0.1
  done
  [[ -n $window ]] || fail "no window appeared"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  left=$X top=$Y
}
stop_demo() {
  [[ -n $vm_pid ]] && kill "$vm_pid" 2>/dev/null || true
}
trap stop_demo EXIT

# The colour at x, y of the window, as RRGGBB.
pixel() {
  import -window root -crop "1x1+$((left + $1))+$((top + $2))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1 | tr -d '#'
}
# Whether two RRGGBB colours differ by at most 4 in each component (anti-aliasing at level 4
# leaves a fully covered pixel a little short of the colour).
near() {
  local i a b
  for i in 0 2 4; do
    a=$((16#${1:i:2})) b=$((16#${2:i:2}))
    ((a - b <= 4 && b - a <= 4)) || return 1
  done
}
# Waits up to 10 s for the pixel at x, y to become the colour given.
expect_pixel() {
  local seen
  for _ in {1..50}; do
    seen=$(pixel "$1" "$2")
    [[ -n $seen ]] && near "$seen" "$3" && return
    sleep 0.2
  done
  fail "$4: the pixel at $1,$2 is $seen, not $3"
}
at() { xdotool mousemove "$((left + $1))" "$((top + $2))"; }
# Keys go to the window that has the focus; give it to the demo first.
key() {
  xdotool windowfocus "$window" 2>/dev/null || true
  xdotool key "$@"
}
# Waits for the VM to end and checks its exit code.
expect_exit() {
  local code=0
  for _ in {1..200}; do
    kill -0 "$vm_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$vm_pid" 2>/dev/null && fail "$1: the VM did not end"
  wait "$vm_pid" || code=$?
  vm_pid=
  ((code == 0)) || fail "$1: the VM ended with $code; it printed: $(cat "$work/output")"
}

start_demo
expect_pixel 8 8 E04040 "the first colour in the swatch"
key 3
expect_pixel 8 8 3060E0 "key 3 chose blue"
# A stroke from left to right with the left button down, below the scene's shapes.
at 100 420
xdotool mousedown 1
for x in 120 140 160 180 200 220 240; do
  at "$x" 420
  sleep 0.05
done
xdotool mouseup 1
expect_pixel 170 420 3060E0 "the stroke"
# The right button stamps a star, white in its middle.
at 400 420
xdotool click 3
expect_pixel 400 420 FFFFFF "the stamp"
# The pen starts at the middle of the lowest quarter; four steps right draw a line of 24 pixels.
for _ in 1 2 3 4; do key Right; done
expect_pixel 340 360 3060E0 "the pen's line"

before=$(stat -c %Y.%s "$work/demo.image")
key s
for _ in {1..100}; do
  [[ $(stat -c %Y.%s "$work/demo.image") != "$before" ]] && break
  sleep 0.1
done
[[ $(stat -c %Y.%s "$work/demo.image") != "$before" ]] || fail "s saved nothing"
expect_pixel 632 8 30C040 "the mark that the image was saved"
key q
expect_exit "q"

# The saved image resumes with its picture, colour and pen.
start_demo
expect_pixel 400 420 FFFFFF "the resumed stamp"
expect_pixel 170 420 3060E0 "the resumed stroke"
key Right
expect_pixel 348 360 3060E0 "the resumed pen, in the resumed colour"
key Escape
expect_exit "Escape"

# Headless, the saved image prints its report instead.
"$wine" "$vm" --headless "$winimage" >"$work/report" 2>&1 || fail "the headless run failed: $(cat "$work/report")"
grep -q '^Sends of fib: per second: [0-9]' "$work/report" || fail "no report: $(cat "$work/report")"
echo "demo window: drawing, input, saving and resumption work"
