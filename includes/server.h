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

// The character under construction. Between two signals count_bits is 0 to 6
// and the bits not yet received are 0; it reads 7 only inside send_char.
// owner is the process the message belongs to: the proven sender (a pid that
// the kernel filled in) whose bit was taken in last, held by a pidfd, or pid 0
// for none. It sits in the record because it changes with it, only inside the
// handlers.
typedef struct s_message {
    unsigned int count_bits;
    char character;
    t_peer owner;
    // When the owner's first bit was taken in (monotonic_ns), while that is
    // the only bit it has sent; 0 once it has answered.
    std::int64_t owner_silent_since;
    // The bit signals (signal_bit) that were pending just before the last
    // acknowledgement: the next delivery of one of them was sent before that
    // acknowledgement, so it cannot be the owner's answer to it.
    std::uint64_t pending_at_ack;
    // Processes refused for the rest of their lives: an owner whose pid
    // brought a stale bit, or that did not answer its first acknowledgement
    // in time. Their bits are dropped until they end. pid 0: a free slot.
    t_peer refused[refused_slots];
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
// taken in nor acknowledged. A bit with the owner's pid that was already
// pending at the owner's last acknowledgement, or an owner that has not sent
// its second bit within answer_bound_seconds of its first, gets the owner
// refused: its character is dropped and the server is free.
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
