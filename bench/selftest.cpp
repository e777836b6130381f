// Checks of the benchmark's own parts, run before anything is timed: the
// spreads it reports, the order and the sides of its pairs, its placements,
// that the baseline pair writes the product's bytes, and that a wrong command
// line runs nothing.
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "runs.h"

namespace {

using namespace bench;

const Binaries kProduct{SERVER_BINARY, CLIENT_BINARY};
const Binaries kBaseline{BASELINE_SERVER_BINARY, BASELINE_CLIENT_BINARY};

// The quartiles are gnuplot's, which draws the picture from the same CSV:
// each expected value below is what its stats command printed.
TEST(SpreadOfTest, MedianAndQuartilesAsGnuplotTakesThem)
{
    const struct {
        std::vector<double> samples;
        double median, q1, q3;
    } cases[] = {
        {{5}, 5, 5, 5},
        {{3, 1, 2}, 2, 1, 3},
        {{4, 1, 3, 2}, 2.5, 1.5, 3.5},
        {{9, 1, 1, 1, 8}, 1, 1, 8},
        {{6, 5, 4, 3, 2, 1}, 3.5, 2, 5},
        {{1, 2, 3, 4, 5, 6, 7}, 4, 2, 6},
        {{8, 7, 6, 5, 4, 3, 2, 1}, 4.5, 2.5, 6.5},
        {{}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const Spread s = spread_of(c.samples);
        EXPECT_DOUBLE_EQ(s.median, c.median) << c.samples.size();
        EXPECT_DOUBLE_EQ(s.q1, c.q1) << c.samples.size();
        EXPECT_DOUBLE_EQ(s.q3, c.q3) << c.samples.size();
    }
}

// The ratio is taken within each pair, then its median: not the ratio of the
// medians, which here would be 4 / 2.
TEST(SummarizeTest, RatiosArePairByPair)
{
    const std::vector<Pair> pairs{
        {true, 1, 2, 10, 10}, {false, 4, 1, 30, 10}, {true, 9, 3, 20, 40}};
    const Summary s = summarize(pairs);
    EXPECT_DOUBLE_EQ(s.product_wall_s.median, 4);
    EXPECT_DOUBLE_EQ(s.baseline_wall_s.median, 2);
    EXPECT_DOUBLE_EQ(s.wall_ratio.median, 3);  // of 0.5, 4 and 3
    EXPECT_DOUBLE_EQ(s.cpu_ratio.median, 1);   // of 1, 3 and 0.5
}

// The pinned placement holds this process (and so every client it starts) on
// the next to last CPU it may use; the scheduler's gives every CPU back.
TEST(PinningTest, TheLastTwoAllowedCpusAndBackToAll)
{
    cpu_set_t allowed, got;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one CPU: nothing to pin";
    const Pinning p = last_two_cpus();
    ASSERT_GE(p.client_cpu, 0);
    for (int cpu = p.client_cpu; cpu < CPU_SETSIZE; ++cpu)
        EXPECT_EQ(CPU_ISSET(cpu, &allowed) != 0, cpu == p.client_cpu || cpu == p.server_cpu) << cpu;
    use_pinning(p);
    ASSERT_EQ(sched_getaffinity(0, sizeof got, &got), 0);
    EXPECT_TRUE(CPU_COUNT(&got) == 1 && CPU_ISSET(p.client_cpu, &got));
    use_pinning(Pinning{});
    ASSERT_EQ(sched_getaffinity(0, sizeof got, &got), 0);
    EXPECT_TRUE(CPU_EQUAL(&got, &allowed));
}

// The baseline is only a yardstick if it does the product's work: the same
// bytes out of both programs for the same message.
TEST(BaselineTest, WritesTheProductsBytesOnBothSides)
{
    const std::string messages[] = {"", "hi", "one\ntwo\nthree",
                                    // Negative in the trace, without bit 7 at the server.
                                    "\xe9\xc3\xa9!\xff", printable_text(128)};
    for (const std::string &text : messages) {
        std::size_t trace_bytes = 0;
        std::string error;
        EXPECT_TRUE(same_bytes(kProduct, kBaseline, text, trace_bytes, error))
            << text << ": " << error;
        EXPECT_GT(trace_bytes, 0U) << text;
    }
}

// A client that does the baseline's work after a shell line of its own.
std::string wrapped_client(const char *name, const char *before)
{
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << "#!/bin/sh\n" << before << "\nexec " BASELINE_CLIENT_BINARY " \"$@\"\n";
    return chmod(path.c_str(), 0755) == 0 ? path : "";
}

// One byte more in the trace is another trace.
TEST(SameBytesTest, AnotherTraceIsCaught)
{
    const Binaries chatty{BASELINE_SERVER_BINARY, wrapped_client("chatty_client", "echo")};
    std::size_t trace_bytes = 0;
    std::string error;
    EXPECT_FALSE(same_bytes(kProduct, chatty, "hi", trace_bytes, error));
    EXPECT_NE(error.find("another trace"), std::string::npos) << error;
}

// A baseline whose client starts 300 ms late: in every pair, whichever side
// ran first, the longer time is the baseline's.
TEST(PairsTest, TurnAboutAndEachTimeOnItsOwnSide)
{
    const Binaries slow{BASELINE_SERVER_BINARY, wrapped_client("slow_client", "sleep 0.3")};
    std::vector<Pair> pairs;
    std::string error;
    ASSERT_TRUE(run_pairs(kProduct, slow, "hi", Trace::DevNull, 4, pairs, error)) << error;
    ASSERT_EQ(pairs.size(), 4U);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair &p = pairs[i];
        EXPECT_EQ(p.product_first, i % 2 == 0) << i;
        EXPECT_GT(p.product_wall_s, 0) << i;
        EXPECT_GT(p.baseline_wall_s, p.product_wall_s + 0.2) << i;
        EXPECT_GT(p.product_cpu_s, 0) << i;
        EXPECT_GT(p.baseline_cpu_s, 0) << i;
    }
}

// Neither side is a yardstick if it does not deliver: the pairs stop, and the
// error names the side. A client in the server's place ends at once without a
// pid line.
TEST(PairsTest, ASideThatFailsStopsTheRun)
{
    const Binaries broken{BASELINE_CLIENT_BINARY, BASELINE_CLIENT_BINARY};
    for (const bool product_broken : {true, false}) {
        std::vector<Pair> pairs;
        std::string error;
        EXPECT_FALSE(run_pairs(product_broken ? broken : kProduct,
                               product_broken ? kBaseline : broken, "x", Trace::DevNull, 3,
                               pairs, error));
        EXPECT_TRUE(pairs.empty());
        EXPECT_EQ(error.rfind(product_broken ? "product: " : "baseline: ", 0), 0U) << error;
    }
}

// The trace of a timed run goes where the placement says: a client that ends
// unless its standard output is /dev/null, or a pipe, runs under its own
// trace and fails under the other. Failing, it ends its server (its first
// argument) too, so that the run need not wait for the server's bound.
TEST(PairsTest, TheTraceGoesToDevNullOrIntoAPipe)
{
    const struct {
        Trace trace;
        const char *name;
        const char *test;
    } cases[] = {
        {Trace::DevNull, "devnull_client", "[ /dev/stdout -ef /dev/null ] || { kill $1; exit 9; }"},
        {Trace::Pipe, "pipe_client", "[ -p /dev/stdout ] || { kill $1; exit 9; }"},
    };
    for (const auto &c : cases) {
        const Binaries picky{BASELINE_SERVER_BINARY, wrapped_client(c.name, c.test)};
        for (const Trace trace : {Trace::DevNull, Trace::Pipe}) {
            std::vector<Pair> pairs;
            std::string error;
            EXPECT_EQ(run_pairs(kProduct, picky, "hi", trace, 2, pairs, error), trace == c.trace)
                << c.name << ": " << error;
            if (trace != c.trace) {
                EXPECT_NE(error.find("exited with status 9"), std::string::npos) << error;
            }
        }
    }
}

// --from-csv writes the users' table from a CSV alone: its run's line first,
// then a time per message for every placement and trace it holds, each the
// median of the product's wall times. A CSV without the run's line is refused.
TEST(FromCsvTest, TheTimesAndTheRunOfACsv)
{
    const std::string csv = testing::TempDir() + "pairs.csv";
    std::ofstream(csv) << "# a test machine; load average 0.50\n"
                          "placement,trace,bytes,pair,first,product_wall_s,baseline_wall_s,"
                          "product_cpu_s,baseline_cpu_s\n"
                          "pinned,devnull,0,0,product,0.001,0.001,0.001,0.001\n"
                          "pinned,devnull,0,1,baseline,0.003,0.001,0.001,0.001\n"
                          "pinned,devnull,0,2,product,0.002,0.001,0.001,0.001\n"
                          "scheduler,pipe,0,0,product,0.250,0.2,0.001,0.001\n"
                          "pinned,devnull,16,0,product,1.5,1,0.001,0.001\n"
                          "scheduler,pipe,16,0,product,12.5,1,0.001,0.001\n";
    proc::Process bench = proc::spawn({BENCH_BINARY, "--from-csv", csv});
    ASSERT_TRUE(bench.started());
    const std::string out = bench.read_stdout_to_eof();
    const proc::Usage u = bench.finish();
    EXPECT_TRUE(u.exited_zero()) << bench.read_stderr_to_eof();
    const std::string lines[] = {
        "From a run on a test machine; load average 0.50. The client's trace went to /dev/null",
        "\n| Message bytes | 0 | 16 |\n",
        "\n| time per message, trace to /dev/null, pinned to two CPUs | 2.00 ms | 1.50 s |\n",
        "\n| time per message, trace into a pipe, left to the scheduler | 250 ms | 12.50 s |\n",
    };
    for (const std::string &line : lines)
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;

    std::ofstream(csv) << "placement,bytes,pair,first,product_wall_s,baseline_wall_s,"
                          "product_cpu_s,baseline_cpu_s\n"
                          "pinned,0,0,product,0.001,0.001,0.001,0.001\n";
    proc::Process old = proc::spawn({BENCH_BINARY, "--from-csv", csv});
    ASSERT_TRUE(old.started());
    EXPECT_EQ(old.read_stdout_to_eof(), "");
    const std::string err = old.read_stderr_to_eof();
    const proc::Usage v = old.finish();
    EXPECT_TRUE(v.ended && WIFEXITED(v.status) && WEXITSTATUS(v.status) == 1);
    EXPECT_NE(err.find(csv + ": not a CSV of the benchmark's pairs"), std::string::npos) << err;
}

// A wrong option is never read as a default: it gets a line saying what is
// wrong, then the usage line, status 2, and nothing is measured or printed.
TEST(CommandLineTest, AWrongOptionIsRefusedWithStatus2)
{
    // A CPU this process may use beside one it may not, in either order: the
    // line names the one it may not, whichever CPUs it was given (CPU 0 may
    // not be among them).
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int ours = 0;
    while (ours < CPU_SETSIZE - 1 && !CPU_ISSET(ours, &allowed))
        ++ours;
    int forbidden = CPU_SETSIZE - 1;
    while (forbidden > 0 && CPU_ISSET(forbidden, &allowed))
        --forbidden;
    if (CPU_ISSET(forbidden, &allowed))
        GTEST_SKIP() << "this process may use every CPU there is";
    const std::string not_ours = std::to_string(ours) + "," + std::to_string(forbidden);
    const std::string not_ours_first = std::to_string(forbidden) + "," + std::to_string(ours);
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"--pairs", "abc"}, "--pairs abc: not a number of pairs from 1 to 100000"},
        {{"--pairs", "0"}, "--pairs 0: not a number of pairs from 1 to 100000"},
        {{"--pairs", "-3"}, "--pairs -3: not a number of pairs from 1 to 100000"},
        {{"--pairs", "7x"}, "--pairs 7x: not a number of pairs from 1 to 100000"},
        {{"--cpus", "3"}, "--cpus 3: neither two CPUs A,B nor none"},
        {{"--cpus", "a,1"}, "--cpus a,1: 'a' is not a CPU number"},
        {{"--cpus", not_ours}, "--cpus " + not_ours + ": CPU " + std::to_string(forbidden) +
                                   " is not one this process may use"},
        {{"--cpus", not_ours_first}, "--cpus " + not_ours_first + ": CPU " +
                                         std::to_string(forbidden) +
                                         " is not one this process may use"},
        {{"--pairs"}, "--pairs needs a value"},
        {{"--smok"}, "unknown option '--smok'"},
        {{"--from-csv", "x.csv", "--smoke"},
         "--from-csv times nothing: it takes no --smoke, --pairs, --cpus or --csv"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{BENCH_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        proc::Process bench = proc::spawn(argv);
        ASSERT_TRUE(bench.started());
        const std::string out = bench.read_stdout_to_eof();
        const std::string err = bench.read_stderr_to_eof();
        const proc::Usage u = bench.finish();
        EXPECT_TRUE(u.ended && WIFEXITED(u.status) && WEXITSTATUS(u.status) == 2) << c.why;
        EXPECT_EQ(out, "") << c.why;
        EXPECT_EQ(err.substr(0, err.find('\n')), std::string(BENCH_BINARY) + ": " + c.why);
        EXPECT_NE(err.find("\nusage: "), std::string::npos) << err;
    }
}

}  // namespace
