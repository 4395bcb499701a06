#!/usr/bin/env bash
# usage: null_sink.sh test.exe
# Runs the sound test that needs a device: a sound server of its own with a null sink, whose
# monitor is the default capture device.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
folder=$(mktemp -d)
# The server writes into the folder until it has ended, so the folder goes only after it.
trap '{ kill $server && wait $server; } 2>/dev/null || true; rm -rf "$folder"' EXIT
mkdir -p "$folder/home" "$folder/runtime"
HOME=$folder/home XDG_RUNTIME_DIR=$folder/runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm \
  -L "module-native-protocol-unix socket=$folder/socket auth-anonymous=1" \
  -L "module-null-sink sink_name=t rate=44100 channels=2 format=s16le norewinds=1" &>"$folder/log" &
server=$!
for _ in {1..100}; do [[ -S $folder/socket ]] && break; sleep 0.05; done
PULSE_SERVER=unix:$folder/socket "$root/scripts/wine" "$1" --gtest_also_run_disabled_tests \
  --gtest_filter='*PlaysAndRecordsHalfByHalf' 2> >(grep -v '^ALSA' >&2)
