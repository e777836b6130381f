/*
 * Counts the malloc and free calls led here by the linker and refuses one chosen malloc. The
 * wrappers and FailNthAllocation share plain file-level variables without locking, so one object
 * can be armed at a time, and its destructor disarms whatever is set.
 */
#include "alloc_shim.h"

#include <cstddef>

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *ptr);

namespace {

long live = 0;
long total_calls = 0;
long armed_at = 0;  // value of total_calls at which a call fails; 0: none
bool has_fired = false;
long armed_start = 0;
size_t largest = 0;

}  // namespace

extern "C" void *__wrap_malloc(size_t size)
{
    ++total_calls;
    if (size > largest)
        largest = size;
    if (armed_at != 0 && total_calls == armed_at) {
        has_fired = true;
        return nullptr;
    }
    void *block = __real_malloc(size);
    if (block != nullptr)
        ++live;
    return block;
}

extern "C" void __wrap_free(void *ptr)
{
    if (ptr != nullptr)
        --live;
    __real_free(ptr);
}

namespace testsupport {

long live_allocations()
{
    return live;
}

long allocation_calls()
{
    return total_calls;
}

std::size_t largest_request()
{
    return largest;
}

void reset_largest_request()
{
    largest = 0;
}

FailNthAllocation::FailNthAllocation(long k)
{
    has_fired = false;
    armed_start = total_calls;
    // After 10 calls, k = 3 sets armed_at to 13: calls 11 and 12 go through, 13 returns null.
    armed_at = k == 0 ? 0 : total_calls + k;
}

FailNthAllocation::~FailNthAllocation()
{
    armed_at = 0;
}

bool FailNthAllocation::fired() const
{
    return has_fired;
}

long FailNthAllocation::calls() const
{
    return total_calls - armed_start;
}

}  // namespace testsupport
