// The writers allocate exactly their text plus the terminator: the
// allocation shim counts the requests a call makes and keeps the largest.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "alloc_shim.h"
#include "heap_text.h"
#include "libqx.h"

namespace {

using libqx_test::HeapText;
using qx::decimal_2_base;

// The size is a maximum and not a sum: requests of 4 and 5 bytes would give 5. It pins down what a
// call allocated only together with a count of 1, so the tests check both.
struct Request {
    int count;
    std::size_t size;
};

// The requests of one call: how many, and the largest (with one request, its
// size).
template <typename Call>
Request record(Call call, HeapText &result)
{
    // Without this reset a small case would still see an earlier, larger request, such as the 21
    // bytes for the text of INT64_MIN.
    testsupport::reset_largest_request();
    const long before = testsupport::allocation_calls();
    // The call runs before reset() frees the block that result held, so the old block is still
    // allocated while the new one is requested.
    result.reset(static_cast<char *>(call()));
    return {static_cast<int>(testsupport::allocation_calls() - before),
            testsupport::largest_request()};
}

TEST(AllocSizeTest, WritersAllocateTheirTextAndTerminatorOnly)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table can capture nothing; their
        // arguments are written into each body.
        void *(*call)();
        const char *text;
    };
    const Case cases[] = {
        {"itoa 0", [] { return static_cast<void *>(qx_itoa(0)); }, "0"},
        {"itoa -7", [] { return static_cast<void *>(qx_itoa(-7)); }, "-7"},
        {"itoa -10", [] { return static_cast<void *>(qx_itoa(-10)); }, "-10"},
        {"itoa INT_MAX", [] { return static_cast<void *>(qx_itoa(INT_MAX)); }, "2147483647"},
        {"itoa INT_MIN", [] { return static_cast<void *>(qx_itoa(INT_MIN)); }, "-2147483648"},
        {"itoa INT64_MAX", [] { return static_cast<void *>(qx_itoa(INT64_MAX)); },
         "9223372036854775807"},
        {"itoa INT64_MIN", [] { return static_cast<void *>(qx_itoa(INT64_MIN)); },
         "-9223372036854775808"},
        {"utoa 0", [] { return static_cast<void *>(qx_utoa(0)); }, "0"},
        {"utoa UINT_MAX", [] { return static_cast<void *>(qx_utoa(UINT_MAX)); }, "4294967295"},
        {"utoa UINT64_MAX", [] { return static_cast<void *>(qx_utoa(UINT64_MAX)); },
         "18446744073709551615"},
        {"strdup empty", [] { return static_cast<void *>(qx_strdup("")); }, ""},
        {"strdup abc", [] { return static_cast<void *>(qx_strdup("abc")); }, "abc"},
        {"decimal_2_base 0", [] { return static_cast<void *>(decimal_2_base(0, "01", 0)); }, "0"},
        {"decimal_2_base -ff",
         [] { return static_cast<void *>(decimal_2_base(255, "0123456789abcdef", 1)); }, "-ff"},
        {"decimal_2_base 2^64-1 in base two",
         [] { return static_cast<void *>(decimal_2_base(UINT64_MAX, "01", 0)); },
         "1111111111111111111111111111111111111111111111111111111111111111"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HeapText result;
        const Request request = record(c.call, result);
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result.get(), c.text);
        EXPECT_EQ(request.count, 1);
        // For "-ff" this is 3 + 1 = 4 bytes, for the empty text 1, and for the 64 binary digits of
        // UINT64_MAX 65.
        EXPECT_EQ(request.size, std::strlen(c.text) + 1);
    }
}

TEST(AllocSizeTest, SizedAllocatorsRequestWhatTheirCallerAsked)
{
    HeapText result;
    // A length of 0 still needs one byte for the terminator, whereas qx_memalloc below adds
    // nothing to its 7.
    Request request = record([] { return static_cast<void *>(qx_strnew(0)); }, result);
    EXPECT_EQ(request.count, 1);
    EXPECT_EQ(request.size, 1U);

    request = record([] { return qx_memalloc(7); }, result);
    EXPECT_EQ(request.count, 1);
    EXPECT_EQ(request.size, 7U);

    // The joined block holds both texts and a terminator, nothing more.
    char *str1 = qx_strdup("0x");
    // Both arguments are allocated before record() takes its starting count, so their own requests
    // stay out of the result.
    char *str2 = qx_strdup("ff");
    // qx_concat_free consumes str1 and str2, so the test must not free them; result owns only the
    // joined block.
    request = record([&] { return static_cast<void *>(qx_concat_free(str1, str2)); }, result);
    EXPECT_EQ(request.count, 1);
    EXPECT_EQ(request.size, 5U);
    EXPECT_STREQ(result.get(), "0xff");
}

}  // namespace
