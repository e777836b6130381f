// baseline_client: the plainest sender of the protocol, the yardstick the
// benchmark holds the real client against. As the protocol has it, each bit
// goes out from the SIGUSR1 handler that the previous bit's acknowledgement
// (the first: the client's own start signal) runs, followed by its trace line
// ("<byte in base two> - <bit> - [<index>] <rest>\n"), one write(2) per byte;
// no libqx, no heap. SIGUSR1 is let in only while main waits, so a line is
// never interrupted. It gives up after 3 s without an acknowledgement. It
// links the programs' common code (sigwire_common) and uses its peer routines
// (peer.h), so that it checks its server as the client does: held by a pidfd,
// sent bits only once both bit signals leave it running.
//   baseline_client <server pid> <message>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/select.h>
#include <unistd.h>

#include "peer.h"

namespace {

pid_t self = 0;
pid_t server = 0;
t_peer target{0, -1};
const char *text = nullptr;
long position = 0;  // in text of the byte being sent
int mask = 128;     // halved before each bit: bit 6 goes first
volatile sig_atomic_t done = 0;
volatile sig_atomic_t failed = 0;

void put(char c)
{
    const ssize_t ignored = write(1, &c, 1);
    static_cast<void>(ignored);
}

void put_digits(unsigned long v, unsigned base)
{
    if (v >= base)
        put_digits(v / base, base);
    put(static_cast<char>('0' + v % base));
}

void put_text(const char *s)
{
    while (*s != '\0')
        put(*s++);
}

// The line for the bit under mask of text[position]; the byte in base two is
// that of a signed char, "-" before the magnitude when negative.
void trace()
{
    const int c = static_cast<signed char>(text[position]);
    if (c < 0)
        put('-');
    put_digits(static_cast<unsigned long>(c < 0 ? -c : c), 2);
    put_text(" - ");
    put((c & mask) != 0 ? '1' : '0');
    put_text(" - [");
    put_digits(static_cast<unsigned long>(position), 10);
    put_text("] ");
    put_text(text + position);
    put('\n');
}

// Only a kill(2) counts: the client's own before the first bit, then the
// server's.
void on_acknowledgement(int, siginfo_t *info, void *)
{
    const pid_t expected = mask == 128 ? self : server;
    if ((info->si_code != SI_USER && info->si_code != SI_TKILL) || info->si_pid != expected)
        return;
    const int saved_errno = errno;
    mask >>= 1;
    if (mask == 0) {
        mask = 64;
        if (text[position] == '\0') {
            done = 1;
            return;
        }
        ++position;
    }
    if (peer_signal(target, (text[position] & mask) != 0 ? SIGUSR1 : SIGUSR2) != 0)
        failed = 1;
    else
        trace();
    errno = saved_errno;
}

}  // namespace

int main(int ac, char **av)
{
    const long pid = ac == 3 ? std::strtol(av[1], nullptr, 10) : 0;
    if (pid <= 0 || pid > 0x7fffffffL)
        return 2;
    server = static_cast<pid_t>(pid);
    target = t_peer{server, -1};
    self = getpid();
    text = av[2];

    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &usr1, &waiting);
    sigdelset(&waiting, SIGUSR1);
    struct sigaction act {};
    act.sa_sigaction = on_acknowledgement;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR1, &act, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The product's checks before the first bit: the server handles both bit
    // signals, and it is signalled through a pidfd; then no acknowledgement
    // is pending yet.
    if (peer_open(server, &target)) {
        const std::uint64_t bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
        if (peer_wait_ready(target, bits, 1000) == t_readiness::would_end)
            return 1;
    }
    // The product's check of an acknowledgement that came before any bit.
    const timespec no_time{};
    siginfo_t early{};
    while (sigtimedwait(&usr1, &early, &no_time) == SIGUSR1) {
        if ((early.si_code == SI_USER || early.si_code == SI_TKILL) && early.si_pid == server)
            return 1;
    }
    if (kill(self, SIGUSR1) != 0)
        return 1;
    while (done == 0 && failed == 0) {
        const timespec bound{3, 0};
        if (pselect(0, nullptr, nullptr, nullptr, &bound, &waiting) == 0)
            return 1;
    }
    if (failed != 0)
        return 1;
    // A byte above 127 arrived as another.
    for (const char *c = text; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) > 127)
            return 1;
    }
    return 0;
}
