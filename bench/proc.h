// Starting the real binaries for a measurement: spawn with an empty signal
// mask, a bounded wait on a pidfd, and the child's own resource usage from wait4.
#ifndef BENCH_PROC_H
#define BENCH_PROC_H

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// Where a child's standard output goes.
enum class Output { DevNull, Pipe };

// What wait4 reports for a child, plus the wall time from just before its
// spawn to the moment its end was seen. Its ru_maxrss is left out: exec
// carries the old address space's high-water mark over, and posix_spawn's
// child shares the parent's until then, so it reports this process's peak
// whenever that is the larger. Peak memory comes from VmHWM instead.
struct Usage {
    bool ended = false;   // false: the bound passed and the child was killed
    int status = 0;       // wait status
    double wall_s = 0;
    double user_s = 0;
    double sys_s = 0;

    [[nodiscard]] double cpu_s() const { return user_s + sys_s; }
    [[nodiscard]] bool exited_zero() const;
};

class Child {
public:
    Child() = default;
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // A child still running is killed by its pid and reaped.
    ~Child();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] int out_fd() const { return out_; }
    [[nodiscard]] bool started() const { return pid_ > 0; }

    // Waits up to `bound` for the child to end; past it, kills it (SIGKILL
    // by pid) and reaps it. Either way the child is gone afterwards.
    Usage wait(Duration bound);
    // True once the child has ended (it is not reaped by this call).
    [[nodiscard]] bool has_ended(Duration bound = Duration{0}) const;
    // Sends a signal to the child by its pid.
    void signal(int sig) const;
    // The peak resident set of the running child so far (VmHWM), in KiB;
    // -1 once it has ended.
    [[nodiscard]] long peak_rss_kib() const;

    // Standard output (Output::Pipe only): up to the first newline, or
    // everything to end of file, within the bound.
    std::string read_line(Duration bound);
    std::string read_to_eof(Duration bound);
    // Reads to end of file and counts the bytes without keeping them.
    long long count_to_eof(Duration bound);

private:
    friend Child start(const std::vector<std::string> &argv, Output out);
    void release();
    template <typename Take>
    void drain(Duration bound, Take take);
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    Clock::time_point started_{};
};

// Starts argv[0] (a path) with argv; stdin and stderr are /dev/null. The
// child starts with an empty signal mask and default signal actions.
Child start(const std::vector<std::string> &argv, Output out);

}  // namespace bench

#endif
