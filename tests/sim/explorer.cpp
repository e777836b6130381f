// The schedule explorer: runs the real server and client on the simulated
// kernel in every order of the events a scenario allows, checks the
// invariants on each, and prints one line per scenario. Exploration is
// breadth-first over schedules, each state reached from a checkpoint of one
// before it (or replayed from a fresh start where the kernel takes none),
// with state hashing: a state met before is not explored again, and the
// first schedule that breaks an invariant is a shortest one.
#include "explorer.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel.h"
#include "server.h"

using sim::Kind;
using sim::Origin;
using sim::world;

namespace {

// ---- The invariants -------------------------------------------------------------

struct Invariant {
    const char *name;
    const char *rule;
};

const Invariant invariants[] = {
    {"delivered-means-written", "a client that ends 0 or 3: its message and zero byte, from it "
                                "alone, are the last bytes the server wrote"},
    {"whole-trace", "a client that ends 0: one trace line per bit, all written"},
    {"trace-per-bit", "every bit a client sent has its trace line"},
    {"whole-characters", "each character written is seven bits of one sender, in order"},
    {"one-sender-per-message", "a message's characters come from one sender, unshifted"},
    {"one-bit-in-flight", "a client sends a bit only for its start signal or the "
                          "acknowledgement of its last bit"},
    {"each-bit-once", "a client sends its message's bits, each once, in order"},
    {"ack-only-taken", "the server acknowledges only a bit it took in"},
    {"ack-to-sender", "an acknowledgement goes to the bit's sender (or once to a later "
                      "holder of a dead sender's pid)"},
    {"ack-after-write", "a character's last bit is acknowledged once the character is written"},
    {"ack-once", "each bit is acknowledged once"},
    {"ack-never-ends", "no SIGUSR1 from the server to a process that it would end"},
    {"stale-ack-refuses", "a client that got a stale bit's acknowledgement after its first bit "
                          "ends neither 0 nor 3 (the server refuses it)"},
    {"no-hang", "every client ends"},
    {"silent-owner-let-go", "when a schedule ends with the server running, no live process "
                            "that has had only its first acknowledgement is left unrefused"},
    {"progress", "a client that no stranger, stop, death, pid hand-over, other sender, write "
                 "fault or pause before its second bit disturbs ends 0"},
    {"server-ends-at-zero", "the server ends 0 right after it writes the zero byte (its last "
                            "acknowledgement aside, it writes and waits for nothing more), and "
                            "only then"},
    {"oldest-refusal-forgotten", "with every refusal slot held by a live process, a new "
                                 "refusal takes the slot of the oldest"},
    {"refusal-has-its-reason", "each refusal's recorded reason is what happened: a bit with the "
                               "process's pid of a signal pending at its last acknowledgement "
                               "(stale bit), a bit with its pid not its own next (out of step), "
                               "3 s past its only acknowledgement (silent), another sender's bit "
                               "after its only acknowledgement (stranger before its second bit)"},
    {"model", "the programs stay within what the simulated kernel models"},
};
constexpr int invariant_count = sizeof invariants / sizeof invariants[0];

int invariant_index(const char *name)
{
    for (int i = 0; i < invariant_count; ++i) {
        if (std::strcmp(invariants[i].name, name) == 0)
            return i;
    }
    std::abort();
}

// ---- The roles of a scenario ----------------------------------------------------

constexpr int server_slot = 0;
constexpr int client_a = 1;
constexpr int client_b = 2;
constexpr int stranger = 3;
constexpr int reuser = 4;
constexpr int first_sender = 5;  // senders of another implementation, by kill(2)
constexpr pid_t pid_base = 100;
constexpr pid_t made_up_pid = 4242;

// ---- The monitor: what the invariants remember along a schedule ------------------

struct Char {
    char byte;
    int proc;
    int index;
};

struct Monitor {
    const char *violation = nullptr;
    int bits_sent[sim::max_procs] = {};
    // The bits of each sender acknowledged to it, bit k in word k / 64: room
    // for messages of 36 characters.
    std::uint64_t acked[sim::max_procs][4] = {};
    int stale_acks[sim::max_procs] = {};
    bool checked[sim::max_procs] = {};  // took its pending SIGUSR1 and sent no bit yet
    // Got the one acknowledgement of a dead sender's stale bit after its own
    // first bit had gone: the server must then refuse it.
    bool late_stale[sim::max_procs] = {};
    bool refused_class = false;
    bool stale_taken = false;  // a client sent a bit for a dead holder's acknowledgement
    // Whether the client's first bit had gone when the server last noted its
    // pending signals.
    bool sent_at_note[sim::max_procs] = {};
    bool in_handler[sim::max_procs] = {};
    Origin handling[sim::max_procs];
    pid_t handling_pid[sim::max_procs] = {};
    // The server: the bits of its character as its record holds them.
    Origin in_char[7];
    int in_count = 0;
    int owner_target = -1;
    pid_t owner_pid = 0;
    bool taken = false;  // the bit of the handler that runs is in
    bool wrote = false;  // its character has been written
    std::size_t pid_line = 0;
    std::vector<Char> chars;
    // Disturbed by an event that may rightly make it fail: progress asks
    // nothing of it.
    bool disturbed[sim::max_procs] = {};
    // The stranger's signals sent to the server, not merged into one
    // pending, whose handler has not ended.
    std::uint64_t stranger_unhandled = 0;
    int handling_sig[sim::max_procs] = {};
    int handling_code[sim::max_procs] = {};
    // When the handler that runs was delivered.
    std::int64_t delivered_at[sim::max_procs] = {};
    bool zero_written = false;  // the server wrote its zero byte
    int sends_after_zero = 0;
    // The server's refusals: the pid in each slot, and when it came.
    pid_t refused_pid[refused_slots] = {};
    int refused_seq[refused_slots] = {};
    int refusals = 0;
    bool was_refused[sim::max_procs] = {};  // refused once, forgotten or not
    // A sender of another implementation: acknowledgements it has taken.
    int acks_taken[sim::max_procs] = {};
    // A sender of another implementation that sends two bits at once: the
    // server may build its characters from any of its bits.
    bool loose[sim::max_procs] = {};
    int loose_chars = 0;
    // A client that sends every bit in process form (no pidfd, or pidfd
    // signals without the thread flag) whose first acknowledgement was of a
    // dead holder's stale bit: the server took that bit as the client's
    // first, so its text may arrive changed, as the pages' BUGS say. Its
    // characters are its bits as the kernel delivered them, that one first,
    // no more; the rest of the branch is judged as ever.
    bool shifted[sim::max_procs] = {};
    // A shifted client's bits in the order the kernel delivered them to the
    // server, the stale one first, and where its next character begins.
    std::vector<Origin> stream[sim::max_procs];
    int shifted_place[sim::max_procs] = {};
    // The bits of each sender that the kernel has delivered to the server.
    std::uint64_t got[sim::max_procs][4] = {};
    // The server's acknowledgements to each process: none, one, more; when
    // the first went; the bit signals pending at the server at the last.
    int answers[sim::max_procs] = {};
    std::int64_t first_answer_at[sim::max_procs] = {};  // the delivery of its bit
    std::uint64_t pending_at_answer[sim::max_procs] = {};
    // The form of the bit that got the first, and whether an odd number
    // came.
    int first_code[sim::max_procs] = {};
    bool odd_answers[sim::max_procs] = {};
} mon;

std::string messages[sim::max_procs];
bool trace_fault[sim::max_procs];

// Whether bit k is set in a set of message bits, and setting it.
bool was(const std::uint64_t (&bits)[4], int k)
{
    return k >= 0 && k < 64 * 4 && (bits[k / 64] & (std::uint64_t{1} << (k % 64))) != 0;
}

void mark(std::uint64_t (&bits)[4], int k)
{
    if (k >= 0 && k < 64 * 4)
        bits[k / 64] |= std::uint64_t{1} << (k % 64);
}

// Whether the server has had the second bit of the sender in slot: before
// it, the server may rightly refuse the sender for a pause or a stranger's
// bit.
bool second_bit_in(int slot)
{
    return was(mon.got[slot], 1);
}

void disturb_all()
{
    for (bool &d : mon.disturbed)
        d = true;
}

void violate(const char *name)
{
    if (mon.violation == nullptr)
        mon.violation = name;
}

bool is_client(int slot)
{
    return slot >= 0 && world.procs[slot].kind == Kind::client;
}

bool is_kill_sender(int slot)
{
    return slot >= 0 && world.procs[slot].kind == Kind::kill_sender;
}

// The bit signal of bit k of a message (its zero byte included).
int bit_signal(const std::string &text, int k)
{
    const int c = static_cast<unsigned char>(text.c_str()[k / 7]);
    return (c & (64 >> (k % 7))) != 0 ? SIGUSR1 : SIGUSR2;
}

std::string trace_of(const std::string &text, int bits)
{
    std::string out;
    for (int k = 0; k < bits; ++k) {
        const int i = k / 7;
        const int c = static_cast<unsigned char>(text.c_str()[i]);
        std::string base_two;
        for (int v = c; v > 0; v /= 2)
            base_two.insert(base_two.begin(), static_cast<char>('0' + v % 2));
        if (base_two.empty())
            base_two = "0";
        out += base_two + " - " + (bit_signal(text, k) == SIGUSR1 ? "1" : "0") + " - [" +
               std::to_string(i) + "] " + text.substr(static_cast<std::size_t>(i)) + "\n";
    }
    return out;
}

pid_t refused_pid_at(int i)
{
    return message.refused.slots[i].peer.pid;
}

// Whether what the kernel did bears out the reason the server recorded for
// refusing the process on pid.
bool reason_holds(t_refusal_reason reason, pid_t pid)
{
    const int proc = sim::holder_of(pid);
    if (proc < 0)
        return false;
    const bool handling = mon.in_handler[server_slot];
    const bool with_its_pid = handling && mon.handling_pid[server_slot] == pid;
    switch (reason) {
    case t_refusal_reason::stale_bit:
        return with_its_pid &&
               (mon.pending_at_answer[proc] & sim::bit(mon.handling_sig[server_slot])) != 0;
    case t_refusal_reason::out_of_step: {
        // The form its next bit must have, after the bits answered: every
        // one in process form, or alternating from a first in thread form.
        const bool alternates = mon.first_code[proc] == SI_TKILL;
        const int want = alternates && !mon.odd_answers[proc] ? SI_TKILL : SI_USER;
        return with_its_pid && mon.answers[proc] > 0 && mon.handling_code[server_slot] != want;
    }
    case t_refusal_reason::silent:
        return mon.answers[proc] == 1 &&
               world.now - mon.first_answer_at[proc] >= answer_bound_seconds * sim::ns_per_s;
    case t_refusal_reason::stranger_at_first_answer: {
        // A bit that the kernel does not show to be the process's own.
        const int code = mon.handling_code[server_slot];
        return handling && mon.answers[proc] == 1 &&
               (mon.handling_pid[server_slot] != pid || (code != SI_USER && code != SI_TKILL));
    }
    }
    return false;
}

// A refusal slot that changed from one live process to another: the server
// forgot that one, which must be the oldest of the eight.
void observe_refusals()
{
    for (int i = 0; i < refused_slots; ++i) {
        const pid_t now = refused_pid_at(i);
        if (now == mon.refused_pid[i])
            continue;
        if (now != 0 && !reason_holds(message.refused.slots[i].reason, now))
            violate("refusal-has-its-reason");
        if (now != 0) {
            const int old = mon.refused_pid[i] != 0 ? sim::holder_of(mon.refused_pid[i]) : -1;
            if (old >= 0 && sim::alive(old)) {
                for (int j = 0; j < refused_slots; ++j) {
                    if (j != i && mon.refused_pid[j] != 0 && mon.refused_seq[j] < mon.refused_seq[i])
                        violate("oldest-refusal-forgotten");
                }
            }
            mon.refused_seq[i] = ++mon.refusals;
            if (const int proc = sim::holder_of(now); proc >= 0)
                mon.was_refused[proc] = true;
        }
        mon.refused_pid[i] = now;
    }
}

// Follows the server's record (count_bits, owner) after its handler changed
// it: which bits its character holds now.
void observe_record()
{
    observe_refusals();
    if (!mon.in_handler[server_slot])
        return;
    const Origin o = mon.handling[server_slot];
    const int count = static_cast<int>(message.count_bits);
    const int fd = message.owner.peer.fd;
    const int target = fd >= 0 && fd < sim::max_fds ? world.procs[server_slot].fds[fd].target : -1;
    const bool owner_changed = target != mon.owner_target || message.owner.peer.pid != mon.owner_pid;
    mon.owner_target = target;
    mon.owner_pid = message.owner.peer.pid;
    // The zero character stays in the record once written: the server ends.
    if (mon.wrote && count == 7)
        return;
    // The record says what happened to the handler's bit: taken on top of
    // the character (one bit more), taken as the first of a new character
    // (one bit, after more or with another owner), dropped with the
    // character (none), or not taken (no change).
    if (count == 0) {
        mon.in_count = 0;
        mon.taken = mon.taken && mon.wrote;
    } else if (count == mon.in_count) {
        if (count == 1 && owner_changed) {
            mon.in_char[0] = o;
            mon.taken = true;
        }
    } else if (count == mon.in_count + 1) {
        mon.in_char[mon.in_count++] = o;
        mon.taken = true;
    } else if (count == 1) {
        mon.in_char[0] = o;
        mon.in_count = 1;
        mon.taken = true;
    } else {
        violate("model");
    }
}

}  // namespace

