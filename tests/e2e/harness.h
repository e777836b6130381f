// End-to-end harness: the real binaries started through the process harness,
// and the test process's own signals (blocked, awaited within a bound, forged).
#ifndef TESTS_E2E_HARNESS_H
#define TESTS_E2E_HARNESS_H

#include <chrono>
#include <cstdint>
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace e2e {

using proc::Duration;
using proc::kDefaultBound;
using proc::proc_stat_fields;
using proc::Output;
using proc::pending_signals;
using proc::poll_until;
// A child process with its standard output and error on pipes.
using proc::Process;

// Blocks SIGUSR1 and SIGUSR2 in the test process, so that signals sent to it
// wait for next_signal instead of running their default action (which ends
// the process). Children are started with an empty mask.
void block_test_signals();

// Starts argv[0] (a path) with argv; stdin is /dev/null, standard output and
// error on pipes. With pgroup 0 the child leads a new process group, with a
// pid it joins that group; by default it stays in the test's group. A child
// that cannot be started fails the test.
Process spawn(const std::vector<std::string> &argv, pid_t pgroup = -1);
// The same with the outputs and group that options give.
Process spawn(const std::vector<std::string> &argv, const proc::SpawnOptions &options);

// True once neither bit signal is pending for the process, within the bound:
// the last one sent has been delivered, and a next one cannot merge with it.
// For bits that nobody acknowledges.
bool wait_until_delivered(pid_t pid, Duration bound = kDefaultBound);

// The next SIGUSR1 or SIGUSR2 that reaches the test process, or nothing
// after the bound. SIGUSR1 and SIGUSR2 must be blocked (block_test_signals).
std::optional<siginfo_t> next_signal(Duration bound = kDefaultBound);
// Drops every pending SIGUSR1 and SIGUSR2 of the test process.
void drain_signals();

// Queues sig to target with rt_sigqueueinfo (si_code SI_QUEUE), whose sender
// field is whatever the caller claims. Returns 0 or -1 like the system call.
int queue_signal_claiming(pid_t target, int sig, pid_t claimed_sender);

// The real client, started with args after its path.
Process start_client(const std::vector<std::string> &args, pid_t pgroup = -1);
Process start_client(pid_t server, const std::string &msg);

// Runs body in a forked copy of the test process; its result is the exit
// status. The child is stopped by its pid when the Process goes.
template <typename Body>
Process fork_child(Body body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    EXPECT_GT(pid, 0) << "fork failed";
    return Process(pid, -1, -1);
}

// Fails the test unless p exits, within the bound, with code; who names it.
void expect_exit(Process &p, int code, const char *who);

// The real server, started and past its identifier line.
class Server {
public:
    // With own_group the server leads a process group of its own, which a
    // test can have other processes join.
    explicit Server(bool own_group = false);
    [[nodiscard]] pid_t pid() const { return process_.pid(); }
    [[nodiscard]] const std::string &identifier_line() const { return id_line_; }
    Process &process() { return process_; }

    // Sends one bit signal and waits for the acknowledgement from the server's
    // pid; returns false when none comes within the bound.
    bool send_bit(int bit, Duration bound = kDefaultBound);
    // Sends the seven bits of c, from bit 6 down to bit 0.
    bool send_char(unsigned char c);

private:
    Process process_;
    std::string id_line_;
};

}  // namespace e2e

#endif
