# What the jobs of the install check share; each job sources it, none runs it.
# It moves to the top of the sources; the job's name, for its reports, is the
# name of its script.
# shellcheck shell=bash
export LC_ALL=C   # byte lengths, byte ranges and one sort order
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
source scripts/lib.sh

check_job=$(basename "$0" .sh)
build=build/default
# shellcheck disable=SC2034 # for the jobs
version=$(sed -n 's/^project(sigwire VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# fail <words...>: says what is wrong and ends the job.
fail() {
  echo "install check, $check_job: $*" >&2
  exit 1
}

# need <tool...>: ends the job when one of them is missing.
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh --all)"
  done
}

# layout_files <library directory> [<package>]
# The files of cmake/install_layout.txt, all of them or one package's, as paths
# under the prefix with lib/ read as that library directory; sorted.
layout_files() {
  awk -v libdir="$1" -v package="${2:-}" '
    /^#/ || NF == 0 { next }
    package == "" || $1 == package { path = $2; sub(/^lib\//, libdir "/", path); print path }
  ' cmake/install_layout.txt | sort
}

# files_under <directory>: every file below it, as a path relative to it; sorted.
files_under() {
  (cd "$1" && find . -type f | sed 's|^\./||' | sort)
}

# install_default <prefix> <log file>
# Builds the default preset's product (programs, library, manual pages,
# changelog) and installs it under the prefix.
install_default() {
  build_programs "$2" || fail "the build failed"
  cmake --build "$build" --target qx man_pages package_changelog >>"$2" 2>&1 ||
    { cat "$2" >&2; fail "the build failed"; }
  cmake --install "$build" --prefix "$1" >>"$2" 2>&1 ||
    { cat "$2" >&2; fail "cmake --install failed"; }
}