// ---- The kernel's calls into the monitor ----------------------------------------

void monitor::on_point(int slot)
{
    if (slot == server_slot)
        observe_record();
}

void monitor::on_pending_check(int slot)
{
    if (mon.bits_sent[slot] == 0)
        mon.checked[slot] = true;
}

void monitor::on_pending_note(int slot)
{
    if (slot != server_slot)
        return;
    for (int s = 0; s < sim::max_procs; ++s)
        mon.sent_at_note[s] = mon.bits_sent[s] > 0;
}

void monitor::on_deliver(int slot, int sig, const sim::Record &record)
{
    mon.in_handler[slot] = true;
    mon.handling[slot] = record.origin;
    // A live client's bit that merged into a dead sender's pending one is
    // what the delivery stands for: the same signal, with its pid.
    if (is_client(record.merged.proc) && sim::alive(record.merged.proc) &&
        record.origin.proc >= 0 && !sim::alive(record.origin.proc) &&
        world.procs[record.merged.proc].pid == record.pid)
        mon.handling[slot] = record.merged;
    mon.handling_pid[slot] = record.pid;
    mon.handling_sig[slot] = sig;
    mon.handling_code[slot] = record.code;
    mon.delivered_at[slot] = world.now;
    if (slot == server_slot) {
        mon.taken = false;
        mon.wrote = false;
        const Origin &o = mon.handling[slot];
        if (o.proc >= 0)
            mark(mon.got[o.proc], o.bit);
        if (o.proc >= 0 && mon.shifted[o.proc])
            mon.stream[o.proc].push_back(o);
    }
}

void monitor::on_wait(int slot)
{
    if (slot == server_slot && mon.zero_written)
        violate("server-ends-at-zero");
}

void monitor::on_standin_signal(int slot, int sig, const sim::Record &record)
{
    if (sig == SIGUSR1 && record.pid == world.procs[server_slot].pid)
        ++mon.acks_taken[slot];
}

void monitor::on_handler_end(int slot)
{
    if (slot == server_slot)
        observe_record();
    if (slot == server_slot && mon.handling[slot].proc == stranger)
        mon.stranger_unhandled &= ~sim::bit(mon.handling_sig[slot]);
    mon.in_handler[slot] = false;
}

void monitor::on_send(int from, int target, int sig, sim::Record &record)
{
    if ((is_client(from) || is_kill_sender(from)) && from != target &&
        (sig == SIGUSR1 || sig == SIGUSR2)) {
        const std::string &text = messages[from];
        const int k = mon.bits_sent[from]++;
        // A stranger's signal of the same number that the server has not
        // yet handled: the bit may merge into it, or meet its note of the
        // last acknowledgement, which holds while a copy is pending.
        if ((mon.stranger_unhandled & sim::bit(sig)) != 0)
            mon.disturbed[from] = true;
        record.origin.bit = k;
        if (k >= 7 * static_cast<int>(text.size() + 1) || bit_signal(text, k) != sig)
            violate("each-bit-once");
        if (!is_client(from))
            return;
        const Origin &cause = mon.handling[from];
        const bool started = k == 0 && cause.proc == from;
        // A shifted client, which took the stale acknowledgement for its
        // first bit's, sends each later bit one acknowledgement early.
        const bool acknowledged =
            k > 0 && cause.acks_proc == from &&
            (cause.acks_bit == k - 1 || (mon.shifted[from] && cause.acks_bit == k - 2));
        // The acknowledgement of a dead holder's bit, which came to its pid:
        // a client cannot tell it from its own, and the server must refuse
        // it before any character of its is written (the invariants of the
        // end judge the outcome).
        const bool stale = k > 0 && mon.in_handler[from] && cause.acks_proc >= 0 &&
                           cause.acks_proc != from && !sim::alive(cause.acks_proc);
        if (stale && mon.late_stale[from])
            mon.refused_class = true;
        else if (stale)
            mon.stale_taken = true;
        else if (!mon.in_handler[from] || !(started || acknowledged))
            violate("one-bit-in-flight");
        mon.checked[from] = false;
        return;
    }
    if (from != server_slot || sig != SIGUSR1)
        return;
    const bool answered_before = target >= 0 && mon.answers[target] > 0;
    if (target >= 0) {
        const sim::Proc &sv = world.procs[server_slot];
        mon.pending_at_answer[target] = (sv.pending.set | sv.thread_pending.set) & sim::bit_signals;
        if (mon.answers[target] == 0) {
            mon.first_answer_at[target] = mon.delivered_at[server_slot];
            mon.first_code[target] = mon.handling_code[server_slot];
        }
        mon.odd_answers[target] = !mon.odd_answers[target];
        mon.answers[target] = std::min(mon.answers[target] + 1, 2);
    }
    if (mon.zero_written && ++mon.sends_after_zero > 1)
        violate("server-ends-at-zero");
    observe_record();
    if (sim::would_end_by(target, SIGUSR1))
        violate("ack-never-ends");
    if (!mon.in_handler[server_slot]) {
        violate("ack-only-taken");
        return;
    }
    const Origin o = mon.handling[server_slot];
    record.origin.acks_proc = o.proc;
    record.origin.acks_bit = o.bit;
    if (!mon.taken)
        violate("ack-only-taken");
    if (mon.in_count == 7)
        violate("ack-after-write");
    if (target != o.proc) {
        const bool stale = o.proc >= 0 && !sim::alive(o.proc) &&
                           world.procs[target].pid == mon.handling_pid[server_slot] &&
                           mon.stale_acks[target]++ == 0;
        // A dead sender's stale bit acknowledged to its pid's new holder: a
        // client whose first bit had gone when the server noted its pending
        // signals must be refused. Whatever else follows, the invariants of
        // the end judge: no exemption.
        if (stale && !answered_before && world.pidfds != sim::Pidfds::full) {
            mon.shifted[target] = true;
            mon.stream[target] = {o};
        }
        if (!stale)
            violate("ack-to-sender");
        else if (mon.bits_sent[target] > 0 && mon.sent_at_note[target])
            mon.late_stale[target] = true;
    }
    if (o.bit >= 0 && o.proc >= 0) {
        if (o.bit >= 64 * 4) {
            violate("model");
            return;
        }
        if (target == o.proc && was(mon.acked[o.proc], o.bit))
            violate("ack-once");
        if (target == o.proc)
            mark(mon.acked[o.proc], o.bit);
    }
}

