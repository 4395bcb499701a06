#!/usr/bin/env bash
# usage: null_sink.sh test.exe
# Runs the sound test that needs a device, with a sound server of its own whose null sink's monitor
# is the default capture device.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
exec "$root/tests/support/with_sound_server.sh" "$root/scripts/wine" "$1" --gtest_also_run_disabled_tests \
  --gtest_filter='*PlaysAndRecordsHalfByHalf'
