#!/usr/bin/env bash
# One-command demo: builds what is missing, starts a server, sends a message to
# it with the client, then shows the client's trace and what the server got.
#   scripts/demo.sh ["message"]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/lib.sh

message=${1-"Hello from sigwire!"}
build=build/default

scripts/deps.sh
workdir=$(mktemp -d)
if ! build_programs "$workdir/build.log"; then
  rm -rf "$workdir"
  exit 1
fi

server_pid=""
client_pid=""
cleanup() {
  # Stop by pid whatever is still running, even after a failure or Ctrl-C.
  stop_pid "$client_pid"
  stop_pid "$server_pid"
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$build/server" >"$workdir/received" &
server_pid=$!
wait_for_pid_line "$server_pid" "$workdir/received" || exit 1
pid_line_bytes=$((${#server_pid} + 1))

echo "== server $server_pid is up; the client's trace (byte in base two - bit - [index] rest):"
"$build/client" "$server_pid" "$message" &
client_pid=$!
client_status=0
wait "$client_pid" || client_status=$?
client_pid=""

# The server ends after the message's zero byte; give it a moment.
for ((i = 0; i < 200; i++)); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.01
done

echo "== the server received (after its pid line; ^@ is the message's ending zero byte):"
tail -c +$((pid_line_bytes + 1)) "$workdir/received" | cat -v
echo
if ((client_status != 0)); then
  echo "demo: the client ended with status $client_status" >&2
  exit "$client_status"
fi
