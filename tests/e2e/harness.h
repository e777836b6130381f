// End-to-end harness: starts the real binaries on pipes, signals them, and
// waits for them, every wait bounded. Processes are stopped by their pid.
#ifndef TESTS_E2E_HARNESS_H
#define TESTS_E2E_HARNESS_H

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// Long enough for a slow, loaded machine; short enough that a hang fails fast.
constexpr Duration kBound = 10s;

// Blocks SIGUSR1 and SIGUSR2 in the test process, so that signals sent to it
// wait for next_signal instead of running their default action (which ends
// the process). Children are started with an empty mask.
void block_test_signals();

// A child process with its standard output and error on pipes.
class Process {
public:
    Process() = default;
    Process(pid_t pid, int out_fd, int err_fd);
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // Kills (SIGKILL, by pid) and reaps a child that is still running.
    ~Process();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] int stdout_fd() const { return out_; }

    // Reads standard output until it holds `n` bytes, reaches end of file or
    // the bound passes; returns what it got (bytes read earlier are kept).
    std::string read_stdout(std::size_t n, Duration bound = kBound);
    // Like read_stdout, but never reads past the n-th byte.
    std::string read_stdout_exact(std::size_t n, Duration bound = kBound);
    // Reads standard output up to and including the first newline.
    std::string read_stdout_line(Duration bound = kBound);
    // Reads each stream to end of file, within the bound.
    std::string read_stdout_to_eof(Duration bound = kBound);
    std::string read_stderr_to_eof(Duration bound = kBound);
    // Closes the reading end of standard output (the child's writes then fail).
    void close_stdout();

    // The wait status once the child has ended, or nothing after the bound.
    std::optional<int> wait(Duration bound = kBound);
    // True while the child has not ended (it is not reaped by this call).
    [[nodiscard]] bool running();
    // Total user + system CPU time the child has accrued, in clock ticks.
    [[nodiscard]] long cpu_ticks() const;

private:
    void reset();
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
};

// The fields of /proc/<pid>/stat after the command name: [0] is the state
// ("S" sleeping, "R" running, ...), [11] and [12] user and system ticks.
// Empty when the process is gone.
std::vector<std::string> proc_stat_fields(pid_t pid);

// Starts argv[0] (a path) with argv; stdin is /dev/null. With pgroup 0 the
// child leads a new process group, with a pid it joins that group; by default
// it stays in the test's group.
Process spawn(const std::vector<std::string> &argv, pid_t pgroup = -1);

// The next SIGUSR1 or SIGUSR2 that reaches the test process, or nothing
// after the bound. SIGUSR1 and SIGUSR2 must be blocked (block_test_signals).
std::optional<siginfo_t> next_signal(Duration bound = kBound);
// Drops every pending SIGUSR1 and SIGUSR2 of the test process.
void drain_signals();

// Queues sig to target with rt_sigqueueinfo (si_code SI_QUEUE), whose sender
// field is whatever the caller claims. Returns 0 or -1 like the system call.
int queue_signal_claiming(pid_t target, int sig, pid_t claimed_sender);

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
    bool send_bit(int bit, Duration bound = kBound);
    // Sends the seven bits of c, from bit 6 down to bit 0.
    bool send_char(unsigned char c);

private:
    Process process_;
    std::string id_line_;
};

}  // namespace e2e

#endif