void monitor::on_write(int slot, int fd, const char *bytes, long n)
{
    if (slot != server_slot || fd != 1)
        return;
    char pid_text[16];
    std::snprintf(pid_text, sizeof pid_text, "%d\n", world.procs[server_slot].pid);
    for (long i = 0; i < n; ++i) {
        if (mon.pid_line < std::strlen(pid_text)) {
            if (bytes[i] != pid_text[mon.pid_line++])
                violate("whole-characters");
            continue;
        }
        observe_record();
        if (mon.zero_written)
            violate("server-ends-at-zero");
        mon.zero_written = bytes[i] == '\0';
        mon.wrote = true;
        // The character ends with the bit whose handler writes it, as the
        // kernel delivered it; its other six places are the bits before that
        // one in the sender's message (or a shifted client's stream), each
        // delivered already. The server's record says nothing here.
        const Origin last = mon.in_handler[server_slot] ? mon.handling[server_slot] : Origin{};
        const int sender = last.proc;
        if (sender >= 0 && mon.loose[sender]) {
            // A sender that does not wait for each acknowledgement may see
            // its bits merged or shifted: the character is its own, no more
            // (which of its bits the record holds).
            bool own = mon.in_count == 7;
            for (int b = 0; own && b < 7; ++b)
                own = mon.in_char[b].proc == sender;
            if (!own)
                violate("whole-characters");
            ++mon.loose_chars;
            mon.chars.push_back(Char{bytes[i], sender, -1});
            mon.in_count = 0;
            continue;
        }
        mon.in_count = 0;
        if (sender < 0 || last.bit < 0) {
            violate("whole-characters");
            mon.chars.push_back(Char{bytes[i], -1, -1});
            continue;
        }
        if (mon.shifted[sender]) {
            // A shifted client's bits as the kernel delivered them, the stale
            // one first: with two in flight, the later may merge into the
            // earlier, or come first, being the lower signal. The character is
            // the next seven of them, the handler's the last.
            const std::vector<Origin> &stream = mon.stream[sender];
            int &place = mon.shifted_place[sender];
            bool whole = static_cast<std::size_t>(place) + 7 == stream.size();
            int byte = 0;
            // Its first bit went alone, so nothing of its own can swallow it:
            // the first character holds it.
            bool first_in = place > 0;
            for (int b = 0; whole && b < 7; ++b) {
                const Origin &o = stream[static_cast<std::size_t>(place + b)];
                first_in = first_in || (b > 0 && o.proc == sender && o.bit == 0);
                if (bit_signal(messages[o.proc], o.bit) == SIGUSR1)
                    byte |= 64 >> b;
            }
            whole = whole && first_in;
            place += 7;
            if (!whole || byte != static_cast<unsigned char>(bytes[i]))
                violate("whole-characters");
            ++mon.loose_chars;
            mon.chars.push_back(Char{bytes[i], sender, -1});
            continue;
        }
        bool whole = last.bit % 7 == 6;
        for (int k = last.bit - 6; whole && k <= last.bit; ++k)
            whole = was(mon.got[sender], k);
        const int index = whole ? last.bit / 7 : -1;
        if (!whole || messages[sender].c_str()[index] != bytes[i]) {
            violate("whole-characters");
        } else {
            const bool continues = !mon.chars.empty() && mon.chars.back().byte != '\0' &&
                                   mon.chars.back().proc == sender;
            if (index != (continues ? mon.chars.back().index + 1 : 0))
                violate("one-sender-per-message");
        }
        mon.chars.push_back(Char{bytes[i], sender, index});
    }
}

void monitor::on_exit(int slot)
{
    const sim::Proc &p = world.procs[slot];
    if (p.kind == Kind::server && !p.killed && (p.status == 0) != mon.zero_written)
        violate("server-ends-at-zero");
    if (p.kind == Kind::client && !mon.disturbed[slot] && (p.killed || p.status != 0))
        violate("progress");
    if (p.kind != Kind::client || p.killed)
        return;
    const std::string &text = messages[slot];
    if (!trace_fault[slot] && p.out != trace_of(text, mon.bits_sent[slot]))
        violate("trace-per-bit");
    if (p.status != 0 && p.status != 3)
        return;
    if (mon.shifted[slot])
        return;
    if (mon.late_stale[slot])
        violate("stale-ack-refuses");
    const std::size_t n = text.size() + 1;
    bool delivered = mon.chars.size() >= n;
    for (std::size_t i = 0; delivered && i < n; ++i) {
        const Char &c = mon.chars[mon.chars.size() - n + i];
        delivered = c.proc == slot && c.index == static_cast<int>(i) && c.byte == text.c_str()[i];
    }
    if (!delivered)
        violate("delivered-means-written");
    if (p.status == 0 && p.out != trace_of(text, 7 * static_cast<int>(n)))
        violate("whole-trace");
}

namespace {

std::uint64_t hash_monitor(std::uint64_t h)
{
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL + (h >> 29); };
    mix(mon.stranger_unhandled);
    mix(static_cast<std::uint64_t>(mon.refused_class) | static_cast<std::uint64_t>(mon.stale_taken) << 7 |
        static_cast<std::uint64_t>(mon.zero_written) << 1 |
        static_cast<std::uint64_t>(mon.sends_after_zero) << 2 | static_cast<std::uint64_t>(mon.loose_chars) << 8);
    for (int s = 0; s < sim::max_procs; ++s)
        mix(static_cast<std::uint64_t>(mon.disturbed[s]) | static_cast<std::uint64_t>(mon.acks_taken[s]) << 1);
    for (int i = 0; i < refused_slots; ++i)
        mix(static_cast<std::uint64_t>(mon.refused_pid[i]) << 32 | static_cast<std::uint32_t>(mon.refused_seq[i]));
    for (int s = 0; s < sim::max_procs; ++s)
        mix(static_cast<std::uint64_t>(mon.late_stale[s]) | static_cast<std::uint64_t>(mon.sent_at_note[s]) << 1 |
            static_cast<std::uint64_t>(mon.shifted[s]) << 2 |
            static_cast<std::uint64_t>(mon.answers[s]) << 32 |
            static_cast<std::uint64_t>(mon.shifted_place[s]) << 48);
    for (int s = 0; s < sim::max_procs; ++s) {
        for (const Origin &o : mon.stream[s])
            mix(static_cast<std::uint64_t>(o.proc + 1) << 16 | static_cast<std::uint64_t>(o.bit + 1));
        for (const std::uint64_t word : mon.got[s])
            mix(word);
        mix(static_cast<std::uint64_t>(mon.first_answer_at[s]) ^ mon.pending_at_answer[s] << 56);
        mix(static_cast<std::uint64_t>(mon.first_code[s] & 0xff) | static_cast<std::uint64_t>(mon.odd_answers[s]) << 8 |
            static_cast<std::uint64_t>(mon.was_refused[s]) << 9);
    }
    for (int s = 0; s < sim::max_procs; ++s) {
        mix(static_cast<std::uint64_t>(mon.bits_sent[s]) << 32 | static_cast<std::uint32_t>(mon.stale_acks[s]));
        mix(static_cast<std::uint64_t>(mon.checked[s]) << 1 | mon.in_handler[s]);
        for (const std::uint64_t word : mon.acked[s])
            mix(word);
    }
    mix(static_cast<std::uint64_t>(mon.in_count) | static_cast<std::uint64_t>(mon.owner_target + 1) << 8 |
        static_cast<std::uint64_t>(mon.taken) << 16 | static_cast<std::uint64_t>(mon.wrote) << 17 |
        static_cast<std::uint64_t>(mon.owner_pid) << 24);
    for (int b = 0; b < mon.in_count; ++b)
        mix(static_cast<std::uint64_t>(mon.in_char[b].proc + 1) << 8 | static_cast<std::uint64_t>(mon.in_char[b].bit + 1));
    for (const Char &c : mon.chars)
        mix(static_cast<std::uint64_t>(c.proc + 1) << 16 | static_cast<std::uint64_t>(c.index + 1) << 8 |
            static_cast<unsigned char>(c.byte));
    return h;
}

