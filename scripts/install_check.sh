#!/usr/bin/env bash
# Proves the install and the packages: runs the install check's jobs in turn,
# each a script of scripts/install_check/ that needs none of the others, says
# how long each took, and stops at the first that fails. This is the one list
# of the jobs; CI runs this script (.ci/run).
#   install    into a temporary prefix that is then moved: consumers of libqx by
#              find_package and by pkg-config, the archive's names, the one
#              error line before C++17, one transfer between the installed programs
#   man_pages  the installed pages under man and mandoc: lint, footers, tables,
#              libqx(3) against libqx.h, the examples
#   packages   the two Debian packages built twice in two directories and
#              compared, cross-built for AArch64, armhf and s390x, and lintian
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
