// Character and decimal output: exact bytes, and one write(2) per byte.
#include <climits>
#include <ostream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libqx.h"
#include "output_capture.h"

namespace {

using testsupport::OutputCapture;

struct NumberCase {
    int n;
    std::string text;
};

// Names the case by its number instead of a dump of the struct's bytes.
void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << c.n;
}

class PutnbrTest : public testing::TestWithParam<NumberCase> {};

TEST_P(PutnbrTest, WritesDecimalOneByteAPerCall)
{
    const auto &c = GetParam();
    OutputCapture out;
    qx_putnbr_fd(c.n, 1);
    EXPECT_EQ(out.bytes(), c.text);
    EXPECT_EQ(out.calls(), static_cast<int>(c.text.size()));
}

TEST_P(PutnbrTest, EndlAddsExactlyOneNewline)
{
    const auto &c = GetParam();
    {
        OutputCapture out;
        qx_putnbrendl(c.n);
        EXPECT_EQ(out.bytes(), c.text + "\n");
        EXPECT_EQ(out.calls(), static_cast<int>(c.text.size()) + 1);
    }
    {
        OutputCapture out;
        qx_putnbrendl_fd(c.n, 1);
        EXPECT_EQ(out.bytes(), c.text + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, PutnbrTest,
                         testing::Values(NumberCase{0, "0"}, NumberCase{-7, "-7"},
                                         NumberCase{57, "57"}, NumberCase{10, "10"},
                                         NumberCase{-10, "-10"},
                                         NumberCase{INT_MAX, "2147483647"},
                                         NumberCase{INT_MIN, "-2147483648"}));

TEST(PutcharTest, WritesAnyByteUnchangedIncludingZero)
{
    OutputCapture out;
    qx_putchar('\0');
    qx_putchar(static_cast<char>(0xE9));
    qx_putchar_fd('x', 1);
    EXPECT_EQ(out.bytes(), std::string("\0\xE9x", 3));
    EXPECT_EQ(out.calls(), 3);
}

TEST(PutcharTest, FdVariantsWriteToTheirOwnDescriptor)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    OutputCapture out;
    qx_putchar_fd('x', fds[1]);
    qx_putnbrendl_fd(-12, fds[1]);
    qx_putnbr_fd(5, -1);  // a descriptor that is not open: nothing, and no crash
    close(fds[1]);
    char buf[16] = {};
    const ssize_t got = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, got > 0 ? static_cast<std::size_t>(got) : 0), "x-12\n");
    EXPECT_EQ(out.calls(), 0);  // nothing went to standard output
}

TEST(PutcharTest, FailedWritesAreNotRetriedAndTheRestIsStillAttempted)
{
    OutputCapture out;
    out.fail_writes_from(2);  // "-" goes out, every later byte is lost
    qx_putnbrendl(-42);
    EXPECT_EQ(out.bytes(), "-");
    EXPECT_EQ(out.calls(), 4);
}

}  // namespace