// ---- Scenarios ---------------------------------------------------------------------

// stranger_tgkill: to the target's thread. pause: the clock jumps past every
// bound while the target runs. sender_bit: a sender of another
// implementation sends its next bit by kill(2).
enum class Act : std::uint8_t {
    spawn_client, kill, stop, cont, reap, stranger_kill, stranger_tgkill, stranger_queue,
    spawn_catcher, spawn_defaulter, pause, sender_bit
};

// One event a scenario may add at any point, at most once: after the event
// `after` (an index in the script, -1 for none) and while its target can take it.
struct Script {
    Act act;
    int slot;
    int sig = 0;
    int forged = -1;  // a queued signal's si_pid: this slot's pid, or made_up_pid for -1
    int after = -1;
    int reuse = -1;  // a process spawned with this slot's pid (reaped by then)
    // sender_bit: bits the sender may have sent and not seen acknowledged,
    // and how many it sends in all (0: its whole message). kill: the bits
    // the target has sent before it can be killed.
    int burst = 1;
    int bits = 0;
    // sender_bit: only while the server waits with nothing pending and no
    // owner.
    bool when_idle = false;
    // Only while the client in this slot has sent fewer bits than
    // `sent_below` (-1: no such bound).
    int watched = -1;
    int sent_below = 0;
};

// The clients' messages, cut to the length explored: A's of text_a and B's
// of text_b; or, in the pid-reuse scenarios, so that the first bits differ
// even in messages of no character: A's SIGUSR2 (text_low) and B's SIGUSR1
// (text_b, a character longer), or A's SIGUSR1 (text_a, a character longer)
// and B's SIGUSR2 (text_low).
enum class First_bits : std::uint8_t { usual, low_then_high, high_then_low };

struct Scenario {
    const char *name = "";
    std::vector<Script> script = {};
    int fault_slot = -1;  // a write fault at every byte of this process's output
    // The client starts with the server, the two starting in any order; else
    // it starts once the server waits for bits (the start race is the first
    // scenario's).
    bool start_race = false;
    // How many characters shorter than the longest it is explored: 1 for
    // the heavy scenarios, 3 for those explored only at the deepest setting
    // (messages of 3 characters), with messages of none.
    int cost = 0;
    // No client of this project starts with the server.
    bool no_client = false;
    sim::Pidfds pidfds = sim::Pidfds::full;
    // Senders of another implementation, in slots first_sender on, each
    // with a message of one character (its first bit SIGUSR2), started with
    // the server.
    int senders = 0;
    // The first bits of the two clients' messages (see First_bits).
    First_bits first_bits = First_bits::usual;
    // The server is stopped once it waits for bits, before the client starts.
    bool stopped_at_start = false;
};

const char *const text_a = "Ok!";  // its first bit is SIGUSR1 ('O' is 1001111)
const char *const text_b = "hi!";  // SIGUSR1 ('h' is 1101000)
const char *const text_low = "0k!";  // SIGUSR2 ('0' is 0110000)

constexpr Act spawn_client = Act::spawn_client;
constexpr Act kill = Act::kill;
constexpr Act stop = Act::stop;
constexpr Act cont = Act::cont;
constexpr Act reap = Act::reap;
constexpr Act stranger_kill = Act::stranger_kill;
constexpr Act stranger_queue = Act::stranger_queue;
constexpr Act stranger_tgkill = Act::stranger_tgkill;
constexpr Act pause = Act::pause;
constexpr Act sender_bit = Act::sender_bit;
constexpr int sender_0 = first_sender;

// A pid handed on: the client killed and reaped, its pid to a second client,
// and a stranger's signal once that one has started, while the server is
// stopped (the stranger's signal before the continue) or running.
Scenario handed_on(const char *name, bool stopped, Act how, int sig)
{
    if (stopped)
        return {.name = name,
                .script = {{.act = stop, .slot = server_slot},
                           {.act = kill, .slot = client_a, .after = 0, .bits = 1},
                           {.act = reap, .slot = client_a, .after = 1},
                           {.act = spawn_client, .slot = client_b, .after = 2, .reuse = client_a},
                           {.act = how, .slot = server_slot, .sig = sig, .after = 3},
                           {.act = cont, .slot = server_slot, .after = 4}},
                .cost = 3};
    return {.name = name,
            .script = {{.act = kill, .slot = client_a, .bits = 1},
                       {.act = reap, .slot = client_a, .after = 0},
                       {.act = spawn_client, .slot = client_b, .after = 1, .reuse = client_a},
                       {.act = how, .slot = server_slot, .sig = sig, .after = 2}},
            .cost = 3};
}

// A stale first bit at a server stopped from the start: the client killed
// once it has sent its first bit, its pid to a second client, and once that
// one has started, in any order, the server continued and, before the second
// client's second bit, another sender's signal (how, sig). Each row puts the
// dead client's bit where a rule of the server must stop it standing in for
// the second client's: beside another sender's signal into which that
// client's first bit merged, as a second copy of a signal noted at the
// acknowledgement, or pending when an unanswered bit came.
Scenario stale_first_bit(const char *name, Act how, int sig, First_bits texts, sim::Pidfds pidfds)
{
    return {.name = name,
            .script = {{.act = kill, .slot = client_a, .bits = 1},
                       {.act = reap, .slot = client_a, .after = 0},
                       {.act = spawn_client, .slot = client_b, .after = 1, .reuse = client_a},
                       {.act = how, .slot = server_slot, .sig = sig, .after = 2, .watched = client_b,
                        .sent_below = 2},
                       {.act = cont, .slot = server_slot, .after = 2}},
            .cost = 1, .pidfds = pidfds, .first_bits = texts, .stopped_at_start = true};
}

// Ten senders of another implementation, each sending one bit once the
// server is free and never answering: each owns the message and is refused
// as silent, past the eight slots of the server's refusals.
Scenario refusals(const char *name)
{
    Scenario sc{.name = name, .no_client = true, .senders = 10};
    for (int k = 0; k < 10; ++k)
        sc.script.push_back({.act = sender_bit, .slot = sender_0 + k, .after = k - 1, .bits = 1, .when_idle = true});
    return sc;
}

