/*
 * Starts child programs, reads their output through a pipe, and waits for their end within a time
 * bound, reporting status, wall time and CPU time. start() fills a Child, which owns the process,
 * its pidfd and the pipe's read end; moving passes all three on, and destruction kills and reaps a
 * child not yet waited for. Bounded waits go through ready(), which works on a pidfd as it does on
 * a pipe. A pid_ of -1 means there is no process to act on.
 */
#include "proc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

// A pidfd polls as readable once its process has ended, so an exit can be awaited with a timeout.
int pidfd_open(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

double seconds(const timeval &tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Taking the descriptor by reference lets it be reset to -1, so a second call does nothing.
void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Polls one descriptor for input until it is ready or the deadline has
// passed; the timeout is rounded up so that the wait is never cut short.
bool ready(int fd, Clock::time_point deadline)
{
    // The time left is worked out anew on each pass, so interruptions do not extend the wait. Even
    // a deadline already past gets one poll with timeout 0. A closed pipe also counts as ready,
    // and the read that follows then returns 0.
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

}  // namespace

bool Usage::exited_zero() const
{
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Child::Child(Child &&other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), out_(other.out_), started_(other.started_)
{
    other.pid_ = -1;
    other.pidfd_ = other.out_ = -1;
}

Child &Child::operator=(Child &&other) noexcept
{
    // Without this test, self-assignment would kill the child it is meant to keep.
    if (this != &other) {
        release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        out_ = other.out_;
        started_ = other.started_;
        other.pid_ = -1;
        other.pidfd_ = other.out_ = -1;
    }
    return *this;
}

Child::~Child()
{
    release();
}

void Child::release()
{
    // SIGKILL comes first so that waitpid cannot block on a child that is still running; the wait
    // then removes the zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    close_fd(pidfd_);
    close_fd(out_);
}

// Looks without reaping, so the pid stays reserved and wait() can still collect the status.
bool Child::has_ended(Duration bound) const
{
    return pidfd_ >= 0 && ready(pidfd_, Clock::now() + bound);
}

void Child::signal(int sig) const
{
    if (pid_ > 0)
        kill(pid_, sig);
}

long Child::peak_rss_kib() const
{
    if (pid_ <= 0)
        return -1;
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // strtol skips the blanks after the label and stops at the unit: "VmHWM:  1234 kB" gives
        // 1234. If no such line is found the result stays -1.
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

Usage Child::wait(Duration bound)
{
    Usage u;
    if (pid_ <= 0)
        return u;
    u.ended = ready(pidfd_, Clock::now() + bound);
    // The wall time stops when the end is seen, before the reaping.
    const auto seen = Clock::now();
    // A child that outlives the bound is killed so that wait4 returns; ended remains false, which
    // keeps exited_zero() false too.
    if (!u.ended)
        kill(pid_, SIGKILL);
    rusage ru{};
    int status = 0;
    while (wait4(pid_, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    u.status = status;
    u.wall_s = std::chrono::duration<double>(seen - started_).count();
    u.user_s = seconds(ru.ru_utime);
    u.sys_s = seconds(ru.ru_stime);
    // The pid may be reused once reaped, so it is forgotten here to keep later signals from
    // reaching another process. out_ stays open, and output left in the pipe can still be read.
    pid_ = -1;
    close_fd(pidfd_);
    return u;
}

// The bound covers the whole line, not each byte. The newline is kept, so a result without one
// means end of file, an error or the deadline came first.
std::string Child::read_line(Duration bound)
{
    std::string line;
    const auto deadline = Clock::now() + bound;
    char c = 0;
    // One byte at a time, so nothing after the newline is consumed.
    while (out_ >= 0 && ready(out_, deadline)) {
        const ssize_t got = read(out_, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        line.push_back(c);
        if (c == '\n')
            break;
    }
    return line;
}

// Hands each chunk read before end of file (or the bound) to take.
template <typename Take>
void Child::drain(Duration bound, Take take)
{
    const auto deadline = Clock::now() + bound;
    char chunk[65536];
    while (out_ >= 0 && ready(out_, deadline)) {
        const ssize_t got = read(out_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        take(chunk, static_cast<std::size_t>(got));
    }
}

std::string Child::read_to_eof(Duration bound)
{
    std::string all;
    drain(bound, [&all](const char *bytes, std::size_t n) { all.append(bytes, n); });
    return all;
}

long long Child::count_to_eof(Duration bound)
{
    // Only the sizes are added up, so large outputs need no more memory than the chunk buffer.
    long long total = 0;
    drain(bound, [&total](const char *, std::size_t n) { total += static_cast<long long>(n); });
    return total;
}

// On failure the returned Child has no process, and its methods then do nothing or return their
// empty results. argv must begin with the program's path, as posix_spawn does not search PATH.
Child start(const std::vector<std::string> &argv, Output out)
{
    Child child;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 puts on
    // descriptor 1 does not carry the flag.
    if (out == Output::Pipe && pipe2(fds, O_CLOEXEC) != 0)
        return child;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out == Output::Pipe)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec, so the child is given an empty mask
    // and default actions whatever this process has set.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGUSR1, SIGUSR2, SIGPIPE})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers refer to argv's own strings, and the list must end in a null pointer.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // Read before the spawn, so the wall time includes starting the program.
    child.started_ = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write end, or reads would never see end of file after the child
    // exits.
    if (out == Output::Pipe)
        close(fds[1]);
    if (rc != 0) {
        if (out == Output::Pipe)
            close(fds[0]);
        return child;
    }
    child.pid_ = pid;
    child.pidfd_ = pidfd_open(pid);
    child.out_ = out == Output::Pipe ? fds[0] : -1;
    // Without a pidfd no bounded wait is possible, so the child is killed and an empty Child
    // returned.
    if (child.pidfd_ < 0)
        child.release();
    return child;
}

}  // namespace bench
