// server: rebuilds a message sent to it one bit per signal and writes it out.
#ifndef SERVER_H
#define SERVER_H

#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <unistd.h>

#include "libqx.h"
#include "peer.h"
#include "program.h"

// How many refused processes the server remembers at once; past that, the
// one refused first is forgotten.
constexpr int refused_slots = 8;

// Why a process was refused for the rest of its life.
enum class t_refusal_reason : unsigned char {
    stale_bit,    // a bit with its pid was pending at its last acknowledgement
    out_of_step,  // its bit came in the form of the place before or after
    silent,       // it did not answer its first acknowledgement in time
    // another sender's bit came while it had sent only its first
    stranger_at_first_answer,
};

// A refused process, held by its pidfd; pid 0: a free slot.
typedef struct s_refusal {
    t_peer peer;
    t_refusal_reason reason;
} t_refusal;

// The character under construction. Between two signals count_bits is 0 to 6
// and the bits not yet received are 0; it reads 7 only inside send_char.
// owner is the process the message belongs to: the proven sender (a pid that
// the kernel filled in) whose bit was taken in last, held by a pidfd, or pid 0
// for none. It sits in the record because it changes with it, inside the
// handlers and, for an owner silent past its bound, in main between two
// waits while both bit signals are blocked.
typedef struct s_message {
    unsigned int count_bits;
    char character;
    t_peer owner;
    // When the owner's first bit was taken in (monotonic_ns), while that is
    // the only bit it has sent; 0 once it has answered.
    std::int64_t owner_silent_since;
    // The si_code the owner's next bit must come with: an owner whose first
    // bit came to the server's thread (SI_TKILL) alternates, SI_USER next;
    // one whose first came to the process (SI_USER) sends every bit so.
    int owner_next_code;
    bool owner_alternates;
    // The bit signals (signal_bit) that were pending just before the last
    // acknowledgement: a delivery of one of them was sent before that
    // acknowledgement, so it cannot be the owner's answer to it. A signal
    // stays noted while a copy of it is still pending: one standard signal
    // can wait twice, for the thread and for the process.
    std::uint64_t pending_at_ack;
    // The bit signals pending when a bit that was not the owner's was last
    // dropped or taken in unanswered, noted the same way: a later owner's
    // first bit may have merged into that bit and been lost, so none of them
    // makes its sender the owner.
    std::uint64_t pending_at_drop;
    // Processes refused for the rest of their lives; their bits are dropped
    // until they end.
    t_refusal refused[refused_slots];
    // The slot a refusal takes when every slot holds a live process.
    int oldest_refusal;
    // errno of the character write that failed, 0 while every one went out.
    // A handler records it; from then on no bit is taken in or acknowledged,
    // and main reports it and ends.
    volatile sig_atomic_t write_error;
} t_message;

extern t_message message;

// The initial state: no bit of a character in, no owner, nobody refused.
void init_message();
// Installs sig_handler_1 for SIGUSR1 and sig_handler_2 for SIGUSR2, each with
// SA_SIGINFO and both bit signals held back while it runs.
void register_handlers();
// Each takes in one bit (1 for SIGUSR1, 0 for SIGUSR2) unless another
// process owns the message and has not ended; a bit taken in from a proven
// sender is acknowledged to that process, once any character it completes is
// written, and makes it the owner. A proven sender that becomes the owner
// starts a new character: the bits of senders the kernel could not name are
// dropped. A sender that has ended, or that a SIGUSR1 would end, is neither
// taken in nor acknowledged, and neither is one whose bit was pending when a
// bit that was not the owner's came. The owner is refused, its character
// dropped and the server freed, when a bit with its pid was already pending
// at its last acknowledgement, when its bit comes in the wrong form (see
// owner_next_code), when it has not sent its second bit within
// answer_bound_seconds of its first, or when another sender's bit comes
// before its second.
void sig_handler_1(int sig_num, siginfo_t *info, void *context);
void sig_handler_2(int sig_num, siginfo_t *info, void *context);
// Writes the character once its seventh bit is in. Returns true when that was
// the zero character, which ends the message; a write that failed is left in
// write_error.
[[nodiscard]] bool send_char();
// Lets go an owner that has sent only its first bit and has not answered
// within answer_bound_seconds of it: refused while it lives. Returns how long main may wait,
// in nanoseconds, before it must look again: -1 for as long as it likes.
std::int64_t release_silent_owner();

#endif
