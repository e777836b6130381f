// baseline_server: the plainest receiver of the protocol, the yardstick the
// benchmark holds the real server against. Same bytes out (its pid and a
// newline, then each character after its seventh bit, the zero byte last),
// one write(2) per byte, no library, no heap. As in the product, each bit is
// taken in by a handler, both bit signals held back while it runs, and
// acknowledged to a sender the kernel filled in, after the character's byte.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "plain.h"

namespace {

plain::Receiver receiver;

void on_bit(int sig, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    if (receiver.take(sig, *info))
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
    plain::put_pid_line();
    for (;;)
        pause();
}
