// Base conversion: the strict and loose base rules, the exact 64-bit overflow
// check, who owns nbr on each path of qx_convertbase_free, and qx_putnbrbase's
// bytes with one write(2) each.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "alloc_shim.h"
#include "heap_text.h"
#include "libqx.h"
#include "output_capture.h"

namespace {

using libqx_test::HeapText;
using qx::base_2_decimal;
using qx::decimal_2_base;
using qx::is_base_valid;
using qx::is_nbr_valid;
using testsupport::allocation_calls;
using testsupport::live_allocations;
using testsupport::OutputCapture;

constexpr const char *decimal = "0123456789";
constexpr const char *hex = "0123456789abcdef";
constexpr const char *upper_hex = "0123456789ABCDEF";

// Bases that split the two rules: printable, distinct, no sign characters.
struct BaseCase {
    const char *base;
    int strict;  // is_base_valid
    int loose;   // what qx_putnbrbase accepts
};

const BaseCase base_cases[] = {
    {"01", 1, 1},
    {"!~", 1, 1},
    {"0123456789abcdef", 1, 1},
    {"", 0, 0},
    {"0", 0, 0},        // one character
    {"001", 0, 0},      // a repeat next to it
    {"0120", 0, 0},     // a repeat far from it
    {"0+1", 0, 0},
    {"0-1", 0, 0},
    {"+-", 0, 0},
    {"0 1", 0, 1},      // blank
    {"\t1", 0, 1},      // control character
    {"0\x7F", 0, 1},    // 127
    {"0\xE9", 0, 1},    // a byte above 127, negative as a char
    {"\xE9\xEA", 0, 1},
    {"\xE9\xE9", 0, 0},
};

TEST(BaseRuleTest, StrictRuleRefusesBlanksControlsAndHighBytes)
{
    for (const auto &c : base_cases) {
        SCOPED_TRACE(testing::Message() << "base=\"" << c.base << "\"");
        EXPECT_EQ(is_base_valid(c.base), c.strict);
    }
}

TEST(BaseRuleTest, LooseRuleOfPutnbrbaseAcceptsThem)
{
    for (const auto &c : base_cases) {
        SCOPED_TRACE(testing::Message() << "base=\"" << c.base << "\"");
        OutputCapture out;
        qx_putnbrbase(1, c.base);  // 1 is one digit in any base: the base's second character
        const std::string expected = c.loose != 0 ? std::string(1, c.base[1]) : std::string();
        EXPECT_EQ(out.bytes(), expected);
    }
}

TEST(IsNbrValidTest, NeedsAStrictBaseAndAtLeastOneOfItsCharacters)
{
    struct Case {
        const char *nbr;
        const char *base;
        int valid;
    };
    const Case cases[] = {
        {"123", decimal, 1},
        {"0", decimal, 1},
        {"", decimal, 0},
        {"12a", decimal, 0},
        {"-5", decimal, 0},   // a valid base never holds "-"
        {"ff", hex, 1},
        {"FF", hex, 0},       // case matters
        {"1", "1 0", 0},      // the digit is there but the base is refused
        {"1", "1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "nbr=\"" << c.nbr << "\" base=\"" << c.base << "\"");
        EXPECT_EQ(is_nbr_valid(c.nbr, c.base), c.valid);
    }
}

TEST(Base2DecimalTest, OverflowCheckIsExactAt64Bits)
{
    struct Case {
        const char *nbr;
        const char *base;
        std::uint64_t value;  // ignored on overflow
        int error;
    };
    const std::string ones64(64, '1');
    const std::string one_then_64_zeros = "1" + std::string(64, '0');
    const Case cases[] = {
        {"0", decimal, 0, 0},
        {"0037", decimal, 37, 0},
        {"18446744073709551615", decimal, UINT64_MAX, 0},
        {"18446744073709551616", decimal, 0, 1},
        {"18446744073709551610", decimal, UINT64_MAX - 5, 0},
        {"99999999999999999999", decimal, 0, 1},
        {"ffffffffffffffff", hex, UINT64_MAX, 0},
        {"10000000000000000", hex, 0, 1},
        {ones64.c_str(), "01", UINT64_MAX, 0},
        {one_then_64_zeros.c_str(), "01", 0, 1},
        {"~!!~!~", "!~", 37, 0},
        {"\xE9\xE9z", "z\xE9", 6, 0},  // a digit above 127 is found as a signed char
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "nbr=\"" << c.nbr << "\" base=\"" << c.base << "\"");
        int error = 0;
        const std::uint64_t value = base_2_decimal(c.nbr, c.base, &error);
        EXPECT_EQ(error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Base2DecimalTest, LeavesTheErrorFlagAloneWithoutOverflow)
{
    int error = 5;
    EXPECT_EQ(base_2_decimal("255", decimal, &error), 255U);
    EXPECT_EQ(error, 5);
}

TEST(Decimal2BaseTest, WritesDigitsBehindAnOptionalSign)
{
    struct Case {
        std::uint64_t decimal;
        const char *base;
        int malloc_size;
        const char *text;
    };
    const std::string ones64(64, '1');
    const Case cases[] = {
        {0, "01", 0, "0"},
        {0, "ab", 1, "-a"},
        {255, hex, 0, "ff"},
        {255, upper_hex, 1, "-FF"},
        {256, hex, 0, "100"},
        {UINT64_MAX, "01", 0, ones64.c_str()},
        {UINT64_MAX, decimal, 1, "-18446744073709551615"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "decimal=" << c.decimal << " base=\"" << c.base << "\"");
        HeapText text(decimal_2_base(c.decimal, c.base, c.malloc_size));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.text);
    }
}

// Only no sign and one '-' have a meaning: any other count of sign
// characters is refused before anything is allocated, never read as room
// before the digits (-1) or in front of them left unwritten (2).
TEST(Decimal2BaseTest, RefusesACountOfSignsOtherThanZeroOrOne)
{
    for (const int malloc_size : {-1, 2, 3, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(testing::Message() << "malloc_size=" << malloc_size);
        const long calls = allocation_calls();
        HeapText text(decimal_2_base(255, hex, malloc_size));
        EXPECT_EQ(text, nullptr) << "gave \"" << text.get() << "\"";
        EXPECT_EQ(allocation_calls(), calls);
    }
}

struct ConvertCase {
    const char *nbr;
    const char *base_from;
    const char *base_to;
    const char *result;  // null: refused, and nbr stays with the caller
};

const ConvertCase convert_cases[] = {
    {"255", decimal, hex, "ff"},
    {"255", decimal, upper_hex, "FF"},
    {"0", decimal, upper_hex, "0"},
    {"0037", decimal, hex, "25"},
    {"4294967295", decimal, hex, "ffffffff"},
    {"18446744073709551615", decimal, hex, "ffffffffffffffff"},
    {"-255", decimal, hex, "-ff"},
    {"-0", decimal, hex, "-0"},
    {"ff", hex, decimal, "255"},
    {"100101", "01", decimal, "37"},
    {"37", decimal, "01", "100101"},
    {"37", decimal, "!~", "~!!~!~"},
    {"18446744073709551616", decimal, hex, nullptr},  // one above 64 bits
    {"-18446744073709551616", decimal, hex, nullptr},
    {"-", decimal, hex, nullptr},
    {"", decimal, hex, nullptr},
    {"12a", decimal, hex, nullptr},
    {"1-2", decimal, hex, nullptr},
    {"--5", decimal, hex, nullptr},
    {"FF", hex, decimal, nullptr},
    {"37", decimal, "0", nullptr},
    {"37", decimal, "0 1", nullptr},  // fine for qx_putnbrbase, not here
    {"37", decimal, "0+1", nullptr},
    {"37", decimal, "001", nullptr},
    {"1", "0 1", decimal, nullptr},
    {"1", "0\xE9", decimal, nullptr},
};

TEST(ConvertbaseFreeTest, ConvertsAndFreesNbrOnlyWhenItGoesAhead)
{
    for (const auto &c : convert_cases) {
        SCOPED_TRACE(testing::Message() << "nbr=\"" << c.nbr << "\" from=\"" << c.base_from
                                        << "\" to=\"" << c.base_to << "\"");
        char *nbr = qx_strdup(c.nbr);
        ASSERT_NE(nbr, nullptr);
        const long live_before = live_allocations();
        const long calls_before = allocation_calls();
        HeapText result(qx_convertbase_free(nbr, c.base_from, c.base_to));
        const long live_after = live_allocations();
        const long calls_after = allocation_calls();

        if (c.result == nullptr) {
            EXPECT_EQ(result, nullptr);
            // Refused before anything was allocated or freed; nbr is intact and ours.
            EXPECT_EQ(calls_after, calls_before);
            EXPECT_EQ(live_after, live_before);
            EXPECT_STREQ(nbr, c.nbr);
            std::free(nbr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result.get(), c.result);
            EXPECT_EQ(live_after, live_before);  // nbr freed, result allocated
        }
    }
}

struct PutnbrbaseCase {
    int nbr;
    const char *base;
    std::string written;
};

TEST(PutnbrbaseTest, WritesEachDigitWithAWriteOfItsOwn)
{
    const PutnbrbaseCase cases[] = {
        {97, "01", "1100001"},
        {0, "01", "0"},
        {-1, "01", "-1"},
        {-23, "01", "-10111"},  // the byte 0xE9 as a signed char
        {INT_MIN, "01", "-1" + std::string(31, '0')},  // 33 bytes
        {INT_MAX, "01", std::string(31, '1')},
        {INT_MAX, hex, "7fffffff"},
        {INT_MIN, hex, "-80000000"},
        {255, upper_hex, "FF"},
        {-37, decimal, "-37"},
        {5, "abc", "bc"},
        {10, " x", "x x "},        // a blank is a digit here
        {2, "\xE9" "A", "A\xE9"},  // and so is a byte above 127
        {5, "0", ""},
        {5, "011", ""},
        {5, "+-", ""},
        {5, "0+1", ""},
        {-5, "01-", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "nbr=" << c.nbr << " base=\"" << c.base << "\"");
        OutputCapture out;
        qx_putnbrbase(c.nbr, c.base);
        EXPECT_EQ(out.bytes(), c.written);
        EXPECT_EQ(out.calls(), static_cast<int>(c.written.size()));
    }
}

}  // namespace
