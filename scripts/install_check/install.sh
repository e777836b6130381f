#!/usr/bin/env bash
# The install check's first job: the install itself. Installs the default
# build into a temporary prefix, checks that it holds the files of
# cmake/install_layout.txt and nothing else, and moves that tree elsewhere;
# builds the example consumer of libqx against the moved tree with
# find_package and with pkg-config, and a consumer with routines named like
# libqx's inner ones; checks the archive's symbols, and that a compiler older
# than C++17 stops at the headers with one error line, for the consumer too;
# runs one transfer between the installed programs. Leaves nothing behind.
#   scripts/install_check/install.sh
set -euo pipefail
# shellcheck source=scripts/install_check/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need pkg-config nm g++ clang++ strace timeout
work=$(mktemp -d)
server_pid=""
client_pid=""
cleanup() {
  stop_pid "$client_pid"
  stop_pid "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

consumer_output='[libqx |+007|0xff] beef'

# Nothing but the product goes into the prefix. The tree is then moved:
# everything below uses it where nobody installed it.
install_default "$work/installed" "$work/install.log"
expected_files=$(layout_files lib)
got_files=$(files_under "$work/installed")
[[ $got_files == "$expected_files" ]] ||
  fail "installed files differ:"$'\n'"$(diff <(echo "$expected_files") <(echo "$got_files"))"
prefix="$work/moved/prefix"
mkdir "$work/moved"
mv "$work/installed" "$prefix"

# The consumer, both ways, against the moved tree; its output is checked
# byte for byte.
check_consumer() {
  local how=$1 binary=$2 out status=0
  out=$(timeout 10 "$binary") || status=$?
  ((status == 0)) || fail "$how consumer ended with status $status"
  [[ $out == "$consumer_output" ]] || fail "$how consumer wrote '$out'"
}
if ! cmake -S examples/libqx_consumer -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 ||
  ! cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
  cat "$work/consumer.log" >&2
  fail "the find_package consumer did not build"
fi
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
# links and runs, and a compiler older than C++17 gets one clear error and no
# other, for either header alone and for the consumer, which uses libqx's names.
foreign=$(nm -C --defined-only --extern-only "$prefix/lib/libqx.a" |
  awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | grep -v -e '^qx_' -e '^qx::' || true)
[[ -z $foreign ]] || fail "libqx.a defines names that are not its own:"$'\n'"$foreign"
# shellcheck disable=SC2046
g++ -Wall -Wextra -Wpedantic -Werror -o "$work/own_names" tests/libqx/own_names.cpp \
  $(pkg-config --cflags --libs libqx) || fail "a consumer with routines named like libqx's did not link"
out=$(timeout 10 "$work/own_names") || fail "the consumer with its own routines ended with status $?"
[[ $out == '[   07|0xff|q  |ok]' ]] || fail "the consumer with its own routines wrote '$out'"
printf '#include "libqx.h"\n' >"$work/libqx_h.cpp"
printf '#include "qx_printf.h"\n' >"$work/qx_printf_h.cpp"
for source in examples/libqx_consumer/main.cpp "$work/libqx_h.cpp" "$work/qx_printf_h.cpp"; do
  for compiler in g++ clang++; do
    for standard in c++98 c++11 c++14; do
      how="$compiler -std=$standard -Wall -Wextra -Wpedantic on $(basename "$source")"
      # shellcheck disable=SC2046
      if errors=$("$compiler" -std="$standard" -Wall -Wextra -Wpedantic -fsyntax-only \
        $(pkg-config --cflags libqx) "$source" 2>&1); then
        fail "$how compiled"
      fi
      [[ $(grep -c 'error:' <<<"$errors") == 1 && $errors == *'libqx needs C++17 or later'* &&
        $errors != *warning* ]] || fail "$how said:"$'\n'"$errors"
    done
  done
done

# One transfer between the installed programs.
message=$'installed: hello, world\nend'
"$prefix/bin/sigwire-server" >"$work/received" &
server_pid=$!
wait_for_pid_line "$server_pid" "$work/received" || fail "the server did not start"
client_status=0
timeout 30 "$prefix/bin/sigwire-client" "$server_pid" "$message" >"$work/trace" &
client_pid=$!
wait "$client_pid" || client_status=$?
((client_status == 0)) || fail "the installed client ended with status $client_status"
check_delivery "$server_pid" "$message" "$work/received" "$work/trace" ||
  fail "the installed programs did not deliver the message"
# The installed programs report under their installed names.
status=0
"$prefix/bin/sigwire-client" 2147483647 hi >/dev/null 2>"$work/name.err" || status=$?
((status == 1)) && cmp -s "$work/name.err" <(echo 'sigwire-client: cannot signal pid 2147483647: No such process') ||
  fail "the installed client ended with status $status and said '$(cat "$work/name.err")'"
# The installed server takes no argument: the usage line on standard error,
# status 2, no pid line, and no handler for a bit signal put in place.
status=0
timeout 10 strace -qq -o "$work/usage.strace" -e trace=rt_sigaction "$prefix/bin/sigwire-server" x \
  >"$work/usage.out" 2>"$work/usage.err" || status=$?
if ((status != 2)) || [[ -s $work/usage.out ]] || ! cmp -s "$work/usage.err" <(echo 'usage: ./server'); then
  fail "sigwire-server x ended with status $status, wrote '$(cat "$work/usage.out")'" \
    "and said '$(cat "$work/usage.err")'"
fi
! grep -q -e SIGUSR1 -e SIGUSR2 "$work/usage.strace" ||
  fail "sigwire-server x put a handler in place:"$'\n'"$(cat "$work/usage.strace")"
# --help and --version answer on standard output.
[[ $("$prefix/bin/sigwire-server" --help) == 'usage: ./server' ]] ||
  fail "sigwire-server --help did not give the usage line"
[[ $("$prefix/bin/sigwire-client" --version) == 'sigwire-client (sigwire) '* ]] ||
  fail "sigwire-client --version did not give its name and version"

echo "install check, install: the files of the layout, moved; three consumers; the archive's" \
  "names; the one error before C++17; a transfer between the installed programs"
