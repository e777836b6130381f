// server: prints its pid, then takes one bit per SIGUSR1 (1) or SIGUSR2 (0),
// writes each character after its seventh bit and acknowledges every bit with
// SIGUSR1 to its sender. It ends after the zero character. The message belongs
// to one sender at a time, so two senders' bits never mix, and a bit is
// acknowledged only once the character it completes is written.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

t_message message;

namespace {

constexpr int failure_status = 1;
constexpr int usage_status = 2;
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
// is dropped and the bit starts a new one, for a new owner. A character is
// one sender's: a proven sender that takes over the message starts afresh,
// dropping bits that senders the kernel could not name left unfinished.
bool take_in(const siginfo_t *info)
{
    const bool proven = sender_is_proven(info);
    if (message.owner != no_owner && !(proven && info->si_pid == message.owner)) {
        if (!owner_is_gone())
            return false;
        start_character();
        message.owner = no_owner;
    }
    if (proven && info->si_pid != message.owner) {
        start_character();
        message.owner = info->si_pid;
    }
    return true;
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
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid != 0);
    while (n > 0) {
        if (const int error = write_byte(digits[--n]); error != 0)
            return error;
    }
    return write_byte('\n');
}

// The acknowledgement comes after the character is written, so a sender that
// sees it knows the byte is out; the last bit of the message is acknowledged
// too, just before the process ends. A byte that could not be written is not
// acknowledged: its sender learns that the server ended instead.
void finish_bit(const siginfo_t *info)
{
    const bool ended = send_char();
    if (message.write_error != 0)
        return;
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

// Standard error is all that is left to say a failure on; its own result
// cannot be reported anywhere.
void say(const char *line, std::size_t n)
{
    const ssize_t ignored = write(2, line, n);
    static_cast<void>(ignored);
}

int write_failed(int error)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, "server: cannot write the message: %s\n",
                                std::strerror(error));
    if (n > 0)
        say(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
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
    start_character();
    message.owner = no_owner;
    message.write_error = 0;
}

void sig_handler_1(int, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    if (message.write_error == 0 && take_in(info)) {
        message.character = static_cast<char>(message.character ^ (1 << (6 - message.count_bits)));
        ++message.count_bits;
        finish_bit(info);
    }
    errno = saved_errno;
}

void sig_handler_2(int, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    if (message.write_error == 0 && take_in(info)) {
        ++message.count_bits;
        finish_bit(info);
    }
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

int main(int ac, char **)
{
    if (ac > 1) {
        const char usage[] = "usage: ./server\n";
        say(usage, sizeof usage - 1);
        return usage_status;
    }
    init_message();
    // A reader that goes away makes a write fail with EPIPE, which is
    // reported, instead of ending the server silently.
    // signal() fails only for a signal number that does not exist.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    // The bit signals are held back except while main waits for them: a bit
    // that comes while the pid line goes out waits, with its handler in place,
    // and main sees a failed write as soon as the handler that met it returns.
    sigset_t bits;
    sigemptyset(&bits);
    sigaddset(&bits, SIGUSR1);
    sigaddset(&bits, SIGUSR2);
    sigset_t waiting_mask;
    sigprocmask(SIG_BLOCK, &bits, &waiting_mask);
    sigdelset(&waiting_mask, SIGUSR1);
    sigdelset(&waiting_mask, SIGUSR2);
    register_handlers();
    if (const int error = write_pid_line(getpid()); error != 0)
        return write_failed(error);
    while (message.write_error == 0)
        sigsuspend(&waiting_mask);
    return write_failed(message.write_error);
}
