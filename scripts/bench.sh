#!/usr/bin/env bash
# Builds the benchmark (preset `bench`), runs its own checks, then measures the
# transfer and the engine against the machine's floor and prints the report.
#   scripts/bench.sh                 full run: 7 repetitions, 2 s idle windows (about a minute)
#   scripts/bench.sh --smoke         the checks and a short pass of everything (a few seconds)
#   scripts/bench.sh --repetitions 11 --window-ms 2000   passed on to sigwire_bench
# The report (Markdown) goes to standard output, progress to standard error.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh --all
cmake --preset bench >&2
cmake --build --preset bench >&2
ctest --test-dir build/bench/bench --output-on-failure -j "$(nproc)" >&2
build/bench/bench/sigwire_bench "$@"