const std::vector<Scenario> scenarios = {
    {.name = "one client", .start_race = true},
    {.name = "two clients", .script = {{.act = spawn_client, .slot = client_b}}, .cost = 1},
    {.name = "stranger kill to server",
     .script = {{.act = stranger_kill, .slot = server_slot, .sig = SIGUSR1},
                {.act = stranger_kill, .slot = server_slot, .sig = SIGUSR2}}},
    {.name = "stranger tgkill to server",
     .script = {{.act = stranger_tgkill, .slot = server_slot, .sig = SIGUSR1},
                {.act = stranger_tgkill, .slot = server_slot, .sig = SIGUSR2}},
     .cost = 1},
    {.name = "stranger kill to client", .script = {{.act = stranger_kill, .slot = client_a, .sig = SIGUSR1}}},
    {.name = "queued as the owner to server",
     .script = {{.act = stranger_queue, .slot = server_slot, .sig = SIGUSR1, .forged = client_a},
                {.act = stranger_queue, .slot = server_slot, .sig = SIGUSR2, .forged = client_a}}},
    {.name = "queued, made-up pid, to server",
     .script = {{.act = stranger_queue, .slot = server_slot, .sig = SIGUSR2}}},
    {.name = "queued as the server to client",
     .script = {{.act = stranger_queue, .slot = client_a, .sig = SIGUSR1, .forged = server_slot}}},
    {.name = "owner killed, second client",
     .script = {{.act = kill, .slot = client_a, .bits = 1},
                {.act = reap, .slot = client_a, .after = 0},
                {.act = spawn_client, .slot = client_b, .after = 0}},
     .cost = 1},
    {.name = "owner killed, pid to second client",
     .script = {{.act = kill, .slot = client_a, .bits = 1},
                {.act = reap, .slot = client_a, .after = 0},
                {.act = spawn_client, .slot = client_b, .after = 1, .reuse = client_a}},
     .cost = 1, .first_bits = First_bits::low_then_high},
    {.name = "owner killed, pid to a catcher",
     .script = {{.act = kill, .slot = client_a, .bits = 1},
                {.act = reap, .slot = client_a, .after = 0},
                {.act = Act::spawn_catcher, .slot = reuser, .after = 1, .reuse = client_a},
                {.act = spawn_client, .slot = client_b, .after = 2}},
     .cost = 1},
    {.name = "owner killed, pid to a defaulter",
     .script = {{.act = kill, .slot = client_a, .bits = 1},
                {.act = reap, .slot = client_a, .after = 0},
                {.act = Act::spawn_defaulter, .slot = reuser, .after = 1, .reuse = client_a},
                {.act = spawn_client, .slot = client_b, .after = 2}},
     .cost = 1},
    {.name = "owner killed, two newcomers",
     .script = {{.act = kill, .slot = client_a, .bits = 1},
                {.act = reap, .slot = client_a, .after = 0},
                {.act = spawn_client, .slot = client_b, .after = 1},
                {.act = spawn_client, .slot = reuser, .after = 1}},
     .cost = 3},
    handed_on("pid handed on: stranger kill USR1", false, stranger_kill, SIGUSR1),
    handed_on("pid handed on: stranger tgkill USR2", false, stranger_tgkill, SIGUSR2),
    handed_on("stopped, pid handed on: stranger kill USR2", true, stranger_kill, SIGUSR2),
    handed_on("stopped, pid handed on: stranger tgkill USR1", true, stranger_tgkill, SIGUSR1),
    handed_on("stopped, pid handed on: stranger tgkill USR2", true, stranger_tgkill, SIGUSR2),
    {.name = "stopped: pid handed on twice",
     .script = {{.act = stop, .slot = server_slot},
                {.act = kill, .slot = client_a, .after = 0, .bits = 1},
                {.act = reap, .slot = client_a, .after = 1},
                {.act = spawn_client, .slot = client_b, .after = 2, .reuse = client_a},
                {.act = kill, .slot = client_b, .after = 3, .bits = 1},
                {.act = reap, .slot = client_b, .after = 4},
                {.act = spawn_client, .slot = reuser, .after = 5, .reuse = client_a},
                {.act = cont, .slot = server_slot, .after = 6}},
     .cost = 3, .first_bits = First_bits::low_then_high},
    stale_first_bit("stopped from the start: stale bit, stranger tgkill USR2", stranger_tgkill,
                    SIGUSR2, First_bits::high_then_low, sim::Pidfds::full),
    stale_first_bit("no thread flag, stopped from the start: stale bit, stranger tgkill USR2",
                    stranger_tgkill, SIGUSR2, First_bits::low_then_high, sim::Pidfds::no_thread_flag),
    stale_first_bit("no thread flag, stopped from the start: stale bit, queued USR1", stranger_queue,
                    SIGUSR1, First_bits::low_then_high, sim::Pidfds::no_thread_flag),
    {.name = "server stopped and continued",
     .script = {{.act = stop, .slot = server_slot},
                {.act = cont, .slot = server_slot, .after = 0}}},
    // While the server is stopped: the events between its stop and its continue.
    {.name = "stopped: stranger kill",
     .script = {{.act = stop, .slot = server_slot},
                {.act = stranger_kill, .slot = server_slot, .sig = SIGUSR1, .after = 0},
                {.act = cont, .slot = server_slot, .after = 1}}},
    {.name = "stopped: queued as the owner",
     .script = {{.act = stop, .slot = server_slot},
                {.act = stranger_queue, .slot = server_slot, .sig = SIGUSR2, .forged = client_a, .after = 0},
                {.act = cont, .slot = server_slot, .after = 1}}},
    {.name = "stopped: owner killed, pid reused",
     .script = {{.act = stop, .slot = server_slot},
                {.act = kill, .slot = client_a, .after = 0, .bits = 1},
                {.act = reap, .slot = client_a, .after = 1},
                {.act = spawn_client, .slot = client_b, .after = 2, .reuse = client_a},
                {.act = cont, .slot = server_slot, .after = 3}},
     .cost = 1},
    {.name = "server stopped for good", .script = {{.act = stop, .slot = server_slot}}},
    {.name = "client stopped and continued",
     .script = {{.act = stop, .slot = client_a}, {.act = cont, .slot = client_a, .after = 0}}},
    {.name = "client slower than the bounds", .script = {{.act = pause, .slot = client_a}}},
    {.name = "no pidfd", .pidfds = sim::Pidfds::none},
    {.name = "no pidfd: stranger kill to server",
     .script = {{.act = stranger_kill, .slot = server_slot, .sig = SIGUSR1},
                {.act = stranger_kill, .slot = server_slot, .sig = SIGUSR2}},
     .cost = 3, .pidfds = sim::Pidfds::none},
    {.name = "no thread flag", .pidfds = sim::Pidfds::no_thread_flag},
    {.name = "no thread flag: stranger kill to server",
     .script = {{.act = stranger_kill, .slot = server_slot, .sig = SIGUSR1},
                {.act = stranger_kill, .slot = server_slot, .sig = SIGUSR2}},
     .cost = 3, .pidfds = sim::Pidfds::no_thread_flag},
    refusals("ten refusals"),
    {.name = "a sender by kill(2) beside", .script = {{.act = sender_bit, .slot = sender_0}}, .cost = 1, .senders = 1},
    {.name = "a sender of two bits at once beside",
     .script = {{.act = sender_bit, .slot = sender_0, .burst = 2}}, .cost = 3, .senders = 1},
    {.name = "server write fails", .fault_slot = server_slot},
    {.name = "client trace fails", .fault_slot = client_a, .cost = 1},
};

struct Event {
    enum Type : std::uint8_t { step, wake, clock, script } type;
    int index;
};

struct Run {
    const Scenario *scenario;
    std::size_t length;  // characters of each message
    int fault_at = 0;
    sim::WriteFault fault = sim::WriteFault::none;
    std::uint32_t fired = 0;
};

Run run;

void start(const Scenario &sc, std::size_t length, int fault_at, sim::WriteFault fault)
{
    run = Run{&sc, length, fault_at, fault, 0};
    sim::reset();
    mon = Monitor{};
    for (std::string &m : messages)
        m.clear();
    for (bool &f : trace_fault)
        f = false;
    const bool low_first = sc.first_bits == First_bits::low_then_high;
    const bool high_first = sc.first_bits == First_bits::high_then_low;
    messages[client_a] = std::string(low_first ? text_low : text_a, length + (high_first ? 1 : 0));
    messages[client_b] = std::string(high_first ? text_low : text_b, length + (low_first ? 1 : 0));
    messages[reuser] = std::string(text_b, length);
    world.pidfds = sc.pidfds;
    sim::spawn(server_slot, Kind::server, pid_base);
    sim::spawn(stranger, Kind::catcher, 200);
    for (int k = 0; k < sc.senders; ++k) {
        const int slot = first_sender + k;
        messages[slot] = std::string(text_low, length);
        sim::spawn(slot, Kind::kill_sender, pid_base + slot);
        for (const Script &row : sc.script)
            mon.loose[slot] = mon.loose[slot] || (row.slot == slot && row.burst > 1);
    }
    if (sc.senders > 0 || fault != sim::WriteFault::none)
        disturb_all();
    if (sc.fault_slot == server_slot && fault != sim::WriteFault::none) {
        world.procs[server_slot].fault_at = fault_at;
        world.procs[server_slot].fault = fault;
    }
    while (!sc.start_race && sim::can_step(server_slot))
        sim::step(server_slot);
    if (sc.stopped_at_start) {
        sim::send(-1, server_slot, SIGSTOP, SI_USER, 1, Origin{});
        disturb_all();
    }
    if (!sc.no_client)
        sim::spawn(client_a, Kind::client, pid_base + client_a, pid_base, messages[client_a].c_str());
    if (sc.fault_slot >= 0 && fault != sim::WriteFault::none) {
        world.procs[sc.fault_slot].fault_at = fault_at;
        world.procs[sc.fault_slot].fault = fault;
        trace_fault[sc.fault_slot] = sc.fault_slot != server_slot;
    }
}

// The bits a sender of another implementation sends under this row: its
// whole message, or the row's limit.
int sender_limit(const Script &s)
{
    const int total = 7 * static_cast<int>(messages[s.slot].size() + 1);
    return s.bits > 0 && s.bits < total ? s.bits : total;
}

bool server_idle()
{
    const sim::Proc &p = world.procs[server_slot];
    // The global record is the server's: no other process has one.
    return p.run == sim::Run::waiting && p.pending.set == 0 && p.thread_pending.set == 0 &&
           message.owner.peer.pid == 0;
}

