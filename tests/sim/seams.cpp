// The link seams: every call the programs make into the kernel, led into the
// simulated one (kernel.cpp) while a simulated process runs, and to the C
// library unchanged otherwise. The list of wrapped names is sim_seams in
// CMakeLists.txt.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "kernel.h"

extern "C" {
// The linker's --wrap=name leads calls of name to __wrap_name and __real_name to the C library, so
// each wrapper below needs its declaration here.
ssize_t __real_write(int, const void *, size_t);
int __real_kill(pid_t, int);
int __real_tgkill(pid_t, pid_t, int);
pid_t __real_getpid();
pid_t __real_gettid();
pid_t __real_getppid();
long __real_syscall(long, long, long, long, long, long);
int __real_poll(pollfd *, nfds_t, int);
int __real_ppoll(pollfd *, nfds_t, const timespec *, const sigset_t *);
int __real_sigsuspend(const sigset_t *);
int __real_sigprocmask(int, const sigset_t *, sigset_t *);
int __real_sigaction(int, const struct sigaction *, struct sigaction *);
sighandler_t __real_signal(int, sighandler_t);
int __real_sigpending(sigset_t *);
int __real_sigtimedwait(const sigset_t *, siginfo_t *, const timespec *);
int __real_clock_gettime(clockid_t, timespec *);
int __real_nanosleep(const timespec *, timespec *);
int __real_open(const char *, int, ...);
int __real_openat(int, const char *, int, ...);
ssize_t __real_read(int, void *, size_t);
ssize_t __real_readlink(const char *, char *, size_t);
int __real_close(int);
int __real_fcntl(int, int, ...);
[[noreturn]] void __real__exit(int);
}

using sim::current;
using sim::me;

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t n)
{
    if (current < 0)
        return __real_write(fd, buf, n);
    sim::Proc &p = me();
    if (fd != 1 && fd != 2)
        return sim::error(EBADF);
    // The counter sits in the condition so that each write to fd 1 counts, the failing one too,
    // and writes to fd 2 do not. With fault_at 3, the write that brings writes_out to 3 fails and
    // the next one, at 4, goes through.
    if (fd == 1 && ++p.writes_out == p.fault_at && p.fault != sim::WriteFault::none) {
        sim::see(0x3717, static_cast<std::uint64_t>(p.fault));
        switch (p.fault) {
        case sim::WriteFault::eintr: return sim::error(EINTR);
        case sim::WriteFault::epipe: return sim::error(EPIPE);
        case sim::WriteFault::enospc: return sim::error(ENOSPC);
        case sim::WriteFault::nothing: return 0;
        case sim::WriteFault::none: break;
        }
    }
    // Reached only by writes that succeed, so neither the monitor nor the collected output sees a
    // refused one. The buffer is taken whole.
    monitor::on_write(current, fd, static_cast<const char *>(buf), static_cast<long>(n));
    (fd == 1 ? p.out : p.err).append(static_cast<const char *>(buf), n);
    return static_cast<ssize_t>(n);
}

extern "C" int __wrap_kill(pid_t pid, int sig)
{
    if (current < 0)
        return __real_kill(pid, sig);
    sim::point();
    // kill(2) gives 0 and negative pids a meaning of their own (process groups, or every process),
    // so they must not reach holder_of as if they named one process.
    if (pid <= 0) {
        sim::fail_model("a kill of a process group");
        return sim::error(EINVAL);
    }
    // The holder is looked up after point(), so the signal goes to whichever process has the pid
    // at that moment. send gives back 0 or an errno number.
    const int e = sim::send(current, sim::holder_of(pid), sig, SI_USER, me().pid, sim::Origin{});
    sim::see(0x4111, static_cast<std::uint64_t>(e));
    return e == 0 ? 0 : sim::error(e);
}

extern "C" int __wrap_tgkill(pid_t tgid, pid_t tid, int sig)
{
    if (current < 0)
        return __real_tgkill(tgid, tid, sig);
    sim::point();
    // A process has one thread, whose id is its pid.
    const int target = tid == tgid ? sim::holder_of(tgid) : -1;
    // The last argument aims the signal at the thread rather than the process, as __wrap_syscall
    // does for to_thread. With tgid 40 and tid 41, target is -1 and the result is left to send.
    const int e = sim::send(current, target, sig, SI_TKILL, me().pid, sim::Origin{}, true);
    sim::see(0x7611, static_cast<std::uint64_t>(e));
    return e == 0 ? 0 : sim::error(e);
}

