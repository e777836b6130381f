// Decimal text: qx_atoi's white space, single sign, 64-bit guard and 32-bit
// wrap; qx_itoa and qx_utoa over their whole ranges.
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "heap_text.h"
#include "libqx.h"

namespace {

using libqx_test::HeapText;

TEST(AtoiTest, ReadsOneSignedNumberAfterWhiteSpace)
{
    struct Case {
        const char *text;
        int value;
    };
    const Case cases[] = {
        {"123", 123},
        {"   -37abc", -37},
        {"\t\n\v\f\r+17", 17},  // every white-space character there is
        {"\b5", 0},              // backspace is not white space
        {"\x85" "5", 0},         // nor is a byte above 127
        {"+-5", 0},              // at most one sign
        {"-+5", 0},
        {"--5", 0},
        {"", 0},
        {"abc", 0},
        {" 0x1F", 0},
        {"12 34", 12},
        {"5-", 5},
        {"-0", 0},
        {"00000000000000000000000037", 37},  // leading zeros never trip the guard
        {"123abc", 123},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "text=\"" << c.text << "\"");
        EXPECT_EQ(qx_atoi(c.text), c.value);
    }
}

TEST(AtoiTest, WrapsTo32BitsAndStopsAtTheGuard)
{
    struct Case {
        const char *text;
        int value;
    };
    const Case cases[] = {
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MAX},
        {"4294967295", -1},
        {"4294967296", 0},
        {"-4294967297", -1},
        // 922337203685477579 stays under the guard; one more digit is taken.
        {"9223372036854775799", -9},
        {"-9223372036854775799", 9},
        // 922337203685477580 trips it whatever the next digit is.
        {"9223372036854775800", -1},
        {"9223372036854775807", -1},
        {"-9223372036854775807", 0},
        {"-9223372036854775808", 0},
        {"99999999999999999999", -1},
        {"-99999999999999999999", 0},
        {"9223372036854775800abc", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "text=\"" << c.text << "\"");
        EXPECT_EQ(qx_atoi(c.text), c.value);
    }
}

TEST(ItoaTest, WritesSignedDecimalWithoutPaddingOrPlus)
{
    struct Case {
        std::int64_t n;
        const char *text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {-10, "-10"},
        {-9, "-9"},
        {100, "100"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n);
        HeapText text(qx_itoa(c.n));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.text);
    }
}

TEST(UtoaTest, WritesUnsignedDecimalOverTheWholeRange)
{
    struct Case {
        std::uint64_t n;
        const char *text;
    };
    const Case cases[] = {
        {0, "0"},
        {9, "9"},
        {10, "10"},
        {UINT32_MAX, "4294967295"},
        {UINT64_C(1) << 63, "9223372036854775808"},
        {UINT64_MAX, "18446744073709551615"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n);
        HeapText text(qx_utoa(c.n));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.text);
    }
}

}  // namespace
