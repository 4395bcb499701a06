#!/usr/bin/env bash
# usage: with_sound_server.sh command [words]
# Runs a command with a sound server of its own whose only device is a null sink; the sink's monitor
# is the default capture device, so what is played can be recorded again.
set -euo pipefail
folder=$(mktemp -d)
server=
# The server writes into the folder until it has ended, so the folder goes only after it.
trap '[[ -n $server ]] && { kill $server 2>/dev/null; wait $server 2>/dev/null; }; rm -rf "$folder"' EXIT
mkdir -p "$folder/home" "$folder/runtime"
HOME=$folder/home XDG_RUNTIME_DIR=$folder/runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm \
  -L "module-native-protocol-unix socket=$folder/socket auth-anonymous=1" \
  -L "module-null-sink sink_name=t rate=44100 channels=2 format=s16le norewinds=1" &>"$folder/log" &
server=$!
for _ in {1..100}; do [[ -S $folder/socket ]] && break; sleep 0.05; done
[[ -S $folder/socket ]] || { echo "Error: the sound server did not start: $(cat "$folder/log")" >&2; exit 1; }
# The sound system prints harmless lines on standard error when it looks for devices.
PULSE_SERVER=unix:$folder/socket "$@" 2> >(grep -v '^ALSA' >&2)