extern "C" pid_t __wrap_getpid()
{
    return current < 0 ? __real_getpid() : me().pid;
}

extern "C" pid_t __wrap_gettid()
{
    return current < 0 ? __real_gettid() : me().pid;
}

extern "C" pid_t __wrap_getppid()
{
    return current < 0 ? __real_getppid() : sim::parent_pid;
}

extern "C" long __wrap_syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a[5];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);
    if (current < 0)
        return __real_syscall(number, a[0], a[1], a[2], a[3], a[4]);
    sim::point();
    sim::Proc &p = me();
    if (number == SYS_pidfd_open) {
        const int target = sim::holder_of(static_cast<pid_t>(a[0]));
        const int fd = sim::new_fd(p, 0);
        // Both lookups are packed into one value, each raised by one so that a failed one (-1)
        // becomes 0: target 2 with fd 5 gives 0x306, no target with fd 5 gives 0x006. They are
        // noted before the checks, so a refused call records them too.
        sim::see(0xfd01, static_cast<std::uint64_t>(target + 1) << 8 | static_cast<std::uint64_t>(fd + 1));
        if (sim::world.pidfds == sim::Pidfds::none)
            return sim::error(ENOSYS);
        // The one flag of pidfd_open, PIDFD_NONBLOCK, is O_NONBLOCK.
        if ((a[1] & ~static_cast<long>(O_NONBLOCK)) != 0)
            return sim::error(EINVAL);
        if (target < 0)
            return sim::error(ESRCH);
        if (fd < 0)
            return sim::error(EMFILE);
        // Written only once all checks have passed. target is the process itself, not its pid, so
        // the descriptor goes on naming it after the pid has a new holder.
        p.fds[fd] = sim::Fd{sim::FdKind::pidfd, target, 0, 0};
        return fd;
    }
    if (number == SYS_pidfd_send_signal) {
        // The flags' values in <linux/pidfd.h>: the thread, its group, its
        // process group.
        constexpr long to_thread = 1;
        constexpr long known_flags = 1 | 2 | 4;
        const sim::Fd *fd = sim::fd_of(static_cast<int>(a[0]));
        // Stays EBADF when the descriptor is missing or is no pidfd, and also after the two
        // fail_model branches, which leave e alone.
        int e = EBADF;
        // Flags of 8 have a bit outside the known three and give EINVAL; 2 and 4 are known but
        // fail the model; 1 sends to the thread. Under no_thread_flag, any flags but 0 give
        // EINVAL.
        if (sim::world.pidfds == sim::Pidfds::none)
            e = ENOSYS;
        else if (a[2] != 0)
            sim::fail_model("a pidfd signal with a record of the sender's own");
        else if ((a[3] & ~known_flags) != 0 ||
                 (a[3] != 0 && sim::world.pidfds == sim::Pidfds::no_thread_flag))
            e = EINVAL;
        else if (a[3] != 0 && a[3] != to_thread)
            sim::fail_model("a pidfd signal to a thread group or a process group");
        else if (fd != nullptr && fd->kind == sim::FdKind::pidfd)
            e = sim::send(current, fd->target, static_cast<int>(a[1]),
                          a[3] == to_thread ? SI_TKILL : SI_USER, p.pid, sim::Origin{},
                          a[3] == to_thread);
        sim::see(0xfd02, static_cast<std::uint64_t>(e));
        return e == 0 ? 0 : sim::error(e);
    }
    sim::fail_model("an unknown system call");
    return sim::error(ENOSYS);
}

extern "C" int __wrap_poll(pollfd *fds, nfds_t n, int timeout)
{
    if (current < 0)
        return __real_poll(fds, n, timeout);
    if (n != 1 || timeout != 0) {
        sim::fail_model("a poll that waits");
        return sim::error(EINVAL);
    }
    sim::point();
    const bool ended = sim::fd_ended(me(), fds[0].fd);
    fds[0].revents = ended ? POLLIN : 0;
    sim::see(0x9010, ended);
    return ended ? 1 : 0;
}

