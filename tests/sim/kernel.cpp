// The simulated kernel; seams.cpp leads the programs' calls into it.
// A process runs, as a fiber, from one observable call (a signal sent, a
// peer's state read, a mask or disposition that others read changed, a wait
// entered, its end) to the next: point() hands control back to the explorer
// just before each, and the process's next step makes that call. Everything
// else a process does (its own writes, the clock, its pid) is local.
#include "kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unordered_map>

#include "client.h"
#include "server.h"

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#ifdef SIM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

int server_main(int ac, char **av);
int client_main(int ac, char **av);

extern "C" {
void *__real_malloc(std::size_t);
void __real_free(void *);
}

namespace sim {

World world;
std::string model_error;
int current = -1;

namespace {

constexpr std::size_t stack_size = 256 * 1024;
static_assert(sizeof(t_client) <= sizeof(Proc::globals));
static_assert(sizeof(t_message) <= sizeof(Proc::globals));
static_assert(sizeof(t_client) <= sizeof(Checkpoint::client));
static_assert(sizeof(t_message) <= sizeof(Checkpoint::message));

// Switches between fibers go through _setjmp/_longjmp, which leave the
// thread's signal mask alone; swapcontext would make two system calls per
// switch. A fiber is entered the first time through its ucontext.
std::jmp_buf explorer_jump;
char *stacks[max_procs];
// Each slot's first entry into fiber_main on its stack, made once: every
// fiber of a slot starts the same way.
ucontext_t entries[max_procs];
bool entry_made[max_procs];
// What a checkpoint keeps of a fiber that has not started: the top of its
// stack, where makecontext may have put the first frame.
constexpr std::size_t entry_frame = 512;
#ifdef SIM_ASAN
void *explorer_fake_stack = nullptr;
const void *explorer_stack_bottom = nullptr;
std::size_t explorer_stack_size = 0;
#endif

std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

std::uint64_t mix_text(std::uint64_t h, const std::string &s)
{
    for (unsigned char c : s)
        h = (h ^ c) * 0x100000001b3ULL;
    return mix(h, s.size());
}

// The server's record, field by field. Its padding is not part of it: an
// assignment from a temporary (t_owner{...}) copies there whatever the stack
// held, which differs between two replays of one schedule under
// AddressSanitizer, whose stack frames move.
std::uint64_t mix_record(std::uint64_t h, const t_message &m)
{
    const auto peer = [&h](const t_peer &p) {
        h = mix(mix(h, static_cast<std::uint32_t>(p.pid)), static_cast<std::uint32_t>(p.fd));
    };
    h = mix(mix(h, m.count_bits), static_cast<unsigned char>(m.character));
    peer(m.owner.peer);
    h = mix(mix(mix(h, static_cast<std::uint64_t>(m.owner.silent_since)),
                static_cast<std::uint32_t>(m.owner.next_code)),
            m.owner.alternates);
    h = mix(mix(h, m.pending_at_ack), m.pending_at_drop);
    for (const t_refusal &r : m.refused.slots) {
        peer(r.peer);
        h = mix(h, static_cast<std::uint64_t>(r.reason));
    }
    return mix(mix(h, static_cast<std::uint32_t>(m.refused.oldest)),
               static_cast<std::uint32_t>(m.write_error));
}

// The members of an aggregate: the most initializers it takes (an array
// member takes one per element).
struct Any_value {
    template <class T>
    operator T() const;
};
template <class T, class... Taken>
constexpr std::size_t members()
{
    if constexpr (requires { T{Taken{}..., Any_value{}}; })
        return members<T, Taken..., Any_value>();
    else
        return sizeof...(Taken);
}
// The fields mix_record takes: one added to the record or to a part of it
// stops the build here until it is mixed in too.
static_assert(members<t_message>() == 7 && members<t_owner>() == 4 && members<t_peer>() == 2 &&
                  members<t_refusals>() == refused_slots + 1 && members<t_refusal>() == 2,
              "a field of the server's record that mix_record leaves out");

}  // namespace

Proc &me()
{
    return world.procs[current];
}

void see(std::uint64_t a, std::uint64_t b)
{
    me().history = mix(mix(me().history, a), b);
}

void fail_model(const char *what)
{
    if (model_error.empty())
        model_error = what;
}

int error(int e)
{
    errno = e;
    return -1;
}

// The standard signals of a set: glibc keeps signal n in bit n - 1 of its
// first word.
std::uint64_t mask_of(const sigset_t &set)
{
    unsigned long first = 0;
    std::memcpy(&first, &set, sizeof first);
    return static_cast<std::uint64_t>(first & 0xffffffffUL) << 1;
}

void set_of(std::uint64_t m, sigset_t *set)
{
    sigemptyset(set);
    for (int s = 1; s < 32; ++s) {
        if ((m & bit(s)) != 0)
            sigaddset(set, s);
    }
}

namespace {

void save_globals(Proc &p)
{
    p.saved_errno = errno;
    p.name = program_name();
    if (p.kind == Kind::client)
        std::memcpy(p.globals, &client, sizeof client);
    else if (p.kind == Kind::server)
        std::memcpy(p.globals, &message, sizeof message);
}

void load_globals(Proc &p)
{
    set_program_name(nullptr, p.name);
    if (p.kind == Kind::client)
        std::memcpy(&client, p.globals, sizeof client);
    else if (p.kind == Kind::server)
        std::memcpy(&message, p.globals, sizeof message);
    errno = p.saved_errno;
}

// Explorer -> fiber, until the fiber hands control back.
void resume(int slot)
{
    Proc &p = world.procs[slot];
    const int explorer_errno = errno;
    load_globals(p);
    current = slot;
#ifdef SIM_ASAN
    __sanitizer_start_switch_fiber(&explorer_fake_stack, p.stack, stack_size);
#endif
    if (_setjmp(explorer_jump) == 0) {
        if (!p.started) {
            p.started = true;
            setcontext(&entries[slot]);
        }
        _longjmp(p.jump, 1);
    }
#ifdef SIM_ASAN
    __sanitizer_finish_switch_fiber(explorer_fake_stack, nullptr, nullptr);
#endif
    current = -1;
    errno = explorer_errno;
}

// An address below every frame of its caller: the frame of a call.
[[gnu::noinline]] char *below_caller()
{
    return static_cast<char *>(__builtin_frame_address(0));
}

// Fiber -> explorer. A process that has ended is never resumed.
void to_explorer()
{
    Proc &p = me();
    save_globals(p);
    const bool ending = p.run == Run::zombie;
    if (!ending && p.heap_blocks != 0)
        fail_model("a heap block of the program lives across an observable call");
    // What lives on the stack across the switch is at or above this frame's
    // lowest byte; the margin covers what the compiler keeps below it.
    p.stack_low = std::max(below_caller() - 256, p.stack);
#ifdef SIM_ASAN
    __sanitizer_start_switch_fiber(ending ? nullptr : &p.fake_stack, explorer_stack_bottom,
                                   explorer_stack_size);
#else
    static_cast<void>(ending);
#endif
    if (_setjmp(p.jump) == 0)
        _longjmp(explorer_jump, 1);
#ifdef SIM_ASAN
    __sanitizer_finish_switch_fiber(me().fake_stack, &explorer_stack_bottom, &explorer_stack_size);
#endif
}

void fiber_main()
{
#ifdef SIM_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &explorer_stack_bottom, &explorer_stack_size);
#endif
    Proc &p = me();
    const int status = p.kind == Kind::server ? server_main(1, p.argv) : client_main(3, p.argv);
    exit_here(status);
}

}  // namespace

void point()
{
    monitor::on_point(current);
    see(0x9e1d);
    me().run = Run::ready;
    to_explorer();
}

void exit_here(int status)
{
    end_process(current, status, false);
    to_explorer();
    std::abort();
}

namespace {

bool default_ends(int sig)
{
    return sig != SIGCHLD && sig != SIGCONT && sig != SIGURG && sig != SIGWINCH;
}

bool ignored(const Proc &p, int sig)
{
    const std::uintptr_t h = p.act[sig].handler;
    return h == reinterpret_cast<std::uintptr_t>(SIG_IGN) ||
           (h == reinterpret_cast<std::uintptr_t>(SIG_DFL) && !default_ends(sig));
}

// The signal the kernel would deliver now, 0 for none: the thread's own set
// first, then the process's, the lowest number first.
int deliverable(const Proc &p)
{
    const auto open = static_cast<std::uint32_t>(~p.blocked);
    if (const std::uint32_t own = p.thread_pending.set & open; own != 0)
        return __builtin_ctz(own);
    if (const std::uint32_t shared = p.pending.set & open; shared != 0)
        return __builtin_ctz(shared);
    return 0;
}

}  // namespace

Record &Pending::of(int s)
{
    for (int k = 0; k < pending_room; ++k) {
        if (sig[k] == s)
            return rec[k];
    }
    std::abort();
}

const Record &Pending::of(int s) const
{
    return const_cast<Pending *>(this)->of(s);
}

bool Pending::add(int s, const Record &r)
{
    // A record whose signal is no longer pending (taken, or dropped by a
    // disposition or the process's end) frees its room.
    for (int k = 0; k < pending_room; ++k) {
        if (sig[k] == 0 || sig[k] == s || (set & bit(sig[k])) == 0) {
            sig[k] = static_cast<std::uint8_t>(s);
            rec[k] = r;
            set |= static_cast<std::uint32_t>(bit(s));
            return true;
        }
    }
    return false;
}

Record take(Proc &p, int sig)
{
    Pending &set = (p.thread_pending.set & bit(sig)) != 0 ? p.thread_pending : p.pending;
    set.set &= ~static_cast<std::uint32_t>(bit(sig));
    return set.of(sig);
}

namespace {

std::vector<std::string> texts;
std::unordered_map<std::string, std::uint32_t> text_numbers;

}  // namespace

std::uint32_t text_number(const std::string &text)
{
    const auto [at, fresh] = text_numbers.emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (fresh)
        texts.push_back(text);
    return at->second;
}

const std::string &text_of(std::uint32_t number)
{
    return texts[number];
}

bool fd_ended(const Proc &p, int fd)
{
    return fd >= 0 && fd < max_fds && p.fds[fd].kind == FdKind::pidfd &&
           !alive(p.fds[fd].target);
}

int new_fd(Proc &p, int lowest)
{
    for (int fd = lowest; fd < max_fds; ++fd) {
        if (p.fds[fd].kind == FdKind::none)
            return fd;
    }
    return -1;
}

Fd *fd_of(int fd)
{
    if (fd < 0 || fd >= max_fds || me().fds[fd].kind == FdKind::none)
        return nullptr;
    return &me().fds[fd];
}

void set_action(Proc &p, int sig, const Action &a)
{
    p.act[sig] = a;
    // A disposition that ignores a signal discards it where it is pending,
    // blocked or not, in the thread's set and the process's.
    if (ignored(p, sig)) {
        p.pending.set &= ~static_cast<std::uint32_t>(bit(sig));
        p.thread_pending.set &= ~static_cast<std::uint32_t>(bit(sig));
    }
}

namespace {

// Runs the handler of a signal taken in a wait, on the process's stack, with
// its sa_mask and the signal itself added to the mask.
void deliver_here(int sig, std::uint64_t restore)
{
    Proc &p = me();
    const Record rec = take(p, sig);
    see(0xde11, static_cast<std::uint64_t>(sig) << 40 | static_cast<std::uint64_t>(rec.code & 0xff) << 32 |
                    static_cast<std::uint32_t>(rec.pid));
    const Action a = p.act[sig];
    if (a.handler == reinterpret_cast<std::uintptr_t>(SIG_IGN))
        return;
    if (a.handler == reinterpret_cast<std::uintptr_t>(SIG_DFL)) {
        if (default_ends(sig)) {
            end_process(current, 128 + sig, true);
            to_explorer();
            std::abort();
        }
        return;
    }
    p.blocked |= a.mask | ((a.flags & SA_NODEFER) != 0 ? 0 : bit(sig));
    if (deliverable(p) != 0)
        fail_model("a second handler would nest inside the first");
    monitor::on_deliver(current, sig, rec);
    siginfo_t info{};
    info.si_signo = sig;
    info.si_code = rec.code;
    info.si_pid = rec.pid;
    reinterpret_cast<void (*)(int, siginfo_t *, void *)>(a.handler)(sig, &info, nullptr);
    monitor::on_handler_end(current);
    me().blocked = restore;
}

}  // namespace

// A wait: sigsuspend, ppoll or nanosleep. Entering it is a step of its own;
// the process then sleeps until a wake, which resolves it as Linux does: a
// descriptor that is ready, else a signal the wait lets in (its handler
// runs), else the deadline.
int wait_here(Wait kind, const sigset_t *mask, std::int64_t timeout_ns, int fd)
{
    point();
    monitor::on_wait(current);
    Proc &p = me();
    // The server waits for signals only in main's loop, whose locals are
    // fixed once it runs: what it has seen before is all in its record.
    if (p.kind == Kind::server && kind != Wait::sleep) {
        p.history = mix_record(mix(0x5ee1, static_cast<std::uint64_t>(kind)), message);
    }
    const std::uint64_t saved = p.blocked;
    if (mask != nullptr)
        p.blocked = mask_of(*mask) & ~unblockable;
    for (;;) {
        p.wait = kind;
        p.deadline = timeout_ns >= 0 ? world.now + timeout_ns : -1;
        p.watch_fd = fd;
        p.run = Run::waiting;
        to_explorer();
        Proc &q = me();
        q.wait = Wait::none;
        q.run = Run::ready;
        if (kind == Wait::poll && fd_ended(q, fd)) {
            q.blocked = saved;
            see(0x9011, 1);
            return 1;
        }
        if (kind != Wait::sleep) {
            if (const int sig = deliverable(q); sig != 0) {
                deliver_here(sig, saved);
                me().blocked = saved;
                see(0x9011, 2);
                return error(EINTR);
            }
        }
        if (q.deadline >= 0 && q.deadline <= world.now) {
            q.blocked = saved;
            see(0x9011, 0);
            return 0;
        }
        timeout_ns = q.deadline >= 0 ? q.deadline - world.now : -1;
    }
}

// /proc/<pid>/status as Linux lays it out, with the lines the programs read.
std::string status_text(const Proc &p)
{
    std::uint64_t ign = 0;
    std::uint64_t cgt = 0;
    for (int s = 1; s < 32; ++s) {
        if (p.act[s].handler == reinterpret_cast<std::uintptr_t>(SIG_IGN))
            ign |= bit(s - 1);
        else if (p.act[s].handler != reinterpret_cast<std::uintptr_t>(SIG_DFL))
            cgt |= bit(s - 1);
    }
    const char *state = p.run == Run::zombie ? "Z (zombie)"
                        : p.stopped          ? "T (stopped)"
                                             : "S (sleeping)";
    char text[512];
    std::snprintf(text, sizeof text,
                  "Name:\tsim\nState:\t%s\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nThreads:\t1\n"
                  "SigQ:\t0/0\nSigPnd:\t%016llx\nShdPnd:\t%016llx\n"
                  "SigBlk:\t%016llx\nSigIgn:\t%016llx\nSigCgt:\t%016llx\n",
                  state, p.pid, p.pid, parent_pid,
                  static_cast<unsigned long long>(p.thread_pending.set >> 1),
                  static_cast<unsigned long long>(p.pending.set >> 1),
                  static_cast<unsigned long long>(p.blocked >> 1),
                  static_cast<unsigned long long>(ign), static_cast<unsigned long long>(cgt));
    return text;
}

std::string wchan_text(const Proc &p)
{
    if (p.run == Run::zombie)
        return "0";
    if (p.stopped)
        return "do_signal_stop";
    switch (p.wait) {
    case Wait::suspend: return "sigsuspend";
    case Wait::poll: return "do_sys_poll";
    case Wait::sleep: return "hrtimer_nanosleep";
    case Wait::pause: return "sys_pause";
    case Wait::none: break;
    }
    return "0";
}

bool alive(int slot)
{
    const Run r = world.procs[slot].run;
    return world.procs[slot].kind != Kind::none && r != Run::zombie && r != Run::reaped;
}

int holder_of(pid_t pid)
{
    for (int s = 0; s < max_procs; ++s) {
        if (world.procs[s].kind != Kind::none && world.procs[s].pid == pid &&
            world.procs[s].run != Run::reaped)
            return s;
    }
    return -1;
}

pid_t pid_of_text(const char *text)
{
    return static_cast<pid_t>(std::atoi(text));
}

bool would_end_by(int slot, int sig)
{
    const Proc &p = world.procs[slot];
    return alive(slot) && p.act[sig].handler == reinterpret_cast<std::uintptr_t>(SIG_DFL) &&
           default_ends(sig) && (p.blocked & bit(sig)) == 0;
}

void reset()
{
    for (Proc &p : world.procs) {
        if (p.kind != Kind::none)
            p = Proc{};
    }
    world.now = start_ns;
    world.pidfds = Pidfds::full;
    model_error.clear();
    current = -1;
}

void spawn(int slot, Kind kind, pid_t pid, pid_t server_pid, const char *text)
{
    Proc &p = world.procs[slot];
    p = Proc{};
    p.kind = kind;
    p.pid = pid;
    p.history = mix(static_cast<std::uint64_t>(kind), static_cast<std::uint64_t>(pid));
    for (int fd = 0; fd <= 2; ++fd)
        p.fds[fd].kind = FdKind::stream;
    if (kind == Kind::catcher || kind == Kind::defaulter || kind == Kind::kill_sender) {
        // Stand-ins wait in pause(2) for ever; a catcher's handler does
        // nothing, a sender's is the explorer's.
        if (kind != Kind::defaulter)
            p.act[SIGUSR1].handler = 2;
        p.run = Run::waiting;
        p.wait = Wait::pause;
        return;
    }
    p.run = Run::ready;
    std::strcpy(p.argv_text[0], kind == Kind::server ? "server" : "client");
    p.argv[0] = p.argv_text[0];
    if (kind == Kind::client) {
        if (std::strlen(text) >= max_arg) {
            std::fprintf(stderr, "a message of %zu characters: a simulated argument holds %zu\n",
                         std::strlen(text), max_arg - 1);
            std::abort();
        }
        std::snprintf(p.argv_text[1], max_arg, "%d", server_pid);
        std::snprintf(p.argv_text[2], max_arg, "%s", text);
        p.argv[1] = p.argv_text[1];
        p.argv[2] = p.argv_text[2];
    }
    if (stacks[slot] == nullptr)
        stacks[slot] = static_cast<char *>(__real_malloc(stack_size));
    p.stack = stacks[slot];
    p.stack_low = p.stack + stack_size - entry_frame;
#ifdef SIM_ASAN
    // A fiber abandoned in the last run may have left its frames poisoned.
    __asan_unpoison_memory_region(p.stack, stack_size);
#endif
    // getcontext asks the kernel for the signal mask: once per slot.
    ucontext_t &entry = entries[slot];
    if (!entry_made[slot]) {
        getcontext(&entry);
        entry_made[slot] = true;
    }
    entry.uc_stack.ss_sp = p.stack;
    entry.uc_stack.ss_size = stack_size;
    entry.uc_link = nullptr;
    makecontext(&entry, fiber_main, 0);
}

bool can_step(int slot)
{
    const Proc &p = world.procs[slot];
    return p.run == Run::ready && !p.stopped && p.stack != nullptr;
}

bool can_wake(int slot)
{
    const Proc &p = world.procs[slot];
    if (p.run != Run::waiting || p.stopped)
        return false;
    if (p.wait == Wait::poll && fd_ended(p, p.watch_fd))
        return true;
    if (p.wait != Wait::sleep && deliverable(p) != 0)
        return true;
    return p.deadline >= 0 && p.deadline <= world.now;
}

void step(int slot)
{
    Proc &p = world.procs[slot];
    // A signal that the process lets in outside its waits is taken before its
    // next call; the programs let one in only in their waits, so only a
    // default action (a process still starting) or an ignored one is modelled.
    if (const int sig = deliverable(p); sig != 0) {
        const std::uintptr_t h = p.act[sig].handler;
        if (h == reinterpret_cast<std::uintptr_t>(SIG_DFL) && default_ends(sig)) {
            take(p, sig);
            end_process(slot, 128 + sig, true);
            return;
        }
        if (h != reinterpret_cast<std::uintptr_t>(SIG_IGN) &&
            h != reinterpret_cast<std::uintptr_t>(SIG_DFL)) {
            fail_model("a handler would run outside a wait");
            return;
        }
        take(p, sig);
    }
    resume(slot);
}

void wake(int slot)
{
    Proc &p = world.procs[slot];
    if (p.wait == Wait::pause) {
        const int sig = deliverable(p);
        const Record rec = take(p, sig);
        p.history = mix(mix(p.history, static_cast<std::uint64_t>(sig)),
                        static_cast<std::uint64_t>(rec.pid));
        monitor::on_standin_signal(slot, sig, rec);
        if (p.act[sig].handler == reinterpret_cast<std::uintptr_t>(SIG_DFL) && default_ends(sig))
            end_process(slot, 128 + sig, true);
        return;
    }
    resume(slot);
}

std::int64_t next_deadline()
{
    std::int64_t next = -1;
    for (const Proc &p : world.procs) {
        if (p.run == Run::waiting && p.deadline > world.now && (next < 0 || p.deadline < next))
            next = p.deadline;
    }
    return next;
}

int send(int from, int target, int sig, int code, pid_t claimed_pid, Origin origin,
         bool to_thread)
{
    if (target < 0 || world.procs[target].run == Run::reaped)
        return ESRCH;
    Proc &t = world.procs[target];
    if (sig == 0)
        return 0;
    Record rec{code, claimed_pid, origin, Origin{}};
    rec.origin.proc = from;
    monitor::on_send(from, target, sig, rec);
    if (t.run == Run::zombie)
        return 0;
    if (sig == SIGKILL) {
        end_process(target, 128 + SIGKILL, true);
        return 0;
    }
    if (sig == SIGSTOP) {
        t.stopped = true;
        return 0;
    }
    if (sig == SIGCONT) {
        t.stopped = false;
        return 0;
    }
    // An ignored signal that is not blocked is dropped when sent.
    if (ignored(t, sig) && (t.blocked & bit(sig)) == 0)
        return 0;
    // A signal sent to the thread waits in the thread's own set, apart from
    // one of the same number pending for the process: both are delivered.
    Pending &set = to_thread ? t.thread_pending : t.pending;
    if ((set.set & bit(sig)) == 0) {
        if (!set.add(sig, rec))
            fail_model("more standard signals pending at once than the model keeps");
    } else {
        // A client's bit that merged is remembered over a stranger's: the
        // monitor asks whether the delivery stands for it.
        Record &pending = set.of(sig);
        if (rec.origin.bit >= 0 || pending.merged.bit < 0)
            pending.merged = rec.origin;
    }
    return 0;
}

void end_process(int slot, int status, bool killed)
{
    Proc &p = world.procs[slot];
    p.run = Run::zombie;
    p.status = status;
    p.killed = killed;
    p.wait = Wait::none;
    p.deadline = -1;
    p.stopped = false;
    p.pending = Pending{};
    p.thread_pending = Pending{};
    for (Fd &fd : p.fds)
        fd = Fd{};
    monitor::on_exit(slot);
}

void reap(int slot)
{
    world.procs[slot].run = Run::reaped;
}

bool checkpoints_work()
{
#ifdef SIM_ASAN
    return false;
#else
    return true;
#endif
}

void save(Checkpoint *c)
{
    for (int s = 0; s < max_procs; ++s) {
        const Proc &p = world.procs[s];
        c->used[s] = p.kind != Kind::none;
        if (!c->used[s])
            continue;
        c->procs[s] = p;
        // A process that has ended never runs again: its stack is dead.
        if (p.stack != nullptr && (p.run == Run::ready || p.run == Run::waiting))
            c->stacks[s].assign(p.stack_low, p.stack + stack_size);
        else
            c->stacks[s].clear();
    }
    c->now = world.now;
    c->pidfds = world.pidfds;
    c->model_error = model_error;
    std::memcpy(c->client, &client, sizeof client);
    std::memcpy(c->message, &message, sizeof message);
    c->name = program_name();
}

void restore(const Checkpoint &c)
{
    for (int s = 0; s < max_procs; ++s) {
        Proc &p = world.procs[s];
        if (!c.used[s]) {
            if (p.kind != Kind::none)
                p = Proc{};
            continue;
        }
        p = c.procs[s];
        const std::vector<char> &stack = c.stacks[s];
        if (!stack.empty())
            std::memcpy(p.stack + stack_size - stack.size(), stack.data(), stack.size());
    }
    world.now = c.now;
    world.pidfds = c.pidfds;
    model_error = c.model_error;
    std::memcpy(&client, c.client, sizeof client);
    std::memcpy(&message, c.message, sizeof message);
    set_program_name(nullptr, c.name);
    current = -1;
}

std::uint64_t hash_world()
{
    std::uint64_t h = mix(0, static_cast<std::uint64_t>(world.now));
    for (const Proc &p : world.procs) {
        if (p.kind == Kind::none) {
            h = mix(h, 0);
            continue;
        }
        h = mix(h, static_cast<std::uint64_t>(p.kind) | static_cast<std::uint64_t>(p.run) << 8 |
                       static_cast<std::uint64_t>(p.stopped) << 16 |
                       static_cast<std::uint64_t>(p.wait) << 24 |
                       static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.pid)) << 32);
        // A process's local state is a function of what it has seen.
        h = mix(mix(h, p.history), static_cast<std::uint64_t>(p.status + 1));
        h = mix(mix(h, p.blocked), static_cast<std::uint64_t>(p.deadline));
        for (const Pending *set : {&p.pending, &p.thread_pending}) {
            h = mix(h, set->set);
            for (int s = 1; s < 32; ++s) {
                if ((set->set & bit(s)) == 0)
                    continue;
                const Record &r = set->of(s);
                h = mix(h, static_cast<std::uint64_t>(r.code & 0xff) << 56 ^
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.pid)) << 24 ^
                               static_cast<std::uint64_t>(r.origin.proc + 1) << 16 ^
                               static_cast<std::uint64_t>(r.origin.bit + 1) << 8 ^
                               static_cast<std::uint64_t>(r.origin.acks_bit + 1));
                h = mix(h, static_cast<std::uint64_t>(r.origin.acks_proc + 1));
                h = mix(h, static_cast<std::uint64_t>(r.merged.proc + 1) << 16 ^
                               static_cast<std::uint64_t>(r.merged.bit + 1) << 8 ^
                               static_cast<std::uint64_t>(r.merged.acks_proc + 1));
            }
        }
        for (int s = 1; s < 32; ++s)
            h = mix(h, p.act[s].handler ^ p.act[s].mask << 1);
        for (const Fd &fd : p.fds)
            h = mix(h, static_cast<std::uint64_t>(fd.kind) << 8 | static_cast<std::uint64_t>(fd.target + 1));
        h = mix_text(mix_text(h, p.out), p.err);
    }
    return h;
}

}  // namespace sim

// The programs' heap (libqx's malloc and free, -Wl,--wrap in CMakeLists.txt):
// each simulated process's blocks are counted, for the check at its every
// switch (to_explorer).
extern "C" void *__wrap_malloc(std::size_t n)
{
    void *block = __real_malloc(n);
    if (sim::current >= 0 && block != nullptr)
        ++sim::me().heap_blocks;
    return block;
}

extern "C" void __wrap_free(void *block)
{
    if (sim::current >= 0 && block != nullptr)
        --sim::me().heap_blocks;
    __real_free(block);
}
