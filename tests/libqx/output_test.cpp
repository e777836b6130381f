// Character and decimal output: exact bytes, and one write(2) per byte.
#include <climits>
#include <ostream>
#include <string>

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

TEST(PutcharTest, OtherDescriptorsBypassStandardOutput)
{
    OutputCapture out;
    qx_putchar_fd('x', 2);  // fd 2 is not captured: it goes to stderr
    qx_putnbr_fd(5, -1);    // a closed descriptor produces nothing and no crash
    EXPECT_EQ(out.calls(), 0);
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
