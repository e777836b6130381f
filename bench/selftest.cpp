// Checks of the benchmark's own parts: the byte and bit counts it reports,
// the medians and ratios it quotes, the engine cases, and the runs of the
// real programs it times.
#include <sched.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ab.h"
#include "engine.h"
#include "model.h"
#include "pinning.h"
#include "transfer.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

const Binaries kBinaries{SERVER_BINARY, CLIENT_BINARY};
const Binaries kBaseline{BASELINE_SERVER_BINARY, BASELINE_CLIENT_BINARY};
const Binaries kSigwait{SIGWAIT_SERVER_BINARY, SIGWAIT_CLIENT_BINARY};

struct TraceCase {
    const char *name;
    std::string text;
    long long bytes;
};

// Counted by hand from the line layout "<base two> - <bit> - [<index>] <rest>\n".
const TraceCase kTraceCases[] = {
    // Seven lines "0 - 0 - [0] \n" of 13 bytes.
    {"Empty", "", 7 * 13},
    // "1101000 - b - [0] hi\n" (21), "1101001 - b - [1] i\n" (20), "0 - 0 - [2] \n" (13).
    {"Hi", "hi", 7 * (21 + 20 + 13)},
    // 233 is -23 as a char: "-10111 - b - [0] " and the byte (19), then the zero byte (13).
    {"HighByteNegative", "\xe9", 7 * (19 + 13)},
    // 'a' is 1100001; line i is 19 + (10 - i) bytes; the zero byte's index has two digits (14).
    {"TwoDigitIndex", "aaaaaaaaaa", 7 * (29 + 28 + 27 + 26 + 25 + 24 + 23 + 22 + 21 + 20) + 7 * 14},
};

TEST(TraceBytesTest, CountsEveryLineOfTheTrace)
{
    for (const TraceCase &c : kTraceCases)
        EXPECT_EQ(trace_bytes(c.text), c.bytes) << c.name;
}

TEST(BitsForTest, SevenPerByteAndSevenForTheZeroByte)
{
    EXPECT_EQ(bits_for(0), 7);
    EXPECT_EQ(bits_for(2), 21);
    EXPECT_EQ(bits_for(512), 3591);
}

TEST(PrintableTextTest, HasTheLengthAndOnlyPrintableBytesAndIsRepeatable)
{
    const std::string t = printable_text(512);
    ASSERT_EQ(t.size(), 512U);
    for (const char c : t)
        EXPECT_TRUE(c >= ' ' && c <= '~') << int(c);
    EXPECT_EQ(t, printable_text(512));
    EXPECT_GT(t.find_first_not_of(t[0]), 0U) << "all bytes the same";
}

TEST(SpreadOfTest, MedianAndQuartiles)
{
    struct Case {
        std::vector<double> samples;
        double median, q1, q3;
    };
    const Case cases[] = {
        {{5}, 5, 5, 5},
        {{3, 1, 2}, 2, 1.5, 2.5},
        {{4, 1, 3, 2}, 2.5, 1.75, 3.25},
        {{9, 1, 1, 1, 8}, 1, 1, 8},
        {{50, 10, 40, 20, 30}, 30, 20, 40},
    };
    for (const Case &c : cases) {
        const Spread s = spread_of(c.samples);
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.q1, c.q1);
        EXPECT_DOUBLE_EQ(s.q3, c.q3);
        EXPECT_EQ(s.n, c.samples.size());
    }
    EXPECT_EQ(spread_of({}).n, 0U);
}