bool script_enabled(const Script &s, int i)
{
    if ((run.fired & (1u << i)) != 0 || (s.after >= 0 && (run.fired & (1u << s.after)) == 0))
        return false;
    if (s.watched >= 0 && mon.bits_sent[s.watched] >= s.sent_below)
        return false;
    const sim::Proc &p = world.procs[s.slot];
    switch (s.act) {
    case Act::spawn_client:
    case Act::spawn_catcher:
    case Act::spawn_defaulter:
        return s.reuse < 0 || world.procs[s.reuse].run == sim::Run::reaped;
    case Act::kill: return sim::alive(s.slot) && mon.bits_sent[s.slot] >= s.bits;
    case Act::stranger_kill:
    case Act::stranger_tgkill:
    case Act::stranger_queue: return sim::alive(s.slot);
    case Act::pause: return sim::can_step(s.slot);
    case Act::sender_bit:
        return sim::alive(s.slot) && mon.bits_sent[s.slot] < sender_limit(s) &&
               mon.bits_sent[s.slot] - mon.acks_taken[s.slot] < s.burst &&
               (!s.when_idle || server_idle());
    case Act::stop: return sim::alive(s.slot) && !p.stopped;
    case Act::cont: return sim::alive(s.slot) && p.stopped;
    case Act::reap: return p.run == sim::Run::zombie;
    }
    return false;
}

void fire(const Script &s, int i)
{
    run.fired |= 1u << i;
    const pid_t pid = s.reuse >= 0 ? world.procs[s.reuse].pid : pid_base + s.slot;
    // A pause disturbs a client only before the server has its second bit:
    // the server then rightly refuses it as silent. So does a stranger's bit
    // to the server, which then refuses the owner or holds the message; a
    // later one disturbs only the client whose bit of the same signal meets
    // it pending (monitor::on_send).
    const bool to_server = (s.act == Act::stranger_kill || s.act == Act::stranger_tgkill) &&
                           s.slot == server_slot;
    if (to_server) {
        for (int c = 0; c < sim::max_procs; ++c)
            mon.disturbed[c] = mon.disturbed[c] || !second_bit_in(c);
        const sim::Proc &sv = world.procs[server_slot];
        const sim::Pending &set = s.act == Act::stranger_tgkill ? sv.thread_pending : sv.pending;
        if ((set.set & sim::bit(s.sig)) == 0)
            mon.stranger_unhandled |= sim::bit(s.sig);
    } else if (s.act != Act::pause || !second_bit_in(s.slot)) {
        disturb_all();
    }
    switch (s.act) {
    case Act::spawn_client:
        sim::spawn(s.slot, Kind::client, pid, pid_base, messages[s.slot].c_str());
        break;
    case Act::spawn_catcher: sim::spawn(s.slot, Kind::catcher, pid); break;
    case Act::spawn_defaulter: sim::spawn(s.slot, Kind::defaulter, pid); break;
    case Act::kill: sim::send(-1, s.slot, SIGKILL, SI_USER, 1, Origin{}); break;
    case Act::stop: sim::send(-1, s.slot, SIGSTOP, SI_USER, 1, Origin{}); break;
    case Act::cont: sim::send(-1, s.slot, SIGCONT, SI_USER, 1, Origin{}); break;
    case Act::reap: sim::reap(s.slot); break;
    case Act::stranger_kill:
        sim::send(stranger, s.slot, s.sig, SI_USER, world.procs[stranger].pid, Origin{});
        break;
    case Act::stranger_tgkill:
        sim::send(stranger, s.slot, s.sig, SI_TKILL, world.procs[stranger].pid, Origin{}, true);
        break;
    case Act::stranger_queue:
        sim::send(stranger, s.slot, s.sig, SI_QUEUE,
                  s.forged >= 0 ? world.procs[s.forged].pid : made_up_pid, Origin{});
        break;
    case Act::pause: world.now += 3 * sim::ns_per_s + sim::ns_per_s / 2; break;
    case Act::sender_bit: {
        const int k = mon.bits_sent[s.slot];
        sim::send(s.slot, server_slot, bit_signal(messages[s.slot], k), SI_USER, pid, Origin{});
        // Enabled again until its bits are out.
        if (mon.bits_sent[s.slot] < sender_limit(s))
            run.fired &= ~(1u << i);
        break;
    }
    }
}

std::vector<Event> enabled()
{
    std::vector<Event> events;
    if (!sim::model_error.empty() || mon.violation != nullptr)
        return events;
    for (int s = 0; s < sim::max_procs; ++s) {
        if (sim::can_step(s))
            events.push_back({Event::step, s});
        else if (sim::can_wake(s))
            events.push_back({Event::wake, s});
    }
    // Time moves only when no process can do anything else.
    if (events.empty() && sim::next_deadline() >= 0)
        events.push_back({Event::clock, 0});
    const std::vector<Script> &script = run.scenario->script;
    for (int i = 0; i < static_cast<int>(script.size()); ++i) {
        if (script_enabled(script[i], i))
            events.push_back({Event::script, i});
    }
    return events;
}

void apply(const Event &e)
{
    switch (e.type) {
    case Event::step: sim::step(e.index); break;
    case Event::wake: sim::wake(e.index); break;
    case Event::clock: world.now = sim::next_deadline(); break;
    case Event::script: fire(run.scenario->script[static_cast<std::size_t>(e.index)], e.index); break;
    }
    if (!sim::model_error.empty())
        violate("model");
}

std::string slot_name(int slot)
{
    static const char *const names[] = {"server", "client", "client2", "stranger", "reuser"};
    return slot < 5 ? names[slot] : "sender" + std::to_string(slot - 5);
}

std::string describe(const Event &e)
{
    static const char *const acts[] = {"spawn client", "kill",           "stop",
                                       "continue",     "reap",           "stranger kill",
                                       "stranger tgkill", "stranger sigqueue", "spawn catcher",
                                       "spawn defaulter", "pause",       "bit from"};
    switch (e.type) {
    case Event::step: return "step " + slot_name(e.index);
    case Event::wake: return "wake " + slot_name(e.index);
    case Event::clock: return "clock";
    case Event::script: {
        const Script &s = run.scenario->script[static_cast<std::size_t>(e.index)];
        std::string text = std::string(acts[static_cast<int>(s.act)]) + " " + slot_name(s.slot);
        if (s.sig != 0)
            text += s.sig == SIGUSR1 ? " USR1" : " USR2";
        return text;
    }
    }
    return "?";
}

// What the processes have written and how they ended, for a violation's report.
std::string summary()
{
    std::string text;
    for (int s = 0; s < sim::max_procs; ++s) {
        const sim::Proc &p = world.procs[s];
        if (p.kind != Kind::server && p.kind != Kind::client)
            continue;
        text += "\n    " + slot_name(s) + ": status " + std::to_string(p.status) + ", out \"";
        for (const char c : p.out.substr(0, s == server_slot ? std::string::npos : 0))
            text += c == '\0' ? std::string("\\0") : c == '\n' ? std::string("\\n") : std::string(1, c);
        text += "\", err \"" + p.err.substr(0, p.err.empty() ? 0 : p.err.size() - 1) + "\"";
    }
    return text;
}

// The invariants of a schedule's end: every client has ended; a process
// that never answered its first acknowledgement does not hold a running
// server for ever.
const char *end_violation()
{
    for (int s = 0; s < sim::max_procs; ++s) {
        if (world.procs[s].kind == Kind::client && sim::alive(s))
            return "no-hang";
    }
    if (!sim::alive(server_slot) || world.procs[server_slot].stopped)
        return nullptr;
    for (int s = 0; s < sim::max_procs; ++s) {
        if (s != server_slot && sim::alive(s) && mon.answers[s] == 1 && !mon.was_refused[s])
            return "silent-owner-let-go";
    }
    return nullptr;
}

std::uint64_t state_hash()
{
    return hash_monitor(sim::hash_world() * 0x9e3779b97f4a7c15ULL ^ run.fired);
}

// The key under which a state merges with others: its hash, and its depth
// when the run asks for it.
std::uint64_t state_key(const explorer::Scenario_run &what, std::size_t depth)
{
    const std::uint64_t h = state_hash();
    return what.depth_in_key ? (h ^ (h >> 31)) * 0xbf58476d1ce4e5b9ULL + depth : h;
}

// Bytes as a quoted text on one line.
std::string quoted(const std::string &bytes)
{
    std::string q = "\"";
    for (const char c : bytes)
        q += c == '\0' ? std::string("\\0") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return q + "\"";
}

// How a run ended: each process's kind, where it stands, its status and
// whether a signal ended it; what the server and each client wrote.
std::string end_text()
{
    static const char *const kinds[] = {"none", "server", "client", "catcher", "defaulter", "sender"};
    static const char *const runs[] = {"ready", "waiting", "zombie", "reaped"};
    std::string text;
    for (int s = 0; s < sim::max_procs; ++s) {
        const sim::Proc &p = world.procs[s];
        if (p.kind == Kind::none)
            continue;
        text += slot_name(s) + " " + kinds[static_cast<int>(p.kind)] + " " +
                runs[static_cast<int>(p.run)] + (p.stopped ? " stopped" : "") + " status " +
                std::to_string(p.status) + (p.killed ? " killed" : "");
        if (p.kind == Kind::server || p.kind == Kind::client)
            text += " out " + quoted(p.out) + " err " + quoted(p.err);
        text += "; ";
    }
    return text;
}

