// The process harness: what it reads off a child (CPU, wall time, peak
// memory, exit status, its output, its pending signals), how it stops one
// that outlives its bound, and its bounded poll.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "named_case.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using proc::Output;
using proc::Process;
using proc::spawn;
using proc::Usage;

// CPU from wait4, wall time from the harness's own clock.
TEST(ProcessTest, CpuOfASpinningChild)
{
    Process c = spawn({PROBE_BINARY, "spin", "200"}, {Output::DevNull, Output::DevNull});
    ASSERT_TRUE(c.started());
    const Usage u = c.finish(10s);
    ASSERT_TRUE(u.exited_zero());
    EXPECT_GE(u.cpu_s(), 0.19);
    EXPECT_GE(u.wall_s, 0.19);
}

// What a child that only sleeps costs in CPU, from its spawn to its end:
// natively about 1 ms; under qemu-user about 25 ms (the emulator loads and
// translates the program), 51 ms the most seen on two loaded cores. A child
// that spins through its sleep shows at least the whole 500 ms.
#ifdef SIGWIRE_EMULATED
constexpr double kSleeperCpuS = 0.2;
#else
constexpr double kSleeperCpuS = 0.05;
#endif

TEST(ProcessTest, WallButNoCpuOfASleepingChild)
{
    Process c = spawn({PROBE_BINARY, "sleep", "500"}, {Output::DevNull, Output::DevNull});
    const Usage u = c.finish(10s);
    ASSERT_TRUE(u.exited_zero());
    EXPECT_GE(u.wall_s, 0.5);
    EXPECT_LT(u.cpu_s(), kSleeperCpuS);
}

// The child's own peak, in KiB, however large this process is: 96 MiB are
// held here while a child that touches 64 MiB and one that touches nothing run.
TEST(ProcessTest, PeakResidentSetIsTheChildsOwn)
{
#ifdef SIGWIRE_EMULATED
    GTEST_SKIP() << "under qemu-user posix_spawn is a fork, and the emulator's own pages count";
#endif
    constexpr std::size_t held = 96U << 20;
    std::vector<char> ballast(held, 1);
    struct Case {
        const char *mib;
        long at_least_kib, below_kib;
    };
    const Case cases[] = {{"64", 64 * 1024, 80 * 1024}, {"0", 1, 16 * 1024}};
    for (const Case &c : cases) {
        Process child = spawn({PROBE_BINARY, "touch", c.mib, "300"}, {Output::DevNull, Output::DevNull});
        ASSERT_TRUE(child.started());
        long peak = -1;
        ASSERT_TRUE(proc::poll_until(
            [&] {
                peak = std::max(peak, child.peak_rss_kib());
                return child.has_ended();
            },
            10s))
            << c.mib << " MiB: the child did not end";
        EXPECT_GE(peak, c.at_least_kib) << c.mib << " MiB";
        EXPECT_LT(peak, c.below_kib) << c.mib << " MiB";
        EXPECT_TRUE(child.finish(10s).exited_zero());
        EXPECT_EQ(child.peak_rss_kib(), -1);
    }
    EXPECT_EQ(ballast[held - 1], 1);
}

TEST(ProcessTest, ExitStatusIsKept)
{
    Process c = spawn({PROBE_BINARY, "exit", "3"}, {Output::DevNull, Output::DevNull});
    const Usage u = c.finish(10s);
    ASSERT_TRUE(u.ended);
    EXPECT_FALSE(u.exited_zero());
    EXPECT_EQ(WEXITSTATUS(u.status), 3);
}

TEST(ProcessTest, PastTheBoundTheChildIsKilledAndReaped)
{
    Process c = spawn({PROBE_BINARY, "sleep", "30000"}, {Output::DevNull, Output::DevNull});
    const pid_t pid = c.pid();
    const Usage u = c.finish(200ms);
    EXPECT_FALSE(u.ended);
    EXPECT_TRUE(WIFSIGNALED(u.status) && WTERMSIG(u.status) == SIGKILL);
    EXPECT_LT(u.wall_s, 5.0);
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

// ---- Spawning ----------------------------------------------------------------

// The signals the process catches (SigCgt of /proc/<pid>/status), as a mask
// with bit sig - 1 for sig.
std::uint64_t caught_signals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 16);
    }
    return 0;
}

