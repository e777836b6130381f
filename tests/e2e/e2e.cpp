#include "e2e.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model.h"

namespace e2e {

using namespace std::chrono_literals;

using proc::Clock;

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

Process spawn_with_env(const std::vector<std::string> &argv,
                       const std::vector<std::pair<std::string, std::string>> &env,
                       const proc::SpawnOptions &options)
{
    // The child takes the test process's environment as it is at the start;
    // the variables go again at once, so that no later child sees them.
    for (const auto &[name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    Process p = e2e::spawn(argv, options);
    for (const auto &[name, value] : env)
        unsetenv(name.c_str());
    return p;
}

Process spawn_failing_write(const std::vector<std::string> &argv, std::size_t nth, int error,
                            const proc::SpawnOptions &options)
{
    return spawn_with_env(argv,
                          {{"SIGWIRE_FAIL_WRITE", std::to_string(nth)},
                           {"SIGWIRE_FAIL_WRITE_ERRNO", std::to_string(error)}},
                          options);
}

Process start_shell(const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    proc::SpawnOptions options;
    options.native = true;
    return e2e::spawn(argv, options);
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

pid_t ended_pid()
{
    Process gone = fork_child([] { return 0; });
    EXPECT_TRUE(gone.finish().ended) << "a child that only ends did not end within the bound";
    return gone.pid();
}

std::optional<int> exit_code(Process &p, const char *who, Duration bound)
{
    const auto status = p.wait(bound);
    if (!status) {
        ADD_FAILURE() << who << " did not end within the bound";
        return std::nullopt;
    }
    if (!WIFEXITED(*status)) {
        ADD_FAILURE() << who << " ended by signal " << WTERMSIG(*status);
        return std::nullopt;
    }
    return WEXITSTATUS(*status);
}

void expect_exit(Process &p, int code, const char *who, Duration bound)
{
    if (const auto got = exit_code(p, who, bound)) {
        EXPECT_EQ(*got, code) << who;
    }
}

bool wait_until_delivered(pid_t pid, Duration bound)
{
    constexpr std::uint64_t bits = proc::mask_bit(SIGUSR1) | proc::mask_bit(SIGUSR2);
    return poll_until([pid] { return (pending_signals(pid) & bits) == 0; }, bound);
}

bool wait_until_pending(pid_t pid, int sig, Duration bound)
{
    return poll_until([pid, sig] { return (pending_signals(pid) & proc::mask_bit(sig)) != 0; }, bound);
}

bool wait_until_sleeping(pid_t pid, Duration bound)
{
    return poll_until(
        [pid] {
            const auto fields = proc_stat_fields(pid);
            return !fields.empty() && fields[0] == "S";
        },
        bound);
}

bool stop_and_wait(const Process &p, Duration bound)
{
    p.signal(SIGSTOP);
    const pid_t pid = p.pid();
    return poll_until(
        [pid] {
            const auto fields = proc_stat_fields(pid);
            return !fields.empty() && fields[0] == "T";
        },
        bound);
}

sigset_t bit_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

void block_test_signals()
{
    const sigset_t set = bit_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void drain_signals()
{
    while (next_signal(0ms)) {
    }
}

void clear_test_signals()
{
    block_test_signals();
    drain_signals();
}

std::optional<siginfo_t> next_signal(Duration bound)
{
    const sigset_t set = bit_signals();
    const auto deadline = Clock::now() + bound;
    // A signal already pending is taken even when the bound is 0 or past.
    for (;;) {
        const auto left = std::max(
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()),
            std::chrono::nanoseconds{0});
        timespec ts{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
        siginfo_t info{};
        // The system call itself: glibc's sigtimedwait shows SI_TKILL as
        // SI_USER, and the form a bit came in is what a test may look at.
        const auto sig = syscall(SYS_rt_sigtimedwait, &set, &info, &ts, _NSIG / 8);
        if (sig > 0)
            return info;
        if (errno != EINTR)
            return std::nullopt;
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

bool send_bit_to(pid_t pid, int bit, Duration bound)
{
    if (kill(pid, bit_signal(bit)) != 0)
        return false;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        const auto info = next_signal(left.count() > 0 ? left : 0ms);
        if (!info)
            return false;
        // Anything that is not pid's SIGUSR1 is not the acknowledgement.
        if (info->si_signo == SIGUSR1 && info->si_pid == pid)
            return true;
    }
}

bool send_char_to(pid_t pid, unsigned char c, Duration bound)
{
    for (const int bit : char_bits(c)) {
        if (!send_bit_to(pid, bit, bound))
            return false;
    }
    return true;
}

Server::Server(bool own_group)
{
    clear_test_signals();
    process_ = spawn({SERVER_BINARY}, own_group ? 0 : -1);
    id_line_ = process_.read_stdout_line();
}

Process fork_stand_in(const StandIn &plan)
{
    clear_test_signals();
    return fork_child([plan] {
        TextFromBits rebuilt;
        for (int i = 1; plan.bits != 0 ? i <= plan.bits : !rebuilt.done(); ++i) {
            const auto info = next_signal();
            if (!info)
                return 2;
            rebuilt.take(bit_carried_by(info->si_signo));
            if (i == plan.stop_sender_at)
                kill(info->si_pid, SIGSTOP);
            const bool last = plan.bits != 0 ? i == plan.bits : rebuilt.done();
            if (!last || plan.answer_last)
                kill(info->si_pid, SIGUSR1);
        }
        return !plan.text || rebuilt.text() == *plan.text + '\0' ? 0 : 1;
    });
}

}  // namespace e2e