// A run that ended, as the exploration without merging sees it.
struct End {
    std::string text;
    bool refused;
    bool stale_taken;
    bool inherent;
};

End end_of_run()
{
    return End{end_text(), mon.refused_class, mon.stale_taken, mon.loose_chars > 0};
}

}  // namespace

// ---- The exploration ----------------------------------------------------------------

namespace explorer {

std::vector<Invariant_info> invariant_table()
{
    std::vector<Invariant_info> table;
    for (const Invariant &i : invariants)
        table.push_back({i.name, i.rule});
    return table;
}

Outcome replay(const std::string &scenario, std::size_t length, int fault_at, int fault,
               const std::vector<int> &choices)
{
    Outcome out;
    for (const Scenario &sc : scenarios) {
        if (scenario != sc.name)
            continue;
        out.known = true;
        start(sc, length, fault_at, static_cast<sim::WriteFault>(fault));
        for (const int c : choices) {
            const std::vector<Event> events = enabled();
            if (c < 0 || c >= static_cast<int>(events.size())) {
                out.out_of_range = true;
                break;
            }
            ++out.taken;
            out.events.push_back(describe(events[static_cast<std::size_t>(c)]));
            apply(events[static_cast<std::size_t>(c)]);
            if (std::getenv("SIM_TRACE") != nullptr) {
                const sim::Proc &sv = world.procs[server_slot];
                std::memcpy(&message, sv.globals, sizeof message);
                std::string refused;
                for (const t_refusal &r : message.refused.slots) {
                    if (r.peer.pid != 0)
                        refused += " " + std::to_string(r.peer.pid) + ":" +
                                   std::to_string(static_cast<int>(r.reason));
                }
                std::fprintf(stderr,
                             "%-24s count %u char %02x owner %d pend %x thread %x ack-pend %llx "
                             "refused%s viol %s\n",
                             out.events.back().c_str(), message.count_bits,
                             static_cast<unsigned char>(message.character), message.owner.peer.pid,
                             sv.pending.set, sv.thread_pending.set,
                             static_cast<unsigned long long>(message.pending_at_ack), refused.c_str(),
                             mon.violation ? mon.violation : "");
            }
        }
        out.violation = mon.violation != nullptr ? mon.violation : "";
        out.inherent = mon.loose_chars > 0;
        for (const Event &e : enabled())
            out.left.push_back(describe(e));
        out.finished = out.left.empty();
        for (int s = 0; s < sim::max_procs; ++s)
            out.status.push_back(world.procs[s].status);
        out.server_out = world.procs[server_slot].out;
    }
    return out;
}

namespace {

struct Node {
    std::vector<std::uint8_t> path;
    int id;
};

void replay_path(const std::vector<std::uint8_t> &path)
{
    for (const std::uint8_t c : path)
        apply(enabled()[c]);
}

// One state of a schedule kept to come back to: the kernel's checkpoint, the
// monitor and the run (the messages are fixed for the run).
struct Kept {
    sim::Checkpoint kernel;
    Monitor monitor;
    Run run;
};

void keep(Kept *k)
{
    sim::save(&k->kernel);
    k->monitor = mon;
    k->run = run;
}

void bring_back(const Kept &k)
{
    sim::restore(k.kernel);
    mon = k.monitor;
    run = k.run;
}

// The states along the schedule of the node last reached, kept: the next node
// in breadth-first order (a sibling, a cousin) is reached from the deepest
// state their schedules share, and each event enabled at a node is taken
// from the node's state kept, instead of a replay from the start. Without
// checkpoints, the node and each event after its first are replayed from
// the start.
class Trail {
public:
    Trail(const Scenario &sc, const Scenario_run &what)
        : sc_(sc), what_(what), checkpoints_(what.checkpoints && sim::checkpoints_work())
    {
    }

    // From the start: the root kept.
    void begin()
    {
        start(sc_, what_.length, what_.fault_at, static_cast<sim::WriteFault>(what_.fault));
        path_.clear();
        kept_ = 0;
        if (checkpoints_)
            keep_here();
    }

    // To the state at the end of path.
    void reach(const std::vector<std::uint8_t> &path)
    {
        if (!checkpoints_) {
            begin();
            replay_path(path);
            path_ = path;
            return;
        }
        std::size_t shared = 0;
        while (shared + 1 < kept_ && shared < path.size() && path_[shared] == path[shared])
            ++shared;
        bring_back(*states_[shared]);
        path_.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(shared));
        kept_ = shared + 1;
        for (std::size_t k = shared; k < path.size(); ++k) {
            const std::vector<Event> events = enabled();
            // A schedule's choice names an event enabled where it was taken,
            // unless a checkpoint put back some other state.
            if (path[k] >= events.size()) {
                std::fprintf(stderr, "choice %zu of a schedule (%u) names no event of the %zu "
                                     "enabled at the state reached from a checkpoint\n",
                             k + 1, path[k], events.size());
                std::abort();
            }
            apply(events[path[k]]);
            path_.push_back(path[k]);
            if (k + 1 < path.size())
                keep_here();
        }
    }

    // The state reached kept, to come back to.
    void keep_here()
    {
        if (!checkpoints_)
            return;
        if (states_.size() <= path_.size())
            states_.push_back(std::make_unique<Kept>());
        keep(states_[path_.size()].get());
        kept_ = path_.size() + 1;
    }

    // Back at the state last reached, once keep_here has kept it.
    void back()
    {
        if (checkpoints_) {
            bring_back(*states_[path_.size()]);
            return;
        }
        const std::vector<std::uint8_t> path = path_;
        begin();
        replay_path(path);
        path_ = path;
    }

private:
    const Scenario &sc_;
    const Scenario_run &what_;
    bool checkpoints_;
    std::vector<std::uint8_t> path_;
    // states_[k]: the state after the first k choices of path_, for k < kept_.
    std::vector<std::unique_ptr<Kept>> states_;
    std::size_t kept_ = 0;
};

// The states met, by hash, each with its id: open addressing, a slot per
// hash. A hash of 0 marks a free slot and is kept apart.
class State_ids {
public:
    // The id of the state h and true if it is new (it gets next), else the
    // id it has and false.
    std::pair<int, bool> emplace(std::uint64_t h, int next)
    {
        if (h == 0) {
            if (zero_ >= 0)
                return {zero_, false};
            zero_ = next;
            return {next, true};
        }
        if (4 * (count_ + 1) > 3 * slots_.size())
            grow();
        for (std::size_t i = home(h);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].hash == h)
                return {slots_[i].id, false};
            if (slots_[i].hash == 0) {
                slots_[i] = Slot{h, next};
                ++count_;
                return {next, true};
            }
        }
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        int id = -1;
    };

    std::size_t home(std::uint64_t h) const
    {
        return static_cast<std::size_t>((h * 0x9e3779b97f4a7c15ULL) >> (64 - bits_));
    }

    void grow()
    {
        std::vector<Slot> old(std::size_t{1} << ++bits_);
        old.swap(slots_);
        for (const Slot &s : old) {
            if (s.hash == 0)
                continue;
            std::size_t i = home(s.hash);
            while (slots_[i].hash != 0)
                i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }

    int bits_ = 16;
    std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << 16);
    std::size_t count_ = 0;
    int zero_ = -1;
};

}  // namespace

// The schedule `path` replayed from the start, as the violation of
// `invariant` to report: its events, its choices, and how it ended.
Violation recorded(const Scenario &sc, const Scenario_run &what,
                   const std::vector<std::uint8_t> &path, std::string invariant)
{
    Violation found{sc.name, std::move(invariant), what.length, what.fault_at, what.fault,
                    {},      {},                   {}};
    start(sc, what.length, what.fault_at, static_cast<sim::WriteFault>(what.fault));
    for (const std::uint8_t c : path) {
        const std::vector<Event> evs = enabled();
        found.events.push_back(describe(evs[c]));
        found.choices.push_back(c);
        apply(evs[c]);
    }
    if (!sim::model_error.empty())
        found.invariant += " (" + sim::model_error + ")";
    found.summary = summary();
    return found;
}

