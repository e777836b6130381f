// How long the harness and its users wait: the default bound of every wait,
// and a bounded poll for a condition that nothing announces.
#ifndef HARNESS_BOUNDS_H
#define HARNESS_BOUNDS_H

#include <chrono>
#include <functional>

namespace proc {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// The default bound of every wait. Long enough for a slow, loaded machine;
// short enough that a hang fails fast. Under an emulator every system call of
// the programs is emulated, and a transfer writes one byte per call: there it
// takes several times longer.
#ifdef SIGWIRE_EMULATED
constexpr Duration kDefaultBound = std::chrono::seconds{60};
#else
constexpr Duration kDefaultBound = std::chrono::seconds{10};
#endif

// Tries `done` until it returns true or the bound has passed, sleeping 1 ms
// between tries; returns whether it did. `done` is tried at least once, so a
// bound of 0 is a single look.
bool poll_until(const std::function<bool()> &done, Duration bound = kDefaultBound);

}  // namespace proc

#endif