// A shell of this machine that execs sleep at once, or after setting a
// disposition, runs as soon as spawn returns: it catches neither bit signal,
// where a child still a copy of this program would, under an emulator, catch
// every one. The spawn takes a small part of its bound, whatever the shell
// becomes next.
TEST(SpawnTest, ANativeProgramRunsWhenSpawnReturns)
{
    const std::uint64_t bits =
        (std::uint64_t{1} << (SIGUSR1 - 1)) | (std::uint64_t{1} << (SIGUSR2 - 1));
    proc::SpawnOptions native{Output::DevNull, Output::DevNull};
    native.native = true;
    for (const char *script : {"exec sleep 100", "trap '' USR1; exec sleep 100", "sleep 100"}) {
        for (int i = 0; i < 5; ++i) {
            std::string error;
            const auto start = proc::Clock::now();
            Process p = spawn({"/bin/sh", "-c", script}, native, &error);
            const auto took = proc::Clock::now() - start;
            ASSERT_TRUE(p.started()) << script << ": " << error;
            EXPECT_EQ(caught_signals(p.pid()) & bits, 0U) << script << ": a copy of the test ran on";
            EXPECT_LT(took, proc::kDefaultBound / 4) << script;
            EXPECT_TRUE(p.running()) << script;
        }
    }
}

// ---- Reads of standard output and error: where each one stops -------------

struct ReadCase : NamedCase {
    std::vector<std::string> child;  // probe arguments: out|err, ms between writes, writes
    std::string (*read)(Process &);
    const char *got;
    const char *rest;  // standard output left after the read, to end of file
};

class ProcessReadTest : public testing::TestWithParam<ReadCase> {};

// Writes that arrive together may be taken in by one read(2): read_stdout
// keeps what came with its n-th byte, the exact and line reads take nothing
// past their stop, whichever way the writes were split.
TEST_P(ProcessReadTest, StopsWhereItsRuleSays)
{
    const ReadCase &c = GetParam();
    std::vector<std::string> argv{PROBE_BINARY};
    argv.insert(argv.end(), c.child.begin(), c.child.end());
    Process p = spawn(argv);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(c.read(p), c.got);
    EXPECT_EQ(p.read_stdout_to_eof(), c.rest);
    EXPECT_TRUE(p.finish().exited_zero());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProcessReadTest,
    testing::Values(
        ReadCase{"AtLeastKeepsTheRestOfTheWrite", {"out", "0", "abcdef"},
                 [](Process &p) { return p.read_stdout(3); }, "abcdef", ""},
        ReadCase{"AtLeastGoesOnToTheNextWrite", {"out", "20", "ab", "cdef"},
                 [](Process &p) { return p.read_stdout(3); }, "abcdef", ""},
        ReadCase{"AtLeastStopsShortAtEndOfFile", {"out", "0", "abc"},
                 [](Process &p) { return p.read_stdout(10); }, "abc", ""},
        ReadCase{"AtLeastNothingReadsNothing", {"out", "0", "abc"},
                 [](Process &p) { return p.read_stdout(0); }, "", "abc"},
        ReadCase{"ExactlyLeavesTheRestOfTheWrite", {"out", "0", "abcdef"},
                 [](Process &p) { return p.read_stdout_exact(3); }, "abc", "def"},
        ReadCase{"ExactlyAcrossWrites", {"out", "20", "ab", "cdef"},
                 [](Process &p) { return p.read_stdout_exact(3); }, "abc", "def"},
        ReadCase{"ExactlyStopsShortAtEndOfFile", {"out", "0", "abc"},
                 [](Process &p) { return p.read_stdout_exact(10); }, "abc", ""},
        ReadCase{"ExactlyNothingReadsNothing", {"out", "0", "abc"},
                 [](Process &p) { return p.read_stdout_exact(0); }, "", "abc"},
        ReadCase{"LineLeavesTheNextLine", {"out", "0", "one\ntwo\n"},
                 [](Process &p) { return p.read_stdout_line(); }, "one\n", "two\n"},
        ReadCase{"LineAcrossWrites", {"out", "20", "on", "e\ntwo"},
                 [](Process &p) { return p.read_stdout_line(); }, "one\n", "two"},
        ReadCase{"LineWithoutANewlineEndsAtEndOfFile", {"out", "0", "one"},
                 [](Process &p) { return p.read_stdout_line(); }, "one", ""},
        ReadCase{"ToEndOfFileTakesEveryWrite", {"out", "20", "ab", "cd"},
                 [](Process &p) { return p.read_stdout_to_eof(); }, "abcd", ""},
        ReadCase{"StandardErrorToEndOfFile", {"err", "20", "ab", "cd"},
                 [](Process &p) { return p.read_stderr_to_eof(); }, "abcd", ""}),
    CaseName());

