#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace proc {

namespace {

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

double seconds(const timeval &tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Polls one descriptor for input until it is ready or the deadline has
// passed; the timeout is rounded up so that the wait is never cut short.
bool ready(int fd, Clock::time_point deadline)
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

// Reads from fd, handing each chunk to take, until take returns true, end of
// file, or the deadline. At most max_chunk bytes are read at a time, so a
// caller can stop exactly.
template <typename Take>
void read_until(int fd, Clock::time_point deadline, Take take, std::size_t max_chunk = 65536)
{
    char chunk[65536];
    while (fd >= 0 && ready(fd, deadline)) {
        const ssize_t got = read(fd, chunk, std::min(max_chunk, sizeof chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || take(chunk, static_cast<std::size_t>(got)))
            return;
    }
}

std::string read_into(int fd, Duration bound, std::size_t max_chunk,
                      bool (*done)(const std::string &, std::size_t), std::size_t n)
{
    std::string got;
    if (done(got, n))
        return got;
    read_until(
        fd, Clock::now() + bound,
        [&](const char *bytes, std::size_t size) {
            got.append(bytes, size);
            return done(got, n);
        },
        max_chunk);
    return got;
}

bool has_n(const std::string &b, std::size_t n)
{
    return b.size() >= n;
}

bool has_line(const std::string &b, std::size_t)
{
    return !b.empty() && b.back() == '\n';
}

bool never(const std::string &, std::size_t)
{
    return false;
}

int pidfd_open(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

// The emulator runs the program in its own process, so the pid that is
// signalled and waited for is the program's.
std::vector<std::string> command_line(const std::vector<std::string> &argv)
{
#ifdef SIGWIRE_EMULATOR_ARGV
    std::vector<std::string> full{SIGWIRE_EMULATOR_ARGV};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
#else
    return argv;
#endif
}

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
    return read_into(out_, bound, 65536, has_n, n);
}

std::string Process::read_stdout_exact(std::size_t n, Duration bound)
{
    // One byte at a time, so nothing past the n-th is consumed.
    return read_into(out_, bound, 1, has_n, n);
}

std::string Process::read_stdout_line(Duration bound)
{
    // One byte at a time, so nothing past the newline is consumed.
    return read_into(out_, bound, 1, has_line, 0);
}

std::string Process::read_stdout_to_eof(Duration bound)
{
    return read_into(out_, bound, 65536, never, 0);
}

std::string Process::read_stderr_to_eof(Duration bound)
{
    return read_into(err_, bound, 65536, never, 0);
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
        return ready(pidfd_, Clock::now() + bound);
    // No pidfd (an emulator may lack it): look without reaping, every 2 ms.
    const auto deadline = Clock::now() + bound;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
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
    return !wait(0ms).has_value();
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
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

std::vector<std::string> proc_stat_fields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields start after its ")".
    const auto close_paren = line.rfind(')');
    std::vector<std::string> fields;
    if (close_paren == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(close_paren + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::uint64_t pending_signals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::uint64_t pending = 0;
    std::string key;
    std::string value;
    while (status >> key >> value) {
        if (key == "ShdPnd:" || key == "SigPnd:")
            pending |= std::stoull(value, nullptr, 16);
    }
    return pending;
}

Process spawn(const std::vector<std::string> &argv, const SpawnOptions &options, std::string *error)
{
    const auto fail = [error](const std::string &why) {
        if (error != nullptr)
            *error = why;
        return Process();
    };
    if (argv.empty())
        return fail("no program to start");
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if ((options.out == Output::Pipe && pipe2(out, O_CLOEXEC) != 0) ||
        (options.err == Output::Pipe && pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close_fd(fd);
        return fail(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int ends[2][2] = {{out[1], 1}, {err[1], 2}};
    const Output where[2] = {options.out, options.err};
    for (int i = 0; i < 2; ++i) {
        switch (where[i]) {
        case Output::Pipe:
            posix_spawn_file_actions_adddup2(&actions, ends[i][0], ends[i][1]);
            break;
        case Output::DevNull:
        case Output::DevFull:
            posix_spawn_file_actions_addopen(
                &actions, ends[i][1], where[i] == Output::DevNull ? "/dev/null" : "/dev/full",
                O_WRONLY, 0);
            break;
        case Output::Closed: posix_spawn_file_actions_addclose(&actions, ends[i][1]); break;
        }
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGUSR1, SIGUSR2, SIGPIPE})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.pgroup >= 0) {
        posix_spawnattr_setpgroup(&attr, options.pgroup);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    const std::vector<std::string> exec = options.native ? argv : command_line(argv);
    std::vector<char *> args;
    for (const auto &a : exec)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    const auto started = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out[1]);
    close_fd(err[1]);
    if (rc != 0) {
        close_fd(out[0]);
        close_fd(err[0]);
        return fail("posix_spawn " + argv[0] + ": " + std::strerror(rc));
    }
    Process p(pid, out[0], err[0]);
    p.started_ = started;
    return p;
}

}  // namespace proc