namespace {

// The name of an invariant a violation reports, without the model's text.
std::string invariant_of(const std::string &reported)
{
    return reported.substr(0, reported.find(" ("));
}

// The leaves of the state graph (the nodes without children), each with the
// number of paths from the start to it, and the violations found since
// `found_before`: what a run without merging must find. The children of node
// id are edges[first[id]] up to edges[first[id + 1]].
void collect_leaves(const std::vector<int> &edges, const std::vector<std::size_t> &first,
                    const std::vector<std::uint64_t> &keys,
                    const std::unordered_map<int, End> &ends, const Totals *totals,
                    std::size_t found_before, Exploration *found)
{
    const std::size_t nodes = keys.size();
    // Paths from the start, in topological order (the graph is acyclic:
    // Totals::cyclic says when it is not, and the counts are then short).
    std::vector<int> incoming(nodes, 0);
    for (const int kid : edges)
        ++incoming[static_cast<std::size_t>(kid)];
    std::vector<double> paths(nodes, 0);
    paths[0] = 1;
    std::vector<int> ready{0};
    while (!ready.empty()) {
        const std::size_t id = static_cast<std::size_t>(ready.back());
        ready.pop_back();
        const double here = paths[id];
        for (std::size_t e = first[id]; e < first[id + 1]; ++e) {
            const std::size_t kid = static_cast<std::size_t>(edges[e]);
            paths[kid] += here;
            if (--incoming[kid] == 0)
                ready.push_back(static_cast<int>(kid));
        }
        if (first[id] != first[id + 1])
            continue;
        found->schedules += here;
        found->leaves[keys[id]] += here;
        const auto end = ends.find(static_cast<int>(id));
        if (end == ends.end())
            continue;
        found->ends.insert({keys[id], end->second.text});
        found->refused += end->second.refused ? here : 0;
        found->stale_taken += end->second.stale_taken ? here : 0;
        found->inherent += end->second.inherent ? here : 0;
    }
    for (std::size_t i = found_before; i < totals->found.size(); ++i)
        found->violations.insert(invariant_of(totals->found[i].invariant));
}

}  // namespace

// One exploration: every schedule of one scenario, one message length, one fault.
void explore(const Scenario_run &what, Totals *totals, Exploration *found)
{
    const Scenario &sc = scenarios[static_cast<std::size_t>(what.scenario)];
    Trail trail(sc, what);
    trail.begin();
    State_ids ids;
    // The state graph: the children of node id are edges[first[id]] up to
    // edges[first[id + 1]]. Nodes are expanded in the order of their ids, so
    // each one's edges follow the last one's.
    std::vector<int> edges;
    std::vector<std::size_t> first;
    ids.emplace(state_key(what, 0), 0);
    int nodes = 1;
    // With `found`: each node's key, and the end of each that ended.
    std::vector<std::uint64_t> keys{state_key(what, 0)};
    std::unordered_map<int, End> ends;
    const std::size_t found_before = totals->found.size();
    std::deque<Node> queue;
    queue.push_back(Node{{}, 0});
    std::vector<bool> reported(invariant_count, false);
    while (!queue.empty()) {
        Node node = std::move(queue.front());
        queue.pop_front();
        // The nodes before it that were not expanded have no children.
        first.resize(static_cast<std::size_t>(node.id) + 1, edges.size());
        trail.reach(node.path);
        const std::vector<Event> events = enabled();
        const std::size_t n = events.size();
        if (n > 1)
            trail.keep_here();
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0)
                trail.back();
            apply(events[i]);
            ++totals->steps;
            totals->max_writes = std::max(totals->max_writes, world.procs[sc.fault_slot >= 0 ? sc.fault_slot : 0].writes_out);
            std::vector<std::uint8_t> path = node.path;
            path.push_back(static_cast<std::uint8_t>(i));
            if (mon.violation != nullptr) {
                ++totals->violations;
                const int v = invariant_index(mon.violation);
                if (!reported[static_cast<std::size_t>(v)]) {
                    reported[static_cast<std::size_t>(v)] = true;
                    totals->found.push_back(recorded(sc, what, path, mon.violation));
                }
                continue;
            }
            const std::uint64_t h = state_key(what, path.size());
            const auto [id, fresh] = ids.emplace(h, nodes);
            edges.push_back(id);
            if (!fresh)
                continue;
            ++nodes;
            if (found != nullptr)
                keys.push_back(h);
            const bool over = path.size() >= what.depth_bound;
            const bool finished = enabled().empty();
            if (over)
                totals->bounded = true;
            if (finished && found != nullptr)
                ends[id] = end_of_run();
            if (finished && mon.refused_class && totals->refused++ == 0)
                totals->examples.push_back(recorded(sc, what, path, "refused late"));
            if (finished && mon.loose_chars > 0)
                ++totals->inherent;
            if (finished && mon.stale_taken && totals->stale_taken++ == 0)
                totals->examples.push_back(recorded(sc, what, path, "stale taken"));
            if (const char *broken = finished ? end_violation() : nullptr) {
                ++totals->violations;
                totals->found.push_back(recorded(sc, what, path, broken));
            }
            if (!finished && !over)
                queue.push_back(Node{std::move(path), id});
        }
    }
    first.resize(static_cast<std::size_t>(nodes) + 1, edges.size());
    // Schedules: every path from the start to an end, counted over the state
    // graph (acyclic: every event adds to some history, or uses up a script
    // event, or moves the clock).
    std::vector<double> paths(static_cast<std::size_t>(nodes), -1);
    std::vector<std::pair<int, std::size_t>> stack{{0, first[0]}};
    paths[0] = -2;
    while (!stack.empty()) {
        auto &[id, next] = stack.back();
        const std::size_t end = first[static_cast<std::size_t>(id) + 1];
        if (next < end) {
            const int kid = edges[next++];
            if (paths[static_cast<std::size_t>(kid)] == -1) {
                paths[static_cast<std::size_t>(kid)] = -2;
                stack.push_back({kid, first[static_cast<std::size_t>(kid)]});
            } else if (paths[static_cast<std::size_t>(kid)] == -2) {
                totals->cyclic = true;
            }
            continue;
        }
        const std::size_t begin = first[static_cast<std::size_t>(id)];
        double total = begin == end ? 1 : 0;
        for (std::size_t e = begin; e < end; ++e)
            total += std::max(paths[static_cast<std::size_t>(edges[e])], 0.0);
        paths[static_cast<std::size_t>(id)] = total;
        stack.pop_back();
    }
    totals->schedules += paths[0];
    totals->states += static_cast<std::size_t>(nodes);
    if (found != nullptr)
        collect_leaves(edges, first, keys, ends, totals, found_before, found);
}

// Every schedule of one run, depth-first, with no state merged; a leaf as
// `explore` has it. Each state is reached from the checkpoint of the state
// before it, as `explore` reaches its nodes; where there are none, the first
// child of a state is taken from the state itself and every later one by a
// replay from the start.
Exploration explore_every_schedule(const Scenario_run &what)
{
    const Scenario &sc = scenarios[static_cast<std::size_t>(what.scenario)];
    Exploration found;
    struct Frame {
        std::uint64_t key;
        std::size_t events;
        std::size_t next = 0;
        bool any_child = false;
    };
    Trail trail(sc, what);
    trail.begin();
    const bool checkpoints = what.checkpoints && sim::checkpoints_work();
    std::vector<Frame> stack{{state_key(what, 0), enabled().size()}};
    std::vector<std::uint8_t> path;  // the schedule to the state of stack.back()
    bool at_path = true;             // the world stands at the end of `path`
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.events) {
            // Every event of this state broke an invariant: a leaf, as in
            // the state graph.
            if (!frame.any_child) {
                found.schedules += 1;
                found.leaves[frame.key] += 1;
            }
            stack.pop_back();
            if (!path.empty())
                path.pop_back();
            at_path = false;
            continue;
        }
        path.push_back(static_cast<std::uint8_t>(frame.next++));
        if (checkpoints || !at_path)
            trail.reach(path);
        else
            apply(enabled()[path.back()]);
        at_path = false;
        if (mon.violation != nullptr) {
            found.violations.insert(mon.violation);
            path.pop_back();
            continue;
        }
        frame.any_child = true;
        const std::uint64_t key = state_key(what, path.size());
        const std::size_t events = enabled().size();
        if (events > 0 && path.size() < what.depth_bound) {
            if (events > 1)
                trail.keep_here();
            stack.push_back(Frame{key, events});
            at_path = true;
            continue;
        }
        found.schedules += 1;
        found.leaves[key] += 1;
        if (events == 0) {
            const End end = end_of_run();
            found.ends.insert({key, end.text});
            found.refused += end.refused ? 1 : 0;
            found.stale_taken += end.stale_taken ? 1 : 0;
            found.inherent += end.inherent ? 1 : 0;
            if (const char *broken = end_violation())
                found.violations.insert(broken);
        }
        path.pop_back();
    }
    return found;
}

int scenario_index(const char *name)
{
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
        if (std::strcmp(scenarios[i].name, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

int scenario_count()
{
    return static_cast<int>(scenarios.size());
}

const char *scenario_name(int i)
{
    return scenarios[static_cast<std::size_t>(i)].name;
}

bool scenario_faults(int i)
{
    return scenarios[static_cast<std::size_t>(i)].fault_slot >= 0;
}

int scenario_cost(int i)
{
    return scenarios[static_cast<std::size_t>(i)].cost;
}

}  // namespace explorer