extern "C" int __wrap_ppoll(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *mask)
{
    if (current < 0)
        return __real_ppoll(fds, n, timeout, mask);
    // -1 stands for no time limit, as in __wrap_sigsuspend. A timeout of 1 s and 500000000 ns
    // becomes 1500000000.
    const std::int64_t ns = timeout == nullptr ? -1 : timeout->tv_sec * 1000000000LL + timeout->tv_nsec;
    const int fd = n > 0 ? fds[0].fd : -1;
    const int r = sim::wait_here(sim::Wait::poll, mask, ns, fd);
    // Cleared for every other result, timeout and failure included, so that the caller does not
    // act on a stale revents.
    if (n > 0)
        fds[0].revents = r == 1 ? POLLIN : 0;
    return r;
}

extern "C" int __wrap_sigsuspend(const sigset_t *mask)
{
    if (current < 0)
        return __real_sigsuspend(mask);
    return sim::wait_here(sim::Wait::suspend, mask, -1, -1);
}

extern "C" int __wrap_nanosleep(const timespec *req, timespec *rem)
{
    if (current < 0)
        return __real_nanosleep(req, rem);
    sim::wait_here(sim::Wait::sleep, nullptr, req->tv_sec * 1000000000LL + req->tv_nsec, -1);
    return 0;
}

extern "C" int __wrap_sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
    if (current < 0)
        return __real_sigprocmask(how, set, old);
    // Only a call whose set names one of bit_signals is a point. It comes before p.blocked is
    // read, so old reports the mask as it stands after the point.
    if (set != nullptr && (sim::mask_of(*set) & sim::bit_signals) != 0)
        sim::point();
    sim::Proc &p = me();
    if (old != nullptr)
        sim::set_of(p.blocked, old);
    if (set != nullptr) {
        const std::uint64_t m = sim::mask_of(*set);
        // With signals 2 and 3 blocked and a set of 1 and 2: SIG_BLOCK gives 1, 2 and 3;
        // SIG_UNBLOCK leaves 3; anything else is taken as SIG_SETMASK and gives 1 and 2.
        if (how == SIG_BLOCK)
            p.blocked |= m;
        else if (how == SIG_UNBLOCK)
            p.blocked &= ~m;
        else
            p.blocked = m;
        p.blocked &= ~sim::unblockable;
    }
    return 0;
}

extern "C" int __wrap_sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (current < 0)
        return __real_sigaction(sig, act, old);
    if (act != nullptr && (sim::bit(sig) & sim::bit_signals) != 0)
        sim::point();
    sim::Proc &p = me();
    if (old != nullptr) {
        *old = {};
        old->sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t *, void *)>(p.act[sig].handler);
        old->sa_flags = p.act[sig].flags;
        sim::set_of(p.act[sig].mask, &old->sa_mask);
    }
    // Runs after old is filled, which therefore holds the action being replaced.
    if (act != nullptr)
        sim::set_action(p, sig,
                        sim::Action{reinterpret_cast<std::uintptr_t>(act->sa_sigaction),
                                    sim::mask_of(act->sa_mask), act->sa_flags});
    return 0;
}

extern "C" sighandler_t __wrap_signal(int sig, sighandler_t handler)
{
    if (current < 0)
        return __real_signal(sig, handler);
    if ((sim::bit(sig) & sim::bit_signals) != 0)
        sim::point();
    sim::Proc &p = me();
    const auto old = reinterpret_cast<sighandler_t>(p.act[sig].handler);
    // The same flags as glibc's signal: the handler stays installed after a delivery, and
    // interrupted calls restart.
    sim::set_action(p, sig, sim::Action{reinterpret_cast<std::uintptr_t>(handler), 0, SA_RESTART});
    return old;
}

extern "C" int __wrap_sigpending(sigset_t *set)
{
    if (current < 0)
        return __real_sigpending(set);
    sim::point();
    monitor::on_pending_note(current);
    // A signal pending for the thread or the process is reported only while it is blocked: with 2
    // and 15 pending and 15 blocked, the result holds 15 alone.
    const std::uint64_t m = (me().pending.set | me().thread_pending.set) & me().blocked;
    sim::set_of(m, set);
    sim::see(0x5e7d, m);
    return 0;
}

