#!/usr/bin/env bash
# Proves the install: installs the default build into a temporary prefix,
# builds the example consumer of libqx against it with CMake's find_package
# and with pkg-config, runs one transfer between the installed programs, lints
# the manual pages and builds the .deb and checks its contents (without
# installing it). Leaves nothing behind.
#   scripts/install_check.sh
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

build=build/default
for tool in mandoc man pkg-config dpkg-deb dpkg-shlibdeps cpack nm clang++; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh --all)" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
client_pid=""
cleanup() {
  stop_pid "$client_pid"
  stop_pid "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "install check: $*" >&2
  exit 1
}

# Every file the install and the package hold, relative to the prefix.
expected_files="bin/sigwire-client
bin/sigwire-server
include/libqx/libqx.h
include/libqx/qx_printf.h
lib/cmake/libqx/libqxConfig.cmake
lib/cmake/libqx/libqxConfigVersion.cmake
lib/cmake/libqx/libqxTargets-relwithdebinfo.cmake
lib/cmake/libqx/libqxTargets.cmake
lib/libqx.a
lib/pkgconfig/libqx.pc
share/man/man1/sigwire-client.1
share/man/man1/sigwire-server.1
share/man/man3/qx_printf.3"
consumer_output='[libqx |+007|0xff] beef'

build_programs "$work/build.log"

# 1. Install into a temporary prefix; nothing but the product goes there.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
got_files=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[[ $got_files == "$expected_files" ]] ||
  fail "installed files differ:"$'\n'"$(diff <(echo "$expected_files") <(echo "$got_files"))"

# 2. The consumer, both ways; its output is checked byte for byte.
check_consumer() {
  local how=$1 binary=$2 out status=0
  out=$(timeout 10 "$binary") || status=$?
  ((status == 0)) || fail "$how consumer ended with status $status"
  [[ $out == "$consumer_output" ]] || fail "$how consumer wrote '$out'"
}
cmake -S examples/libqx_consumer -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the find_package consumer did not build"; }
check_consumer find_package "$work/consumer/libqx_consumer"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[[ $(pkg-config --variable=prefix libqx) == "$prefix" ]] || fail "libqx.pc names another prefix"
# Word splitting of the flags is wanted here.
# shellcheck disable=SC2046
g++ -Wall -Wextra -Wpedantic -Werror -o "$work/pc_consumer" examples/libqx_consumer/main.cpp \
  $(pkg-config --cflags --libs libqx) || fail "the pkg-config consumer did not build"
check_consumer pkg-config "$work/pc_consumer"

# Every symbol the archive gives the linker is libqx's own: a qx_ prefix or a
# namespace of the library. A program with routines named like the inner ones
# links and runs, and a compiler older than C++17 gets one clear error.
foreign=$(nm -C --defined-only --extern-only "$prefix/lib/libqx.a" |
  awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | grep -v -e '^qx_' -e '^qx::' || true)
[[ -z $foreign ]] || fail "libqx.a defines names that are not its own:"$'\n'"$foreign"
# shellcheck disable=SC2046
g++ -Wall -Wextra -Wpedantic -Werror -o "$work/own_names" tests/libqx/own_names.cpp \
  $(pkg-config --cflags --libs libqx) || fail "a consumer with routines named like libqx's did not link"
out=$(timeout 10 "$work/own_names") || fail "the consumer with its own routines ended with status $?"
[[ $out == '[   07|0xff|q  |ok]' ]] || fail "the consumer with its own routines wrote '$out'"
for compiler in g++ clang++; do
  # shellcheck disable=SC2046
  errors=$(printf '#include "libqx.h"\n' |
    "$compiler" -std=c++14 -fsyntax-only -x c++ $(pkg-config --cflags libqx) - 2>&1) &&
    fail "$compiler -std=c++14 compiled libqx.h"
  [[ $(grep -c 'error:' <<<"$errors") == 1 && $errors == *'libqx needs C++17 or later'* &&
    $errors != *warning* ]] || fail "$compiler -std=c++14 on libqx.h said:"$'\n'"$errors"
done

# 3. One transfer between the installed programs.
message=$'installed: caf\xc3\xa9\nend'
start_server "$prefix/bin/sigwire-server" "$work/received" || fail "the server did not start"
client_status=0
timeout 30 "$prefix/bin/sigwire-client" "$server_pid" "$message" >"$work/trace" &
client_pid=$!
wait "$client_pid" || client_status=$?
client_pid=""
((client_status == 0)) || fail "the installed client ended with status $client_status"
check_delivery "$message" "$work/received" "$work/trace" ||
  fail "the installed programs did not deliver the message"

# 4. The installed manual pages: no linter warning, and man renders each
# without one.
for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man3/*.3; do
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [[ -z $lint ]] || fail "mandoc on ${page##*/}:"$'\n'"$lint"
  rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l ${page##*/} failed"
  [[ -z $rendered ]] || fail "man -l on ${page##*/}:"$'\n'"$rendered"
done

# 5. The .deb: the same files under /usr, its fields, and a .pc for /usr.
cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/deb/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single .deb"
deb=${debs[0]}
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | sort)
[[ $deb_files == "$expected_files" ]] ||
  fail "the package's files differ:"$'\n'"$(diff <(echo "$expected_files") <(echo "$deb_files"))"
[[ $(dpkg-deb -f "$deb" Package) == sigwire ]] || fail "package name"
version=$(sed -n 's/^project(sigwire VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version is not $version"
[[ $(dpkg-deb -f "$deb" Depends) == libc6* ]] || fail "package dependencies: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/pkgconfig/libqx.pc | grep -qx 'prefix=/usr' ||
  fail "the package's libqx.pc does not name /usr"

echo "install check: install, both consumers, a transfer, the manual pages and ${deb##*/} are sound"
echo "== ${deb##*/}: $(dpkg-deb -f "$deb" Depends)"
sed 's|^|   /usr/|' <<<"$deb_files"
