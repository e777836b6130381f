// sigwait_client: the baseline client's bits and trace bytes without its
// handler: SIGUSR1 stays blocked and each acknowledgement is taken with
// sigtimedwait, 3 s at most, so no signal frame is built per bit. The
// protocol sends each bit from the acknowledgement's handler, so this is not
// a yardstick; run in the product's place (sigwire_bench --client) it shows
// what receiving the acknowledgement in a handler costs.
//   sigwait_client <server pid> <message>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "plain.h"

namespace {

// Only a kill(2) from the server counts; anything else is dropped.
bool acknowledged(pid_t server, const sigset_t &usr1)
{
    const timespec bound{3, 0};
    for (;;) {
        siginfo_t info{};
        const int sig = sigtimedwait(&usr1, &info, &bound);
        if (sig < 0 && errno == EINTR)
            continue;
        if (sig < 0)
            return false;
        if ((info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid == server)
            return true;
    }
}

}  // namespace

int main(int ac, char **av)
{
    if (ac != 3)
        return 2;
    const pid_t server = plain::read_pid(av[1]);
    if (server == 0)
        return 2;
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const char *text = av[2];
    for (long i = 0;; ++i) {
        const char c = text[i];
        for (int mask = 64; mask != 0; mask >>= 1) {
            if (kill(server, (c & mask) != 0 ? SIGUSR1 : SIGUSR2) != 0)
                return 1;
            plain::trace(text, i, mask);
            if (!acknowledged(server, usr1))
                return 1;
        }
        if (c == '\0')
            return 0;
    }
}
