// sigwait_server: the baseline server's bytes without its handlers: the bit
// signals stay blocked and are taken one by one with sigwaitinfo, so no
// signal frame is built per bit. Run in the product's place
// (sigwire_bench --server) it shows what taking each bit in a handler costs.
#include <csignal>
#include <unistd.h>

#include "plain_output.h"

int main()
{
    sigset_t bits;
    sigemptyset(&bits);
    sigaddset(&bits, SIGUSR1);
    sigaddset(&bits, SIGUSR2);
    sigprocmask(SIG_BLOCK, &bits, nullptr);
    signal(SIGPIPE, SIG_IGN);
    plain::put_digits(static_cast<unsigned long>(getpid()), 10);
    plain::put('\n');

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
            plain::put(static_cast<char>(character));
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
