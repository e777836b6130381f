// baseline_client: the plainest sender of the protocol, the yardstick the
// benchmark holds the real client against. As the protocol has it, each bit
// goes out from the SIGUSR1 handler that the previous bit's acknowledgement
// (the first: the client's own start signal) runs, followed by its trace line
// ("<byte in base two> - <bit> - [<index>] <rest>\n"), one write(2) per byte;
// no libqx, no heap. SIGUSR1 is let in only while main waits, so a line is
// never interrupted. It gives up after 3 s without an acknowledgement. It
// links the programs' common code (sigwire_common) and uses its peer routines
// (peer.h), so that it checks its server as the client does: held by a pidfd,
// sent bits only once both bit signals leave it running, never a shell above
// it or a thread of another process, and each bit in the form of its place.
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
// Whether the bits alternate thread and process form (a server of one thread
// held by a pidfd), and how many have gone.
bool alternate = false;
unsigned long sent = 0;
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
    // The product's forms: the first bit to the server's thread, the next to
    // its process, and so on; a kernel that refuses the thread form (EINVAL)
    // gets every bit in process form.
    const int sig = (text[position] & mask) != 0 ? SIGUSR1 : SIGUSR2;
    const t_form form = alternate && sent % 2 == 0 ? t_form::thread : t_form::process;
    int result = peer_signal(target, sig, form);
    if (result != 0 && form == t_form::thread && errno == EINVAL && sent == 0) {
        alternate = false;
        result = peer_signal(target, sig, t_form::process);
    }
    if (result != 0) {
        failed = 1;
    } else {
        ++sent;
        trace();
    }
    errno = saved_errno;
}

// The product's look above itself: pid is a process this one runs under and
// it catches a bit signal (a shell, which would end by it). The chain is read
// from /proc/<pid>/stat while it is this pid namespace's, up to the first
// process that started before pid.
bool shell_above(pid_t pid, std::uint64_t bits)
{
    pid_t up = getppid();
    t_stat target_stat{};
    if (up != pid && (up <= 1 || !proc_stat(pid, &target_stat)))
        return false;
    for (int depth = 0; depth < 256 && up != pid; ++depth) {
        t_stat above{};
        if (!proc_stat(up, &above) || above.start < target_stat.start || above.parent <= 1)
            return false;
        up = above.parent;
    }
    std::uint64_t caught = 0;
    return up == pid && (!proc_status_mask(pid, "\nSigCgt:\t", &caught) || (caught & bits) != 0);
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

    // The product's checks before the first bit: no shell above this client
    // and no thread that does not lead its process; every thread of the
    // server holds both bit signals, and it is signalled through a pidfd,
    // in alternating forms when it has one thread; then no acknowledgement
    // is pending yet.
    const std::uint64_t bits = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
    if (shell_above(server, bits))
        return 1;
    const bool opened = peer_open(server, &target);
    const bool thread_id = !opened && (errno == EINVAL || errno == ENOENT);
    long group = 0;
    if (thread_id || (target.fd < 0 && proc_status_field(server, "\nTgid:\t", &group) &&
                      group != server))
        return 1;
    if (opened) {
        int threads = 0;
        if (peer_wait_ready(target, bits, 1000, &threads) == t_readiness::would_end)
            return 1;
        alternate = target.fd >= 0 && threads == 1;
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
