#!/usr/bin/env bash
# scripts/cpus.sh under affinity masks made of the CPUs this test may use: a
# range and a single CPU, a list, one CPU, the whole mask; and wrong counts.
# Every row says which CPUs it must print; the first that differs fails.
#   tests/scripts/cpus_test.sh <source directory>
set -euo pipefail
cpus_sh="$1/scripts/cpus.sh"

allowed=()
list=$(awk '$1 == "Cpus_allowed_list:" { print $2 }' /proc/self/status)
IFS=, read -ra parts <<<"$list"
for part in "${parts[@]}"; do
  for ((cpu = ${part%-*}; cpu <= ${part#*-}; cpu++)); do allowed+=("$cpu"); done
done
a=${allowed[0]}
z=${allowed[-1]}
n=${#allowed[@]}

# mask | N | what it prints
rows=("$a|2|$a" "$a|1|$a" "$list|1|$z")
if ((n >= 2)); then
  y=${allowed[-2]}
  rows+=("$a,$z|2|$a,$z" "$a,$z|1|$z" "$a,$z|9|$a,$z" "$list|2|$y,$z")
fi
if ((n >= 3)); then
  b=${allowed[1]}
  # The kernel writes a run of CPUs as a range: "0-1,14" for 0, 1 and 14.
  rows+=("$a,$b,$z|2|$b,$z" "$a,$b,$z|3|$a,$b,$z" "$a,$b,$z|4|$a,$b,$z")
fi
failed=0
for r in "${rows[@]}"; do
  IFS='|' read -r mask count want <<<"$r"
  got=$(taskset -c "$mask" "$cpus_sh" "$count") || got="status $?"
  if [[ $got != "$want" ]]; then
    echo "taskset -c $mask scripts/cpus.sh $count printed '$got', not '$want'" >&2
    failed=1
  fi
done
for wrong in 0 -1 x 2x ''; do
  status=0
  out=$("$cpus_sh" "$wrong" 2>/dev/null) || status=$?
  if ((status != 2)) || [[ -n $out ]]; then
    echo "scripts/cpus.sh '$wrong' ended with status $status and printed '$out'" >&2
    failed=1
  fi
done
status=0
"$cpus_sh" 1 2 >/dev/null 2>&1 || status=$?
((status == 2)) || { echo "scripts/cpus.sh 1 2 ended with status $status" >&2; failed=1; }
((failed == 0)) && echo "scripts/cpus.sh: every mask and every wrong command line as expected"
