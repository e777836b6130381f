#!/usr/bin/env bash
# Builds the benchmark (preset `bench`), runs its own checks, then measures the
# transfer against the baseline pair, idle CPU, peak memory and the engine,
# prints the report, and writes the transfer figures as CSV and a picture.
#   scripts/bench.sh                 full run (about three minutes): bench/transfer.csv and .png
#   scripts/bench.sh --smoke         the checks and a short pass (about 15 s), figures
#                                    written under build/bench/ instead
#   scripts/bench.sh --pairs 11 --cpus 2,3   other options go on to sigwire_bench
# The report (Markdown) goes to standard output, progress to standard error.
# It fails when a check or a transfer goes wrong, never on a timing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

figures=bench
for arg in "$@"; do
  [[ $arg == --smoke ]] && figures=build/bench
done

scripts/deps.sh --all
cmake --preset bench >&2
cmake --build --preset bench >&2
ctest --test-dir build/bench/bench --output-on-failure -j "$(nproc)" >&2
build/bench/bench/sigwire_bench --csv "$figures/transfer.csv" "$@"
gnuplot -e "csv='$figures/transfer.csv'; out='$figures/transfer.png'" bench/transfer.gp
echo "figures: $figures/transfer.csv, $figures/transfer.png" >&2
