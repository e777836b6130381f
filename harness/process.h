// Child processes for the end-to-end tests and the benchmark: started on
// pipes with an empty signal mask, read and waited for within bounds, and
// stopped by their pid. Nothing here knows about the test framework.
// This is the header the users include; it brings the bounds (bounds.h) and
// the /proc readers (proc_files.h) along.
//   spawn.cpp       starting a program
//   process.cpp     a child's life cycle and its pipes
//   proc_files.cpp  /proc readers, for any process
//   bounds.cpp      poll_until
#ifndef HARNESS_PROCESS_H
#define HARNESS_PROCESS_H

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "bounds.h"
#include "proc_files.h"

namespace proc {

// Where a child's standard output or error goes: a pipe to this process,
// /dev/null, /dev/full (every write fails with ENOSPC), or nowhere (the
// descriptor is closed, and every write fails with EBADF).
enum class Output { Pipe, DevNull, DevFull, Closed };

struct SpawnOptions {
    Output out = Output::Pipe;
    Output err = Output::Pipe;
    // -1: the child stays in this process's group; 0: it leads a new one;
    // a pid: it joins that group.
    pid_t pgroup = -1;
    // argv[0] is a program of this machine (a shell, sleep), exec'd as it is
    // and never through the emulator of a cross build.
    bool native = false;
};

// What wait4 reports for a child, plus the wall time from just before its
// start to the moment its end was seen. Its ru_maxrss is left out: exec
// carries the old address space's high-water mark over, and posix_spawn's
// child shares the parent's until then, so it reports this process's peak
// whenever that is the larger; peak_rss_kib reads VmHWM instead.
struct Usage {
    bool ended = false;  // false: the bound passed and the child was killed
    int status = 0;      // wait status
    double wall_s = 0;
    double user_s = 0;
    double sys_s = 0;

    [[nodiscard]] double cpu_s() const { return user_s + sys_s; }
    [[nodiscard]] bool exited_zero() const;
};

// Closes fd unless it is already -1, and sets it to -1: for the descriptors
// that spawn and a Process own.
void close_fd(int &fd);
// True once fd has input, end of file or a hang-up before the deadline, which
// may have passed (one look); poll(2) is retried after a signal.
bool readable_by(int fd, Clock::time_point deadline);

// A pidfd of the process pid (pidfd_open(2)), or -1 with errno set.
int pidfd_open(pid_t pid);

// A child process, with its standard output and error on pipes when asked.
class Process {
public:
    Process() = default;
    // Takes over a child this process started some other way (fork); the
    // descriptors may be -1.
    Process(pid_t pid, int out_fd, int err_fd);
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // Kills (SIGKILL, by pid) and reaps a child that is still running.
    ~Process();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] int stdout_fd() const { return out_; }

    // Each read below stops at its rule, at end of file or when the bound
    // passes, and returns what it got.
    // Reads standard output until it holds at least `n` bytes: whatever came
    // along with the n-th is returned too.
    std::string read_stdout(std::size_t n, Duration bound = kDefaultBound);
    // Like read_stdout, but never reads past the n-th byte.
    std::string read_stdout_exact(std::size_t n, Duration bound = kDefaultBound);
    // Reads standard output up to and including the first newline, and
    // nothing past it.
    std::string read_stdout_line(Duration bound = kDefaultBound);
    // Reads each stream to end of file.
    std::string read_stdout_to_eof(Duration bound = kDefaultBound);
    std::string read_stderr_to_eof(Duration bound = kDefaultBound);
    // Closes the reading end of standard output (the child's writes then fail).
    void close_stdout();

    // The wait status once the child has ended, or nothing after the bound.
    std::optional<int> wait(Duration bound = kDefaultBound);
    // Waits up to `bound`; past it, kills the child (by pid). Either way the
    // child is reaped, and its usage returned.
    Usage finish(Duration bound = kDefaultBound);
    // True while the child has not ended (it is not reaped by this call).
    [[nodiscard]] bool running();
    // True once the child has ended, within the bound; it is not reaped.
    [[nodiscard]] bool has_ended(Duration bound = Duration{0}) const;
    // Sends sig to the child by its pid, while it has not been reaped.
    void signal(int sig) const;
    // Total user + system CPU time the child has accrued, in clock ticks.
    [[nodiscard]] long cpu_ticks() const;
    // The peak resident set of the running child so far (VmHWM), in KiB;
    // -1 once it has been reaped.
    [[nodiscard]] long peak_rss_kib() const;

private:
    friend Process spawn(const std::vector<std::string> &argv, const SpawnOptions &options,
                         std::string *error);
    void reset();
    bool reap(bool block);
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    int err_ = -1;
    Clock::time_point started_{};
    std::optional<int> status_;
    Usage usage_;
};

// Starts argv[0] (a path) with argv; stdin is /dev/null. The child starts
// with an empty signal mask and default actions for SIGUSR1, SIGUSR2 and
// SIGPIPE, whatever this process has blocked or ignored. This is the one
// place where an argument list becomes a running program. A child that could
// not be started has started() false and `error`, when given, says why.
Process spawn(const std::vector<std::string> &argv, const SpawnOptions &options = {},
              std::string *error = nullptr);

// What is exec'd for a program of the build: argv itself, or in a cross build
// the emulator's command line in front of it. For a native program (a shell)
// that is to exec the program in turn.
std::vector<std::string> command_line(const std::vector<std::string> &argv);

}  // namespace proc

#endif
