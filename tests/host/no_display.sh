#!/usr/bin/env bash
# usage: no_display.sh scripts/wine VM.exe scratch-folder
# With no display the file dialog cannot open, and that is no cancel by the user: a start that finds
# no image, or names one that is missing, fails with its message instead of ending quietly with 0.
set -euo pipefail
wine=$1 vm=$2 work=$3

fail() {
  echo "FAIL no display: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$wine" --prepare >/dev/null # the desktop starts on the virtual display, before we leave it
unused=99
while [[ -e /tmp/.X11-unix/X$unused ]]; do unused=$((unused + 1)); done

expect_failure() {
  local code=0
  DISPLAY=:$unused "$wine" "$vm" "$@" >output 2>&1 || code=$?
  ((code == 255)) || fail "${*:-no image}: exit code $code, not 255: $(cat output)"
  grep -q "$expected" output || fail "${*:-no image}: no '$expected' in: $(cat output)"
}
expected="Usage: Vesk32KezVM \[options\] <imageFile>" expect_failure
expected="Could not open the Vesk32KezVM image file 'missing.image'" expect_failure missing.image
echo "no display: a start with no image fails with its message"
