// baseline_server: the plainest receiver of the protocol, the yardstick the
// benchmark holds the real server against. Same bytes out (its pid and a
// newline, then each character after its seventh bit, the zero byte last),
// one write(2) per byte, no library, no heap. As in the product, each bit is
// taken in by a handler, both bit signals held back while it runs, and
// acknowledged to a sender the kernel filled in, after the character's byte.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "plain_output.h"

namespace {

int count = 0;
int character = 0;

void on_bit(int sig, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    if (sig == SIGUSR1)
        character |= 1 << (6 - count);
    bool ended = false;
    if (++count == 7) {
        plain::put(static_cast<char>(character));
        ended = character == 0;
        count = 0;
        character = 0;
    }
    if ((info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid > 0)
        kill(info->si_pid, SIGUSR1);
    if (ended)
        _exit(0);
    errno = saved_errno;
}

}  // namespace

int main()
{
    struct sigaction act {};
    act.sa_sigaction = on_bit;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGUSR1);
    sigaddset(&act.sa_mask, SIGUSR2);
    sigaction(SIGUSR1, &act, nullptr);
    sigaction(SIGUSR2, &act, nullptr);
    signal(SIGPIPE, SIG_IGN);
    plain::put_digits(static_cast<unsigned long>(getpid()), 10);
    plain::put('\n');
    for (;;)
        pause();
}
