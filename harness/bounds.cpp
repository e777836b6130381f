// A bounded poll for a condition that nothing announces.
#include "bounds.h"

#include <thread>

namespace proc {

bool poll_until(const std::function<bool()> &done, Duration bound)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
}

}  // namespace proc
