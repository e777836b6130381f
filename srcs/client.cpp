// client: sends its message to a server pid, one bit per signal (SIGUSR1 = 1,
// SIGUSR2 = 0), the next bit only once the server has acknowledged the last
// with SIGUSR1, and writes one trace line per bit sent.
#include "client.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <time.h>

t_client client;

namespace {

constexpr int usage_status = 2;
constexpr int failure_status = 1;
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

void report(const char *what, int pid, const char *detail)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, "client: %s %d%s\n", what, pid, detail);
    if (n > 0) {
        const ssize_t ignored = write(2, line, static_cast<std::size_t>(n));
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

// Waits with SIGUSR1 let in only inside pselect, so the handler, which
// allocates in the engine, interrupts nothing else. Each acknowledgement
// (seen as the record moving on) restarts the time bound; strangers' signals
// wake the wait but do not. Between two waits SIGUSR1 is blocked, so main
// reads a record that nothing changes under it.
int wait_until_done(const sigset_t &waiting_mask)
{
    constexpr std::int64_t bound_ns = ack_timeout_seconds * ns_per_second;
    std::int64_t deadline = now_ns() + bound_ns;
    int seen_mask = client.mask;
    int seen_char = client.count_char;
    while (client.done == 0 && client.kill_error == 0) {
        if (client.mask != seen_mask || client.count_char != seen_char) {
            seen_mask = client.mask;
            seen_char = client.count_char;
            deadline = now_ns() + bound_ns;
        }
        const std::int64_t left = deadline - now_ns();
        if (left <= 0) {
            char detail[64];
            // A detail cut to the buffer still reads; report checks the line.
            static_cast<void>(
                std::snprintf(detail, sizeof detail, " within %d s", ack_timeout_seconds));
            report("no acknowledgement from pid", client.srv_pid, detail);
            return failure_status;
        }
        const timespec timeout{static_cast<time_t>(left / ns_per_second),
                               static_cast<long>(left % ns_per_second)};
        pselect(0, nullptr, nullptr, nullptr, &timeout, &waiting_mask);
    }
    if (client.kill_error != 0) {
        char detail[96];
        static_cast<void>(
            std::snprintf(detail, sizeof detail, ": %s", std::strerror(client.kill_error)));
        report("cannot signal pid", client.srv_pid, detail);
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
    // negative), the bit just sent, its index, the rest.
    qx_putnbrbase(static_cast<signed char>(c), "01");
    qx_printf(" - %i - [%i] %s\n", (static_cast<int>(c) & client.mask) != 0 ? 1 : 0,
              client.count_char, client.text + client.count_char);
}

int main(int ac, char **av)
{
    // SIGUSR1 stays blocked outside the wait, from before the handler exists.
    const sigset_t usr1 = sigusr1_set();
    sigset_t waiting_mask;
    sigprocmask(SIG_BLOCK, &usr1, &waiting_mask);
    sigdelset(&waiting_mask, SIGUSR1);
    install_handler();
    // The trace's write results are ignored by design: a reader that goes
    // away must not end the transfer half-way.
    // signal() fails only for a signal number that does not exist.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));

    if (ac != 3)
        return usage();
    const int pid = read_pid(av[1]);
    if (pid == 0)
        return usage();
    init_client(pid, av[2]);
    // The start signal goes to this thread: it waits in the thread's own
    // pending set, where a stranger's SIGUSR1 pending for the process cannot
    // merge with it.
    if (tgkill(getpid(), gettid(), SIGUSR1) != 0) {
        report("cannot signal its own pid", getpid(), "");
        return failure_status;
    }
    return wait_until_done(waiting_mask);
}
