// The machine's floor for the transfer: a raw signal ping-pong between two
// processes and a raw loop of one-byte writes.
#ifndef BENCH_FLOOR_H
#define BENCH_FLOOR_H

#include <chrono>
#include <sys/types.h>

namespace bench {

// Two processes that bounce SIGUSR1 the way the programs do: the echo side
// answers from an SA_SIGINFO handler to si_pid, the calling side takes the
// answer in a handler. One object per process; SIGUSR1 stays blocked in the
// caller outside round_trip.
class PingPong {
public:
    PingPong();
    ~PingPong();
    PingPong(const PingPong &) = delete;
    PingPong &operator=(const PingPong &) = delete;

    [[nodiscard]] bool ok() const { return echo_ > 0; }
    [[nodiscard]] pid_t echo_pid() const { return echo_; }
    // Sends one signal and sleeps until the echo's answer has run the
    // handler; false when none comes within the bound.
    bool round_trip(std::chrono::milliseconds bound = std::chrono::milliseconds{2000});
    // Answers taken in so far that came from the echo process.
    [[nodiscard]] long answers() const;
    // Ends the echo process (by its pid) and returns the CPU seconds, user and
    // system, that it used; -1 when there was none.
    double stop();

private:
    pid_t echo_ = -1;
};

// Writes `count` single bytes to fd with one write(2) each; returns how many
// of those calls wrote their byte.
long write_bytes(int fd, long count);

}  // namespace bench

#endif
