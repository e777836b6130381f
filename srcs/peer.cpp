// peer: a process known by a pidfd, and what its /proc tables say a signal
// would do to it.
#include "peer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// The standard signals that a process can block: all but SIGKILL and SIGSTOP.
constexpr std::uint64_t every_blockable =
    (signal_bit(31) | (signal_bit(31) - 1)) & ~signal_bit(SIGKILL) & ~signal_bit(SIGSTOP);

// Reads a whole small file below dir into buf, NUL-terminated; its length,
// or -1 when it cannot be opened or read.
ssize_t read_small_file(int dir, const char *name, char *buf, std::size_t size)
{
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t len = 0;
    while (len < size - 1) {
        const ssize_t n = read(fd, buf + len, size - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        len += static_cast<std::size_t>(n);
    }
    close(fd);
    buf[len] = '\0';
    return static_cast<ssize_t>(len);
}

// head and then tail in buf of size bytes, NUL-terminated, cut to fit; head
// may be buf itself. ("12", "/status") -> "12/status"
void join(char *buf, std::size_t size, const char *head, const char *tail)
{
    std::size_t n = 0;
    for (; head[n] != '\0' && n + 1 < size; ++n)
        buf[n] = head[n];
    for (; *tail != '\0' && n + 1 < size; ++tail, ++n)
        buf[n] = *tail;
    buf[n] = '\0';
}

// True when this /proc numbers processes as this process sees them: in a pid
// namespace of its own, /proc may still be its parent's, whose <pid> is
// another process.
bool proc_is_ours()
{
    char link[32];
    const ssize_t n = readlink("/proc/self", link, sizeof link - 1);
    if (n <= 0)
        return false;
    link[n] = '\0';
    char mine[16];
    put_pid_text(mine, getpid());
    return std::strcmp(link, mine) == 0;
}

// Where the value after key begins in a text of /proc, or null when the key
// is missing.
const char *field_value(const char *text, const char *key)
{
    const char *at = std::strstr(text, key);
    return at == nullptr ? nullptr : at + std::strlen(key);
}

// The hexadecimal mask after key in a status text, or false when the key is
// missing. ("...\nSigCgt:\t0000000000000a00\n...", "\nSigCgt:\t") -> 0xa00
bool mask_field(const char *status, const char *key, std::uint64_t *mask)
{
    const char *at = field_value(status, key);
    if (at == nullptr)
        return false;
    std::uint64_t value = 0;
    int digits = 0;
    for (;; ++at, ++digits) {
        const char c = *at;
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        if (d < 0)
            break;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    *mask = value;
    return digits > 0;
}

// The signed decimal number after key in a text, or false when the key is
// missing. ("Pos:\t0\nPid:\t4242\n", "\nPid:\t") -> 4242
bool decimal_field(const char *text, const char *key, long *value)
{
    const char *at = field_value(text, key);
    if (at == nullptr)
        return false;
    const bool negative = *at == '-';
    if (negative)
        ++at;
    long v = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9' && digits < 18; ++at, ++digits)
        v = v * 10 + (*at - '0');
    *value = negative ? -v : v;
    return digits > 0;
}

// The number under which this /proc shows the peer, 0 when it cannot say.
// Where /proc is this pid namespace's, that is the peer's pid. Elsewhere the
// pidfd's fdinfo says: the kernel gives its "Pid:" in the numbering of the
// /proc it is read through (0 when the process is not seen there, -1 once it
// has ended).
pid_t proc_number(const t_peer &peer)
{
    if (proc_is_ours())
        return peer.pid;
    if (peer.fd < 0)
        return 0;
    char path[48] = "/proc/self/fdinfo/";
    put_pid_text(path + std::strlen(path), peer.fd);
    char text[512];
    long number = 0;
    if (read_small_file(AT_FDCWD, path, text, sizeof text) <= 0 ||
        !decimal_field(text, "\nPid:\t", &number))
        return 0;
    return number > 0 ? static_cast<pid_t>(number) : 0;
}

// How one thread treats the signals that the process neither catches nor
// ignores: it holds them back (blocked, or asleep in sigtimedwait, which
// unblocks the awaited ones while it waits), or it would take one by its
// default action. A thread that blocks every signal it can is between two
// steps of its own (a shell blocks them all while it forks), not a receiver
// that holds the bit signals back for later. Its wchan, below dir, is read
// only when its mask does not settle it; unknown when it cannot be.
enum class t_thread_hold { holds, blocks_everything, would_end, unknown };
t_thread_hold thread_hold(int dir, const char *wchan_name, std::uint64_t unhandled,
                          std::uint64_t blocked)
{
    if ((unhandled & ~blocked) == 0 && (blocked & every_blockable) != every_blockable)
        return t_thread_hold::holds;
    char wchan[64];
    if (read_small_file(dir, wchan_name, wchan, sizeof wchan) < 0)
        return t_thread_hold::unknown;
    if (std::strcmp(wchan, "do_sigtimedwait") == 0)
        return t_thread_hold::holds;
    return (unhandled & ~blocked) == 0 ? t_thread_hold::blocks_everything
                                       : t_thread_hold::would_end;
}

// One directory entry as getdents64 returns it.
struct t_dirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// How the threads of a process of several treat the unhandled signals, each
// read from dir's task/: would_end when one would take a signal by its
// default action, or when every one blocks everything; unknown when the list
// could not be read. A thread that ends while the list is read takes nothing.
t_readiness every_thread_holds(int dir, std::uint64_t unhandled)
{
    const int tasks = openat(dir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return t_readiness::unknown;
    bool one_holds = false;
    bool one_would_end = false;
    bool unreadable = false;
    alignas(8) char entries[2048];
    while (!one_would_end && !unreadable) {
        const long n = syscall(SYS_getdents64, tasks, entries, sizeof entries);
        if (n <= 0) {
            unreadable = n < 0;
            break;
        }
        for (long at = 0; at < n && !one_would_end;) {
            const auto *entry = reinterpret_cast<const t_dirent64 *>(entries + at);
            at += entry->reclen;
            if (entry->name[0] < '0' || entry->name[0] > '9' || std::strlen(entry->name) > 12)
                continue;
            char status[32];
            char wchan[32];
            join(status, sizeof status, entry->name, "/status");
            join(wchan, sizeof wchan, entry->name, "/wchan");
            char text[4096];
            std::uint64_t blocked = 0;
            if (read_small_file(tasks, status, text, sizeof text) <= 0 ||
                !mask_field(text, "\nSigBlk:\t", &blocked))
                continue;
            switch (thread_hold(tasks, wchan, unhandled, blocked)) {
            case t_thread_hold::holds: one_holds = true; break;
            case t_thread_hold::blocks_everything: break;
            case t_thread_hold::would_end: one_would_end = true; break;
            case t_thread_hold::unknown: unreadable = true; break;
            }
        }
    }
    close(tasks);
    if (one_would_end)
        return t_readiness::would_end;
    if (unreadable)
        return t_readiness::unknown;
    return one_holds ? t_readiness::held : t_readiness::would_end;
}

// What the process's own tables say the signals would do to it, and how many
// threads it has (0 when /proc could not say).
t_readiness peer_readiness(const t_peer &peer, std::uint64_t signals, int *threads)
{
    *threads = 0;
    const pid_t number = proc_number(peer);
    if (number == 0)
        return t_readiness::unknown;
    char path[32] = "/proc/";
    put_pid_text(path + std::strlen(path), number);
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return t_readiness::unknown;
    // Opened while the peer still lives, the directory is the peer's own,
    // not a later holder's of its number.
    t_readiness readiness = t_readiness::unknown;
    char text[4096];
    std::uint64_t ignored = 0;
    std::uint64_t caught = 0;
    long count = 0;
    if (!peer_has_ended(peer) && read_small_file(dir, "status", text, sizeof text) > 0 &&
        mask_field(text, "\nSigIgn:\t", &ignored) && mask_field(text, "\nSigCgt:\t", &caught) &&
        decimal_field(text, "\nThreads:\t", &count) && count > 0) {
        *threads = static_cast<int>(count);
        const std::uint64_t unhandled = signals & ~(ignored | caught);
        std::uint64_t blocked = 0;
        if (unhandled == 0) {
            readiness = t_readiness::handled;
        } else if (count > 1) {
            readiness = every_thread_holds(dir, unhandled);
        } else if (mask_field(text, "\nSigBlk:\t", &blocked)) {
            switch (thread_hold(dir, "wchan", unhandled, blocked)) {
            case t_thread_hold::holds: readiness = t_readiness::held; break;
            case t_thread_hold::blocks_everything:
            case t_thread_hold::would_end: readiness = t_readiness::would_end; break;
            case t_thread_hold::unknown: break;
            }
        }
    }
    close(dir);
    return readiness;
}

}  // namespace

sigset_t bit_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

void put_pid_text(char *buf, pid_t pid)
{
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid != 0);
    while (n > 0)
        *buf++ = digits[--n];
    *buf = '\0';
}

bool peer_open(pid_t pid, t_peer *peer)
{
    peer->pid = pid;
    peer->fd = -1;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno != ESRCH && errno != EINVAL && errno != ENOENT;
    if (fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    peer->fd = fd;
    return true;
}

void peer_close(t_peer *peer)
{
    if (peer->fd >= 0)
        close(peer->fd);
    peer->pid = 0;
    peer->fd = -1;
}

bool peer_has_ended(const t_peer &peer)
{
    if (peer.fd < 0)
        return kill(peer.pid, 0) == -1 && errno == ESRCH;
    pollfd end{peer.fd, POLLIN, 0};
    return poll(&end, 1, 0) > 0;
}

int peer_signal(const t_peer &peer, int sig, t_form form)
{
    // The flag's value in <linux/pidfd.h>, which older headers lack.
    constexpr unsigned int pidfd_signal_thread = 1;
    if (peer.fd < 0) {
        if (form == t_form::process)
            return kill(peer.pid, sig);
        errno = EBADF;
        return -1;
    }
    const unsigned int flags = form == t_form::thread ? pidfd_signal_thread : 0;
    return static_cast<int>(syscall(SYS_pidfd_send_signal, peer.fd, sig, nullptr, flags));
}

namespace {

// /proc/<pid>/<name> into text, for a pid of this pid namespace.
bool read_proc_file(pid_t pid, const char *name, char *text, std::size_t size)
{
    if (!proc_is_ours())
        return false;
    char path[48] = "/proc/";
    put_pid_text(path + std::strlen(path), pid);
    join(path, sizeof path, path, "/");
    join(path, sizeof path, path, name);
    return read_small_file(AT_FDCWD, path, text, size) > 0;
}

}  // namespace

bool proc_status_field(pid_t pid, const char *key, long *value)
{
    char text[4096];
    return read_proc_file(pid, "status", text, sizeof text) && decimal_field(text, key, value);
}

bool proc_stat(pid_t pid, t_stat *stat)
{
    char text[1024];
    if (!read_proc_file(pid, "stat", text, sizeof text))
        return false;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses,
    // so the fields are counted from its last ")"; the parent is the 4th
    // field, the start time the 22nd.
    const char *at = std::strrchr(text, ')');
    if (at == nullptr)
        return false;
    std::uint64_t fields[22] = {};
    int field = 2;
    for (++at; *at != '\0' && field < 22;) {
        while (*at == ' ')
            ++at;
        ++field;
        std::uint64_t value = 0;
        for (; *at >= '0' && *at <= '9'; ++at)
            value = value * 10 + static_cast<std::uint64_t>(*at - '0');
        while (*at != ' ' && *at != '\0')
            ++at;
        fields[field - 1] = value;
    }
    if (field < 22)
        return false;
    stat->parent = static_cast<pid_t>(fields[3]);
    stat->start = fields[21];
    return true;
}

bool proc_status_mask(pid_t pid, const char *key, std::uint64_t *mask)
{
    char text[4096];
    return read_proc_file(pid, "status", text, sizeof text) && mask_field(text, key, mask);
}

std::int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
}

t_readiness peer_wait_ready(const t_peer &peer, std::uint64_t signals, int bound_ms, int *threads)
{
    int seen_threads = 0;
    if (threads == nullptr)
        threads = &seen_threads;
    constexpr std::int64_t ns_per_ms = ns_per_second / 1000;
    constexpr std::int64_t longest_pause_ns = 10 * ns_per_ms;
    const std::int64_t deadline = monotonic_ns() + bound_ms * ns_per_ms;
    std::int64_t pause_ns = ns_per_ms / 20;
    for (;;) {
        const t_readiness readiness = peer_readiness(peer, signals, threads);
        const std::int64_t left = deadline - monotonic_ns();
        if (readiness != t_readiness::would_end || left <= 0)
            return readiness;
        const std::int64_t step = pause_ns < left ? pause_ns : left;
        const timespec pause{static_cast<time_t>(step / ns_per_second),
                             static_cast<long>(step % ns_per_second)};
        nanosleep(&pause, nullptr);
        pause_ns = pause_ns * 2 < longest_pause_ns ? pause_ns * 2 : longest_pause_ns;
    }
}
