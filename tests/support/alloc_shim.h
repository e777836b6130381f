// Test-only allocation shim: counts live allocations made by wrapped code and
// can make the k-th malloc(3) fail. Link with -Wl,--wrap=malloc,--wrap=free
// (the test_alloc_shim library carries both).
#ifndef TESTS_SUPPORT_ALLOC_SHIM_H
#define TESTS_SUPPORT_ALLOC_SHIM_H

#include <cstddef>

namespace testsupport {

// Allocations made minus allocations freed, over the whole run so far.
[[nodiscard]] long live_allocations();
// Calls to malloc over the whole run so far, failed ones included.
[[nodiscard]] long allocation_calls();
// The largest size asked of malloc since the last reset (or the start),
// refused requests included.
[[nodiscard]] std::size_t largest_request();
void reset_largest_request();

// While it lives, the k-th malloc call (k counted from 1 from its construction)
// returns null; every other call succeeds. k == 0 never fails.
class FailNthAllocation {
public:
    explicit FailNthAllocation(long k);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation &) = delete;
    FailNthAllocation &operator=(const FailNthAllocation &) = delete;

    // True once the armed allocation has been refused.
    [[nodiscard]] bool fired() const;
    // malloc calls made since construction.
    [[nodiscard]] long calls() const;
};

}  // namespace testsupport

#endif
