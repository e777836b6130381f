#!/usr/bin/env bash
# One real transfer with the client under valgrind's memcheck. Fails on any
# memory error or leak, and when the transfer itself does not come out whole.
#   scripts/valgrind_transfer.sh
set -euo pipefail
export LC_ALL=C   # byte lengths and byte ranges below
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

build=build/default
# Bytes above 127, a newline and a blank go through every part of the trace.
message=$'memcheck: caf\xc3\xa9\nend'

command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/deps.sh --all)" >&2; exit 1; }
workdir=$(mktemp -d)
build_programs "$workdir/build.log" || { rm -rf "$workdir"; exit 1; }

server_pid=""
cleanup() {
  stop_pid "$server_pid"
  rm -rf "$workdir"
}
trap cleanup EXIT

start_server "$build/server" "$workdir/received"
pid_line_bytes=$((${#server_pid} + 1))

status=0
timeout 120 valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=all --quiet \
  "$build/client" "$server_pid" "$message" >"$workdir/trace" 2>"$workdir/memcheck" || status=$?
cat "$workdir/memcheck" >&2
if ((status != 0)); then
  echo "memcheck transfer failed: client under valgrind ended with status $status" >&2
  exit 1
fi

# The server ends after the zero byte; one that does not is stopped on exit.
server_status=0
wait_bounded "$server_pid" 10 || server_status=$?
if ((server_status == 124)); then
  echo "memcheck transfer: the server did not end within 10 s" >&2
  exit 1
fi
server_pid=""
# The server gets each byte without bit 7, then the zero byte.
printf '%s' "$message" | LC_ALL=C tr '\200-\377' '\000-\177' >"$workdir/expected"
printf '\0' >>"$workdir/expected"
tail -c +$((pid_line_bytes + 1)) "$workdir/received" >"$workdir/got"
if ((server_status != 0)) || ! cmp -s "$workdir/expected" "$workdir/got"; then
  echo "memcheck transfer: the server did not get the message (status $server_status)" >&2
  exit 1
fi
# Seven trace lines per byte and seven for the zero byte; the lines of the
# bytes up to the newline show it in their rest, so each spans two lines.
prefix=${message%%$'\n'*}
want=$((7 * (${#message} + 1) + 7 * (${#prefix} + 1)))
lines=$(wc -l <"$workdir/trace")
if ((lines != want)); then
  echo "memcheck transfer: $lines trace lines, expected $want" >&2
  exit 1
fi
echo "memcheck transfer: no error, no leak; the message arrived whole, $lines trace lines"
