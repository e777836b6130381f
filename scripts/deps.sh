#!/usr/bin/env bash
# Installs the Debian packages this project needs and the machine lacks.
#   scripts/deps.sh            what building, the demo and the tests need
#   scripts/deps.sh --package  what `cmake --workflow --preset package` needs, the README's
#                              Install: the build tools, dpkg-dev (dpkg-shlibdeps) and file
#                              (which CPack runs on every file to find the programs), and
#                              pkg-config for a program that links libqx
#   scripts/deps.sh --all      the maintainers' set: what building and the tests need, the
#                              packages' set, and what the sanitizer, fuzz, memcheck and
#                              benchmark runs, the install check, the aarch64, armhf, s390x
#                              and clang builds and scripts/lint.sh need
#   scripts/deps.sh --bench    what scripts/bench.sh needs: the build, its checks and gnuplot
set -euo pipefail

build=(g++ cmake ninja-build)
package=(dpkg-dev file pkg-config)
case "${1:-}" in
  "") packages=("${build[@]}" libgtest-dev) ;;
  --package) packages=("${build[@]}" "${package[@]}") ;;
  --all)
    packages=("${build[@]}" libgtest-dev "${package[@]}")
    packages+=(valgrind strace clang libclang-rt-14-dev gnuplot-nox)
    packages+=(mandoc man-db lintian)   # the install check
    # aarch64, armhf and s390x: the cross compilers, the emulator, GoogleTest's
    # sources; lint: the tools.
    packages+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user googletest)
    packages+=(clang-format clang-tidy)
    ;;
  --bench) packages=("${build[@]}" libgtest-dev gnuplot-nox) ;;
  *)
    echo "usage: scripts/deps.sh [--package | --all | --bench]" >&2
    exit 2
    ;;
esac
(($# <= 1)) || { echo "usage: scripts/deps.sh [--package | --all | --bench]" >&2; exit 2; }

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$pkg")
done
((${#missing[@]})) || exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
