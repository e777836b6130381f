#!/usr/bin/env bash
# Builds the benchmark (preset `bench`), runs its own checks, then measures.
#   scripts/bench.sh                 the full run: bench/transfer.csv, bench/transfer.png
#                                    and the figures in README.md and bench/README.md
#   scripts/bench.sh --smoke         the checks and a short pass
#   scripts/bench.sh --pairs 11 ...  options go on to sigwire_bench
#   scripts/bench.sh --from-csv      times nothing: README.md's time per message
#                                    again from bench/transfer.csv, once the report's
#                                    writer has changed
# With any other option the CSV, the picture and the READMEs go to build/bench/ only.
# The report (Markdown) goes to standard output, progress to standard error. It
# fails on a check, a transfer or a README's markers, never on a timing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh --bench >&2
cmake --preset bench >&2
cmake --build --preset bench >&2
ctest --test-dir build/bench/bench --output-on-failure -j "$(nproc)" >&2

# Everything is made under build/bench/ first; a full run that went right then
# puts it in place of the committed files.
out=build/bench
cp README.md "$out/README.md"
cp bench/README.md "$out/bench-README.md"
docs=("$out/README.md" "$out/bench-README.md")
if [[ ${1:-} == --from-csv ]]; then
  (($# == 1)) || { echo "usage: scripts/bench.sh --from-csv" >&2; exit 2; }
  # The CSV's pairs make the time per message alone; the ratios' part stays.
  build/bench/bench/sigwire_bench --from-csv bench/transfer.csv | tee "$out/report.md"
  docs=("$out/README.md")
else
  build/bench/bench/sigwire_bench --csv "$out/transfer.csv" "$@" | tee "$out/report.md"
  gnuplot -e "csv='$out/transfer.csv'; out='$out/transfer.png'" bench/transfer.gp
fi

# Between "<!-- bench:NAME -->" and "<!-- /bench:NAME -->" a README gets the
# report's part of that name; a README without a part, or with one that the
# report lacks, fails the run.
for doc in "${docs[@]}"; do
  awk -v report="$out/report.md" '
    BEGIN {
      while ((getline line < report) > 0) {
        if (line ~ /^<!-- bench:[a-z]+ -->$/) { name = line; part[name] = "" }
        else if (line ~ /^<!-- \/bench:/) name = ""
        else if (name != "") part[name] = part[name] line "\n"
      }
    }
    /^<!-- bench:[a-z]+ -->$/ { print; parts++; skip = 1; bad += !($0 in part); printf "%s", part[$0]; next }
    /^<!-- \/bench:[a-z]+ -->$/ { skip = 0 }
    !skip { print }
    END { exit bad || !parts || skip }' "$doc" >"$doc.new" ||
    { echo "bench: the figures of $doc are not marked as the report's" >&2; exit 1; }
  mv "$doc.new" "$doc"
done
if [[ ${1:-} == --from-csv ]]; then
  cp "$out/README.md" README.md
  echo "figures: README.md, from bench/transfer.csv" >&2
elif (($# == 0)); then
  cp "$out/transfer.csv" "$out/transfer.png" bench/
  cp "$out/README.md" README.md
  cp "$out/bench-README.md" bench/README.md
  echo "figures: bench/transfer.csv, bench/transfer.png, README.md, bench/README.md" >&2
else
  echo "figures: under $out/; the committed ones are as they were" >&2
fi
