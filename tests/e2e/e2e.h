// What every end-to-end test uses: the real binaries started through the
// process harness, the test process's own signals (blocked, awaited within a
// bound, forged), bits sent by hand, stand-in servers, and the checks of an
// end.
#ifndef TESTS_E2E_E2E_H
#define TESTS_E2E_E2E_H

#include <chrono>
#include <concepts>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "named_case.h"
#include "process.h"

namespace e2e {

using proc::Duration;
using proc::kDefaultBound;
using proc::poll_until;
using proc::Output;
using proc::pending_signals;
using proc::proc_stat_fields;
// A child process with its standard output and error on pipes.
using proc::Process;

// ---- Starting processes ------------------------------------------------------

// Starts argv[0] (a path) with argv; stdin is /dev/null, standard output and
// error on pipes. With pgroup 0 the child leads a new process group, with a
// pid it joins that group; by default it stays in the test's group. A child
// that cannot be started fails the test.
Process spawn(const std::vector<std::string> &argv, pid_t pgroup = -1);
// The same with the outputs and group that options give.
Process spawn(const std::vector<std::string> &argv, const proc::SpawnOptions &options);
// The same with the variables `env` set in the child's environment.
Process spawn_with_env(const std::vector<std::string> &argv,
                       const std::vector<std::pair<std::string, std::string>> &env,
                       const proc::SpawnOptions &options = {});
// argv[0] is a program built with tests/support's fail_one_write seam: its
// nth write to standard output fails, setting errno to error (with 0 it
// returns 0 and sets none: a write that takes nothing).
Process spawn_failing_write(const std::vector<std::string> &argv, std::size_t nth, int error,
                            const proc::SpawnOptions &options = {});
// A shell of this machine running script, with args as $1 ...
Process start_shell(const std::string &script, const std::vector<std::string> &args = {});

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

// A pid whose process has ended and been reaped: it names no process.
pid_t ended_pid();

// ---- Ends --------------------------------------------------------------------

// p's exit code once it exits within the bound. When it does not end within
// the bound, or ends by a signal, the test fails (who names p) and the result
// is empty.
std::optional<int> exit_code(Process &p, const char *who, Duration bound = kDefaultBound);
// Fails the test unless p exits, within the bound, with code.
void expect_exit(Process &p, int code, const char *who, Duration bound = kDefaultBound);

// ---- Waiting -----------------------------------------------------------------


// True once neither bit signal is pending for the process, within the bound:
// the last one sent has been delivered, and a next one cannot merge with it.
// For bits that nobody acknowledges.
bool wait_until_delivered(pid_t pid, Duration bound = kDefaultBound);
// True once sig is pending for the process, within the bound.
bool wait_until_pending(pid_t pid, int sig, Duration bound = kDefaultBound);
// True once the process sleeps (state S), within the bound.
bool wait_until_sleeping(pid_t pid, Duration bound = kDefaultBound);
// Stops p with SIGSTOP; true once it is stopped (state T), within the bound.
// A bit signal sent to it from then on waits: one that came before the stop
// took effect would still be delivered first, SIGUSR1 and SIGUSR2 being
// lower signals than SIGSTOP.
bool stop_and_wait(const Process &p, Duration bound = kDefaultBound);

// ---- The test process's signals ----------------------------------------------

// The set of both bit signals, SIGUSR1 and SIGUSR2.
sigset_t bit_signals();

// Blocks SIGUSR1 and SIGUSR2 in the test process, so that signals sent to it
// wait for next_signal instead of running their default action (which ends
// the process). Children are started with an empty mask.
void block_test_signals();
// Drops every pending SIGUSR1 and SIGUSR2 of the test process.
void drain_signals();
// Both: a test that awaits signals starts with none pending.
void clear_test_signals();

// The next SIGUSR1 or SIGUSR2 that reaches the test process, or nothing
// after the bound. SIGUSR1 and SIGUSR2 must be blocked (block_test_signals).
std::optional<siginfo_t> next_signal(Duration bound = kDefaultBound);

// Queues sig to target with rt_sigqueueinfo (si_code SI_QUEUE), whose sender
// field is whatever the caller claims. Returns 0 or -1 like the system call.
int queue_signal_claiming(pid_t target, int sig, pid_t claimed_sender);

// ---- Bits by hand ------------------------------------------------------------

// Sends one bit signal to pid by kill(2) and waits for its acknowledgement,
// a SIGUSR1 from that pid (any other signal is passed over); false when the
// kill fails or none comes within the bound.
bool send_bit_to(pid_t pid, int bit, Duration bound = kDefaultBound);
// Sends the seven bits of c, from bit 6 down to bit 0, each acknowledged.
bool send_char_to(pid_t pid, unsigned char c, Duration bound = kDefaultBound);

// The real server, started and past its identifier line.
class Server {
public:
    // With own_group the server leads a process group of its own, which a
    // test can have other processes join.
    explicit Server(bool own_group = false);
    [[nodiscard]] pid_t pid() const { return process_.pid(); }
    [[nodiscard]] const std::string &identifier_line() const { return id_line_; }
    Process &process() { return process_; }

    bool send_bit(int bit, Duration bound = kDefaultBound) { return send_bit_to(pid(), bit, bound); }
    bool send_char(unsigned char c) { return send_char_to(pid(), c); }

private:
    Process process_;
    std::string id_line_;
};

// ---- Stand-in servers --------------------------------------------------------

// What a forked stand-in server does: it takes bit signals with sigtimedwait
// (so the client sees a process that handles them) and acknowledges each to
// its sender, rebuilding the text as the server does.
struct StandIn {
    // The bits it takes before it ends; 0: up to the end of the zero character.
    int bits = 0;
    // The bit (counted from 1) before whose acknowledgement it stops the
    // sender with SIGSTOP; 0: none.
    int stop_sender_at = 0;
    // Whether the last bit it takes is acknowledged.
    bool answer_last = true;
    // When set, it ends with 0 only if the text it rebuilt is this one.
    std::optional<std::string> text = std::nullopt;
};
// Its status: 0 once done, 1 for a wrong text, 2 when a bit did not come
// within the bound. The test's signals are cleared first.
Process fork_stand_in(const StandIn &plan);

}  // namespace e2e

#endif
