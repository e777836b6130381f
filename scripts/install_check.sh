#!/usr/bin/env bash
# Proves the install and the packages: runs the install check's jobs in turn,
# each a script of scripts/install_check/ that needs none of the others, says
# how long each took, and stops at the first that fails. CI runs the same
# scripts one by one (.ci/run).
#   scripts/install_check.sh              every job: install, man_pages, packages
#   scripts/install_check.sh man_pages    only the jobs named
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

names=("$@")
((${#names[@]})) || names=(install man_pages packages)
for job in "${names[@]}"; do
  [[ $job != common && -f scripts/install_check/$job.sh ]] ||
    { echo "install check: no job $job" >&2; exit 2; }
done
for job in "${names[@]}"; do
  start=$SECONDS
  scripts/install_check/"$job".sh
  echo "install check: $job took $((SECONDS - start)) s"
done
