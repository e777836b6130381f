#!/usr/bin/env bash
# Prints N of the CPUs this process may use, comma-separated for taskset -c:
# the last N of its affinity mask (which taskset, a cpuset or a container
# sets), since the first CPUs take more of the machine's interrupts; every one
# of them when it may use fewer.
#   taskset -c "$(scripts/cpus.sh 2)" <command>   a two-CPU job on CPUs it may use
set -euo pipefail

if (($# != 1)) || [[ ! $1 =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "usage: scripts/cpus.sh N (a number of CPUs from 1 on)" >&2
  exit 2
fi
# The kernel writes the mask as ranges and single CPUs: "0-3,8,10-11".
list=$(awk '$1 == "Cpus_allowed_list:" { print $2 }' /proc/self/status)
[[ $list =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] ||
  { echo "scripts/cpus.sh: cannot read the CPUs allowed: '$list'" >&2; exit 1; }
cpus=()
IFS=, read -ra parts <<<"$list"
for part in "${parts[@]}"; do
  for ((cpu = ${part%-*}; cpu <= ${part#*-}; cpu++)); do
    cpus+=("$cpu")
  done
done
first=$((${#cpus[@]} > $1 ? ${#cpus[@]} - $1 : 0))
(IFS=,; echo "${cpus[*]:first}")
