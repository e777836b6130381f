#!/usr/bin/env bash
# Builds the fuzz preset and runs the qx_printf target for a bounded time
# (seconds: first argument, 60 by default). Exits non-zero on any finding.
# New inputs and crash files go to a temporary directory, never the tree.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-60}"

cmake --preset fuzz
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"

status=0
# The first corpus directory receives new inputs; the seeds are only read.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  build/fuzz/fuzz/qx_printf_fuzz \
    -max_total_time="$seconds" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" -print_final_stats=1 \
    "$work/corpus" fuzz/corpus >"$work/log" 2>&1 || status=$?
# The fuzzer's progress lines are many; the end of its log says what matters
# (a finding's sanitizer report included).
if [ "$status" -ne 0 ]; then tail -n 200 "$work/log" >&2; else tail -n 8 "$work/log"; fi

if [ "$status" -ne 0 ]; then
  echo "fuzz: finding (exit status $status); the failing input:" >&2
  for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$artifact" ] || continue
    echo "== ${artifact##*/}" >&2
    od -c "$artifact" >&2
  done
  exit "$status"
fi
echo "fuzz: no finding in ${seconds} s"
