#!/usr/bin/env bash
# usage: desktop_tray.sh scripts/wine desktop_holder.exe VM.exe image
# A headless VM shows a tray icon and removes it as it exits. Were its icon the last one, the desktop
# would withdraw its tray, and on a display with no window manager that VM would wait 2 s for the
# withdrawal to be acknowledged. So the desktop holder keeps an icon there: after a headless run the
# tray must still be shown, and off the screen, where it covers no window whose pixels a test reads.
set -euo pipefail
wine=$1 holder=$2 vm=$3 image=$4

fail() {
  echo "FAIL desktop tray: $*" >&2
  exit 1
}
"$wine" "$vm" --headless "Z:${image//\//\\}" report >/dev/null 2>&1 || fail "the headless run failed"
tray=$("$wine" "$holder" --tray | tr -d '\r')
[[ $tray == "shown, off the screen" ]] || fail "after a headless run the tray is $tray"
echo "desktop tray: $tray after a headless run"