// The ratio is taken within each pair, then its median: not the ratio of the
// medians, which here would be 4 / 2.
TEST(SummarizeTest, RatiosArePairByPair)
{
    const std::vector<AbPair> pairs{{1, 2, 10, 10}, {4, 1, 30, 10}, {9, 3, 20, 40}};
    const AbSummary s = summarize(pairs);
    EXPECT_EQ(s.pairs, 3U);
    EXPECT_DOUBLE_EQ(s.product_wall_s.median, 4);
    EXPECT_DOUBLE_EQ(s.baseline_wall_s.median, 2);
    EXPECT_DOUBLE_EQ(s.wall_ratio.median, 3);   // of 0.5, 4 and 3
    EXPECT_DOUBLE_EQ(s.wall_ratio.q1, 1.75);
    EXPECT_DOUBLE_EQ(s.wall_ratio.q3, 3.5);
    EXPECT_DOUBLE_EQ(s.product_cpu_s.median, 20);
    EXPECT_DOUBLE_EQ(s.baseline_cpu_s.median, 10);
    EXPECT_DOUBLE_EQ(s.cpu_ratio.median, 1);    // of 1, 3 and 0.5
}

// Each engine case is timed against the C library's bytes for the same
// format, so qx_printf must write exactly those.
TEST(EngineTest, QxPrintfWritesWhatTheCLibraryWritesForEveryCase)
{
    const std::vector<EngineCase> cases = engine_cases();
    ASSERT_FALSE(cases.empty());
    for (const EngineCase &c : cases) {
        std::string got;
        EXPECT_TRUE(writes_the_text(c, got)) << c.what << ": \"" << got << "\"";
    }
}

TEST(EngineTest, AMismatchIsCaught)
{
    EngineCase c = engine_cases().front();
    c.text.back() = '?';
    std::string got;
    EXPECT_FALSE(writes_the_text(c, got));
    EXPECT_EQ(got.size(), c.text.size());
}

TEST(EngineTest, EveryRepetitionTimesAllThree)
{
    const EngineResult r = measure(engine_cases().front(), 3);
    EXPECT_EQ(r.qx_s.n, 3U);
    EXPECT_GT(r.qx_s.median, 0);
    EXPECT_GT(r.dprintf_s.median, 0);
    EXPECT_GT(r.loop_s.median, 0);
    EXPECT_EQ(r.vs_loop.n, 3U);
    EXPECT_GT(r.vs_dprintf.median, 0);
}

TEST(PinningTest, TheLastTwoAllowedCpusAndAChildPinnedToOne)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const Pinning p = last_two_cpus();
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one CPU: nothing to pin";
    ASSERT_GE(p.client_cpu, 0);
    EXPECT_LT(p.client_cpu, p.server_cpu);
    EXPECT_TRUE(CPU_ISSET(p.client_cpu, &allowed));
    EXPECT_TRUE(CPU_ISSET(p.server_cpu, &allowed));
    for (int cpu = p.server_cpu + 1; cpu < CPU_SETSIZE; ++cpu)
        EXPECT_FALSE(CPU_ISSET(cpu, &allowed)) << cpu;

    // The server waits for bits until it is killed, by pid, at the end.
    Process c = spawn({SERVER_BINARY}, {Output::DevNull, Output::DevNull});
    ASSERT_TRUE(c.started());
    pin(c.pid(), p.server_cpu);
    cpu_set_t got;
    CPU_ZERO(&got);
    ASSERT_EQ(sched_getaffinity(c.pid(), sizeof got, &got), 0);
    EXPECT_EQ(CPU_COUNT(&got), 1);
    EXPECT_TRUE(CPU_ISSET(p.server_cpu, &got));
}

class TransferTest : public testing::TestWithParam<std::size_t> {};

// The transfers the benchmark times are real: the server gets the text, both
// programs end with 0, and the trace has exactly the bytes the model counts.
TEST_P(TransferTest, DeliversTheTextAndWritesTheModelledTrace)
{
    const std::string text = printable_text(GetParam());
    const TransferRun run = run_transfer(kBinaries, text, Watch::Trace);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(static_cast<long long>(run.trace.size()), trace_bytes(text));
    EXPECT_GT(run.client.wall_s, 0);
}

