# Shell helpers shared by the scripts; source it, do not run it.

# build_programs <log file>
# Configures the default preset once, then builds server and client if out of
# date; on failure prints the log and returns 1.
build_programs() {
  if ! { [[ -f build/default/build.ninja ]] || cmake --preset default; } >"$1" 2>&1 ||
    ! cmake --build build/default --target server client >>"$1" 2>&1; then
    cat "$1" >&2
    echo "the build failed" >&2
    return 1
  fi
}

# start_server <server binary> <output file>
# Starts the server with its output in the file and sets server_pid. Returns
# once the whole pid line is there (the server writes it byte by byte, and its
# handlers are in place by then), or fails after five seconds.
start_server() {
  "$1" >"$2" &
  server_pid=$!
  local i line
  for ((i = 0; i < 500; i++)); do
    if [[ $(wc -l <"$2") -ge 1 ]]; then
      read -r line <"$2"
      [[ $line == "$server_pid" ]] && return 0
      break
    fi
    sleep 0.01
  done
  echo "the server did not start" >&2
  return 1
}

# wait_bounded <pid> <seconds>
# Waits for a background job of this shell to end, at most that long; returns
# its exit status, or 124 while it is still running then.
wait_bounded() {
  local i
  for ((i = 0; i < $2 * 100; i++)); do
    if ! jobs -rp | grep -qx "$1"; then
      wait "$1"
      return
    fi
    sleep 0.01
  done
  return 124
}

# stop_pid <pid>: ends a process we started, by its pid, and reaps it.
stop_pid() {
  [[ -n ${1:-} ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
