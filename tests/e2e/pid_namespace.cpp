/*
 * Hands a dead process's pid to the next one started, and turns the way processes end into
 * outcomes. A stale bit is set up in a fixed order: stop the server, let a client send, kill and
 * reap it, then set the last pid. The caller must spawn the pid's new holder next, as any other
 * start would take the number.
 */
#include "pid_namespace.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "model.h"

namespace e2e::pidns {

const char *describe(int outcome)
{
    // Indexed by Outcome, so the texts must keep the enumerators' order, with step_failed last.
    static const char *const what[] = {
        "passed",
        "no pid namespace here",
        "ns_last_pid cannot be set",
        "not started",
        "the pid was not reused",
        "the client did not end as it must",
        "wrong output",
        "the server did not end with status 0",
        "the process on the reused pid was ended",
        "the process on the reused pid got more than one acknowledgement",
        "a step failed",
    };
    return outcome >= 0 && outcome <= step_failed ? what[outcome] : "unknown outcome";
}

bool next_pid_is(pid_t pid)
{
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel tries the number after the last one given out: for pid 42 this writes 41.
    const std::string text = std::to_string(pid - 1);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

bool end_for_reuse(Process &p, pid_t &reused)
{
    reused = p.pid();
    p.signal(SIGKILL);
    // A killed process keeps its pid until it is reaped, so this must come before next_pid_is.
    p.finish();
    return next_pid_is(reused);
}

int outcome_of(Process &p)
{
    const auto status = p.wait();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : static_cast<int>(step_failed);
}

bool exits_with(Process &p, int code)
{
    const proc::Usage u = p.finish();
    return u.ended && WIFEXITED(u.status) && WEXITSTATUS(u.status) == code;
}

bool delivered(Process &client, const std::string &msg)
{
    // Read before the reaping, since a client blocked on a full pipe would not end.
    const bool traced = client.read_stdout_to_eof() == whole_trace(msg);
    return client.finish().exited_zero() && traced;
}

Outcome stopped_server_holding_a_dead_clients_bit(Process &server, const char *text,
                                                  pid_t &reused)
{
    server = proc::spawn({SERVER_BINARY});
    if (server.read_stdout_line() != pid_line(server.pid()))
        return not_started;
    if (!stop_and_wait(server))
        return step_failed;
    Process dead = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), text});
    if (dead.read_stdout_line() != trace_lines(text)[0])
        return step_failed;
    // On passed the server is still stopped; the caller sends SIGCONT when its own processes are
    // in place.
    return end_for_reuse(dead, reused) ? passed : no_pid_control;
}

}  // namespace e2e::pidns
