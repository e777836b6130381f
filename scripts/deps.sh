#!/usr/bin/env bash
# Installs the Debian packages this project needs and the machine lacks.
#   scripts/deps.sh          what building, the demo and the tests need
#   scripts/deps.sh --all    also what the sanitizer, fuzz, memcheck and benchmark runs,
#                            the aarch64, armhf, s390x and clang builds and scripts/lint.sh need
#   scripts/deps.sh --bench  what scripts/bench.sh needs: the build, its checks and gnuplot
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev)
if [[ "${1:-}" == "--all" ]]; then
  packages+=(valgrind strace clang libclang-rt-14-dev gnuplot-nox)
  packages+=(mandoc man-db pkg-config dpkg-dev lintian)   # the install check
  # aarch64, armhf and s390x: the cross compilers, the emulator, GoogleTest's
  # sources; lint: the tools.
  packages+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user googletest)
  packages+=(clang-format clang-tidy)
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(gnuplot-nox)
fi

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
