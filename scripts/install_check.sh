#!/usr/bin/env bash
# Proves the install and the packages. Installs the default build into a
# temporary prefix and moves that tree elsewhere; builds the example consumer
# of libqx against the moved tree with find_package and with pkg-config, and a
# consumer with routines named like libqx's inner ones; checks the archive's
# symbols and the header's C++17 error; runs one transfer between the installed
# programs; lints the manual pages and renders them with man (groff) and with
# mandoc. Then builds the Debian packages twice, from two copies of the sources
# in different directories, checks that both builds give the same packages,
# checks their files and fields, and runs lintian on them (without installing
# them); the same for the packages cross-built for AArch64, armhf and s390x. Leaves
# nothing behind.
#   scripts/install_check.sh
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

build=build/default
for tool in mandoc man pkg-config dpkg-deb dpkg-shlibdeps dpkg-architecture dpkg-parsechangelog \
  lintian cpack nm clang++ strace; do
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

# Every file the install holds, relative to the prefix.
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
share/doc/libqx-dev/changelog.gz
share/doc/libqx-dev/copyright
share/doc/sigwire/changelog.gz
share/doc/sigwire/copyright
share/man/man1/sigwire-client.1.gz
share/man/man1/sigwire-server.1.gz
share/man/man3/qx_printf.3.gz"
consumer_output='[libqx |+007|0xff] beef'

build_programs "$work/build.log"
cmake --build "$build" --target qx man_pages package_changelog >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the build failed"; }

# 1. Install into a temporary prefix; nothing but the product goes there. The
# tree is then moved: everything below uses it where nobody installed it.
cmake --install "$build" --prefix "$work/installed" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
got_files=$(cd "$work/installed" && find . -type f | sed 's|^\./||' | sort)
[[ $got_files == "$expected_files" ]] ||
  fail "installed files differ:"$'\n'"$(diff <(echo "$expected_files") <(echo "$got_files"))"
prefix="$work/moved/prefix"
mkdir "$work/moved"
mv "$work/installed" "$prefix"

# 2. The consumer, both ways, against the moved tree; its output is checked
# byte for byte.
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
[[ $(pkg-config --variable=prefix libqx) -ef $prefix ]] || fail "libqx.pc does not find the moved prefix"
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
# The installed server takes no argument: the usage line on standard error,
# status 2, no pid line, and no handler for a bit signal put in place.
status=0
timeout 10 strace -qq -o "$work/usage.strace" -e trace=rt_sigaction "$prefix/bin/sigwire-server" --help \
  >"$work/usage.out" 2>"$work/usage.err" || status=$?
((status == 2)) && [[ ! -s $work/usage.out ]] && cmp -s "$work/usage.err" <(echo 'usage: ./server') ||
  fail "sigwire-server --help ended with status $status, wrote '$(cat "$work/usage.out")'" \
    "and said '$(cat "$work/usage.err")'"
! grep -q -e SIGUSR1 -e SIGUSR2 "$work/usage.strace" ||
  fail "sigwire-server --help put a handler in place:"$'\n'"$(cat "$work/usage.strace")"

# 4. The installed manual pages: no linter warning, man renders each without
# one, and both man (groff) and mandoc, at 80 columns, give the footer with
# sigwire's version and the rows of qx_printf(3)'s table of differences as
# written here (groff renders a quote macro before a column's Ta wrongly).
version=$(sed -n 's/^project(sigwire VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expected_table="     Directive    Argument           qx_printf     printf(3)
     '%#x'        0                  '0x0'         '0'
     '%#.0x'      0                  '0x'          nothing
     '%05s'       \"a-b\"              '-0a0b'       '  a-b'
     '%05c'       the character -    '-0000'       '    -'
     '%05%'       none               '0000%'       '%'
     '%p'         a null pointer     '0x0'         '(nil)'
     '%.5p'       0x12               '0x12'        '0x00012'
     '%010p'      0x1234             '00000x1234'  '0x00001234'
     '%.0c'       the character 0    a zero byte   '0'
     '% u'        37                 ' 37'         '37'
     '%# 06x'     31                 ' 0x01f'      '0x001f'
     '%hd'        70000              '70000'       '4464'
     '%ls'        \"abc\"              'abc'         reads a wchar_t *
     '%.3s'       a null pointer     '(nu'         nothing
     '%o'         8                  '%o'          '10'
     '%#o'        8                  -1, nothing   '010'
     '%f'         1.0                -1, nothing   '1.000000'
     '%5y'        none               -1, nothing   '%5y'
     '100%'       none               '100%'        -1"
# Plain text of a rendering: no overstrikes, no tabs, one kind of quote.
plain() { col -bx | tr '`' "'"; }
for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man3/*.3.gz; do
  name=${page##*/}
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [[ -z $lint ]] || fail "mandoc on $name:"$'\n'"$lint"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $name failed"
  [[ -z $warnings ]] || fail "man -l on $name:"$'\n'"$warnings"
  for renderer in man mandoc; do
    if [[ $renderer == man ]]; then
      MANWIDTH=80 man -l "$page" | plain >"$work/rendered"
    else
      mandoc -T ascii -O width=80 "$page" | plain >"$work/rendered"
    fi
    footer=$(grep -v '^ *$' "$work/rendered" | tail -n 1)
    [[ $footer == "sigwire $version "* ]] || fail "$renderer: the footer of $name reads '$footer'"
    if [[ $name == qx_printf.3.gz ]]; then
      table=$(sed -n '/^     Directive  /,/^$/p' "$work/rendered")
      [[ $table == "$expected_table" ]] || fail "$renderer renders the table of $name so:"$'\n'"$(
        diff <(echo "$expected_table") <(echo "$table"))"
    fi
  done
