// String and memory primitives: the signed-character rules, overlap handling,
// zero-filled allocations and who frees what.
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "alloc_shim.h"
#include "heap_text.h"
#include "libqx.h"

namespace {

using libqx_test::dirty_heap;
using libqx_test::HeapText;
using testsupport::allocation_calls;
using testsupport::live_allocations;

// A caller may write through the result only where it passed a writable string.
static_assert(std::is_same_v<decltype(qx_strchr(std::declval<const char *>(), 0)), const char *>);
// Nothing here is called: decltype only picks the overload, so a wrong return type stops the build
// instead of failing a test.
static_assert(std::is_same_v<decltype(qx_strchr(std::declval<char *>(), 0)), char *>);
static_assert(std::is_same_v<decltype(qx_strchrset(std::declval<const char *>(),
                                                   std::declval<const char *>())),
                             const char *>);
static_assert(std::is_same_v<decltype(qx_strchrset(std::declval<const char *>(),
                                                   std::declval<char *>())),
                             char *>);
// The result points into set, so a writable s alone gives no writable result.
static_assert(std::is_same_v<decltype(qx_strchrset(std::declval<char *>(),
                                                   std::declval<const char *>())),
                             const char *>);

TEST(MemsetTest, StoresTheLowByteOfCIntoExactlyLenBytes)
{
    struct Case {
        int c;
        std::size_t len;
        // Compared as exactly six bytes, so each text must hold at least six before its own
        // terminator.
        const char *expected;  // 6 bytes after the call, from "abcdef"
    };
    // The 0xFF literal is split in two because a hex escape takes every hex digit after it:
    // unsplit, the c, d, e and f would join the escape.
    const Case cases[] = {
        {321, 3, "AAAdef"},         // 321 = 0x141: only 0x41 is stored
        {-1, 2, "\xFF\xFF" "cdef"},
        {'z', 6, "zzzzzz"},
        {'z', 0, "abcdef"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "c=" << c.c << " len=" << c.len);
        // A fresh array for each case, since the call changes it in place. Its seventh byte, the
        // terminator, serves as the guard behind the six.
        char buf[] = "abcdef";
        EXPECT_EQ(qx_memset(buf, c.c, c.len), buf);
        EXPECT_EQ(std::string(buf, 6), std::string(c.expected, 6));
        // With len 6 the fill ends right before this byte, so a fill one byte too long shows up
        // here.
        EXPECT_EQ(buf[6], '\0');
    }
}

TEST(BzeroTest, ZeroesOnlyTheFirstNBytes)
{
    char buf[] = "abcdef";
    qx_bzero(buf, 0);
    EXPECT_STREQ(buf, "abcdef");
    // Starting at offset 1 leaves 'a' in front and 'e' behind the zeroed b, c and d, so a slip at
    // either end is seen.
    qx_bzero(buf + 1, 3);
    // Both strings get an explicit length of 7; built from a plain C string they would end at the
    // first zero, after "a".
    EXPECT_EQ(std::string(buf, 7), std::string("a\0\0\0ef\0", 7));
}

TEST(MemmoveTest, CopiesCorrectlyInBothOverlapDirections)
{
    struct Case {
        std::size_t dst;
        std::size_t src;
        std::size_t len;
        const char *expected;
    };
    // The first two rows each defeat one copying order. Byte by byte from the front, {1, 0, 4}
    // would spread the 'a' and give "aaaaaf"; from the back, {0, 1, 4} would spread the 'e' and
    // give "eeeeef".
    const Case cases[] = {
        {1, 0, 4, "aabcdf"},  // destination overlaps the end of the source
        {0, 1, 4, "bcdeef"},  // destination overlaps the start of the source
        {1, 0, 5, "aabcde"},
        {0, 3, 3, "defdef"},  // disjoint
        {3, 0, 3, "abcabc"},
        {2, 2, 4, "abcdef"},  // dst == src
        {1, 0, 0, "abcdef"},  // len 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "dst=" << c.dst << " src=" << c.src << " len=" << c.len);
        char buf[] = "abcdef";
        EXPECT_EQ(qx_memmove(buf + c.dst, buf + c.src, c.len), buf + c.dst);
        // The terminator is compared too: {1, 0, 5} writes up to index 5, the last byte before it.
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST(StrlenTest, CountsBytesBeforeTheTerminator)
{
    EXPECT_EQ(qx_strlen(""), 0U);
    EXPECT_EQ(qx_strlen("abc"), 3U);
    // Bytes are counted, not characters, and those above 127 do not end the string.
    EXPECT_EQ(qx_strlen("a\xE9\x80z"), 4U);
    EXPECT_EQ(qx_strlen("ab\0cd"), 2U);
    // Too long for an 8-bit counter, which would wrap round to 136.
    const std::string long_text(5000, 'x');
    EXPECT_EQ(qx_strlen(long_text.c_str()), 5000U);
}

TEST(StrchrTest, FindsSignedBytesUpToAndIncludingTheTerminator)
{
    struct Case {
        const char *s;
        int c;
        int position;  // -1: null
    };
    // Each char of s is compared as an int with the whole of c. Where char is signed, 0xE9 is 233
    // - 256 = -23, so -23 finds it and 233 does not. The standard strchr converts c to char first
    // and would find 'a' for 'a' + 256.
    const Case cases[] = {
        {"abc", 0, 3},          // the zero character finds the terminator
        {"", 0, 0},
        {"abc", 'd', -1},
        {"abcb", 'b', 1},       // the first occurrence
        {"abc\xE9", -23, 3},    // 0xE9 read as a signed char
        {"abc\xE9", 233, -1},   // c is not reduced to a char
        {"abc", 'a' + 256, -1},
        {"abc", 'a' - 256, -1},
        {"\x80", -128, 0},
        {"\x7F", 127, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "s=\"" << c.s << "\" c=" << c.c);
        const char *const expected = c.position < 0 ? nullptr : c.s + c.position;
        EXPECT_EQ(qx_strchr(c.s, c.c), expected);

        // The cases point at literals, so the writable overload gets a copy. Its data ends in a
        // terminator as well, which keeps position 3 of "abc" valid for the zero character.
        std::string copy(c.s);
        char *writable = copy.data();
        char *const expected_writable = c.position < 0 ? nullptr : writable + c.position;
        EXPECT_EQ(qx_strchr(writable, c.c), expected_writable);
    }
}

TEST(StrchrTest, WritableOverloadLetsTheCallerWriteThroughTheResult)
{
    char buf[] = "a+b";
    char *plus = qx_strchr(buf, '+');
    // An ASSERT, because the next line writes through the pointer.
    ASSERT_NE(plus, nullptr);
    *plus = '-';
    EXPECT_STREQ(buf, "a-b");
}

TEST(StrchrsetTest, ReturnsTheEarliestCharacterOfSetThatOccursInS)
{
    struct Case {
        const char *s;
        const char *set;
        int position;  // into set; -1: null
    };
    // The search walks set and looks up each character in s. For "+-" and "  -17" the two spaces
    // are not in s, and the '-' at index 2 is. Looking up the terminator of set too would match
    // the one in s and return set + 1 for "x" instead of null.
    const Case cases[] = {
        {"abc", "cb", 0},          // earliest in set wins, whatever the order in s
        {"ba", "ab", 0},
        {"abc", "", -1},
        {"abc", "xyz", -1},
        {"abc", "x", -1},          // the terminator of set is never searched for
        {"", "x", -1},
        {"+-", "  -17", 2},        // a literal first, a working buffer second
        {"xX", "0X1f", 1},
        {"dic", "hd", 1},          // membership of a conversion letter
        {"\xE9", "a\xE9", 1},      // bytes above 127 pass through as signed chars
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "s=\"" << c.s << "\" set=\"" << c.set << "\"");
        const char *const expected = c.position < 0 ? nullptr : c.set + c.position;
        EXPECT_EQ(qx_strchrset(c.s, c.set), expected);

        // Only set is copied: the result points into it, so its constness alone decides the
        // overload.
        std::string copy(c.set);
        char *writable = copy.data();
        char *const expected_writable = c.position < 0 ? nullptr : writable + c.position;
        EXPECT_EQ(qx_strchrset(c.s, writable), expected_writable);
    }
}

TEST(StrchrsetTest, WritableSetLetsTheCallerRewriteTheFoundSign)
{
    char buf[] = "  -17";
    char *sign = qx_strchrset("+-", buf);
    ASSERT_EQ(sign, buf + 2);
    *sign = '+';
    EXPECT_STREQ(buf, "  +17");
}

TEST(StrcmpTest, ReturnsTheUnsignedByteDifferenceWhereTheStringsPart)
{
    struct Case {
        const char *s1;
        const char *s2;
        int result;
    };
    // The exact difference is checked, not just its sign, which is all that the standard strcmp
    // promises. "a" against "ab" gives 0 - 98. As signed chars, "\xE9" against "a" would give -23
    // - 97 = -120 instead of 136.
    const Case cases[] = {
        {"abc", "abc", 0},
        {"", "", 0},
        {"a", "ab", -98},      // the terminator against "b"
        {"ab", "a", 98},
        {"abd", "abc", 1},
        {"\xE9", "a", 136},    // 233 - 97: bytes compare as unsigned
        {"a", "\xE9", -136},
        {"\xFF", "", 255},
        {"", "\xFF", -255},
        {"0", "0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "s1=\"" << c.s1 << "\" s2=\"" << c.s2 << "\"");
        EXPECT_EQ(qx_strcmp(c.s1, c.s2), c.result);
    }
}

TEST(StrdupTest, ReturnsANewHeapCopyOfEveryByte)
{
    const char *const sources[] = {"", "abc", "\xE9\x80 x"};
    for (const char *src : sources) {
        SCOPED_TRACE(testing::Message() << "src=\"" << src << "\"");
        // Both counts are read right around the call, before the assertions, so that nothing these
        // allocate can enter the difference.
        const long live_before = live_allocations();
        HeapText copy(qx_strdup(src));
        const long live_after = live_allocations();
        ASSERT_NE(copy, nullptr);
        // Returning src itself would pass the text comparison below.
        EXPECT_NE(copy.get(), src);
        EXPECT_STREQ(copy.get(), src);
        // This holds for "" too: an empty string still gets a block for its terminator.
        EXPECT_EQ(live_after, live_before + 1);
    }
}

TEST(StrnewTest, GivesAZeroedStringWithRoomForSizeCharacters)
{
    for (const std::size_t size : {0UL, 1UL, 40UL}) {
        SCOPED_TRACE(testing::Message() << "size=" << size);
        // One byte more than size, the same count as the block checked below. Fresh memory is
        // often zero anyway, so zeros found there would prove little.
        dirty_heap(size + 1);
        HeapText str(qx_strnew(size));
        ASSERT_NE(str, nullptr);
        // The bound is inclusive to reach the terminator's byte; for size 0 that is the only byte
        // checked.
        for (std::size_t i = 0; i <= size; ++i)
            EXPECT_EQ(str.get()[i], '\0') << "at " << i;
    }
}

// Unlike qx_strnew(0), which must still return a block for the terminator, a plain block of no
// bytes is null.
TEST(MemallocTest, SizeZeroYieldsNullWithoutAllocating)
{
    const long calls_before = allocation_calls();
    EXPECT_EQ(qx_memalloc(0), nullptr);
    EXPECT_EQ(allocation_calls(), calls_before);
}

TEST(MemallocTest, GivesAZeroFilledBlock)
{
    for (const std::size_t size : {1UL, 24UL, 300UL}) {
        SCOPED_TRACE(testing::Message() << "size=" << size);
        dirty_heap(size);
        HeapText block(static_cast<char *>(qx_memalloc(size)));
        ASSERT_NE(block, nullptr);
        // The bound is exclusive here: the block has exactly size bytes and no extra one for a
        // terminator.
        for (std::size_t i = 0; i < size; ++i)
            EXPECT_EQ(block.get()[i], '\0') << "at " << i;
    }
}

TEST(ConcatFreeTest, JoinsBothTextsAndFreesBothArguments)
{
    struct Case {
        const char *str1;
        const char *str2;
        const char *joined;
    };
    const Case cases[] = {
        {"", "", ""},
        {"0x", "ff", "0xff"},
        {"+", "", "+"},
        {"", "17", "17"},
        {" ", "\xE9z", " \xE9z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.str1 << "\" + \"" << c.str2 << "\"");
        // The result's size with its terminator: "0xff" takes 5 bytes.
        const std::size_t joined_size = std::strlen(c.joined) + 1;
        // The call frees both arguments, so they must be heap blocks of their own; the literals in
        // the cases cannot be passed directly.
        char *str1 = qx_strdup(c.str1);
        char *str2 = qx_strdup(c.str2);
        ASSERT_NE(str1, nullptr);
        ASSERT_NE(str2, nullptr);
        // The terminator comes from the zero-filled block, not from a copy.
        dirty_heap(joined_size);
        // Read while both arguments are live: two blocks go and one comes, hence one fewer
        // afterwards. An argument left unfreed would make the counts equal.
        const long live_before = live_allocations();
        HeapText joined(qx_concat_free(str1, str2));
        const long live_after = live_allocations();
        ASSERT_NE(joined, nullptr);
        // Compared with the case's own literal, since str1 and str2 must not be read after the
        // call.
        EXPECT_STREQ(joined.get(), c.joined);
        EXPECT_EQ(live_after, live_before - 1);  // two arguments freed, one result
    }
}

}  // namespace
