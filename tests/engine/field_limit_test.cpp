// Fields at the int limit: a directive whose text would pass INT_MAX bytes
// fails before any of it is made; fields that fit, however large, stay legal.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_shim.h"
#include "libqx.h"
#include "output_capture.h"
#include "printf_case.h"

namespace {

using namespace std::string_literals;
using engine_cases::PrintfCase;
using qx::engine::conv_i;
using qx::engine::conv_u;
using qx::engine::field_length;
using qx::engine::qx_flag_transform;
using testsupport::OutputCapture;

void *const address_12 = reinterpret_cast<void *>(0x12);

// Everything but the field itself is small, so a request of this size means
// the engine began to build the field.
constexpr std::size_t no_field_built = 1 << 20;

class FieldLimitTest : public testing::TestWithParam<PrintfCase> {};

TEST_P(FieldLimitTest, WritesTheExactBytesAndBuildsNoHugeText)
{
    const PrintfCase &c = GetParam();
    const long live_before = testsupport::live_allocations();
    testsupport::reset_largest_request();
    int result = 0;
    std::string bytes;
    {
        OutputCapture out;
        result = c.call();
        bytes = out.bytes();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(testsupport::live_allocations(), live_before);
    EXPECT_LT(testsupport::largest_request(), no_field_built);
}

// One byte past INT_MAX is enough: each of these would be 2^31 bytes or more.
// The words before the failing directive are written, as for any directive
// that gives no text; nothing of it or after it is.
INSTANTIATE_TEST_SUITE_P(
    PastTheLimit, FieldLimitTest,
    testing::Values(CASE("", -1, "%+.2147483647d", 1), CASE("", -1, "% .2147483647d", 1),
                    CASE("", -1, "%.2147483647d", -1), CASE("", -1, "%#.2147483646x", 255),
                    CASE("", -1, "%#.2147483646lX", 255UL), CASE("", -1, "%+.*d", INT_MAX, 1),
                    CASE("", -1, "% *.*i", 5, INT_MAX, 1),
                    CASE("", -1, "%- 2147483647.2147483647u", 7u),
                    CASE("", -1, "%+2147483647.2147483647d", 3),
                    CASE("", -1, "%#0*.*x", INT_MAX, 2147483646, 1u),
                    CASE("ab", -1, "ab%+.2147483647d|%d", 1, 2)));

// The precision does not extend "c", "s" and "p", nor do "+", "#" and " " act
// on them, so these fields are small whatever the digits say.
INSTANTIATE_TEST_SUITE_P(
    SmallDespiteTheDigits, FieldLimitTest,
    testing::Values(CASE("ab", 2, "%+.2147483647s", "ab"), CASE("ab", 2, "% .2147483647s", "ab"),
                    CASE("a", 1, "%#.2147483647c", 'a'), CASE("\0"s, 1, "%-+ #.2147483647c", 0),
                    CASE("0x12", 4, "%.2147483647p", address_12),
                    CASE("0x12", 4, "%# +.2147483647p", address_12),
                    CASE("%", 1, "%+ .2147483647%")));

#undef CASE

// Large but legal fields come out whole, as the C library writes them.
TEST(LargeFieldTest, FieldsOfSomeMebibytesMatchSnprintf)
{
    constexpr int width = 3 << 20;
    constexpr int precision = 1 << 20;
    std::vector<char> expected(width + 64);
    auto check = [&](const char *format, auto... args) {
        const int n = std::snprintf(expected.data(), expected.size(), format, args...);
        ASSERT_GT(n, 0) << format;
        int result = 0;
        std::string bytes;
        {
            OutputCapture out;
            result = qx_printf(format, args...);
            bytes = out.bytes();
        }
        EXPECT_EQ(result, n) << format;
        EXPECT_TRUE(bytes == std::string(expected.data(), static_cast<std::size_t>(n))) << format;
    };
    check("%+*.*d", width, precision, -42);
    check("% -*d|", width, 7);
    check("%0*d", width, -9);
    check("%#-*lx", width, 0xabcUL);
    check("%+.*d", width, 37);
}

// field_length is the pipeline's size worked out in advance; it must agree
// with what the pipeline then makes, over every mix of flags, widths and
// precisions, on each conversion.
TEST(FieldLengthTest, AgreesWithTheBuiltField)
{
    struct Value {
        const char *type;
        char *(*print)();
    };
    const Value values[] = {
        {"d", [] { return conv_i('d', 0); }},       {"d", [] { return conv_i('d', 7); }},
        {"d", [] { return conv_i('d', -37); }},     {"ld", [] { return conv_i('d', INT64_MIN); }},
        {"i", [] { return conv_i('i', 12345); }},   {"u", [] { return conv_u('u', 0); }},
        {"u", [] { return conv_u('u', 37); }},      {"x", [] { return conv_u('x', 0); }},
        {"x", [] { return conv_u('x', 255); }},     {"X", [] { return conv_u('X', 171); }},
        {"c", [] { return conv_i('c', 0); }},       {"c", [] { return conv_i('c', '0'); }},
        {"s", [] { return conv_u('s', 0); }},       {"s", [] { return qx_strdup(""); }},
        {"s", [] { return qx_strdup("0"); }},       {"s", [] { return qx_strdup("a-b"); }},
        {"p", [] { return conv_u('p', 0); }},       {"p", [] { return conv_u('p', 0x1234); }},
        {"%", [] { return qx_strdup("%"); }},
    };
    const char flags[] = "#0- +";
    const char *const widths[] = {"", "1", "4", "9", "12"};
    const char *const precisions[] = {"", ".", ".0", ".2", ".5", ".-1"};
    for (const Value &v : values) {
        for (unsigned mask = 0; mask < 32; ++mask) {
            std::string flag_text;
            for (unsigned f = 0; f < 5; ++f) {
                if ((mask & (1u << f)) != 0)
                    flag_text += flags[f];
            }
            for (const char *w : widths) {
                for (const char *p : precisions) {
                    const std::string directive = "%" + flag_text + w + p;
                    char s[32];
                    std::strcpy(s, directive.c_str());
                    char *print = v.print();
                    ASSERT_NE(print, nullptr);
                    const std::size_t predicted = field_length(s, print, v.type);
                    int size = -1;
                    char *built = qx_flag_transform(s, print, v.type, &size);
                    ASSERT_NE(built, nullptr) << directive << v.type;
                    EXPECT_EQ(predicted, static_cast<std::size_t>(size)) << directive << v.type;
                    // The text holds no more than is written.
                    EXPECT_LE(std::strlen(built), static_cast<std::size_t>(size))
                        << directive << v.type;
                    std::free(built);
                }
            }
        }
    }
}

}  // namespace
