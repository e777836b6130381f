// client: sends its message to a server pid, one bit per signal (SIGUSR1 = 1,
// SIGUSR2 = 0), the next bit only once the server has acknowledged the last
// with SIGUSR1, and writes one trace line per bit sent.
#include "client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>

t_client client;

namespace {

constexpr int failure_status = 1;
constexpr int usage_status = 2;
// The message was delivered, but its trace could not be written whole.
constexpr int trace_status = 3;
constexpr int first_mask = 128;  // halved before the first bit: bit 6 goes first
constexpr int last_mask = 64;
// How long the client waits for each acknowledgement before it gives up on
// the server (stopped, ended, or not a server at all).
constexpr int ack_timeout_seconds = 3;

sigset_t sigusr1_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

// si_pid is filled in by the kernel only for kill(2) and tgkill(2); a queued
// signal carries whatever sender its author wrote. Before the first bit the
// only SIGUSR1 that counts is the client's own start signal.
bool is_acknowledgement(const siginfo_t *info)
{
    if (info->si_code != SI_USER && info->si_code != SI_TKILL)
        return false;
    const pid_t expected = client.mask == first_mask ? getpid() : client.srv_pid;
    return info->si_pid == expected;
}

// Runs only inside the wait's pselect, with SIGUSR1 held back until it
// returns: an acknowledgement that comes while the bit's trace line is being
// written waits, pending, for the next pselect instead of interrupting the
// write. A stranger's signal is dropped.
void on_sigusr1(int sig_num, siginfo_t *info, void *)
{
    const int saved_errno = errno;
    if (is_acknowledgement(info))
        send_message(sig_num);
    errno = saved_errno;
}

void install_handler()
{
    struct sigaction act {};
    act.sa_sigaction = on_sigusr1;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR1, &act, nullptr);
}

// The pid text is blanks, one optional "+", digits and blanks, nothing else:
// a typo such as "12345abc" must not signal process 12345. Digits beyond the
// int range are refused too, since qx_atoi would wrap them to some other
// number, possibly another process's pid. The blanks are qx_atoi's.
bool is_pid_text(const char *str)
{
    auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    int i = 0;
    while (is_blank(str[i]))
        ++i;
    if (str[i] == '+')
        ++i;
    const int first_digit = i;
    // Wider than int on every target, so ten digits and one more never wrap.
    std::int64_t value = 0;
    for (; str[i] >= '0' && str[i] <= '9'; ++i) {
        value = value * 10 + (str[i] - '0');
        if (value > INT_MAX)
            return false;
    }
    if (i == first_digit)
        return false;
    while (is_blank(str[i]))
        ++i;
    return str[i] == '\0';
}

// The server pid, or 0 when the text is not a positive number that fits an
// int; qx_atoi reads the value of a text that passed the check.
int read_pid(const char *str)
{
    if (!is_pid_text(str))
        return 0;
    const int pid = qx_atoi(str);
    return pid > 0 ? pid : 0;
}

// One line on standard error, cut to the buffer if it must be; there is
// nowhere left to report a failure of that write itself.
[[gnu::format(printf, 1, 2)]] void report(const char *format, ...)
{
    char line[160];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0) {
        const std::size_t size = std::min(static_cast<std::size_t>(n), sizeof line - 1);
        const ssize_t ignored = write(2, line, size);
        static_cast<void>(ignored);
    }
}

constexpr std::int64_t ns_per_second = 1000000000;

std::int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
}

// A descriptor that becomes readable once the server process has ended, so
// the wait hears of its end at once; -1 where the kernel offers none (an old
// kernel, an emulator), and then only the time bound notices. It is kept off
// 0 to 2: with standard output closed, the trace must fail on a closed
// descriptor rather than write into this one.
int open_end_of(pid_t pid)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

bool record_is_at(int mask, int count_char)
{
    return client.mask == mask && client.count_char == count_char;
}

