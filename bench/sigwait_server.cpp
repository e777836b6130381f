// baseline_server: the plainest receiver of the protocol, the yardstick the
// benchmark holds the real server against. Same bytes out (its pid and a
// newline, then each character after its seventh bit, the zero byte last),
// one write(2) per byte; no library, no handler, no heap: the bit signals
// stay blocked and are taken one by one with sigwaitinfo.
#include <csignal>
#include <unistd.h>

namespace {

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

}  // namespace

int main()
{
    sigset_t bits;
    sigemptyset(&bits);
    sigaddset(&bits, SIGUSR1);
    sigaddset(&bits, SIGUSR2);
    sigprocmask(SIG_BLOCK, &bits, nullptr);
    signal(SIGPIPE, SIG_IGN);
    put_decimal(static_cast<unsigned long>(getpid()));
    put('\n');

    int count = 0;
    int character = 0;
    for (;;) {
        siginfo_t info{};
        const int sig = sigwaitinfo(&bits, &info);
        if (sig < 0)
            continue;
        if (sig == SIGUSR1)
            character |= 1 << (6 - count);
        bool ended = false;
        if (++count == 7) {
            put(static_cast<char>(character));
            ended = character == 0;
            count = 0;
            character = 0;
        }
        if ((info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid > 0)
            kill(info.si_pid, SIGUSR1);
        if (ended)
            return 0;
    }
}
