// server: prints its pid, then takes one bit per SIGUSR1 (1) or SIGUSR2 (0),
// writes each character after its seventh bit and acknowledges every bit with
// SIGUSR1 to its sender. It ends after the zero character. The message belongs
// to one sender at a time, so two senders' bits never mix.
#include "server.h"

#include <cerrno>

t_message message;

namespace {

constexpr pid_t no_owner = 0;

// Only the kernel fills in si_pid for kill(2) and tgkill(2); a queued signal
// carries whatever sender its author wrote, so it gets no acknowledgement.
bool sender_is_proven(const siginfo_t *info)
{
    return (info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid > 0;
}

// Only "no such process" means gone: an owner that we may not signal, or that
// has ended but is not reaped yet, still holds the message.
bool owner_is_gone()
{
    return kill(message.owner, 0) == -1 && errno == ESRCH;
}

void start_character()
{
    message.count_bits = 0;
    message.character = 0;
}

// Whether this bit signal's bit is taken in. A bit from anyone but the owner
// is refused while the owner lives; once it is gone, its unfinished character
// is dropped and the bit starts a new one, for a new owner.
bool take_in(const siginfo_t *info)
{
    const bool proven = sender_is_proven(info);
    if (message.owner != no_owner && !(proven && info->si_pid == message.owner)) {
        if (!owner_is_gone())
            return false;
        start_character();
        message.owner = no_owner;
    }
    if (proven)
        message.owner = info->si_pid;
    return true;
}

// The acknowledgement comes after the character is written, so a sender that
// sees it knows the byte is out; the last bit of the message is acknowledged
// too, just before the process ends.
void finish_bit(const siginfo_t *info)
{
    const bool ended = send_char();
    if (sender_is_proven(info))
        kill(info->si_pid, SIGUSR1);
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
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGUSR1);
    sigaddset(&act.sa_mask, SIGUSR2);
    sigaction(sig_num, &act, nullptr);
}

}  // namespace

void register_handlers()
{
    install(SIGUSR1, sig_handler_1);
    install(SIGUSR2, sig_handler_2);
}

void init_message()
{
    start_character();
    message.owner = no_owner;
}

void sig_handler_1(int, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    if (take_in(info)) {
        message.character = static_cast<char>(message.character ^ (1 << (6 - message.count_bits)));
        ++message.count_bits;
        finish_bit(info);
    }
    errno = saved_errno;
}

void sig_handler_2(int, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    if (take_in(info)) {
        ++message.count_bits;
        finish_bit(info);
    }
    errno = saved_errno;
}

bool send_char()
{
    if (message.count_bits != 7)
        return false;
    qx_putchar(message.character);
    if (message.character == 0)
        return true;
    start_character();
    return false;
}

int main()
{
    init_message();
    // Write results are ignored by design; a reader that goes away must not
    // end the server in the middle of a message.
    // signal() fails only for a signal number that does not exist.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    register_handlers();
    qx_putnbrendl(getpid());
    for (;;)
        pause();
}