// Waits with SIGUSR1 let in only inside ppoll, so the handler, which
// allocates in the engine, interrupts nothing else. Each acknowledgement
// (seen as the record moving on) restarts the time bound; strangers' signals
// wake the wait but do not. Between two waits SIGUSR1 is blocked, so main
// reads a record that nothing changes under it. server_end is readable once
// the server has ended. It joins the wait only once an acknowledgement is
// late: a healthy one comes within microseconds, and watching a descriptor
// costs kernel work on every wait.
int wait_until_done(const sigset_t &waiting_mask, int server_end)
{
    constexpr std::int64_t bound_ns = ack_timeout_seconds * ns_per_second;
    constexpr std::int64_t late_ns = ns_per_second / 10;
    std::int64_t since = now_ns();
    int seen_mask = client.mask;
    int seen_char = client.count_char;
    while (client.done == 0 && client.kill_error == 0) {
        const std::int64_t now = now_ns();
        if (!record_is_at(seen_mask, seen_char)) {
            seen_mask = client.mask;
            seen_char = client.count_char;
            since = now;
        }
        const std::int64_t left = since + bound_ns - now;
        if (left <= 0) {
            report("client: no acknowledgement from pid %d within %d s\n", client.srv_pid,
                   ack_timeout_seconds);
            return failure_status;
        }
        const bool late = now - since >= late_ns;
        const std::int64_t wait_ns = late ? left : std::min(left, since + late_ns - now);
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(wait_ns / ns_per_second);
        timeout.tv_nsec = static_cast<long>(wait_ns % ns_per_second);
        pollfd end{server_end, POLLIN, 0};
        if (ppoll(&end, late && server_end >= 0 ? 1 : 0, &timeout, &waiting_mask) <= 0)
            continue;
        // The server has ended. An acknowledgement it sent just before is
        // pending, but ppoll returns for the descriptor with SIGUSR1 still
        // blocked: let it in before deciding.
        const timespec no_time{};
        ppoll(nullptr, 0, &no_time, &waiting_mask);
        if (client.done == 0 && client.kill_error == 0 && record_is_at(seen_mask, seen_char)) {
            report("client: pid %d ended without acknowledging\n", client.srv_pid);
            return failure_status;
        }
    }
    if (client.kill_error != 0) {
        report("client: cannot signal pid %d: %s\n", client.srv_pid,
               std::strerror(client.kill_error));
        return failure_status;
    }
    return 0;
}

}  // namespace

int usage()
{
    qx_printf("usage: ./client [server pid] [message]\n");
    return usage_status;
}

void init_client(int pid, char *msg)
{
    client.mask = first_mask;
    client.count_char = 0;
    client.srv_pid = pid;
    client.text = msg;
    client.done = 0;
    client.kill_error = 0;
    client.trace_error = 0;
}

bool send_char(char c, int mask, int server_pid)
{
    const int sig = (static_cast<int>(c) & mask) != 0 ? SIGUSR1 : SIGUSR2;
    return kill(server_pid, sig) == 0;
}

void send_message(int)
{
    if (client.done != 0 || client.kill_error != 0)
        return;
    client.mask >>= 1;
    if (client.mask == 0) {
        client.mask = last_mask;
        if (client.text[client.count_char] == '\0')
            client.done = 1;
        ++client.count_char;
    }
    if (client.done != 0)
        return;
    const char c = client.text[client.count_char];
    if (!send_char(c, client.mask, client.srv_pid)) {
        client.kill_error = errno;
        return;
    }
    // Trace: the byte in base two (as a signed char: a byte above 127 shows
    // negative), the bit just sent, its index, the rest. qx_putnbrbase gives
    // no result, but its writes set errno only when a byte is lost (ENOSPC for
    // one that took nothing); qx_printf gives -1 when a write or an allocation
    // failed.
    errno = 0;
    qx_putnbrbase(static_cast<signed char>(c), "01");
    const int base_two_error = errno;
    const int written =
        qx_printf(" - %i - [%i] %s\n", (static_cast<int>(c) & client.mask) != 0 ? 1 : 0,
                  client.count_char, client.text + client.count_char);
    if (client.trace_error == 0 && (base_two_error != 0 || written < 0)) {
        // A write that took nothing and set no errno counts as a full device.
        const int error = base_two_error != 0 ? base_two_error : errno;
        client.trace_error = error != 0 ? error : ENOSPC;
    }
}

int main(int ac, char **av)
{
    // SIGUSR1 stays blocked outside the wait, from before the handler exists.
    const sigset_t usr1 = sigusr1_set();
    sigset_t waiting_mask;
    sigprocmask(SIG_BLOCK, &usr1, &waiting_mask);
    sigdelset(&waiting_mask, SIGUSR1);
    install_handler();
    // A reader of the trace that goes away makes its writes fail with EPIPE,
    // reported at the end, instead of ending the transfer half-way.
    // signal() fails only for a signal number that does not exist.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));

    if (ac != 3)
        return usage();
    const int pid = read_pid(av[1]);
    if (pid == 0)
        return usage();
    init_client(pid, av[2]);
    const int server_end = open_end_of(pid);
    // The start signal goes to this thread: it waits in the thread's own
    // pending set, where a stranger's SIGUSR1 pending for the process cannot
    // merge with it.
    if (tgkill(getpid(), gettid(), SIGUSR1) != 0) {
        report("client: cannot signal its own pid %d\n", getpid());
        return failure_status;
    }
    const int status = wait_until_done(waiting_mask, server_end);
    if (status == 0 && client.trace_error != 0) {
        report("client: cannot write the trace: %s\n", std::strerror(client.trace_error));
        return trace_status;
    }
    return status;
}
