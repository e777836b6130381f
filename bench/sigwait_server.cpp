// sigwait_server: the baseline server's bytes without its handlers: the bit
// signals stay blocked and are taken one by one with sigwaitinfo, so no
// signal frame is built per bit. Run in the product's place
// (sigwire_bench --server) it shows what taking each bit in a handler costs.
#include <csignal>
#include <unistd.h>

#include "plain.h"

int main()
{
    sigset_t bits;
    sigemptyset(&bits);
    sigaddset(&bits, SIGUSR1);
    sigaddset(&bits, SIGUSR2);
    sigprocmask(SIG_BLOCK, &bits, nullptr);
    signal(SIGPIPE, SIG_IGN);
    plain::put_pid_line();

    plain::Receiver receiver;
    for (;;) {
        siginfo_t info{};
        const int sig = sigwaitinfo(&bits, &info);
        if (sig >= 0 && receiver.take(sig, info))
            return 0;
    }
}