extern "C" int __wrap_sigtimedwait(const sigset_t *set, siginfo_t *info, const timespec *timeout)
{
    if (current < 0)
        return __real_sigtimedwait(set, info, timeout);
    if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0) {
        sim::fail_model("a sigtimedwait that waits");
        return sim::error(EINVAL);
    }
    sim::point();
    monitor::on_pending_check(current);
    sim::Proc &p = me();
    const std::uint64_t wanted = sim::mask_of(*set);
    // Signals sent to the thread come first, then those sent to the process, each from the lowest
    // number up. With 15 pending for the thread and 2 for the process, both wanted, 15 is returned
    // and 2 is left for a later call.
    for (const sim::Pending *pending : {&p.thread_pending, &p.pending}) {
        for (int s = 1; s < 32; ++s) {
            if ((pending->set & wanted & sim::bit(s)) == 0)
                continue;
            const sim::Record rec = sim::take(p, s);
            // Signal, low byte of the code and pid share one value. The mask matters because a
            // code can be negative: SI_TKILL, -6, becomes 0xfa rather than running into the
            // signal's bits, so 15 sent by tgkill from pid 100 gives 0x0ffa00000064.
            sim::see(0x5117, static_cast<std::uint64_t>(s) << 40 |
                                 static_cast<std::uint64_t>(rec.code & 0xff) << 32 |
                                 static_cast<std::uint32_t>(rec.pid));
            // glibc's sigtimedwait reports a signal sent to the thread
            // (SI_TKILL) as SI_USER.
            if (info != nullptr) {
                *info = {};
                info->si_signo = s;
                info->si_code = rec.code == SI_TKILL ? SI_USER : rec.code;
                info->si_pid = rec.pid;
            }
            return s;
        }
    }
    sim::see(0x5117);
    return sim::error(EAGAIN);
}

extern "C" int __wrap_clock_gettime(clockid_t clock, timespec *ts)
{
    if (current < 0)
        return __real_clock_gettime(clock, ts);
    // Every clock id reads the same simulated time, in nanoseconds: 2500000000 gives 2 s and
    // 500000000 ns. Reading it is no point.
    sim::see(0xc10c, static_cast<std::uint64_t>(sim::world.now));
    ts->tv_sec = static_cast<time_t>(sim::world.now / 1000000000);
    ts->tv_nsec = static_cast<long>(sim::world.now % 1000000000);
    return 0;
}

// "/proc/<pid>" as a directory of the process that holds the pid now.
extern "C" int __wrap_open(const char *path, int flags, ...)
{
    if (current < 0) {
        va_list ap;
        va_start(ap, flags);
        const int mode = va_arg(ap, int);
        va_end(ap);
        return __real_open(path, flags, mode);
    }
    sim::point();
    if (std::strncmp(path, "/proc/", 6) != 0) {
        sim::fail_model("an open outside /proc");
        return sim::error(ENOENT);
    }
    const int target = sim::holder_of(sim::pid_of_text(path + 6));
    const int fd = sim::new_fd(me(), 0);
    sim::see(0x0be1, static_cast<std::uint64_t>(target + 1) << 8 | static_cast<std::uint64_t>(fd + 1));
    if (target < 0)
        return sim::error(ENOENT);
    if (fd < 0)
        return sim::error(EMFILE);
    me().fds[fd] = sim::Fd{sim::FdKind::proc_dir, target, 0, 0};
    return fd;
}

