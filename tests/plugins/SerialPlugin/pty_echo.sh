#!/usr/bin/env bash
# usage: pty_echo.sh test.exe
# Runs the serial test that needs a real port: a pty that echoes, seen by Wine as a COM port.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
port=$((200 + RANDOM % 50))
folder=$(mktemp -d)
trap 'kill $socat 2>/dev/null || true; rm -rf "$folder"; rm -f "$devices/com$port"' EXIT
socat pty,raw,echo=0,link="$folder/pty" exec:cat &
socat=$!
for _ in {1..100}; do [[ -e $folder/pty ]] && break; sleep 0.05; done
"$root/scripts/wine" --prepare >/dev/null
devices=$root/build/wine/prefix/dosdevices
ln -sfn "$(readlink -f "$folder/pty")" "$devices/com$port"
SERIAL_TEST_PORT=$port "$root/scripts/wine" "$1" --gtest_also_run_disabled_tests --gtest_filter='*EchoesOverARealPort'
