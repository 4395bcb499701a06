#!/usr/bin/env bash
# usage: feed.sh pipe|file text command [word ...]
# Runs the command with the text on its standard input, through a shell pipe or from a file, and with
# the text as its last word too.
set -euo pipefail
how=$1 text=$2
shift 2
case $how in
  pipe) printf %s "$text" | "$@" "$text" ;;
  file)
    input=$(mktemp)
    trap 'rm -f "$input"' EXIT
    printf %s "$text" >"$input"
    "$@" "$text" <"$input"
    ;;
  *) echo "feed.sh: pipe or file, not $how" >&2; exit 2 ;;
esac
