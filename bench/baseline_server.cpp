// baseline_server: the plainest receiver of the protocol, the yardstick the
// benchmark holds the real server against. Same bytes out (its pid and a
// newline, then each character after its seventh bit, the zero byte last),
// one write(2) per byte, no libqx, no heap. As in the product, each bit is
// taken in by a handler, both bit signals held back while it runs, and
// acknowledged to a sender the kernel filled in, after the character's byte.
// It links the programs' common code (sigwire_common) and uses its peer
// routines (peer.h), so that it checks its sender as the server does: held by
// a pidfd, acknowledged only while a SIGUSR1 leaves it running.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "peer.h"

namespace {

int bits = 0;  // of the character under construction
int character = 0;
// The sender, checked once as the product checks its owner: held by a pidfd,
// acknowledged only if a SIGUSR1 leaves it running.
t_peer sender{};
// What was pending at the last acknowledgement; only kept, as the product
// keeps it.
volatile int noted = 0;

void put(char c)
{
    const ssize_t ignored = write(1, &c, 1);
    static_cast<void>(ignored);
}

void put_decimal(unsigned long v)
{
    if (v >= 10)
        put_decimal(v / 10);
    put(static_cast<char>('0' + v % 10));
}

void on_bit(int sig, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    const bool proven = (info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid > 0;
    if (proven && sender.pid != info->si_pid) {
        peer_close(&sender);
        if (!peer_open(info->si_pid, &sender) ||
            peer_wait_ready(sender, signal_bit(SIGUSR1), 20) == t_readiness::would_end) {
            peer_close(&sender);
            errno = saved_errno;
            return;
        }
    }
    if (proven && peer_has_ended(sender)) {
        errno = saved_errno;
        return;
    }
    if (sig == SIGUSR1)
        character |= 1 << (6 - bits);
    const bool last = ++bits == 7;
    if (last)
        put(static_cast<char>(character));
    if (proven) {
        // The product's note of what waits at each acknowledgement.
        sigset_t pending;
        sigpending(&pending);
        noted = sigismember(&pending, SIGUSR1) + sigismember(&pending, SIGUSR2);
        peer_signal(sender, SIGUSR1);
    }
    if (last && character == 0)
        _exit(0);
    if (last)
        bits = character = 0;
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
    put_decimal(static_cast<unsigned long>(getpid()));
    put('\n');
    for (;;)
        pause();
}
