// The simulated kernel: the few rules of Linux that the server and the client
// rely on (standard signals, masks, waits, pidfds, /proc, process end and pid
// reuse, stop and continue, write results, a clock), with the real programs
// running on it as fibers in one thread. The programs reach it through link
// seams (-Wl,--wrap=...): a call made outside a simulated process goes to the
// C library unchanged.
#ifndef SIM_KERNEL_H
#define SIM_KERNEL_H

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <vector>

namespace sim {

// Room for a server, two clients, a stranger, a holder of a reused pid and
// the ten one-bit senders of the scenario of refusals past the server's
// eight slots.
constexpr int max_procs = 16;
// Descriptors 0 to 2 are the standard streams; the server holds its owner's
// pidfd, one per refusal and a /proc file at most.
constexpr int max_fds = 16;
// Room for each argument of a simulated program (a client's message).
constexpr std::size_t max_arg = 32;
constexpr std::int64_t ns_per_s = 1000000000;
constexpr std::int64_t start_ns = ns_per_s;
// The parent of every simulated process.
constexpr pid_t parent_pid = 1;

// catcher, defaulter: wait in pause(2), catching SIGUSR1 or taken by it.
// kill_sender: a sender of another implementation, whose bits go by kill(2)
// when the explorer fires them.
enum class Kind : std::uint8_t { none, server, client, catcher, defaulter, kill_sender };
// ready: stopped before an observable call, which its next step makes.
enum class Run : std::uint8_t { ready, waiting, zombie, reaped };
enum class Wait : std::uint8_t { none, suspend, poll, sleep, pause };

// Who really sent a signal and what it stands for: kept beside the record the
// kernel shows (si_code, si_pid), for the invariants only.
struct Origin {
    int proc = -1;      // the sending process's slot, -1 for none
    int bit = -1;       // a client's bit: its index in the client's message
    int acks_proc = -1;  // the server's acknowledgement: of this slot's bit ...
    int acks_bit = -1;   // ... with this index
};

struct Record {
    int code = 0;
    pid_t pid = 0;
    Origin origin;
    // The last signal that merged into this one while it was pending: the
    // delivery stands for it too.
    Origin merged;
};

// One slot per standard signal: a signal already pending is not queued again.
// Few are ever pending at once (the two bit signals, in the scenarios), so
// the records are kept for those alone, each beside its signal's number.
constexpr int pending_room = 4;
struct Pending {
    std::uint32_t set = 0;  // bit n for signal n
    std::uint8_t sig[pending_room] = {};  // each record's signal, 0 for none
    Record rec[pending_room];
    // The record of sig, which must be pending.
    Record &of(int s);
    const Record &of(int s) const;
    // Sets sig pending with its record; false when no room is left.
    bool add(int s, const Record &r);
};

struct Action {
    std::uintptr_t handler = 0;  // SIG_DFL (0), SIG_IGN (1) or a function
    std::uint64_t mask = 0;      // bit n for signal n
    int flags = 0;
};

enum class FdKind : std::uint8_t { none, stream, pidfd, proc_dir, proc_file };
struct Fd {
    FdKind kind = FdKind::none;
    int target = -1;  // the process slot it refers to
    std::uint32_t text = 0;  // a /proc file's text as at its open (text_of)
    std::size_t pos = 0;
};
// The texts of /proc files, each kept once: a descriptor holds a number, so
// that a process's record is plain data.
std::uint32_t text_number(const std::string &text);
const std::string &text_of(std::uint32_t number);

// A write result a scenario injects: the n-th write of a process to fd 1.
enum class WriteFault : std::uint8_t { none, eintr, epipe, enospc, nothing };

// A process: everything but its output is plain data (Proc_state), which a
// checkpoint copies whole.
struct Proc_state {
    Kind kind = Kind::none;
    pid_t pid = 0;
    Run run = Run::reaped;
    bool stopped = false;
    bool killed = false;  // ended by a signal, not by its own exit
    int status = -1;
    Pending pending;         // the process's own set
    Pending thread_pending;  // the (only) thread's set: tgkill
    std::uint64_t blocked = 0;
    Action act[32];
    Wait wait = Wait::none;
    std::int64_t deadline = -1;
    int watch_fd = -1;
    Fd fds[max_fds];
    std::uint64_t history = 0;  // every result it has seen, chained: its local state
    int writes_out = 0;
    int fault_at = 0;  // 1-based index of the write to fd 1 that fails, 0 for none
    WriteFault fault = WriteFault::none;
    // The program's arguments and its globals while another process runs.
    // The arguments live in the record itself, so that a copy of it put back
    // (a checkpoint) leaves argv and what points into it valid.
    char argv_text[3][max_arg] = {};
    char *argv[4] = {};
    unsigned char globals[160] = {};
    const char *name = "";
    int saved_errno = 0;
    std::jmp_buf jump{};  // where it was suspended, once started
    bool started = false;
    char *stack = nullptr;
    // The lowest byte of its stack in use when it last stopped: a
    // checkpoint copies the stack from there up.
    char *stack_low = nullptr;
    // Blocks the program has from malloc and not freed: none may live
    // across an observable call, or a checkpoint could not put it back.
    int heap_blocks = 0;
    void *fake_stack = nullptr;
};
static_assert(std::is_trivially_copyable_v<Proc_state>);

struct Proc : Proc_state {
    std::string out, err;
};

// What the kernel offers of pidfds: everything (Linux 6.9 on), pidfds whose
// signals go to the process alone (pidfd_send_signal refuses every flag with
// EINVAL, as before 6.9), or none (pidfd_open and pidfd_send_signal fail
// with ENOSYS, as under valgrind).
enum class Pidfds : std::uint8_t { full, no_thread_flag, none };

// The world: every process slot, the clock and the kernel's pidfds.
struct World {
    Proc procs[max_procs];
    std::int64_t now = start_ns;
    Pidfds pidfds = Pidfds::full;
};
extern World world;

void reset();
// Starts a process in slot with pid; message is a client's text.
void spawn(int slot, Kind kind, pid_t pid, pid_t server_pid = 0, const char *message = nullptr);
pid_t pid_of_text(const char *text);

// What the next step of a process or a wake would do.
bool can_step(int slot);
bool can_wake(int slot);
void step(int slot);
void wake(int slot);
// The earliest deadline of a waiting process after now, or -1.
std::int64_t next_deadline();

// Sends sig to the process in slot target, or to its (only) thread, as the
// kernel fills the record in: code and the sender's pid. Returns 0 or an
// errno value.
int send(int from, int target, int sig, int code, pid_t claimed_pid, Origin origin,
         bool to_thread = false);
void end_process(int slot, int status, bool killed);
void reap(int slot);
int holder_of(pid_t pid);  // the slot that holds pid now, -1 for none

std::uint64_t hash_world();

bool alive(int slot);
bool would_end_by(int slot, int sig);

// Everything the future of a schedule depends on in the kernel and the
// programs, taken between two steps: the world, each live fiber's stack from
// where it stopped up, the programs' writable statics (the ones each fiber
// saves) and the model's error. Put back, it puts every process where it
// was, so that the explorer reaches a state from a kept one before it rather
// than by a replay from the start. It holds because a program keeps no heap
// block across an observable call (checked at every switch: heap_blocks)
// and nothing else outside its stack, its statics and its record here. Not
// under AddressSanitizer, whose shadow of a stack a copy would not put back.
struct Checkpoint {
    Proc procs[max_procs];
    bool used[max_procs] = {};
    std::int64_t now = 0;
    Pidfds pidfds = Pidfds::full;
    std::string model_error;
    unsigned char client[160] = {};
    unsigned char message[160] = {};
    const char *name = "";
    std::vector<char> stacks[max_procs];
};
bool checkpoints_work();
void save(Checkpoint *c);
void restore(const Checkpoint &c);

// A model rule the programs broke (a handler outside a wait, an unknown call):
// the exploration stops with this text.
extern std::string model_error;

// ---- What the seams (seams.cpp) use of the kernel ------------------------------

constexpr std::uint64_t bit(int sig)
{
    return std::uint64_t{1} << sig;
}
constexpr std::uint64_t unblockable = bit(SIGKILL) | bit(SIGSTOP);
// What another process can observe of a process's dispositions and mask: how
// it takes the bit signals (the only signals sent in a scenario, and the only
// ones the readiness check asks about). A change to any other is local.
constexpr std::uint64_t bit_signals = bit(SIGUSR1) | bit(SIGUSR2);

extern int current;  // the slot whose fiber runs, -1 for the explorer
Proc &me();
// Just before an observable call: hands control to the explorer, and the
// process's next step makes the call.
void point();
// Adds a result the process has seen to its history.
void see(std::uint64_t a, std::uint64_t b = 0);
void fail_model(const char *what);
int error(int e);  // sets errno, returns -1
[[noreturn]] void exit_here(int status);
std::uint64_t mask_of(const sigset_t &set);
void set_of(std::uint64_t m, sigset_t *set);
// Takes sig from the thread's set if it waits there, else the process's.
Record take(Proc &p, int sig);
// The lowest free descriptor from lowest on, -1 for a full table.
int new_fd(Proc &p, int lowest);
Fd *fd_of(int fd);
bool fd_ended(const Proc &p, int fd);
// A wait: sigsuspend, ppoll or nanosleep (mask null: the mask unchanged).
int wait_here(Wait kind, const sigset_t *mask, std::int64_t timeout_ns, int fd);
// A disposition set: one that ignores the signal drops it where it waits.
void set_action(Proc &p, int sig, const Action &a);
std::string status_text(const Proc &p);
std::string wchan_text(const Proc &p);

}  // namespace sim

// What the explorer's invariants watch, called by the kernel.
namespace monitor {
void on_send(int from, int target, int sig, sim::Record &record);
void on_deliver(int slot, int sig, const sim::Record &record);
void on_handler_end(int slot);
void on_point(int slot);
void on_write(int slot, int fd, const char *bytes, long n);
void on_exit(int slot);
void on_pending_check(int slot);
void on_pending_note(int slot);
void on_wait(int slot);
// A stand-in (catcher, defaulter, sender of another implementation) took sig.
void on_standin_signal(int slot, int sig, const sim::Record &record);
}  // namespace monitor

#endif