done

# The pages' examples: each literal block under EXAMPLES, its commands behind
# "$ ", run by dash with the installed programs first on PATH, three times in a
# row; each run must write what the page shows after the commands.
command -v dash >/dev/null || fail "dash is missing"
for page in "$prefix"/share/man/man1/*.1.gz; do
  name=${page##*/}
  examples="$work/examples/$name"
  mkdir -p "$examples"
  mandoc -T ascii -O width=200 "$page" | col -bx | awk -v dir="$examples" '
    /^[A-Z]/ { in_examples = ($0 == "EXAMPLES"); next }
    !in_examples { next }
    /^           / {
      line = substr($0, 12)
      if (!in_block) { n++; in_block = 1; printf "" > (dir "/" n ".out") }
      if (substr(line, 1, 2) == "$ ") print substr(line, 3) > (dir "/" n ".sh")
      else print line > (dir "/" n ".out")
      next
    }
    { in_block = 0 }'
  [[ -f $examples/1.sh ]] || fail "$name shows no example"
  for script in "$examples"/*.sh; do
    for run in 1 2 3; do
      status=0
      (cd "$examples" && PATH="$prefix/bin:$PATH" timeout 30 dash "$script") >"$examples/got" 2>&1 ||
        status=$?
      cmp -s "${script%.sh}.out" "$examples/got" || fail "run $run of the example of $name" \
        "(status $status):"$'\n'"$(diff "${script%.sh}.out" "$examples/got")"
    done
  done
done

# 5. The Debian packages, built twice from one set of sources in two
# directories, with the time stamp Debian takes from the changelog. Both
# builds must give the same packages, file for file and byte for byte.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l cmake/debian/changelog -S Timestamp)
[[ $(dpkg-parsechangelog -l cmake/debian/changelog -S Version) == "$version" ]] ||
  fail "cmake/debian/changelog does not begin with version $version"
copies=("$work/one/sigwire" "$work/copy-number-two/src/sigwire-$version")
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  tar -c --exclude=./build --exclude=./.git . | tar -x -C "$copy"
  (cd "$copy" && cmake --workflow --preset package) >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "the package build in $copy failed"; }
done
one=${copies[0]}/build/package
two=${copies[1]}/build/package
debs=$(cd "$one" && ls -- *.deb)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[[ $debs == "libqx-dev_${version}_$arch.deb"$'\n'"sigwire_${version}_$arch.deb" ]] ||
  fail "the package build made: $debs"
[[ $(cd "$two" && ls -- *.deb) == "$debs" ]] || fail "the second build made other packages"
for deb in $debs; do
  for build_dir in "$one" "$two"; do
    mkdir -p "$build_dir/tree" "$build_dir/control"
    dpkg-deb -x "$build_dir/$deb" "$build_dir/tree/${deb%%_*}"
    dpkg-deb -e "$build_dir/$deb" "$build_dir/control/${deb%%_*}"
  done
done
diff -r "$one/tree" "$two/tree" >"$work/diff" && diff -r "$one/control" "$two/control" >>"$work/diff" ||
  fail "two builds in two directories differ:"$'\n'"$(cat "$work/diff")"
for deb in $debs; do
  cmp -s "$one/$deb" "$two/$deb" || fail "$deb differs between two builds in two directories"
done
# No path of either build in any packaged file, compressed ones included.
for tree in "$one/tree" "$two/tree"; do
  while IFS= read -r -d '' file; do
    if [[ $file == *.gz ]]; then zcat "$file"; else cat "$file"; fi |
      grep -qaF -e "${copies[0]}" -e "${copies[1]}" -e "$work" &&
      fail "${file#"$tree"/} holds a build path"
  done < <(find "$tree" -type f -print0)
done

# check_packages <build dir> <architecture> <triplet> <Depends of sigwire>
# Each package's files (unpacked under <build dir>/tree), its fields, its
# libqx.pc, and what lintian says: not a tag, pedantic and informational ones
# included (the hardening and the stripping are among those). A package that
# Debian has never had cannot close a bug of it, so that one tag is no fault.
check_packages() {
  local dir=$1 arch=$2 triplet=$3 depends=$4 package
  package_files() { (cd "$dir/tree/$1" && find . -type f | sed 's|^\./||' | sort); }
  field() { dpkg-deb -f "$dir/${2}_${version}_$arch.deb" "$1"; }
  local expected_sigwire="usr/bin/sigwire-client
usr/bin/sigwire-server
usr/share/doc/sigwire/changelog.gz
usr/share/doc/sigwire/copyright
usr/share/man/man1/sigwire-client.1.gz
usr/share/man/man1/sigwire-server.1.gz"
  local expected_dev="usr/include/libqx/libqx.h
usr/include/libqx/qx_printf.h
usr/lib/$triplet/cmake/libqx/libqxConfig.cmake
usr/lib/$triplet/cmake/libqx/libqxConfigVersion.cmake
usr/lib/$triplet/cmake/libqx/libqxTargets-relwithdebinfo.cmake
usr/lib/$triplet/cmake/libqx/libqxTargets.cmake
usr/lib/$triplet/libqx.a
usr/lib/$triplet/pkgconfig/libqx.pc
usr/share/doc/libqx-dev/changelog.gz
usr/share/doc/libqx-dev/copyright
usr/share/man/man3/qx_printf.3.gz"
  for package in sigwire libqx-dev; do
    [[ -f $dir/${package}_${version}_$arch.deb ]] || fail "no ${package}_${version}_$arch.deb"
    if [[ ! -d $dir/tree/$package ]]; then
      mkdir -p "$dir/tree"
      dpkg-deb -x "$dir/${package}_${version}_$arch.deb" "$dir/tree/$package"
    fi
    [[ $(field Package "$package") == "$package" && $(field Version "$package") == "$version" &&
      $(field Architecture "$package") == "$arch" ]] || fail "$package: package, version or architecture"
  done
  [[ $(package_files sigwire) == "$expected_sigwire" ]] ||
    fail "sigwire's files differ:"$'\n'"$(diff <(echo "$expected_sigwire") <(package_files sigwire))"
  [[ $(package_files libqx-dev) == "$expected_dev" ]] ||
    fail "libqx-dev's files differ:"$'\n'"$(diff <(echo "$expected_dev") <(package_files libqx-dev))"
  # The right side is a glob pattern.
  # shellcheck disable=SC2053
  [[ $(field Depends sigwire) == $depends ]] || fail "sigwire depends on: $(field Depends sigwire)"
  [[ -z $(field Depends libqx-dev) ]] || fail "libqx-dev depends on: $(field Depends libqx-dev)"
  grep -qx 'prefix=${pcfiledir}/../../..' "$dir/tree/libqx-dev/usr/lib/$triplet/pkgconfig/libqx.pc" ||
    fail "the package's libqx.pc does not find its prefix from where it lies"
  local status=0
  lintian --pedantic --display-info --display-experimental --tag-display-limit 0 \
    "$dir"/*.deb >"$dir/lintian" 2>&1 || status=$?
  ((status <= 1)) || fail "lintian could not run (status $status):"$'\n'"$(cat "$dir/lintian")"
  grep -v -e 'running with root privileges' "$dir/lintian" >"$dir/tags" || true
  ! grep -E '^[EWIPX]: ' "$dir/tags" | grep -qv ' initial-upload-closes-no-bugs' ||
    fail "lintian on the $arch packages:"$'\n'"$(cat "$dir/tags")"
}
check_packages "$one" "$arch" "$triplet" 'libc6 (>= *)'

# The same packages cross-built for AArch64, 32-bit ARM and IBM Z: the target's
# architecture and multiarch directory, stripped by the target's strip.
cross_dirs=()
for target in aarch64-linux-gnu:arm64 arm-linux-gnueabihf:armhf s390x-linux-gnu:s390x; do
  cross_triplet=${target%:*}
  cross=$work/cross-$cross_triplet
  cmake --preset package -B "$cross" -DCMAKE_CXX_COMPILER="$cross_triplet-g++" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$cross_triplet.cmake" >"$work/cross.log" 2>&1 &&
    cmake --build "$cross" >>"$work/cross.log" 2>&1 && (cd "$cross" && cpack) >>"$work/cross.log" 2>&1 ||
    { cat "$work/cross.log" >&2; fail "the $cross_triplet package build failed"; }
  check_packages "$cross" "${target#*:}" "$cross_triplet" libc6
  cross_dirs+=("$cross")
done

echo "install check: the moved install, three consumers, a transfer, the manual pages, two" \
  "identical builds of ${debs//$'\n'/ and } and their AArch64, armhf and s390x builds are sound"
for dir in "$one" "${cross_dirs[@]}"; do
  tags=$(cat "$dir/tags")
  echo "== lintian --pedantic on $(cd "$dir" && echo *.deb): ${tags:-no tag}"
done
for package in sigwire libqx-dev; do
  echo "== $package: $(dpkg-deb -f "$one/${package}_${version}_$arch.deb" Depends)"
  (cd "$one/tree/$package" && find . -type f | sed 's|^\.||' | sort | sed 's|^|   |')
done
