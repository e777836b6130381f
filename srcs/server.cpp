// server: prints its pid, then takes one bit per SIGUSR1 (1) or SIGUSR2 (0),
// writes each character after its seventh bit and acknowledges every bit with
// SIGUSR1 to its sender. It ends after the zero character. The message belongs
// to one sender at a time, so two senders' bits never mix, and a bit is
// acknowledged only once the character it completes is written.
#include "server.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <time.h>

t_message message;

namespace {

constexpr pid_t no_owner = 0;
// How long a sender that a SIGUSR1 would end is looked at again before it is
// refused: long enough for one entering sigtimedwait to be seen asleep there,
// short enough not to hold up the server for a stray bit.
constexpr int sender_ready_timeout_ms = 20;
constexpr std::int64_t answer_bound_ns = answer_bound_seconds * ns_per_second;

void start_character()
{
    message.count_bits = 0;
    message.character = 0;
}

// ---- Who sent a bit -----------------------------------------------------------

// Only the kernel fills in si_pid for kill(2) and tgkill(2); a queued signal
// carries whatever sender its author wrote, so it gets no acknowledgement.
bool sender_is_proven(const siginfo_t *info)
{
    return (info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid > 0;
}

enum class t_sender {
    owner,    // a proven bit with the owner's pid
    proven,   // a proven bit of another pid, or while nobody owns the message
    unknown,  // a sender the kernel could not name
};

t_sender sender_of(const siginfo_t *info)
{
    if (!sender_is_proven(info))
        return t_sender::unknown;
    const pid_t owner = message.owner.peer.pid;
    return owner != no_owner && info->si_pid == owner ? t_sender::owner : t_sender::proven;
}

// ---- What was pending ---------------------------------------------------------

// The bit signals pending at the server now, for either of its sets: both
// are blocked while a handler runs, so each waits there.
std::uint64_t pending_bit_signals()
{
    sigset_t pending;
    sigpending(&pending);
    return (sigismember(&pending, SIGUSR1) == 1 ? signal_bit(SIGUSR1) : 0) |
           (sigismember(&pending, SIGUSR2) == 1 ? signal_bit(SIGUSR2) : 0);
}

// What the record had noted of the signal being delivered.
struct t_noted {
    bool at_ack;   // pending at the last acknowledgement
    bool at_drop;  // pending when a bit that was not the owner's last came
};

// Takes the notes of sig for this delivery. A note holds for every copy: one
// standard signal can be pending twice, once for the thread and once for the
// process, and sigpending shows one; so sig stays noted while a copy of it is
// still pending. pending is asked only when sig is noted.
t_noted consume_notes(int sig)
{
    const std::uint64_t b = signal_bit(sig);
    const t_noted noted{(message.pending_at_ack & b) != 0, (message.pending_at_drop & b) != 0};
    if ((noted.at_ack || noted.at_drop) && (pending_bit_signals() & b) == 0) {
        message.pending_at_ack &= ~b;
        message.pending_at_drop &= ~b;
    }
    return noted;
}

// A bit that is not the owner's goes unanswered: what is pending now may
// hold a later owner's first bit merged into it, so it is noted.
void note_unanswered()
{
    message.pending_at_drop = pending_bit_signals();
}

// ---- The refused --------------------------------------------------------------

// Whether pid is a process refused for the rest of its life. A slot whose
// process has ended is freed: its pid may now be another process's.
bool is_refused(pid_t pid)
{
    for (t_refusal &r : message.refused.slots) {
        if (r.peer.pid != pid)
            continue;
        if (!peer_has_ended(r.peer))
            return true;
        peer_close(&r.peer);
    }
    return false;
}

// A free slot, or one whose process has ended, takes the refused process;
// else the oldest refusal is forgotten.
void refuse(const t_peer &peer, t_refusal_reason reason)
{
    t_refusals &refused = message.refused;
    int slot = -1;
    for (int i = 0; i < refused_slots && slot < 0; ++i) {
        t_peer &r = refused.slots[i].peer;
        if (r.pid == no_owner || peer_has_ended(r))
            slot = i;
    }
    if (slot < 0) {
        slot = refused.oldest;
        refused.oldest = (slot + 1) % refused_slots;
    }
    peer_close(&refused.slots[slot].peer);
    refused.slots[slot] = t_refusal{peer, reason};
}

// ---- The owner ----------------------------------------------------------------

// peer's first bit, in the form of code, is taken in: it owns the message, in
// a new character.
void owner_taken(const t_peer &peer, int code)
{
    start_character();
    message.owner = t_owner{peer, monotonic_ns(), SI_USER, code == SI_TKILL};
}

// Whether the owner has sent its first bit alone: its answer is awaited.
bool owner_awaits_answer()
{
    return message.owner.silent_since != 0;
}

// For an owner that awaits its answer: how long it has left, in
// nanoseconds; 0 or less once the bound has passed.
std::int64_t owner_time_left(std::int64_t now)
{
    return message.owner.silent_since + answer_bound_ns - now;
}

bool owner_in_step(int code)
{
    return code == message.owner.next_code;
}

// An owner's bit in step is taken in: its answer has come, and the form of
// its next bit follows.
void owner_answered()
{
    t_owner &o = message.owner;
    o.silent_since = 0;
    if (o.alternates)
        o.next_code = o.next_code == SI_USER ? SI_TKILL : SI_USER;
}

// The owner lets go of the message, its unfinished character dropped with
// it; the server is free.
void owner_gone()
{
    message.owner = t_owner{t_peer{no_owner, -1}, 0, SI_USER, false};
    start_character();
}

// The owner has ended: its pidfd is closed.
void owner_ended()
{
    peer_close(&message.owner.peer);
    owner_gone();
}

// The owner is refused: nothing more is acknowledged to it, and the next
// sender is served.
void owner_refused(t_refusal_reason reason)
{
    refuse(message.owner.peer, reason);
    owner_gone();
}

// Lets go an owner silent past the bound: one that has ended is dropped, so
// that a bit from its pid is the new holder's; one that lives is refused.
// Returns whether it had ended.
bool let_silent_owner_go()
{
    const bool ended = peer_has_ended(message.owner.peer);
    if (ended)
        owner_ended();
    else
        owner_refused(t_refusal_reason::silent);
    return ended;
}

// ---- Taking a bit in ----------------------------------------------------------

// The proven sender becomes the owner, in a new character, if it is a process
// that has not ended, that is not refused, and that its acknowledgement
// cannot end: a stale bit whose pid now names a process that does not handle
// SIGUSR1 harms nothing. The form of its first bit says which its next must
// have.
bool adopt(pid_t sender, int code)
{
    if (is_refused(sender))
        return false;
    t_peer peer{};
    if (!peer_open(sender, &peer))
        return false;
    if (peer_has_ended(peer) ||
        peer_wait_ready(peer, signal_bit(SIGUSR1), sender_ready_timeout_ms) ==
            t_readiness::would_end) {
        peer_close(&peer);
        return false;
    }
    owner_taken(peer, code);
    return true;
}

// A bit while nobody owns the message. One the kernel could not name is taken
// in, unanswered; a proven sender's bit makes it the owner, unless the bit was
// pending at the last acknowledgement or when an unanswered bit came: it may
// then stand in for a first bit of its sender's that merged into another's
// and was lost.
bool take_from_new_sender(const siginfo_t *info, t_noted noted)
{
    if (!sender_is_proven(info) || noted.at_ack || noted.at_drop) {
        note_unanswered();
        return !sender_is_proven(info);
    }
    // Only a bit already pending when this one came can have merged into it:
    // what comes while the sender is looked at (up to
    // sender_ready_timeout_ms) is not noted.
    const std::uint64_t pending_before = pending_bit_signals();
    if (adopt(info->si_pid, info->si_code))
        return true;
    message.pending_at_drop = pending_before;
    return false;
}

// A bit whose pid is the owner's, or another sender's, once the owner has
// ended: its unfinished character is dropped, and the bit is the new
// holder's of that pid, or the new sender's.
bool take_after_owner_ended(const siginfo_t *info, t_noted noted)
{
    owner_ended();
    return take_from_new_sender(info, noted);
}

// Whether a bit was pending in the set that the owner's first bit was sent
// to, where the owner's own first bit could have merged into it: the
// thread's for an owner that began in thread form (a thread-directed signal
// shows SI_TKILL, or a queued code), the process's for one that began in
// process form (SI_USER, or a queued code).
bool shares_the_first_bits_set(const siginfo_t *info)
{
    return info->si_code != (message.owner.alternates ? SI_USER : SI_TKILL);
}

// The owner's own bit. An owner has one bit in flight at most: it sends the
// next only once the last is acknowledged. So a signal with the owner's pid
// that was pending before that acknowledgement went out is not its answer:
// it is a stale bit of the pid's earlier process, or the owner does not wait.
// Which of the two bits is the owner's own cannot be known, so the owner is
// refused. A bit in the wrong form is one place off: a stale bit taken for
// the owner's first shifts every later one, and the owner's own first bit
// then shows it; the owner is refused. An owner that has ended is not
// refused: the bit is its pid's new holder's (one noted makes no owner).
// The owner's in-step bits are looked at only where a wrong one
// would be written, the seventh of a character; any other is looked at by its
// acknowledgement (on_bit). Without a pidfd the owner is known by its pid,
// and its own bits are not looked at.
bool take_owners_bit(const siginfo_t *info, t_noted noted)
{
    if (noted.at_ack || !owner_in_step(info->si_code)) {
        if (peer_has_ended(message.owner.peer))
            return take_after_owner_ended(info, noted);
        owner_refused(noted.at_ack ? t_refusal_reason::stale_bit : t_refusal_reason::out_of_step);
        return false;
    }
    owner_answered();
    const t_peer &owner = message.owner.peer;
    if (owner.fd < 0 || message.count_bits < 6 || !peer_has_ended(owner))
        return true;
    return take_after_owner_ended(info, noted);
}

// Another sender's bit, while the owner holds the message: dropped, unless
// the owner has ended. Before the owner's second bit, the owner's own first
// bit may have merged into another sender's signal pending in the same set,
// and a stale bit stood in for it: another sender's bit from that set then
// refuses the owner, and is a new sender's.
bool take_others_bit(const siginfo_t *info, t_noted noted)
{
    if (peer_has_ended(message.owner.peer))
        return take_after_owner_ended(info, noted);
    if (!owner_awaits_answer() || !shares_the_first_bits_set(info)) {
        note_unanswered();
        return false;
    }
    owner_refused(t_refusal_reason::stranger_at_first_answer);
    return take_from_new_sender(info, noted);
}

// Whether this bit signal's bit is taken in: a character is one sender's, and
// its bits arrive in the order sent, each in its place. An owner overdue with
// its first answer is let go first, and its late answer refused with it;
// then the bit is the owner's own, or a new sender's, or another's. A proven
// sender that takes over the message starts afresh, dropping bits that
// senders the kernel could not name left unfinished.
bool take_in(const siginfo_t *info, t_noted noted)
{
    const t_sender sender = sender_of(info);
    if (owner_awaits_answer() && owner_time_left(monotonic_ns()) <= 0) {
        if (!let_silent_owner_go() && sender == t_sender::owner) {
            note_unanswered();
            return false;
        }
        return take_from_new_sender(info, noted);
    }
    if (message.owner.peer.pid == no_owner)
        return take_from_new_sender(info, noted);
    if (sender == t_sender::owner)
        return take_owners_bit(info, noted);
    return take_others_bit(info, noted);
}

void put_bit(int value)
{
    if (value != 0)
        message.character = static_cast<char>(message.character | (1 << (6 - message.count_bits)));
    ++message.count_bits;
}

// Acknowledges the bit to the owner, noting first which bit signals wait
// already (both are held back while a handler runs); false when the owner,
// held by its pidfd, has been reaped.
bool acknowledge()
{
    message.pending_at_ack = pending_bit_signals();
    const t_peer &owner = message.owner.peer;
    return peer_signal(owner, SIGUSR1) == 0 || errno != ESRCH || owner.fd < 0;
}

// One byte on standard output, retried when only interrupted. Returns 0 once
// it is out, else why not: a write that takes nothing and says nothing counts
// as a full device.
int write_byte(char c)
{
    for (;;) {
        const ssize_t n = write(1, &c, 1);
        if (n == 1)
            return 0;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? errno : ENOSPC;
    }
}

// The pid in decimal and a newline, one write(2) per byte like the message.
// Returns 0 once the whole line is out, else the error of the write that failed.
int write_pid_line(pid_t pid)
{
    char digits[16];
    put_pid_text(digits, pid);
    for (const char *c = digits; *c != '\0'; ++c) {
        if (const int error = write_byte(*c); error != 0)
            return error;
    }
    return write_byte('\n');
}

// Takes in one bit. The acknowledgement comes after the character is
// written, so a sender that sees it knows the byte is out; the last bit of
// the message is acknowledged too, just before the process ends. A byte that
// could not be written is not acknowledged: its sender learns that the server
// ended instead. An owner that was reaped before its acknowledgement did not
// send this bit as part of its character, or sent its last: the character
// starts again with the bit, for the process that has the pid now.
void on_bit(int value, int sig, const siginfo_t *info)
{
    if (message.write_error != 0)
        return;
    const t_noted noted = consume_notes(sig);
    if (!take_in(info, noted))
        return;
    const bool completes = message.count_bits == 6;
    put_bit(value);
    const bool ended = send_char();
    if (message.write_error != 0)
        return;
    if (sender_is_proven(info) && !acknowledge() && !completes &&
        take_after_owner_ended(info, noted)) {
        put_bit(value);
        acknowledge();
    }
    if (ended)
        _exit(0);
}

void install(int sig_num, void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction act {};
    act.sa_sigaction = handler;
    act.sa_flags = SA_SIGINFO;
    // Hold back both bit signals while either handler runs, so two senders at
    // once can never interleave inside one update of the record.
    act.sa_mask = bit_signal_set();
    sigaction(sig_num, &act, nullptr);
}

int write_failed(int error)
{
    report("cannot write the message: %s\n", std::strerror(error));
    return failure_status;
}

}  // namespace

void register_handlers()
{
    install(SIGUSR1, sig_handler_1);
    install(SIGUSR2, sig_handler_2);
}

void init_message()
{
    owner_gone();
    message.pending_at_ack = 0;
    message.pending_at_drop = 0;
    for (t_refusal &r : message.refused.slots)
        r = t_refusal{t_peer{no_owner, -1}, t_refusal_reason::stale_bit};
    message.refused.oldest = 0;
    message.write_error = 0;
}

std::int64_t release_silent_owner()
{
    if (!owner_awaits_answer())
        return -1;
    const std::int64_t left = owner_time_left(monotonic_ns());
    if (left > 0)
        return left;
    static_cast<void>(let_silent_owner_go());
    return -1;
}

void sig_handler_1(int, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    on_bit(1, SIGUSR1, info);
    errno = saved_errno;
}

void sig_handler_2(int, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    on_bit(0, SIGUSR2, info);
    errno = saved_errno;
}

bool send_char()
{
    if (message.count_bits != 7)
        return false;
    if (const int error = write_byte(message.character); error != 0) {
        message.write_error = error;
        return false;
    }
    if (message.character == 0)
        return true;
    start_character();
    return false;
}

int main(int ac, char **av)
{
    set_program_name(ac > 0 ? av[0] : nullptr, "server");
    // A reader that goes away, or a file past its size limit, makes a write
    // fail with EPIPE or EFBIG, which is reported, instead of ending the
    // server silently. signal() fails only for a signal number that does not
    // exist.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    static_cast<void>(signal(SIGXFSZ, SIG_IGN));
    static const char usage[] = "usage: ./server\n";
    switch (standard_option(ac, av)) {
    case t_option::help: return answer_status(write_stdout(usage, sizeof usage - 1));
    case t_option::version: return print_version();
    case t_option::none: break;
    }
    if (ac > 1) {
        const ssize_t ignored = write(2, usage, sizeof usage - 1);
        static_cast<void>(ignored);
        return usage_status;
    }
    init_message();
    // The bit signals are held back except while main waits for them: a bit
    // that comes while the pid line goes out waits, with its handler in place,
    // and main sees a failed write as soon as the handler that met it returns.
    const sigset_t bits = bit_signal_set();
    sigset_t waiting_mask;
    sigprocmask(SIG_BLOCK, &bits, &waiting_mask);
    sigdelset(&waiting_mask, SIGUSR1);
    sigdelset(&waiting_mask, SIGUSR2);
    register_handlers();
    if (const int error = write_pid_line(getpid()); error != 0)
        return write_failed(error);
    // An owner that has sent only its first bit is looked at again once the
    // bound for its answer has passed; otherwise main sleeps until a signal,
    // in the lighter of the two waits.
    while (message.write_error == 0) {
        const std::int64_t left = release_silent_owner();
        if (left < 0) {
            sigsuspend(&waiting_mask);
            continue;
        }
        const timespec bound{static_cast<time_t>(left / ns_per_second),
                             static_cast<long>(left % ns_per_second)};
        ppoll(nullptr, 0, &bound, &waiting_mask);
    }
    return write_failed(message.write_error);
}
