#!/usr/bin/env bash
# One real transfer with the client under valgrind's memcheck. Fails on any
# memory error or leak, and when the transfer itself does not come out whole.
# valgrind 3.19 does not know pidfd_open (syscall 434): it warns, and the call
# fails with ENOSYS, so memcheck follows the client's path without a pidfd
# (the server signalled and watched by its pid). The pidfd path runs in the
# end-to-end tests, under AddressSanitizer and UndefinedBehaviorSanitizer in
# the asan preset.
#   scripts/valgrind_transfer.sh
set -euo pipefail
export LC_ALL=C   # byte lengths and byte ranges below
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

build=build/default
# A newline and a blank go through every part of the trace. No byte above 127:
# the client would send it without its bit 7 and then end with status 1 for a
# changed text, which this run takes for a failure.
message=$'memcheck: hello, world\nend'

command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/deps.sh --all)" >&2; exit 1; }
workdir=$(mktemp -d)
build_programs "$workdir/build.log" || { rm -rf "$workdir"; exit 1; }

server_pid=""
cleanup() {
  stop_pid "$server_pid"
  rm -rf "$workdir"
}
trap cleanup EXIT

"$build/server" >"$workdir/received" &
server_pid=$!
wait_for_pid_line "$server_pid" "$workdir/received"

status=0
timeout 120 valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=all --quiet \
  "$build/client" "$server_pid" "$message" >"$workdir/trace" 2>"$workdir/memcheck" || status=$?
cat "$workdir/memcheck" >&2
if grep -q 'unhandled .*syscall: 434$' "$workdir/memcheck"; then
  echo "memcheck transfer: valgrind failed pidfd_open (434) with ENOSYS, so the client took" \
    "its path without a pidfd; the pidfd path runs in the end-to-end tests under the asan preset" >&2
fi
if ((status != 0)); then
  echo "memcheck transfer failed: client under valgrind ended with status $status" >&2
  exit 1
fi

# The server ends after the zero byte; one that does not is stopped on exit.
check_delivery "$server_pid" "$message" "$workdir/received" "$workdir/trace" ||
  { echo "memcheck transfer: the message did not arrive whole" >&2; exit 1; }
echo "memcheck transfer: no error, no leak; the message arrived whole, $(wc -l <"$workdir/trace") trace lines"
