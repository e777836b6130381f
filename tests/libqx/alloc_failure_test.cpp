// Every allocating routine with its k-th allocation refused, k = 1, 2, ...
// until the call goes through: each refusal gives null and leaves nothing
// allocated, and the heap arguments are freed or kept as the routine promises.
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_shim.h"
#include "libqx.h"
#include "named_case.h"

namespace {

using qx::decimal_2_base;
using testsupport::FailNthAllocation;
using testsupport::live_allocations;

constexpr const char *decimal = "0123456789";
constexpr const char *hex = "0123456789abcdef";
// No routine here makes more than a handful of allocations.
constexpr long max_walk = 8;

struct AllocCase : NamedCase {
    std::vector<const char *> heap_args;  // copied to the heap before each call
    void *(*call)(char **args);
    bool args_freed_on_failure;
    bool args_freed_on_success;
    const char *result;  // the text of a successful call
};

const AllocCase alloc_cases[] = {
    {"qx_strdup", {}, [](char **) -> void * { return qx_strdup("abc"); }, false, false, "abc"},
    {"qx_strnew", {}, [](char **) -> void * { return qx_strnew(8); }, false, false, ""},
    {"qx_memalloc", {}, [](char **) -> void * { return qx_memalloc(8); }, false, false, ""},
    {"qx_itoa", {}, [](char **) -> void * { return qx_itoa(INT64_MIN); }, false, false,
     "-9223372036854775808"},
    {"qx_utoa", {}, [](char **) -> void * { return qx_utoa(UINT64_MAX); }, false, false,
     "18446744073709551615"},
    {"decimal_2_base", {}, [](char **) -> void * { return decimal_2_base(255, hex, 1); }, false,
     false, "-ff"},
    // Consumes both arguments on every path, a failed allocation included.
    {"qx_concat_free", {"0x", "ff"},
     [](char **args) -> void * { return qx_concat_free(args[0], args[1]); }, true, true, "0xff"},
    // Accepted input: nbr is freed before the result is allocated, so a
    // failure there has consumed it already.
    {"qx_convertbase_free", {"-255"},
     [](char **args) -> void * { return qx_convertbase_free(args[0], decimal, hex); }, true,
     true, "-ff"},
};

class AllocFailureTest : public testing::TestWithParam<AllocCase> {};

TEST_P(AllocFailureTest, EachRefusedAllocationGivesNullAndLeaksNothing)
{
    const AllocCase &c = GetParam();
    long k = 1;
    for (; k <= max_walk; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " refused");
        std::vector<char *> args;
        for (const char *text : c.heap_args) {
            args.push_back(qx_strdup(text));
            ASSERT_NE(args.back(), nullptr);
        }
        const long live_before = live_allocations();
        void *result = nullptr;
        bool fired = false;
        {
            FailNthAllocation fail(k);
            result = c.call(args.data());
            fired = fail.fired();
        }
        const long live_after = live_allocations();
        const long arg_count = static_cast<long>(args.size());

        if (fired) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(live_after, live_before - (c.args_freed_on_failure ? arg_count : 0));
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(static_cast<const char *>(result), c.result);
            EXPECT_EQ(live_after,
                      live_before + 1 - (c.args_freed_on_success ? arg_count : 0));
        }
        std::free(result);
        if (!(fired ? c.args_freed_on_failure : c.args_freed_on_success)) {
            for (char *arg : args)
                std::free(arg);
        }
        if (!fired)
            break;
    }
    EXPECT_GT(k, 1) << "the first allocation was never attempted";
    EXPECT_LE(k, max_walk) << "the call never went through";
}

INSTANTIATE_TEST_SUITE_P(Routines, AllocFailureTest, testing::ValuesIn(alloc_cases), CaseName());

}  // namespace