// The status or wchan of a process, as it is at the open: the process reads
// it whole before it makes another observable call. Named below a directory
// opened by open ("/proc/<pid>"), which still names that process once its
// pid is another's and fails once it is reaped, or by its whole path
// ("/proc/<pid>/status"), which names the pid's holder now.
extern "C" int __wrap_openat(int dir, const char *name, int flags, ...)
{
    if (current < 0) {
        va_list ap;
        va_start(ap, flags);
        const int mode = va_arg(ap, int);
        va_end(ap);
        return __real_openat(dir, name, flags, mode);
    }
    sim::point();
    int target = -1;
    if (dir == AT_FDCWD && std::strncmp(name, "/proc/", 6) == 0) {
        target = sim::holder_of(sim::pid_of_text(name + 6));
        // For "/proc/42/status" this finds "/status", and the step past the slash leaves "status",
        // the same form as a name given below a directory. The pid has to be read first, as name
        // moves on.
        name = std::strchr(name + 6, '/');
        if (name == nullptr) {
            sim::fail_model("an openat of a /proc directory");
            return sim::error(EISDIR);
        }
        ++name;
    } else {
        const sim::Fd *d = sim::fd_of(dir);
        if (d == nullptr || d->kind != sim::FdKind::proc_dir) {
            sim::fail_model("an openat outside /proc");
            return sim::error(EBADF);
        }
        target = d->target;
        // The descriptor can outlive its process, so this is checked at each openat. The error is
        // ESRCH here, against ENOENT for a pid that nobody holds.
        if (sim::world.procs[target].run == sim::Run::reaped) {
            sim::see(0x0be2, 1);
            return sim::error(ESRCH);
        }
    }
    if (target < 0) {
        sim::see(0x0be2, 2);
        return sim::error(ENOENT);
    }
    const sim::Proc &t = sim::world.procs[target];
    std::string text;
    if (std::strcmp(name, "status") == 0) {
        text = sim::status_text(t);
    } else if (std::strcmp(name, "wchan") == 0) {
        text = sim::wchan_text(t);
    } else {
        sim::fail_model("an openat of a /proc file the model does not show");
        return sim::error(ENOENT);
    }
    const int fd = sim::new_fd(me(), 0);
    // The hash brings the text itself into what is noted, not just the fact of the open. fd + 3 is
    // 2 when no descriptor is free.
    sim::see(0x0be2, std::hash<std::string>{}(text) ^ static_cast<std::uint64_t>(fd + 3));
    if (fd < 0)
        return sim::error(EMFILE);
    // Holds the number of the text, which __wrap_read turns back with text_of, and a position of
    // 0; later changes to the process do not alter what is read.
    me().fds[fd] = sim::Fd{sim::FdKind::proc_file, target, sim::text_number(text), 0};
    return fd;
}

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t n)
{
    if (current < 0)
        return __real_read(fd, buf, n);
    sim::Fd *f = sim::fd_of(fd);
    // Neither a point nor a see is needed: the text was fixed and noted at the open, so reading it
    // tells nothing new.
    if (f == nullptr || f->kind != sim::FdKind::proc_file)
        return sim::error(EBADF);
    const std::string &text = sim::text_of(f->text);
    // Cannot wrap below zero, because k never takes pos past the end. With 10 bytes, pos 8 and n
    // 4, two are copied; the next read returns 0, end of file.
    const std::size_t left = text.size() - f->pos;
    const std::size_t k = n < left ? n : left;
    std::memcpy(buf, text.data() + f->pos, k);
    f->pos += k;
    return static_cast<ssize_t>(k);
}

extern "C" ssize_t __wrap_readlink(const char *path, char *buf, size_t n)
{
    if (current < 0)
        return __real_readlink(path, buf, n);
    if (std::strcmp(path, "/proc/self") != 0)
        return sim::error(ENOENT);
    char digits[16];
    const int k = std::snprintf(digits, sizeof digits, "%d", me().pid);
    // As with readlink(2), a small buffer cuts the text short and no terminator is added: pid 1234
    // with n 2 stores "12" and returns 2.
    const std::size_t m = static_cast<std::size_t>(k) < n ? static_cast<std::size_t>(k) : n;
    std::memcpy(buf, digits, m);
    return static_cast<ssize_t>(m);
}

extern "C" int __wrap_close(int fd)
{
    if (current < 0)
        return __real_close(fd);
    sim::Fd *f = sim::fd_of(fd);
    if (f == nullptr || f->kind == sim::FdKind::stream)
        return sim::error(EBADF);
    *f = sim::Fd{};
    return 0;
}

extern "C" int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const long arg = va_arg(ap, long);
    va_end(ap);
    if (current < 0)
        return __real_fcntl(fd, cmd, arg);
    sim::Fd *f = sim::fd_of(fd);
    if (f == nullptr || cmd != F_DUPFD_CLOEXEC)
        return sim::error(EBADF);
    const int copy = sim::new_fd(me(), static_cast<int>(arg));
    if (copy < 0)
        return sim::error(EMFILE);
    // The entry is copied by value, so the two share target and text but each keeps its own read
    // position from here on.
    me().fds[copy] = *f;
    return copy;
}

extern "C" [[noreturn]] void __wrap__exit(int status)
{
    if (current < 0)
        __real__exit(status);
    sim::exit_here(status);
}
