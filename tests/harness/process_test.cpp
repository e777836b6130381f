// The process harness: what it reads off a child (CPU, wall time, peak
// memory, exit status) and how it stops one that outlives its bound.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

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

TEST(ProcessTest, WallButNoCpuOfASleepingChild)
{
    Process c = spawn({PROBE_BINARY, "sleep", "200"}, {Output::DevNull, Output::DevNull});
    const Usage u = c.finish(10s);
    ASSERT_TRUE(u.exited_zero());
    EXPECT_GE(u.wall_s, 0.2);
    EXPECT_LT(u.cpu_s(), 0.05);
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
        do {
            peak = std::max(peak, child.peak_rss_kib());
        } while (!child.has_ended(5ms));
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

}  // namespace
