// Memory running out at every allocation an engine call makes, one at a time:
// the call returns -1, frees everything it took, and does not crash.
#include <string>

#include <gtest/gtest.h>

#include "alloc_shim.h"
#include "libqx.h"
#include "output_capture.h"

namespace {

using testsupport::FailNthAllocation;
using testsupport::OutputCapture;

void *const address_1234 = reinterpret_cast<void *>(0x1234);

struct WalkCase {
    const char *format;
    std::string bytes;  // written when no allocation fails
    int (*call)();
};

void PrintTo(const WalkCase &c, std::ostream *os)
{
    *os << '"' << c.format << '"';
}

#define WALK(bytes, ...) \
    WalkCase { #__VA_ARGS__, bytes, [] { return qx_printf(__VA_ARGS__); } }

class AllocFailureTest : public testing::TestWithParam<WalkCase> {};

TEST_P(AllocFailureTest, EveryFailedAllocationGivesMinusOneAndLeaksNothing)
{
    const WalkCase &c = GetParam();
    for (long k = 1;; ++k) {
        const long live_before = testsupport::live_allocations();
        int result = 0;
        bool fired = false;
        std::string bytes;
        {
            OutputCapture out;
            FailNthAllocation fail(k);
            result = c.call();
            fired = fail.fired();
            bytes = out.bytes();
        }
        EXPECT_EQ(testsupport::live_allocations(), live_before) << "allocation " << k;
        if (!fired) {
            // Every allocation of the call has been refused once.
            EXPECT_GT(k, 1);
            EXPECT_EQ(result, static_cast<int>(c.bytes.size()));
            EXPECT_EQ(bytes, c.bytes);
            break;
        }
        EXPECT_EQ(result, -1) << "allocation " << k;
        // What was written before the failure is a prefix of the full output.
        EXPECT_EQ(bytes, c.bytes.substr(0, bytes.size())) << "allocation " << k;
    }
}

// Between them these reach every allocation: words, type texts, both stars,
// each conversion, the precision, "+", "#", the "0x" of "p", the field and " ".
INSTANTIATE_TEST_SUITE_P(
    Formats, AllocFailureTest,
    testing::Values(WALK("lit   007 +0009", "lit %*.*d %+.4i", 5, 3, 7, 9),
                    WALK("0x0000ff|q   |he|(null)", "%#08x|%-4c|%.2s|%s", 255, 'q', "hello",
                         static_cast<const char *>(nullptr)),
                    WALK(" 37     0x1234     % AB", "% d %10p %5% %lX", 37, address_1234,
                         171UL),
                    WALK(" 37  |-12", "% -5u|% d", 37, -12),
                    WALK("a%b", "a%%b")));

#undef WALK

}  // namespace
