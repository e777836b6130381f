// client: sends its message to a server pid, one bit per signal (SIGUSR1 = 1,
// SIGUSR2 = 0), the next bit only once the server has acknowledged the last
// with SIGUSR1, and writes one trace line per bit sent.
#include "client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <time.h>

t_client client;

namespace {

constexpr int first_mask = 128;  // halved before the first bit: bit 6 goes first
constexpr int last_mask = 64;
// How long the client waits for its target to handle the bit signals before
// it gives up without sending: a server started on the same command line is
// ready within milliseconds even on a loaded machine, and a mistyped pid is
// reported at once.
constexpr int ready_timeout_ms = 1000;
// Both bit signals, as /proc shows them in a mask.
constexpr std::uint64_t bit_signals = signal_bit(SIGUSR1) | signal_bit(SIGUSR2);
// Bytes above this lose bit 7 on the way.
constexpr int last_seven_bit_byte = 127;

sigset_t sigusr1_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

// si_pid is filled in by the kernel only for kill(2) and tgkill(2); a queued
// signal carries whatever sender its author wrote.
bool is_from(const siginfo_t &info, pid_t pid)
{
    return (info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid == pid;
}

// Before the first bit the only SIGUSR1 that counts is the client's own
// start signal.
bool is_acknowledgement(const siginfo_t *info)
{
    return is_from(*info, client.mask == first_mask ? getpid() : client.srv_pid);
}

// Takes every SIGUSR1 pending before anything is sent. One from the server
// answers a bit this process never sent: the server took a stale bit of an
// earlier process on this pid as this one's. A stranger's is dropped.
bool server_answered_unasked()
{
    const sigset_t usr1 = sigusr1_set();
    const timespec no_time{};
    siginfo_t info{};
    bool from_server = false;
    while (sigtimedwait(&usr1, &info, &no_time) == SIGUSR1)
        from_server = from_server || is_from(info, client.srv_pid);
    return from_server;
}

// Runs only inside the wait's ppoll, with SIGUSR1 held back until it
// returns: an acknowledgement that comes while the bit's trace line is being
// written waits, pending, for the next ppoll instead of interrupting the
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

// The index of the first byte that bit 7 makes arrive as another, or -1.
int first_changed_byte(const char *text)
{
    for (int i = 0; text[i] != '\0'; ++i) {
        if (static_cast<unsigned char>(text[i]) > last_seven_bit_byte)
            return i;
    }
    return -1;
}

// Whether pid is this process's parent or one above it. The chain is
// followed through /proc while it is this pid namespace's; elsewhere only
// the parent is known.
bool is_ancestor(pid_t pid)
{
    constexpr int deepest = 256;  // a chain that loops or outgrows this ends the walk
    pid_t up = getppid();
    if (up == pid)
        return true;
    t_stat target{};
    if (up <= 1 || !proc_stat(pid, &target))
        return false;
    for (int depth = 0; depth < deepest; ++depth) {
        // A process starts after its parent: above one that started before
        // pid, pid cannot be.
        t_stat above{};
        if (!proc_stat(up, &above) || above.start < target.start)
            return false;
        up = above.parent;
        if (up == pid)
            return true;
        if (up <= 1)
            return false;
    }
    return false;
}

// No server runs the client: a process above it that catches a bit signal
// is a shell, which catches them only to end by them (an interactive one,
// or one with an EXIT trap). One that holds them back, blocked or awaited,
// takes them without harm.
bool is_shell_above(pid_t pid)
{
    std::uint64_t caught = 0;
    return is_ancestor(pid) &&
           (!proc_status_mask(pid, "\nSigCgt:\t", &caught) || (caught & bit_signals) != 0);
}

// The process a thread id belongs to, when it is not that process's first
// thread; 0 when it is, or when /proc cannot say. A signal sent by such an
// id would reach its whole process.
pid_t process_of_thread(pid_t pid)
{
    long group = 0;
    if (!proc_status_field(pid, "\nTgid:\t", &group) || group == pid)
        return 0;
    return static_cast<pid_t>(group);
}

// True while the record still holds the bit and byte it held when seen: no
// acknowledgement has moved it on since.
bool record_unchanged_since(int mask, int count_char)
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
    constexpr std::int64_t bound_ns = answer_bound_seconds * ns_per_second;
    constexpr std::int64_t late_ns = ns_per_second / 10;
    std::int64_t since = monotonic_ns();
    int seen_mask = client.mask;
    int seen_char = client.count_char;
    while (client.done == 0 && client.kill_error == 0) {
        const std::int64_t now = monotonic_ns();
        if (!record_unchanged_since(seen_mask, seen_char)) {
            seen_mask = client.mask;
            seen_char = client.count_char;
            since = now;
        }
        const std::int64_t left = since + bound_ns - now;
        if (left <= 0) {
            report("no acknowledgement from pid %d within %d s\n", client.srv_pid,
                   answer_bound_seconds);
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
        if (client.done == 0 && client.kill_error == 0 &&
            record_unchanged_since(seen_mask, seen_char)) {
            report("pid %d ended without acknowledging\n", client.srv_pid);
            return failure_status;
        }
    }
    if (client.kill_error != 0) {
        report("cannot signal pid %d: %s\n", client.srv_pid, std::strerror(client.kill_error));
        return failure_status;
    }
    return 0;
}

}  // namespace

int usage()
{
    return qx_printf("usage: ./client [server pid] [message]\n");
}

void init_client(int pid, char *msg)
{
    client.mask = first_mask;
    client.count_char = 0;
    client.srv_pid = pid;
    client.server = t_peer{pid, -1};
    client.text = msg;
    client.alternate = 0;
    client.bits_sent = 0;
    client.done = 0;
    client.kill_error = 0;
    client.trace_error = 0;
}

bool send_char(char c, int mask, const t_peer &server, t_form form)
{
    const int sig = (static_cast<int>(c) & mask) != 0 ? SIGUSR1 : SIGUSR2;
    return peer_signal(server, sig, form) == 0;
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
    const t_peer &server = client.server;
    const t_form form =
        client.alternate != 0 && client.bits_sent % 2 == 0 ? t_form::thread : t_form::process;
    bool sent = send_char(c, client.mask, server, form);
    // A kernel before Linux 6.9 knows no thread form: this bit and every
    // later one go to the process, as a sender by kill(2) sends them.
    if (!sent && form == t_form::thread && errno == EINVAL && client.bits_sent == 0) {
        client.alternate = 0;
        sent = send_char(c, client.mask, server, t_form::process);
    }
    if (!sent) {
        client.kill_error = errno;
        return;
    }
    ++client.bits_sent;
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
    set_program_name(ac > 0 ? av[0] : nullptr, "client");
    // SIGUSR1 stays blocked outside the wait, from before the handler exists.
    const sigset_t usr1 = sigusr1_set();
    sigset_t waiting_mask;
    sigprocmask(SIG_BLOCK, &usr1, &waiting_mask);
    sigdelset(&waiting_mask, SIGUSR1);
    install_handler();
    // A reader of the trace that goes away, or a file past its size limit,
    // makes its writes fail with EPIPE or EFBIG, reported at the end, instead
    // of ending the transfer half-way. SIGUSR2 never comes from a server: a
    // client given another client's pid must not end that one. signal()
    // fails only for a signal number that does not exist.
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
    static_cast<void>(signal(SIGXFSZ, SIG_IGN));
    static_cast<void>(signal(SIGUSR2, SIG_IGN));

    switch (standard_option(ac, av)) {
    case t_option::help:
        errno = 0;  // qx_printf may fail without setting it
        return answer_status(usage() >= 0);
    case t_option::version: return print_version();
    case t_option::none: break;
    }
    const int pid = ac == 3 ? read_pid(av[1]) : 0;
    if (pid == 0) {
        usage();
        return usage_status;
    }
    init_client(pid, av[2]);
    if (is_shell_above(client.srv_pid)) {
        report("pid %d runs this client, and would be ended by the bit signals it catches "
               "(a shell): nothing sent\n",
               client.srv_pid);
        return failure_status;
    }
    t_peer &server = client.server;
    const bool opened = peer_open(client.srv_pid, &server);
    // A thread id: the kernel refuses it a pidfd, and without pidfds only
    // /proc can tell.
    const bool thread_id = !opened && (errno == EINVAL || errno == ENOENT);
    if (thread_id || server.fd < 0) {
        if (const pid_t owner = process_of_thread(client.srv_pid); owner != 0) {
            report("pid %d is a thread of process %d, not a process: nothing sent\n",
                   client.srv_pid, owner);
            return failure_status;
        }
        if (thread_id) {
            report("pid %d is a thread, not a process: nothing sent\n", client.srv_pid);
            return failure_status;
        }
    }
    if (opened) {
        int threads = 0;
        if (peer_wait_ready(server, bit_signals, ready_timeout_ms, &threads) ==
            t_readiness::would_end) {
            report("pid %d would be ended by the bit signals (it does not handle them): "
                   "nothing sent\n",
                   client.srv_pid);
            return failure_status;
        }
        // A signal to one thread of several waits for that thread alone, even
        // while another takes the bit signals.
        client.alternate = server.fd >= 0 && threads == 1 ? 1 : 0;
    }
    if (server_answered_unasked()) {
        report("pid %d acknowledged a bit this client did not send: nothing sent\n",
               client.srv_pid);
        return failure_status;
    }
    // The start signal goes to this thread: it waits in the thread's own
    // pending set, where a stranger's SIGUSR1 pending for the process cannot
    // merge with it.
    if (tgkill(getpid(), gettid(), SIGUSR1) != 0) {
        report("cannot signal its own pid %d\n", getpid());
        return failure_status;
    }
    if (const int status = wait_until_done(waiting_mask, client.server.fd); status != 0)
        return status;
    int status = 0;
    if (const int i = first_changed_byte(client.text); i >= 0) {
        const int byte = static_cast<unsigned char>(client.text[i]);
        report("byte %d of the message is %d, above 127: the server received %d\n", i, byte,
               byte & last_seven_bit_byte);
        status = failure_status;
    }
    if (client.trace_error != 0) {
        report("cannot write the trace: %s\n", std::strerror(client.trace_error));
        if (status == 0)
            status = trace_status;
    }
    return status;
}
