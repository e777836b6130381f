// qx_printf end to end in one process: the exact bytes written, one write(2)
// per byte, the result, and every heap string freed on success and failure.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "alloc_shim.h"
#include "libqx.h"
#include "output_capture.h"
#include "printf_case.h"

namespace {

using namespace std::string_literals;
using engine_cases::PrintfCase;
using qx::engine::qx_precision;
using qx::engine::qx_width;
using qx::engine::specifier;
using qx::engine::word_length;
using testsupport::OutputCapture;

// Checks a printf engine from outside and at its single steps. Each table row carries a format
// with its arguments bound into a call, and one shared test body runs that call under an output
// capture, then compares bytes, result, number of writes and live heap allocations. Other tests
// make writes fail from a chosen byte onward, or call the steps directly: word_length measures the
// next word of a format, specifier parts a directive from its type, and qx_precision and qx_width
// rework the converted text. Steps that edit directive text in place are given writable arrays.
void *const null_pointer = nullptr;
void *const address_1234 = reinterpret_cast<void *>(0x1234);
// Short enough to show that precision adds no zeros to a pointer: "%.5p" must still give the four
// bytes "0x12". The addresses are printed as numbers and never dereferenced.
void *const address_12 = reinterpret_cast<void *>(0x12);

// "l" fetches a C long: 64 bits on x86-64 and AArch64, 32 on armhf. What the
// long edges print comes from the platform; "ll" reads as one "l".
const std::string long_min = std::to_string(LONG_MIN);
const std::string long_max = std::to_string(LONG_MAX);
const std::string ulong_max = std::to_string(ULONG_MAX);
// Two hex digits for each byte of a long: 16 of them when long has 8 bytes, 8 when it has 4. The
// parentheses matter, since braces would pick the initializer-list constructor and make a string
// of two characters.
const std::string ulong_hex_ones(2 * sizeof(long), 'f');

// Gives the expected result for rows whose text depends on the platform, as the int that
// PrintfCase stores. LONG_MIN, for example, prints 20 characters with a 64-bit long and 11 with a
// 32-bit one.
int length(const std::string &text)
{
    return static_cast<int>(text.size());
}

class FormatTest : public testing::TestWithParam<PrintfCase> {};

// Runs once for each row of every suite instantiated on FormatTest, so a new row gets all four
// checks without further code.
TEST_P(FormatTest, WritesExactBytesOneCallEachAndFreesEverything)
{
    const PrintfCase &c = GetParam();
    // A baseline taken before the call, because the final check asks for no change in the count
    // and not for a count of zero.
    const long live_before = testsupport::live_allocations();
    // These three outlive the inner block, so the capture can be destroyed before the first EXPECT
    // and no failure message is printed while it is active.
    int result = 0;
    std::string bytes;
    int calls = 0;
    {
        OutputCapture out;
        // CASE wraps each argument list in a lambda without captures, which is why rows with
        // different argument types all fit the one function pointer type.
        result = c.call();
        bytes = out.bytes();
        calls = out.calls();
    }
    EXPECT_EQ(bytes, c.bytes);
    // A result of -1 does not mean that nothing was written: "ab%5y" must still write "ab" before
    // its directive fails, so bytes and result are checked separately.
    EXPECT_EQ(result, c.result);
    // Compared with the expected bytes, not with the result, so that it also holds for failing
    // rows: "ab%5y" needs 2 calls although its result is -1, and an empty output needs none.
    EXPECT_EQ(calls, static_cast<int>(c.bytes.size()));
    // The string bytes is still alive here and may own heap memory, as with the 39-byte usage
    // line, so this equality needs a count that leaves std::string storage out.
    EXPECT_EQ(testsupport::live_allocations(), live_before);
}

// Words, literal text and the directives that give no text.
INSTANTIATE_TEST_SUITE_P(
    Driver, FormatTest,
    testing::Values(
        CASE("", 0, ""),
        CASE("usage: ./client [server pid] [message]\n", 39,
             "usage: ./client [server pid] [message]\n"),
        CASE("a%b", 3, "a%%b"), CASE("%%", 2, "%%%"), CASE("100%", 4, "100%"),
        CASE("%y", 2, "%y"), CASE("%o", 2, "%o"), CASE("", -1, "% y"),
        CASE("ab", -1, "ab%5y"), CASE("ab", -1, "ab%-y"), CASE("ab", -1, "ab%.y"),
        CASE("ab", -1, "ab%ly"), CASE("ab", -1, "ab%5"), CASE("ab", -1, "ab%5yz%d", 1),
        CASE("x", -1, "x%e"), CASE("x", -1, "x%f"), CASE("x", -1, "x%g"),
        CASE("x", -1, "x%n"), CASE("    %", 5, "%5%"), CASE("%", 1, "%-%"),
        CASE("\0"s, 1, "%c", 0), CASE("a\0b"s, 3, "a%cb", 0),
        CASE(" - 1 - [3] lo\n", 14, " - %i - [%i] %s\n", 1, 3, "lo"),
        CASE(" - 0 - [2] \n", 12, " - %i - [%i] %s\n", 0, 2, ""),
        CASE("007  ", 5, "%-5.3ld", 7L), CASE("300", 3, "%hhd", 300)));

// Argument fetching: widths, "l" and "h", stars and their order.
INSTANTIATE_TEST_SUITE_P(
    Conversion, FormatTest,
    testing::Values(
        CASE("-2147483648", 11, "%d", INT_MIN), CASE("2147483647", 10, "%i", INT_MAX),
        CASE(long_min, length(long_min), "%ld", LONG_MIN),
        CASE(long_max, length(long_max), "%lli", LONG_MAX),
        CASE("4294967295", 10, "%u", -1), CASE(ulong_max, length(ulong_max), "%lu", -1L),
        CASE("70000", 5, "%hd", 70000), CASE("ff FF 0", 7, "%x %X %x", 255, 255, 0),
        CASE(ulong_hex_ones, length(ulong_hex_ones), "%lx", ~0UL), CASE("FFFFFFFF", 8, "%X", -1),
        CASE("A", 1, "%c", 321), CASE("A", 1, "%lc", 65L), CASE("\xE9"s, 1, "%c", 0xE9),
        CASE("(null)", 6, "%s", null_pointer), CASE("0x0", 3, "%p", null_pointer),
        CASE("hello", 5, "%s", "hello"), CASE("", 0, "%s", ""),
        CASE("   007", 6, "%*.*d", 6, 3, 7),
        CASE(std::string(34, '0') + "9", 35, "%*.*5d", 5, 3, 9),
        CASE("007", 3, "%.*d", 3, 7), CASE("7    ", 5, "%*d", -5, 7),
        CASE("  1|2", 5, "%*d|%d", 3, 1, 2), CASE("7", 1, "%*d", 0, 7),
        CASE("x=-5 y=ab z=0x1234 c=q%", 23, "x=%d y=%s z=%p c=%c%%", -5, "ab",
             address_1234, 'q')));

// Precision and width, with the "0" and "-" flags.
INSTANTIATE_TEST_SUITE_P(
    PrecisionWidth, FormatTest,
    testing::Values(
        CASE("   37", 5, "%5d", 37), CASE("37   ", 5, "%-5d", 37),
        CASE("-0009", 5, "%05d", -9), CASE("-000000009", 10, "%010d", -9),
        CASE("        37", 10, "%10d", 37), CASE("37   ", 5, "%-05d", 37),
        CASE("123", 3, "%2d", 123), CASE("123", 3, "%3d", 123), CASE("007", 3, "%.3d", 7),
        CASE("-007", 4, "%.3d", -7), CASE("    -007", 8, "%08.3d", -7),
        CASE("-007    ", 8, "%-8.3d", -7), CASE("0ab", 3, "%.3x", 171),
        CASE("00037", 5, "%.5u", 37), CASE("-00037", 6, "%.5d", -37),
        CASE("-37", 3, "%.2d", -37), CASE("", 0, "%.0d", 0), CASE("", 0, "%.d", 0),
        CASE("     ", 5, "%5.0d", 0), CASE("", 0, "%.0x", 0),
        CASE("0x", 2, "%.0p", null_pointer), CASE("\0"s, 1, "%.0c", '0'),
        CASE("z", 1, "%.3c", 'z'), CASE("he", 2, "%.2s", "hello"),
        CASE("     he", 7, "%7.2s", "hello"), CASE("abc", 3, "%.10s", "abc"),
        CASE("", 0, "%.0s", "0"), CASE("abc       ", 10, "%-10s", "abc"),
        CASE("0000000abc", 10, "%010s", "abc"), CASE("     hel", 8, "%08.3s", "hello"),
        CASE("-0a0b", 5, "%05s", "a-b"), CASE("    \0"s, 5, "%5c", 0),
        CASE("\0    "s, 5, "%-5c", 0), CASE("0000\0"s, 5, "%05c", 0),
        CASE("-0000", 5, "%05c", '-'), CASE("0x1234", 6, "%p", address_1234),
        CASE("    0x1234", 10, "%10p", address_1234),
        CASE("0x1234    ", 10, "%-10p", address_1234),
        CASE("00000x1234", 10, "%010p", address_1234), CASE("0x12", 4, "%.5p", address_12),
        CASE("    %", 5, "%5%"), CASE("0000%", 5, "%05%"), CASE("   37", 5, "%'5d", 37),
        CASE("37   ", 5, "%*d", -5, 37), CASE("   007", 6, "%*.*d", 6, 3, 7)));

// The "+", "#" and " " flags.
INSTANTIATE_TEST_SUITE_P(
    Flags, FormatTest,
    testing::Values(
        CASE("+37", 3, "%+d", 37), CASE("-37", 3, "%+d", -37), CASE("+0", 2, "%+d", 0),
        CASE("+37", 3, "%+i", 37), CASE("+", 1, "%+.0d", 0), CASE("+007", 4, "%+.3d", 7),
        CASE("+0037", 5, "%+05d", 37), CASE("+37  ", 5, "%-+5d", 37),
        CASE("   +0", 5, "%+5d", 0), CASE("37", 2, "%+u", 37), CASE("x", 1, "%+s", "x"),
        CASE("0xff", 4, "%#x", 255), CASE("0XFF", 4, "%#X", 255),
        CASE("0xab", 4, "%#lx", 171L), CASE("0x0", 3, "%#x", 0), CASE("0x", 2, "%#.0x", 0),
        CASE("0x00ff", 6, "%#.4x", 255), CASE("0x00ff", 6, "%#06x", 255),
        CASE("0X00FF", 6, "%#06X", 255), CASE("0x01f", 5, "%#05x", 31),
        CASE("0x000", 5, "%#05x", 0), CASE("    0xff", 8, "%#8x", 255),
        CASE("0xff    ", 8, "%#-8x", 255), CASE("    0x00ab", 10, "%#010.4x", 171),
        CASE("37", 2, "%#d", 37), CASE("0x1234", 6, "%#p", address_1234),
        CASE("abc", 3, "%#s", "abc"), CASE(" 37", 3, "% d", 37), CASE("-37", 3, "% d", -37),
        CASE(" 0", 2, "% d", 0), CASE("   37", 5, "% 5d", 37), CASE(" 37", 3, "% 3d", 37),
        CASE(" 37", 3, "% 2d", 37), CASE(" 0037", 5, "% 05d", 37),
        CASE("-0037", 5, "% 05d", -37), CASE(" 0000", 5, "% 05d", 0),
        CASE(" 0", 2, "% 02d", 0), CASE(" 37  ", 5, "% -5d", 37),
        CASE(" 0   ", 5, "% -5d", 0), CASE(" 37", 3, "% -2d", 37), CASE(" 0", 2, "% -1d", 0),
        CASE(" 007", 4, "% .3d", 7), CASE("   007", 6, "% 06.3d", 7),
        CASE(" 007  ", 6, "% -6.3d", 7), CASE(" ", 1, "% .0d", 0), CASE("+5", 2, "% +d", 5),
        CASE("+0005", 5, "% +05d", 5), CASE(" 37", 3, "% u", 37), CASE(" ff", 3, "% x", 255),
        CASE(" 0", 2, "% X", 0), CASE("x", 1, "% s", "x"), CASE("a", 1, "% c", 'a'),
        CASE("0x12", 4, "% p", address_12), CASE(" 0x1f", 5, "%# x", 31)));

// Corners the engine settles its own way.
INSTANTIATE_TEST_SUITE_P(
    Corners, FormatTest,
    testing::Values(
        // A negative precision counts as none.
        CASE("abc", 3, "%.*s", -1, "abc"), CASE("00037", 5, "%05.*d", -1, 37),
        CASE("7", 1, "%.*d", -3, 7), CASE("  ab", 4, "%4.*s", -2, "ab"),
        // A width or precision beyond the int range fails the directive.
        CASE("ab", -1, "ab%2147483648d|", 1), CASE("ab", -1, "ab%.2147483648d|", 1),
        CASE("ab", -1, "ab%99999999999999999999d|", 1),
        CASE("ab", -1, "ab%*d|", INT_MIN, 1),
        CASE("7", 1, "%.2147483647s", "7"), CASE("8", 1, "%00000000000000001d", 8),
        // "#", " " and zero padding: the blank in front, the prefix whole.
        CASE(" 0x01f", 6, "%# 06x", 31), CASE(" 0X01F", 6, "% #06X", 31),
        CASE(" 0x1f", 5, "%# 04x", 31), CASE(" 0x0", 4, "%# 03x", 0),
        CASE(" 0x0", 4, "%# 04x", 0), CASE(" 0", 2, "% 01d", 0),
        // The blank in front is never taken back as if it were fill.
        CASE(" ", 1, "% -.0d", 0), CASE(" 37", 3, "% -d", 37), CASE(" ", 1, "% -.0x", 0)));

#undef CASE

// A failed write makes the result -1, yet every byte is still attempted with
// its own call, in literal words and converted ones alike.
TEST(WriteFailureTest, AnyFailedWriteGivesMinusOneAfterAttemptingEveryByte)
{
    // The full output of the call below, 9 bytes: "ab", "42", "|", "x" padded to three columns,
    // and the newline.
    const std::string all = "ab42|  x\n";
    // k is the 1-based number of the first write that fails. It runs up to and including the size,
    // so the last round loses just the newline; one step more would make no write fail and break
    // the -1 check.
    for (int k = 1; k <= static_cast<int>(all.size()); ++k) {
        const long live_before = testsupport::live_allocations();
        int result = 0;
        std::string bytes;
        int calls = 0;
        {
            OutputCapture out;
            // Must be set before the call. Over the rounds the first failure falls on literal
            // bytes (1, 2, 5, 9), on digits (3, 4) and on padded string text (6 to 8).
            out.fail_writes_from(k);
            result = qx_printf("ab%d|%3s\n", 42, "x");
            bytes = out.bytes();
            calls = out.calls();
        }
        EXPECT_EQ(result, -1) << "writes failing from " << k;
        // Failed attempts count as calls too, so the number stays 9 even for k = 1, where no byte
        // gets through.
        EXPECT_EQ(calls, static_cast<int>(all.size())) << "writes failing from " << k;
        // The writes before the k-th succeed: k = 3 leaves "ab", and k = 1 leaves an empty string.
        EXPECT_EQ(bytes, all.substr(0, static_cast<std::size_t>(k - 1)));
        EXPECT_EQ(testsupport::live_allocations(), live_before);
    }
}

// The directive text is rewritten in place only where the flags stand.
TEST(PrecisionStepTest, TurnsOnlyZeroFlagsOffAndOnlyWithAPrecision)
{
    // Directive text without its type letter, as it stands before and after the precision step. A
    // "/" in the second marks a "0" flag that was switched off.
    struct Rewrite {
        const char *before;
        const char *after;
    };
    // In "%-08.3" the 0 is a flag and the 8 is the width, so just the 0 changes; in "%10.3" the 0
    // belongs to the width and stays. "%08" has no precision, and the negative one in "%0.-1"
    // counts as none, so both keep their zero flag. "%0 0." shows that a bare dot is a precision
    // and that repeated flags are all rewritten.
    for (const Rewrite r : {Rewrite{"%-08.3", "%-/8.3"}, Rewrite{"%0-.3", "%/-.3"},
                            Rewrite{"%10.3", "%10.3"}, Rewrite{"%08", "%08"},
                            Rewrite{"%0 0.", "%/ /."}, Rewrite{"%0.-1", "%0.-1"}}) {
        // An array and not the literal itself, because the step writes into the text. Its 16 bytes
        // hold the longest case, six characters and the terminator.
        char s[16];
        std::strcpy(s, r.before);
        char *print = qx_strdup("5");
        ASSERT_NE(print, nullptr);
        // The returned pointer replaces the one passed in, and it is the one freed below.
        print = qx_precision(s, print, "d");
        ASSERT_NE(print, nullptr);
        EXPECT_STREQ(s, r.after) << r.before;
        std::free(print);
    }
}

TEST(WidthStepTest, UndoesItsCutOfTheDirectiveText)
{
    // The form the precision step leaves behind for "%-012.3": the width must be found behind the
    // "/", as 12 and not as part of the flags.
    char s[] = "%-/12.3";
    // The length comes back through this argument as well as in the text. A converted zero byte,
    // as in the "%5c" row with argument 0, would make strlen stop early.
    int size = 0;
    char *print = qx_width(s, qx_strdup("007"), &size, "d");
    ASSERT_NE(print, nullptr);
    EXPECT_STREQ(s, "%-/12.3");
    // Three digits and nine blanks make up the width of 12, with the blanks on the right because
    // of the "-" flag.
    EXPECT_STREQ(print, "007         ");
    EXPECT_EQ(size, 12);
    std::free(print);
}

TEST(SpecifierTest, SplitsDirectiveTextFromTypeText)
{
    struct Split {
        const char *word;
        const char *text;  // the word after the call
        const char *type;  // null: literal word
    };
    // "%5" has no type and gives an empty string, while "%%" and a lone "%" give null and are left
    // as the literal "%". In "%*.*5d" the 5 after the star stays in the directive text; the table
    // row for that directive passes 3 for this star and expects 35 digits, the 3 and the 5 read
    // together.
    for (const Split c : {Split{"%-5.3ld", "%-5.3", "ld"}, Split{"%hhd", "%", "hhd"},
                          Split{"%*.*5d", "%*.*5", "d"}, Split{"%5", "%5", ""},
                          Split{"%%", "%", nullptr}, Split{"%", "%", nullptr},
                          Split{"ab", "ab", nullptr}}) {
        // specifier shortens the word in place, so it needs a writable copy.
        char word[16];
        std::strcpy(word, c.word);
        char *type = specifier(word);
        EXPECT_STREQ(word, c.text) << c.word;
        if (c.type == nullptr) {
            EXPECT_EQ(type, nullptr) << c.word;
        } else {
            ASSERT_NE(type, nullptr) << c.word;
            EXPECT_STREQ(type, c.type) << c.word;
        }
        // The type text is a heap string that the caller must free. For literal words it is null,
        // which free accepts.
        std::free(type);
    }
}

TEST(TokenizerTest, CutsWordsWhereTheGrammarEnds)
{
    struct Cut {
        const char *text;
        int length;
    };
    // A character that does not fit the grammar ends the word and is left for the next one: "%5y"
    // stops after "%5", "%lq" after "%l", and "%5.3.2d" at its second dot, after 4. The
    // 15-character case is taken whole, with every flag, a width, a star precision and several
    // length letters.
    for (const Cut c : {Cut{"", 0}, Cut{"abc%d", 3}, Cut{"%d!", 2}, Cut{"%#0- +'12.*hlld", 15},
                        Cut{"%*5.*3x", 7}, Cut{"%5y", 2}, Cut{"%y", 1}, Cut{"%", 1},
                        Cut{"%5.3.2d", 4}, Cut{"%lq", 2}, Cut{"%%x", 2}})
        EXPECT_EQ(word_length(c.text), c.length) << c.text;
}

// A format cut short inside a directive must not be read past its end; the
// heap copy of exactly its size lets the address sanitizer see any overread.
TEST(TokenizerTest, NeverReadsPastTheFormat)
{
    // The formats break off at different points: after the percent sign, a flag, a width, a dot, a
    // star or a length letter.
    for (const char *format : {"ab%5", "%", "%-", "%.", "%*", "%.*", "%l", "%0#"}) {
        // Counts the terminator, so the block ends exactly at it and a read of one more byte falls
        // outside the allocation.
        const std::size_t n = std::strlen(format) + 1;
        auto *copy = static_cast<char *>(std::malloc(n));
        ASSERT_NE(copy, nullptr);
        std::memcpy(copy, format, n);
        int result = 0;
        {
            OutputCapture out;
            // The two ints are there for the star formats, which fetch an argument before they
            // fail; the other formats ignore the surplus.
            result = qx_printf(copy, 1, 2);
        }
        // The lone "%" is the one format here whose second character is the terminator. It prints
        // as itself and gives 1; every other one holds an unfinished directive and gives -1.
        EXPECT_EQ(result, format[1] == '\0' ? 1 : -1) << format;
        std::free(copy);
    }
}

}  // namespace
