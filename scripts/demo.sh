#!/usr/bin/env bash
# One-command demo: builds what is missing, starts a server, sends a message to
# it with the client, then shows the client's trace and what the server got.
#   scripts/demo.sh ["message"]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

message=${1-"Hello from sigwire!"}
build=build/default

scripts/deps.sh
workdir=$(mktemp -d)
# Configure once, then build only what is out of date; show the log on failure.
if ! { [[ -f $build/build.ninja ]] || cmake --preset default; } >"$workdir/build.log" 2>&1 ||
  ! cmake --build "$build" --target server client >>"$workdir/build.log" 2>&1; then
  cat "$workdir/build.log" >&2
  echo "demo: the build failed" >&2
  rm -rf "$workdir"
  exit 1
fi

server_pid=""
client_pid=""
cleanup() {
  # Stop by pid whatever is still running, even after a failure or Ctrl-C.
  for pid in $client_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$build/server" >"$workdir/received" &
server_pid=$!
# The server's handlers are in place once it has written its pid line.
for ((i = 0; i < 500; i++)); do
  [[ -s $workdir/received ]] && break
  sleep 0.01
done
read -r id_line <"$workdir/received" || true
if [[ ${id_line:-} != "$server_pid" ]]; then
  echo "demo: the server did not start" >&2
  exit 1
fi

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
tail -c +$((${#id_line} + 2)) "$workdir/received" | cat -v
echo
if ((client_status != 0)); then
  echo "demo: the client ended with status $client_status" >&2
  exit "$client_status"
fi
