#!/usr/bin/env bash
# The install check's third job: the Debian packages. Builds them twice, from
# two copies of the sources in different directories, checks that both builds
# give the same packages and that no build path is in them, checks their files
# against cmake/install_layout.txt and their fields, and runs lintian on them
# (without installing them); the same for the packages cross-built for
# AArch64, armhf and s390x. Leaves nothing behind.
#   scripts/install_check/packages.sh
set -euo pipefail
# shellcheck source=scripts/install_check/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need dpkg-deb dpkg-shlibdeps dpkg-architecture dpkg-parsechangelog lintian cpack tar zcat
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Built twice from one set of sources in two directories, with the time
# stamp Debian takes from the changelog. Both builds must give the same
# packages, file for file and byte for byte.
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
if ! diff -r "$one/tree" "$two/tree" >"$work/diff" ||
  ! diff -r "$one/control" "$two/control" >>"$work/diff"; then
  fail "two builds in two directories differ:"$'\n'"$(cat "$work/diff")"
fi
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
# Each package's files (unpacked under <build dir>/tree) against the layout
# for /usr, its fields, its libqx.pc, and what lintian says: not a tag,
# pedantic and informational ones included (the hardening and the stripping
# are among those). A package that Debian has never had cannot close a bug of
# it, so that one tag is no fault.
check_packages() {
  local dir=$1 arch=$2 triplet=$3 depends=$4 package expected got
  field() { dpkg-deb -f "$dir/${2}_${version}_$arch.deb" "$1"; }
  for package in sigwire libqx-dev; do
    [[ -f $dir/${package}_${version}_$arch.deb ]] || fail "no ${package}_${version}_$arch.deb"
    if [[ ! -d $dir/tree/$package ]]; then
      mkdir -p "$dir/tree"
      dpkg-deb -x "$dir/${package}_${version}_$arch.deb" "$dir/tree/$package"
    fi
    [[ $(field Package "$package") == "$package" && $(field Version "$package") == "$version" &&
      $(field Architecture "$package") == "$arch" ]] || fail "$package: package, version or architecture"
    expected=$(layout_files "lib/$triplet" "$package" | sed 's|^|usr/|')
    got=$(files_under "$dir/tree/$package")
    [[ $got == "$expected" ]] ||
      fail "$package's files for $arch differ:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
  done
  # The right side is a glob pattern.
  # shellcheck disable=SC2053
  [[ $(field Depends sigwire) == $depends ]] || fail "sigwire depends on: $(field Depends sigwire)"
  [[ -z $(field Depends libqx-dev) ]] || fail "libqx-dev depends on: $(field Depends libqx-dev)"
  # The literal line of the file.
  # shellcheck disable=SC2016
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

# The same packages cross-built for AArch64, 32-bit ARM and IBM Z: the
# target's architecture and multiarch directory, stripped by the target's strip.
cross_dirs=()
for target in aarch64-linux-gnu:arm64 arm-linux-gnueabihf:armhf s390x-linux-gnu:s390x; do
  cross_triplet=${target%:*}
  cross=$work/cross-$cross_triplet
  if ! cmake --preset package -B "$cross" -DCMAKE_CXX_COMPILER="$cross_triplet-g++" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$cross_triplet.cmake" >"$work/cross.log" 2>&1 ||
    ! cmake --build "$cross" >>"$work/cross.log" 2>&1 ||
    ! (cd "$cross" && cpack) >>"$work/cross.log" 2>&1; then
    cat "$work/cross.log" >&2
    fail "the $cross_triplet package build failed"
  fi
  check_packages "$cross" "${target#*:}" "$cross_triplet" libc6
  cross_dirs+=("$cross")
done

echo "install check, packages: two identical builds of ${debs//$'\n'/ and } and their AArch64," \
  "armhf and s390x builds are sound"
for dir in "$one" "${cross_dirs[@]}"; do
  tags=$(cat "$dir/tags")
  echo "== lintian --pedantic on $(cd "$dir" && echo *.deb): ${tags:-no tag}"
done
for package in sigwire libqx-dev; do
  echo "== $package: $(dpkg-deb -f "$one/${package}_${version}_$arch.deb" Depends)"
  (cd "$one/tree/$package" && find . -type f | sed 's|^\.||' | sort | sed 's|^|   |')
done
