# Shell helpers shared by the scripts; source it, do not run it. Every helper
# that deals with a process takes its pid as an argument: a script keeps the
# pids of what it started in variables of its own, for its own cleanup trap.
# shellcheck shell=bash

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

# wait_for_pid_line <server pid> <output file>
# For a server that this shell started in the background with its output in
# the file:
#   "$build/server" >"$out" &
#   server_pid=$!
#   wait_for_pid_line "$server_pid" "$out"
# Returns once the server's whole pid line is there (it writes it byte by byte,
# and its handlers are in place by then), or fails after five seconds.
wait_for_pid_line() {
  local i line
  for ((i = 0; i < 500; i++)); do
    if [[ $(wc -l <"$2") -ge 1 ]]; then
      read -r line <"$2"
      [[ $line == "$1" ]] && return 0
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

# check_delivery <server pid> <message> <server output file> <client trace file>
# Run once the client has ended with status 0 (bytes counted as bytes: LC_ALL=C).
# Waits up to 10 s for that server, a background job of this shell, to end.
# Checks that it ended with status 0 and wrote, after its pid line, each byte
# of the message without bit 7 and then the zero byte; and that the trace has
# its lines: seven per byte and seven for the zero byte, and seven more for
# each byte at or before a newline, whose rest shows that newline. Says what is
# wrong on standard error and returns 1 otherwise.
check_delivery() {
  local pid=$1 message=$2 status=0 i
  wait_bounded "$pid" 10 || status=$?
  if ((status == 124)); then
    echo "the server did not end within 10 s of the message" >&2
    return 1
  fi
  local pid_line_bytes=$((${#pid} + 1))
  if ((status != 0)) ||
    ! cmp -s <(printf '%s' "$message" | tr '\200-\377' '\000-\177'; printf '\0') \
      <(tail -c +$((pid_line_bytes + 1)) "$3"); then
    echo "the server did not get the message (status $status)" >&2
    return 1
  fi
  local want=$((7 * (${#message} + 1))) lines
  for ((i = 0; i < ${#message}; i++)); do
    [[ ${message:i:1} == $'\n' ]] && want=$((want + 7 * (i + 1)))
  done
  lines=$(wc -l <"$4")
  if ((lines != want)); then
    echo "$lines trace lines, expected $want" >&2
    return 1
  fi
}

# stop_pid <pid>
# Ends a process that this shell started, by its pid, and reaps it. A pid that
# is no running job of this shell (empty, one that ended and was reaped, or
# one it never started) is left alone, so a cleanup trap may call it on every
# pid it kept, whatever became of them.
stop_pid() {
  [[ -n ${1:-} ]] || return 0
  jobs -rp | grep -qx "$1" || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
