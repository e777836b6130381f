// baseline_server: the plainest receiver of the protocol, the yardstick the
// benchmark holds the real server against. Same bytes out (its pid and a
// newline, then each character after its seventh bit, the zero byte last),
// one write(2) per byte, no libqx, no heap. As in the product, each bit is
// taken in by a handler, both bit signals held back while it runs, and
// acknowledged to a sender the kernel filled in, after the character's byte.
// It links the programs' common code (sigwire_common) and uses its peer
// routines (peer.h), so that it checks its sender as the server does: held by
// a pidfd, acknowledged only while a SIGUSR1 leaves it running, its bits in
// the forms of their places, none of them pending before the acknowledgement
// it answers.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "peer.h"

namespace {

int bits = 0;  // of the character under construction
int character = 0;
// The sender whose bits are taken in, held by a pidfd; pid 0 for none. Its
// first bit's form says its next ones': SI_TKILL first, they alternate;
// SI_USER first, they stay so.
t_peer sender{0, -1};
int next_code = SI_USER;
bool alternates = false;
bool first_only = false;  // it has sent only its first bit
// The last sender refused, its bits dropped while it lives.
t_peer refused{0, -1};
// The bit signals pending at the last acknowledgement, and when a bit that
// was not the sender's last came: as in the product, a noted signal stays
// noted while a copy of it is still pending (one for the thread, one for the
// process).
std::uint64_t at_ack = 0;
std::uint64_t at_drop = 0;

// A sender the kernel filled in: kill(2), tgkill(2) or a pidfd, never a
// queued signal, whose sender is whatever its author wrote.
bool proven(const siginfo_t *info)
{
    return (info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid > 0;
}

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

std::uint64_t pending_bits()
{
    sigset_t pending;
    sigpending(&pending);
    return (sigismember(&pending, SIGUSR1) == 1 ? signal_bit(SIGUSR1) : 0) |
           (sigismember(&pending, SIGUSR2) == 1 ? signal_bit(SIGUSR2) : 0);
}

void refuse()
{
    peer_close(&refused);
    refused = sender;
    sender = t_peer{0, -1};
    bits = character = 0;
}

// A proven sender's bit while nobody is served: it becomes the sender unless
// its signal was noted, it is refused, or a SIGUSR1 would end it.
bool adopt(const siginfo_t *info, bool noted)
{
    if (noted || (info->si_pid == refused.pid && !peer_has_ended(refused))) {
        at_drop = pending_bits();
        return false;
    }
    const std::uint64_t before = pending_bits();
    t_peer peer{};
    if (!peer_open(info->si_pid, &peer) || peer_has_ended(peer) ||
        peer_wait_ready(peer, signal_bit(SIGUSR1), 20) == t_readiness::would_end) {
        peer_close(&peer);
        at_drop = before;
        return false;
    }
    sender = peer;
    next_code = SI_USER;
    alternates = info->si_code == SI_TKILL;
    first_only = true;
    bits = character = 0;
    return true;
}

// Whether the bit is taken in: the product's rules, plainly. Another
// sender's bit is dropped while the sender lives, except in the set of the
// sender's first bit before its second (that first bit may have merged into
// it): the sender is then refused. A sender's bit pending at its last
// acknowledgement, or in the wrong form, refuses it.
bool take_in(const siginfo_t *info, bool noted_at_ack, bool noted)
{
    if (!proven(info)) {
        at_drop = pending_bits();
        return sender.pid == 0;
    }
    if (sender.pid != 0 && peer_has_ended(sender)) {
        peer_close(&sender);
        bits = character = 0;
    }
    if (sender.pid == 0)
        return adopt(info, noted);
    if (info->si_pid != sender.pid) {
        if (first_only && info->si_code != (alternates ? SI_USER : SI_TKILL)) {
            refuse();
            return adopt(info, noted);
        }
        at_drop = pending_bits();
        return false;
    }
    if (noted_at_ack || info->si_code != next_code) {
        refuse();
        return false;
    }
    first_only = false;
    if (alternates)
        next_code = next_code == SI_USER ? SI_TKILL : SI_USER;
    return true;
}

void on_bit(int sig, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    const std::uint64_t b = signal_bit(sig);
    const bool noted_at_ack = (at_ack & b) != 0;
    const bool noted = noted_at_ack || (at_drop & b) != 0;
    if (noted && (pending_bits() & b) == 0) {
        at_ack &= ~b;
        at_drop &= ~b;
    }
    if (!take_in(info, noted_at_ack, noted)) {
        errno = saved_errno;
        return;
    }
    if (sig == SIGUSR1)
        character |= 1 << (6 - bits);
    const bool last = ++bits == 7;
    if (last)
        put(static_cast<char>(character));
    if (proven(info)) {
        at_ack = pending_bits();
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
    act.sa_mask = bit_signal_set();
    sigaction(SIGUSR1, &act, nullptr);
    sigaction(SIGUSR2, &act, nullptr);
    signal(SIGPIPE, SIG_IGN);
    put_decimal(static_cast<unsigned long>(getpid()));
    put('\n');
    for (;;)
        pause();
}
