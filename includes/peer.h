// peer: the process at the other end of a transfer, held by a pidfd where the
// kernel offers one, so that a signal reaches that very process and never a
// later holder of its pid, and its end shows whether or not it is reaped.
// Every routine here is async-signal-safe: the server calls them in its
// handlers.
#ifndef PEER_H
#define PEER_H

#include <cstdint>
#include <sys/types.h>

typedef struct s_peer {
    pid_t pid;  // 0: no process
    int fd;     // its pidfd, -1 where the kernel offers none: known by pid alone
} t_peer;

// How a signal is addressed: to the process, which the receiver sees as
// SI_USER, or to its one thread, seen as SI_TKILL. The kernel fills si_code
// in itself, and no process can forge either for another, so a sender that
// alternates the two gives each bit its place.
enum class t_form { process, thread };

// What the process's own tables say a signal would do to it.
enum class t_readiness {
    handled,    // each signal asked about is caught or ignored
    held,       // each is caught, ignored or blocked (but not every signal is), or the
                // process waits in sigtimedwait
    would_end,  // at least one of them would run its default action now
    // /proc could not say: no such file, a /proc that does not show the
    // process, a wchan it may not read.
    unknown,
};

constexpr std::int64_t ns_per_second = 1000000000;
// How long a peer may take to answer: the client's wait for each
// acknowledgement, and the server's for an owner's answer to its first one.
constexpr int answer_bound_seconds = 3;
// CLOCK_MONOTONIC in nanoseconds: the clock of every bound on a wait.
[[nodiscard]] std::int64_t monotonic_ns();

// The bit of sig in a signal mask as /proc shows it (SigBlk, SigCgt, ...).
constexpr std::uint64_t signal_bit(int sig)
{
    return std::uint64_t{1} << (sig - 1);
}

// The decimal digits of a positive pid, NUL-terminated, in buf (16 bytes are
// enough): the name /proc gives it, and the server's pid line.
void put_pid_text(char *buf, pid_t pid);

// The process pid, held by a pidfd kept off descriptors 0 to 2 (a closed
// standard stream must stay closed, not become this) and closed on exec.
// When the kernel offers no pidfd (ENOSYS, or no descriptor left) the peer is
// known by its pid alone. pid has no process (ESRCH), or names a thread that
// does not lead its thread group (EINVAL): returns false, errno set.
[[nodiscard]] bool peer_open(pid_t pid, t_peer *peer);
void peer_close(t_peer *peer);
// True once the process has ended, reaped or not. Without a pidfd only a
// reaped process counts: kill(2) cannot tell a zombie from a live process.
[[nodiscard]] bool peer_has_ended(const t_peer &peer);
// Sends sig to the process itself (pidfd_send_signal), or by pid without a
// pidfd. In thread form it goes to the process's first thread through the
// pidfd; a kernel that cannot (before Linux 6.9) fails with EINVAL, and
// without a pidfd it fails with EBADF. 0, or -1 with errno as kill(2) sets it.
int peer_signal(const t_peer &peer, int sig, t_form form = t_form::process);
// Whether every signal in `signals` (signal_bit of each) would leave the
// process running, asked again, with growing pauses, while the answer is
// would_end, for up to bound_ms: a process still starting becomes ready,
// and one that enters sigtimedwait shows the awaited signals unblocked a
// moment before its wchan shows it asleep there. would_end only past the
// bound. A signal sent to a process goes to any of its threads that does not
// block it, so each must be safe: caught or ignored (the process's
// dispositions), or blocked by every thread that does not sleep in
// sigtimedwait for it. All of it is read from /proc/<pid>/status and, for a
// process of several threads, from each task/<tid>/status and wchan, <pid>
// being its number in this /proc (from the pidfd's fdinfo where /proc is not
// this pid namespace's). *threads, when given, is set to the process's
// number of threads as last read, 0 when /proc could not say.
[[nodiscard]] t_readiness peer_wait_ready(const t_peer &peer, std::uint64_t signals, int bound_ms,
                                          int *threads = nullptr);

// A decimal field of /proc/<pid>/status ("\nTgid:\t", "\nPPid:\t"), or a
// hexadecimal mask ("\nSigCgt:\t"), for a pid of this pid namespace; false
// when this /proc is another namespace's, or the process or the field is not
// there.
[[nodiscard]] bool proc_status_field(pid_t pid, const char *key, long *value);
[[nodiscard]] bool proc_status_mask(pid_t pid, const char *key, std::uint64_t *mask);

#endif
