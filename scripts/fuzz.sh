#!/usr/bin/env bash
# Builds the fuzz preset and runs both qx_printf targets for a bounded time
# (seconds in all: first argument, 60 by default, half for each): the one with
# small fields, then the one with long digit runs under an allocation cap.
# Exits non-zero on any finding. New inputs and crash files go to a temporary
# directory, never the tree.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-60}"
half=$(((seconds + 1) / 2))

cmake --preset fuzz
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run_target <name> <seconds>: one bounded run; on a finding prints the end of
# the log and the failing input, and returns the fuzzer's status.
run_target() {
  local name=$1 dir="$work/$1" status=0
  mkdir -p "$dir/corpus"
  # The first corpus directory receives new inputs; the seeds are only read.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "build/fuzz/fuzz/$name" \
      -max_total_time="$2" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/" -print_final_stats=1 \
      "$dir/corpus" fuzz/corpus >"$dir/log" 2>&1 || status=$?
  # The fuzzer's progress lines are many; the end of its log says what matters
  # (a finding's sanitizer report included).
  echo "== $name"
  if [ "$status" -eq 0 ]; then
    tail -n 8 "$dir/log"
    return 0
  fi
  tail -n 200 "$dir/log" >&2
  echo "fuzz: $name: finding (exit status $status); the failing input:" >&2
  for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
    [ -e "$artifact" ] || continue
    echo "== ${artifact##*/}" >&2
    od -c "$artifact" >&2
  done
  return "$status"
}

status=0
run_target qx_printf_fuzz "$half" || status=$?
run_target qx_printf_fuzz_long_fields "$half" || status=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
echo "fuzz: no finding in ${half} s for each target"
