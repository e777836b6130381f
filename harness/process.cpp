// A child's life cycle (waiting, reaping, killing by pid) and the reads of
// its pipes.
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace proc {

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

int pidfd_open(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Polls one descriptor for input until it is ready or the deadline has
// passed; the timeout is rounded up so that the wait is never cut short.
bool readable_by(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<Duration>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (r == 0 && Clock::now() >= deadline)
            return false;
    }
}

namespace {

double seconds(const timeval &tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Where a read of a pipe stops, short of end of file and the bound.
enum class Stop {
    AtLeast,  // once it holds n bytes, with whatever came in the same read
    Exactly,  // at n bytes, never reading past them
    Newline,  // after the first newline, never reading past it
    Never,    // only at end of file
};

struct StopRule {
    Stop at;
    std::size_t n = 0;
};

bool reached(const StopRule &rule, const std::string &got)
{
    switch (rule.at) {
    case Stop::AtLeast:
    case Stop::Exactly: return got.size() >= rule.n;
    case Stop::Newline: return !got.empty() && got.back() == '\n';
    case Stop::Never: return false;
    }
    return false;
}

// How much the next read may take, out of `room`: a rule that must not read
// past its stop takes no more than it still needs; a newline may be the next
// byte, so a line is read one byte at a time.
std::size_t next_read(const StopRule &rule, const std::string &got, std::size_t room)
{
    switch (rule.at) {
    case Stop::Exactly: return std::min(room, rule.n - got.size());
    case Stop::Newline: return 1;
    case Stop::AtLeast:
    case Stop::Never: return room;
    }
    return room;
}

// The one read of a pipe: reads fd until the rule is met, end of file, an
// error, or the bound passes; returns what it got.
std::string read_until(int fd, const StopRule &rule, Duration bound)
{
    const auto deadline = Clock::now() + bound;
    std::string got;
    char chunk[65536];
    while (!reached(rule, got) && fd >= 0 && readable_by(fd, deadline)) {
        const ssize_t r = read(fd, chunk, next_read(rule, got, sizeof chunk));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(r));
    }
    return got;
}

}  // namespace

bool Usage::exited_zero() const
{
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Process::Process(pid_t pid, int out_fd, int err_fd)
    : pid_(pid), pidfd_(pid > 0 ? pidfd_open(pid) : -1), out_(out_fd), err_(err_fd),
      started_(Clock::now())
{
}

Process::Process(Process &&other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), out_(other.out_), err_(other.err_),
      started_(other.started_), status_(other.status_), usage_(other.usage_)
{
    other.pid_ = -1;
    other.pidfd_ = other.out_ = other.err_ = -1;
    other.status_.reset();
}

Process &Process::operator=(Process &&other) noexcept
{
    if (this != &other) {
        reset();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        out_ = other.out_;
        err_ = other.err_;
        started_ = other.started_;
        status_ = other.status_;
        usage_ = other.usage_;
        other.pid_ = -1;
        other.pidfd_ = other.out_ = other.err_ = -1;
        other.status_.reset();
    }
    return *this;
}

Process::~Process()
{
    reset();
}

void Process::reset()
{
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    pid_ = -1;
    status_.reset();
    close_fd(pidfd_);
    close_fd(out_);
    close_fd(err_);
}

// Collects the child's status and usage; true once it has been reaped.
bool Process::reap(bool block)
{
    if (status_)
        return true;
    int status = 0;
    rusage ru{};
    pid_t r = -1;
    do {
        r = wait4(pid_, &status, block ? 0 : WNOHANG, &ru);
    } while (r < 0 && errno == EINTR);
    if (r != pid_)
        return false;
    status_ = status;
    usage_.status = status;
    usage_.user_s = seconds(ru.ru_utime);
    usage_.sys_s = seconds(ru.ru_stime);
    return true;
}

std::string Process::read_stdout(std::size_t n, Duration bound)
{
    return read_until(out_, {Stop::AtLeast, n}, bound);
}

std::string Process::read_stdout_exact(std::size_t n, Duration bound)
{
    return read_until(out_, {Stop::Exactly, n}, bound);
}

std::string Process::read_stdout_line(Duration bound)
{
    return read_until(out_, {Stop::Newline}, bound);
}

std::string Process::read_stdout_to_eof(Duration bound)
{
    return read_until(out_, {Stop::Never}, bound);
}

std::string Process::read_stderr_to_eof(Duration bound)
{
    return read_until(err_, {Stop::Never}, bound);
}

void Process::close_stdout()
{
    close_fd(out_);
}

bool Process::has_ended(Duration bound) const
{
    if (status_)
        return true;
    if (pidfd_ >= 0)
        return readable_by(pidfd_, Clock::now() + bound);
    // No pidfd (an emulator may lack it): look without reaping.
    return poll_until(
        [this] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) ==
                       0 &&
                   info.si_pid == pid_;
        },
        bound);
}

std::optional<int> Process::wait(Duration bound)
{
    if (pid_ <= 0 || status_)
        return status_;
    if (!has_ended(bound))
        return std::nullopt;
    // The wall time stops when the end is seen, before the reaping.
    const auto seen = Clock::now();
    if (reap(true)) {
        usage_.ended = true;
        usage_.wall_s = std::chrono::duration<double>(seen - started_).count();
    }
    return status_;
}

Usage Process::finish(Duration bound)
{
    if (pid_ <= 0)
        return {};
    if (!wait(bound)) {
        const auto seen = Clock::now();
        kill(pid_, SIGKILL);
        reap(true);
        usage_.ended = false;
        usage_.wall_s = std::chrono::duration<double>(seen - started_).count();
    }
    return usage_;
}

bool Process::running()
{
    return !wait(Duration{0}).has_value();
}

void Process::signal(int sig) const
{
    if (pid_ > 0 && !status_)
        kill(pid_, sig);
}

long Process::cpu_ticks() const
{
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after ")".
    const auto fields = proc_stat_fields(pid_);
    if (fields.size() < 13)
        return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
}

long Process::peak_rss_kib() const
{
    if (pid_ <= 0 || status_)
        return -1;
    return vm_hwm_kib(pid_);
}

}  // namespace proc