constexpr proc::Duration kReadBound = 200ms;

// A child that wrote "ab" and then sleeps: every read ends with what it has
// once the bound has passed, and not before, while the child runs on.
TEST(ProcessReadBoundTest, EachReadEndsAtItsBound)
{
    struct Case {
        const char *name;
        std::string (*read)(Process &);
        const char *got;
    };
    const Case cases[] = {
        {"read_stdout", [](Process &p) { return p.read_stdout(5, kReadBound); }, "ab"},
        {"read_stdout_exact", [](Process &p) { return p.read_stdout_exact(5, kReadBound); }, "ab"},
        {"read_stdout_line", [](Process &p) { return p.read_stdout_line(kReadBound); }, "ab"},
        {"read_stdout_to_eof", [](Process &p) { return p.read_stdout_to_eof(kReadBound); }, "ab"},
        {"read_stderr_to_eof", [](Process &p) { return p.read_stderr_to_eof(kReadBound); }, ""},
    };
    for (const Case &c : cases) {
        Process p = spawn({PROBE_BINARY, "out", "30000", "ab"});
        ASSERT_TRUE(p.started());
        // The bound is the read's, not the child's start, which may take longer
        // on a loaded machine: "ab" is waiting before the clock starts.
        ASSERT_TRUE(proc::readable_by(p.stdout_fd(), proc::Clock::now() + proc::kDefaultBound))
            << c.name << ": the child wrote nothing";
        const auto start = proc::Clock::now();
        EXPECT_EQ(c.read(p), c.got) << c.name;
        EXPECT_GE(proc::Clock::now() - start, kReadBound) << c.name << " ended before its bound";
        EXPECT_TRUE(p.running()) << c.name;
    }
}

// ---- poll_until --------------------------------------------------------------

// A condition that turns true on a given try (0: never), and the tries made.
TEST(PollUntilTest, TrueWithinTheBoundFalsePastIt)
{
    struct Case {
        const char *name;
        int true_from;
        proc::Duration bound;
        bool result;
        int min_tries, max_tries;
    };
    const Case cases[] = {
        {"already true, no time", 1, 0ms, true, 1, 1},
        {"true on the third try", 3, 10s, true, 3, 3},
        {"never true, no time: one look", 0, 0ms, false, 1, 1},
        {"never true", 0, 50ms, false, 2, 1000},
    };
    for (const Case &c : cases) {
        int tries = 0;
        const auto start = proc::Clock::now();
        const bool result = proc::poll_until(
            [&] { return ++tries >= c.true_from && c.true_from > 0; }, c.bound);
        const auto took = proc::Clock::now() - start;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_GE(tries, c.min_tries) << c.name;
        EXPECT_LE(tries, c.max_tries) << c.name;
        if (!c.result) {
            EXPECT_GE(took, c.bound) << c.name << ": gave up before the bound";
        }
    }
}

// ---- /proc readers -------------------------------------------------------------

// A SIGUSR1 that the child blocks waits in its pending set while it sleeps;
// once the child is gone both readers come back empty.
TEST(ProcFilesTest, PendingSignalAndStateOfAChild)
{
#ifdef SIGWIRE_EMULATED
    GTEST_SKIP() << "under qemu-user the emulator takes every signal in itself";
#endif
    const std::uint64_t usr1 = proc::mask_bit(SIGUSR1);
    Process c = spawn({PROBE_BINARY, "block", "30000"}, {Output::Pipe, Output::DevNull});
    ASSERT_TRUE(c.started());
    ASSERT_EQ(c.read_stdout_line(), "ready\n");
    const pid_t pid = c.pid();
    EXPECT_EQ(proc::pending_signals(pid) & usr1, 0U);
    EXPECT_TRUE(proc::poll_until(
        [pid] {
            const auto fields = proc::proc_stat_fields(pid);
            return !fields.empty() && fields[0] == "S";
        },
        10s))
        << "the child never slept";
    c.signal(SIGUSR1);
    EXPECT_TRUE(proc::poll_until([&] { return (proc::pending_signals(pid) & usr1) != 0; }, 10s));
    EXPECT_TRUE(c.running());

    EXPECT_FALSE(c.finish(0ms).ended);  // killed, by pid, and reaped
    EXPECT_TRUE(proc::proc_stat_fields(pid).empty());
    EXPECT_EQ(proc::pending_signals(pid), 0U);
}

}  // namespace
