#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char **environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

sigset_t bit_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

// Reads from fd until `done(buffer)` holds, end of file, or the deadline.
// At most max_chunk bytes are read at a time, so a caller can stop exactly.
template <typename Done>
void read_until(int fd, std::string &buffer, Clock::time_point deadline, Done done,
                std::size_t max_chunk = 4096)
{
    char chunk[4096];
    while (fd >= 0 && !done(buffer)) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t got = read(fd, chunk, std::min(max_chunk, sizeof chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// What is exec'd for argv: argv itself, or in a cross build the emulator's
// command line in front of it. The emulator runs the program in its own
// process, so the pid that is signalled and waited for is the program's.
std::vector<std::string> exec_argv(const std::vector<std::string> &argv)
{
#ifdef SIGWIRE_EMULATOR_ARGV
    std::vector<std::string> full{SIGWIRE_EMULATOR_ARGV};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
#else
    return argv;
#endif
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

void block_test_signals()
{
    const sigset_t set = bit_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

Process::Process(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_(out_fd), err_(err_fd) {}

Process::Process(Process &&other) noexcept
    : pid_(other.pid_), out_(other.out_), err_(other.err_), status_(other.status_)
{
    other.pid_ = -1;
    other.out_ = other.err_ = -1;
}

Process &Process::operator=(Process &&other) noexcept
{
    if (this != &other) {
        reset();
        pid_ = other.pid_;
        out_ = other.out_;
        err_ = other.err_;
        status_ = other.status_;
        other.pid_ = -1;
        other.out_ = other.err_ = -1;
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
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    status_.reset();
    close_fd(out_);
    close_fd(err_);
}

std::string Process::read_stdout(std::size_t n, Duration bound)
{
    std::string got;
    read_until(out_, got, Clock::now() + bound,
               [n](const std::string &b) { return b.size() >= n; });
    return got;
}

std::string Process::read_stdout_exact(std::size_t n, Duration bound)
{
    std::string got;
    // One byte at a time, so nothing past the n-th is consumed.
    read_until(
        out_, got, Clock::now() + bound, [n](const std::string &b) { return b.size() >= n; }, 1);
    return got;
}

std::string Process::read_stdout_line(Duration bound)
{
    std::string got;
    // One byte at a time, so nothing past the newline is consumed.
    read_until(
        out_, got, Clock::now() + bound,
        [](const std::string &b) { return !b.empty() && b.back() == '\n'; }, 1);
    return got;
}

std::string Process::read_stdout_to_eof(Duration bound)
{
    std::string got;
    read_until(out_, got, Clock::now() + bound, [](const std::string &) { return false; });
    return got;
}

std::string Process::read_stderr_to_eof(Duration bound)
{
    std::string got;
    read_until(err_, got, Clock::now() + bound, [](const std::string &) { return false; });
    return got;
}

void Process::close_stdout()
{
    close_fd(out_);
}

std::optional<int> Process::wait(Duration bound)
{
    const auto deadline = Clock::now() + bound;
    while (!status_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            break;
        }
        if (r < 0 && errno != EINTR)
            break;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(2ms);
    }
    return status_;
}

bool Process::running()
{
    return !wait(0ms).has_value();
}

std::vector<std::string> proc_stat_fields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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

long Process::cpu_ticks() const
{
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after ")".
    const auto fields = proc_stat_fields(pid_);
    if (fields.size() < 13)
        return -1;
    return std::stol(fields[11]) + std::stol(fields[12]);
}

Process spawn(const std::vector<std::string> &argv, pid_t pgroup)
{
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // The child starts with an empty signal mask and default actions, whatever
    // the test process has blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults = bit_signals();
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (pgroup >= 0) {
        posix_spawnattr_setpgroup(&attr, pgroup);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    const std::vector<std::string> exec = exec_argv(argv);
    std::vector<char *> args;
    for (const auto &a : exec)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn " << argv[0] << " failed: " << rc;
        close(out[0]);
        close(err[0]);
        return {};
    }
    return Process(pid, out[0], err[0]);
}

std::optional<siginfo_t> next_signal(Duration bound)
{
    const sigset_t set = bit_signals();
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        timespec ts{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
        siginfo_t info{};
        const int sig = sigtimedwait(&set, &info, &ts);
        if (sig > 0)
            return info;
        if (errno != EINTR)
            return std::nullopt;
    }
}

void drain_signals()
{
    while (next_signal(0ms)) {
    }
}

int queue_signal_claiming(pid_t target, int sig, pid_t claimed_sender)
{
    siginfo_t info{};
    info.si_signo = sig;
    info.si_code = SI_QUEUE;
    info.si_pid = claimed_sender;
    info.si_uid = getuid();
    return static_cast<int>(syscall(SYS_rt_sigqueueinfo, target, sig, &info));
}

Server::Server(bool own_group)
{
    block_test_signals();
    drain_signals();
    process_ = spawn({SERVER_BINARY}, own_group ? 0 : -1);
    id_line_ = process_.read_stdout_line();
}

bool Server::send_bit(int bit, Duration bound)
{
    if (kill(pid(), bit != 0 ? SIGUSR1 : SIGUSR2) != 0)
        return false;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        const auto info = next_signal(left.count() > 0 ? left : 0ms);
        if (!info)
            return false;
        // Anything that is not the server's SIGUSR1 is not the acknowledgement.
        if (info->si_signo == SIGUSR1 && info->si_pid == pid())
            return true;
    }
}

bool Server::send_char(unsigned char c)
{
    for (int mask = 64; mask != 0; mask >>= 1) {
        if (!send_bit((c & mask) != 0 ? 1 : 0))
            return false;
    }
    return true;
}

}  // namespace e2e
