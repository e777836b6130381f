/*
 * Starts the client and server programs as children and plays the other end of their signal
 * exchange from the test process. The Server constructor blocks and drains the two bit signals
 * before it starts the child, because next_signal takes signals that stay pending. send_bit then
 * signals the server and reads until its SIGUSR1 comes back, and send_char sends each further bit
 * only after that answer.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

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

}  // namespace

void block_test_signals()
{
    const sigset_t set = bit_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

Process spawn(const std::vector<std::string> &argv, pid_t pgroup)
{
    return spawn(argv, {Output::Pipe, Output::Pipe, pgroup});
}

Process spawn(const std::vector<std::string> &argv, const proc::SpawnOptions &options)
{
    std::string error;
    Process p = proc::spawn(argv, options, &error);
    if (!p.started())
        ADD_FAILURE() << error;
    return p;
}

bool wait_until_delivered(pid_t pid, Duration bound)
{
    // Signal n is bit n - 1 of the mask: where SIGUSR1 is 10 and SIGUSR2 is 12, these are bits 9
    // and 11, 0xa00.
    constexpr std::uint64_t bits =
        (std::uint64_t{1} << (SIGUSR1 - 1)) | (std::uint64_t{1} << (SIGUSR2 - 1));
    return poll_until([pid] { return (pending_signals(pid) & bits) == 0; }, bound);
}

std::optional<siginfo_t> next_signal(Duration bound)
{
    const sigset_t set = bit_signals();
    // Fixed once, so that retries after an interruption do not stretch the bound.
    const auto deadline = Clock::now() + bound;
    // A signal already pending is taken even when the bound is 0 or past.
    for (;;) {
        // A negative timeout would make sigtimedwait fail with EINVAL, so a passed deadline
        // becomes 0, a single look.
        const auto left = std::max(
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()),
            std::chrono::nanoseconds{0});
        timespec ts{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
        siginfo_t info{};
        const int sig = sigtimedwait(&set, &info, &ts);
        if (sig > 0)
            return info;
        // An interrupted wait goes round again; a timeout (EAGAIN) ends it with nothing.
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
    // The kernel keeps the caller's fields only for a negative si_code such as this one.
    info.si_code = SI_QUEUE;
    info.si_pid = claimed_sender;
    info.si_uid = getuid();
    return static_cast<int>(syscall(SYS_rt_sigqueueinfo, target, sig, &info));
}

Process start_client(const std::vector<std::string> &args, pid_t pgroup)
{
    std::vector<std::string> argv{CLIENT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, pgroup);
}

Process start_client(pid_t server, const std::string &msg)
{
    return start_client({std::to_string(server), msg});
}

void expect_exit(Process &p, int code, const char *who)
{
    const auto status = p.wait();
    ASSERT_TRUE(status.has_value()) << who << " did not end within the bound";
    ASSERT_TRUE(WIFEXITED(*status)) << who << " ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), code) << who;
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
        // Other signals are consumed and dropped, and the deadline stays where it was.
        if (!info)
            return false;
        // Anything that is not the server's SIGUSR1 is not the acknowledgement.
        if (info->si_signo == SIGUSR1 && info->si_pid == pid())
            return true;
    }
}

bool Server::send_char(unsigned char c)
{
    // 'h' is 1101000, so it goes as 1, 1, 0, 1, 0, 0, 0; bit 7 is never sent. A missing answer
    // stops the loop with the character incomplete.
    for (int mask = 64; mask != 0; mask >>= 1) {
        if (!send_bit((c & mask) != 0 ? 1 : 0))
            return false;
    }
    return true;
}

}  // namespace e2e