TEST(TransferMemoryTest, BothProgramsPeaksAreRead)
{
    const TransferRun run = run_transfer(kBinaries, printable_text(128), Watch::Memory);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_GT(run.client_peak_kib, 0);
    EXPECT_GT(run.server_peak_kib, 0);
}

INSTANTIATE_TEST_SUITE_P(BenchSizes, TransferTest, testing::Values(0, 16, 128, 512));

struct MessageCase {
    const char *name;
    std::string text;
};

void PrintTo(const MessageCase &c, std::ostream *os)
{
    *os << c.name;
}

class BaselineTest : public testing::TestWithParam<MessageCase> {};

// The baseline is only a yardstick if it does the product's work: the same
// bytes out of both programs for the same message. The sigwait pair, shown
// beside it, must do the same work too.
TEST_P(BaselineTest, WritesTheProductsBytesOnBothSides)
{
    const std::string &text = GetParam().text;
    const TransferRun product = run_transfer(kBinaries, text, Watch::Trace);
    ASSERT_TRUE(product.ok) << product.error;
    for (const Binaries &pair : {kBaseline, kSigwait}) {
        SCOPED_TRACE(pair.client);
        const TransferRun other = run_transfer(pair, text, Watch::Trace);
        ASSERT_TRUE(other.ok) << other.error;
        EXPECT_EQ(other.trace, product.trace);
        EXPECT_EQ(other.received, product.received);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BaselineTest,
    testing::Values(MessageCase{"Empty", ""}, MessageCase{"Hi", "hi"},
                    MessageCase{"NewlineAndTwoDigitIndex", "one\ntwo\nthree"},
                    // Negative in the trace, without bit 7 at the server.
                    MessageCase{"BytesAbove127", "\xe9\xc3\xa9!\xff"},
                    MessageCase{"Printable128", printable_text(128)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AbTest, EveryPairTimesBothProgramsOnTheMessage)
{
    std::vector<AbPair> pairs;
    std::string error;
    ASSERT_TRUE(run_pairs(kBinaries, kBaseline, printable_text(16), 3, pairs, error)) << error;
    ASSERT_EQ(pairs.size(), 3U);
    for (const AbPair &p : pairs) {
        EXPECT_GT(p.product_wall_s, 0);
        EXPECT_GT(p.baseline_wall_s, 0);
        EXPECT_GT(p.product_cpu_s, 0);
        EXPECT_GT(p.baseline_cpu_s, 0);
    }
}

// A yardstick that does not deliver is no yardstick: the A/B run stops.
TEST(AbTest, ABaselineThatFailsStopsTheRun)
{
    std::vector<AbPair> pairs;
    std::string error;
    // A client in the server's place ends at once without a pid line.
    EXPECT_FALSE(run_pairs(kBinaries, {BASELINE_CLIENT_BINARY, BASELINE_CLIENT_BINARY}, "x", 3, pairs, error));
    EXPECT_TRUE(pairs.empty());
    EXPECT_NE(error.find("baseline"), std::string::npos) << error;
}

TEST(TransferCheckTest, AServerThatDoesNotSpeakFailsTheRun)
{
    const TransferRun run = run_transfer({CLIENT_BINARY, CLIENT_BINARY}, "x");
    EXPECT_FALSE(run.ok);
    EXPECT_FALSE(run.error.empty());
}

TEST(WindowTest, AnIdleServerRunsTheWholeWindow)
{
    const WindowRun run = idle_server(kBinaries, 300ms);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_FALSE(run.ended_early);
    EXPECT_GE(run.usage.wall_s, 0.3);
}

TEST(WindowTest, AClientOnAStoppedServerIsMeasuredOverTheWindow)
{
    const WindowRun run = waiting_client(kBinaries, 300ms);
    ASSERT_TRUE(run.ok) << run.error;
    // It gives up after seconds, not within a few hundred milliseconds.
    EXPECT_FALSE(run.ended_early);
    EXPECT_GE(run.usage.wall_s, 0.3);
}

}  // namespace
