#include "floor.h"

#include "pinning.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

volatile sig_atomic_t g_answers = 0;
volatile pid_t g_echo = -1;

void on_answer(int, siginfo_t *info, void *)
{
    if (info->si_pid == g_echo)
        g_answers = g_answers + 1;
}

void on_ping(int, siginfo_t *info, void *)
{
    kill(info->si_pid, SIGUSR1);
}

void install(void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction act {};
    act.sa_sigaction = handler;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR1, &act, nullptr);
}

sigset_t only_usr1()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

// The echo process: answers every SIGUSR1 and sleeps in between. It ends when
// its parent does (PR_SET_PDEATHSIG), or when the parent kills it.
[[noreturn]] void echo_main(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    pin(0, pinning().server_cpu);
    install(on_ping);
    const sigset_t set = only_usr1();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    for (;;)
        pause();
}

}  // namespace

PingPong::PingPong()
{
    // Blocked before the fork, so a ping that reaches the echo before its
    // handler is in place waits instead of killing it.
    const sigset_t set = only_usr1();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    install(on_answer);
    g_answers = 0;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        echo_main(parent);
    echo_ = pid;
    g_echo = pid;
}

PingPong::~PingPong()
{
    stop();
    g_echo = -1;
    // Ignored while it is unblocked, so that a stray one still pending is
    // dropped instead of ending this process.
    signal(SIGUSR1, SIG_IGN);
    const sigset_t set = only_usr1();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    signal(SIGUSR1, SIG_DFL);
}

bool PingPong::round_trip(std::chrono::milliseconds bound)
{
    const long before = g_answers;
    // Never kill(-1, ...): that would signal every process in reach.
    if (echo_ <= 0 || kill(echo_, SIGUSR1) != 0)
        return false;
    sigset_t open;
    sigemptyset(&open);
    const timespec ts{static_cast<time_t>(bound.count() / 1000),
                      static_cast<long>(bound.count() % 1000) * 1000000L};
    // ppoll with no descriptors is a sigsuspend with a time limit.
    while (g_answers == before) {
        if (ppoll(nullptr, 0, &ts, &open) == 0)
            return false;
    }
    return true;
}

double PingPong::stop()
{
    if (echo_ <= 0)
        return -1;
    kill(echo_, SIGKILL);
    int status = 0;
    rusage ru{};
    while (wait4(echo_, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    echo_ = -1;
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long PingPong::answers() const
{
    return g_answers;
}

long write_bytes(int fd, long count)
{
    const char byte = 'x';
    long written = 0;
    for (long i = 0; i < count; ++i)
        written += write(fd, &byte, 1) == 1 ? 1 : 0;
    return written;
}

}  // namespace bench
