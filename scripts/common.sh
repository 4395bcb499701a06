# Sourced by every script: `root`, `--help` (the script's opening comment) and a few shared steps.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ ${1:-} == --help && $# == 1 ]]; then
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
  exit 0
fi

fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# Runs a command and shows its output only when it fails.
quietly() {
  local output
  output=$("$@" 2>&1) || {
    echo "$output" >&2
    return 1
  }
}

# build_preset preset [target ...]
build_preset() {
  local preset=$1
  shift
  [[ -f $root/build/$preset/build.ninja ]] || quietly cmake -S "$root" --preset "$preset"
  cmake --build "$root/build/$preset" --target "${@:-all}"
}
