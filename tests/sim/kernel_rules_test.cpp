// Each rule of Linux that the simulated kernel (kernel.cpp) models, checked
// once against the real kernel, so that the model cannot drift from it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process.h"

namespace {

using proc::pidfd_open;

// Blocks the bit signals for the test and restores the mask and both
// dispositions afterwards; nothing it leaves pending survives it.
class KernelRulesTest : public testing::Test {
protected:
    void SetUp() override
    {
        sigset_t bits;
        sigemptyset(&bits);
        sigaddset(&bits, SIGUSR1);
        sigaddset(&bits, SIGUSR2);
        sigprocmask(SIG_BLOCK, &bits, &saved_mask_);
        sigaction(SIGUSR1, nullptr, &saved_1_);
        sigaction(SIGUSR2, nullptr, &saved_2_);
    }
    void TearDown() override
    {
        while (take(SIGUSR1).si_signo != 0 || take(SIGUSR2).si_signo != 0) {
        }
        sigaction(SIGUSR1, &saved_1_, nullptr);
        sigaction(SIGUSR2, &saved_2_, nullptr);
        sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    // Takes sig if it is pending: its record, or si_signo 0.
    static siginfo_t take(int sig)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        const timespec no_time{};
        siginfo_t info{};
        if (sigtimedwait(&set, &info, &no_time) != sig)
            info = siginfo_t{};
        return info;
    }
    // A child that sends sig to this process and ends; it is reaped before
    // this returns its pid.
    static pid_t send_from_child(int sig)
    {
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child == 0)
            _exit(kill(parent, sig) == 0 ? 0 : 1);
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? child : -1;
    }
    // A child that ends at once, not reaped: a zombie once its pidfd is readable.
    static pid_t zombie(int *fd)
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        *fd = pidfd_open(child);
        pollfd end{*fd, POLLIN, 0};
        return poll(&end, 1, 10000) == 1 ? child : -1;
    }

private:
    sigset_t saved_mask_{};
    struct sigaction saved_1_ {};
    struct sigaction saved_2_ {};
};

int deliveries = 0;
pid_t delivered_pid = 0;
void count_delivery(int, siginfo_t *info, void *)
{
    ++deliveries;
    delivered_pid = info->si_pid;
}

// A standard signal does not queue: the second kill of a pending one is
// dropped and the record kept is the first's, which still names its sender
// after that process has ended and been reaped.
TEST_F(KernelRulesTest, TwoKillsBeforeTheUnblockGiveOneDeliveryWithTheFirstSendersRecord)
{
    const pid_t first = send_from_child(SIGUSR1);
    const pid_t second = send_from_child(SIGUSR1);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const siginfo_t info = take(SIGUSR1);
    EXPECT_EQ(info.si_signo, SIGUSR1);
    EXPECT_EQ(info.si_code, SI_USER);
    EXPECT_EQ(info.si_pid, first);
    EXPECT_EQ(take(SIGUSR1).si_signo, 0);
}

TEST_F(KernelRulesTest, ASigqueueOntoAPendingStandardSignalIsDropped)
{
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    ASSERT_EQ(sigqueue(getpid(), SIGUSR2, sigval{7}), 0);
    const siginfo_t info = take(SIGUSR2);
    EXPECT_EQ(info.si_code, SI_USER);
    EXPECT_EQ(take(SIGUSR2).si_signo, 0);
}

int codes[4];
int code_count = 0;
void note_code(int, siginfo_t *info, void *)
{
    if (code_count < 4)
        codes[code_count++] = info->si_code;
}

// A tgkill waits in the thread's own set, apart from one pending for the
// process; the thread's is delivered first. Between signals, the lowest
// number first.
TEST_F(KernelRulesTest, AThreadsOwnSignalIsApartAndDeliveredFirstAndTheLowestNumberFirst)
{
    struct sigaction act {};
    act.sa_sigaction = note_code;
    act.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &act, nullptr);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), gettid(), SIGUSR1), 0);
    sigset_t open_mask;
    sigprocmask(SIG_BLOCK, nullptr, &open_mask);
    sigdelset(&open_mask, SIGUSR1);
    const timespec no_time{};
    code_count = 0;
    ppoll(nullptr, 0, &no_time, &open_mask);
    ppoll(nullptr, 0, &no_time, &open_mask);
    ASSERT_EQ(code_count, 2);
    EXPECT_EQ(codes[0], SI_TKILL);
    EXPECT_EQ(codes[1], SI_USER);

    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGUSR2);
    EXPECT_EQ(sigtimedwait(&both, nullptr, &no_time), SIGUSR1);
    EXPECT_EQ(sigtimedwait(&both, nullptr, &no_time), SIGUSR2);
}

// kill(pid, 0) finds a process that has ended until it is reaped; its pidfd
// is readable from its end on; pidfd_send_signal reaches a zombie and fails
// with ESRCH once it is reaped.
TEST_F(KernelRulesTest, AnEndedProcessExistsUntilReapedAndItsPidfdIsReadableFromItsEnd)
{
    int fd = -1;
    const pid_t child = zombie(&fd);
    ASSERT_GT(child, 0);
    EXPECT_EQ(kill(child, 0), 0);
    EXPECT_EQ(syscall(SYS_pidfd_send_signal, fd, SIGUSR1, nullptr, 0), 0);
    EXPECT_GE(pidfd_open(child), 0) << "a zombie has a pid to open";
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    errno = 0;
    EXPECT_EQ(kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    pollfd end{fd, POLLIN, 0};
    EXPECT_EQ(poll(&end, 1, 0), 1);
    errno = 0;
    EXPECT_EQ(syscall(SYS_pidfd_send_signal, fd, SIGUSR1, nullptr, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    close(fd);
}

// A process that has ended, not reaped, still shows its dispositions in
// /proc: the readiness check looks at its end first.
TEST_F(KernelRulesTest, AZombiesStatusStillShowsTheSignalsItCaught)
{
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction act {};
        act.sa_sigaction = count_delivery;
        act.sa_flags = SA_SIGINFO;
        sigaction(SIGUSR1, &act, nullptr);
        _exit(0);
    }
    const int fd = pidfd_open(child);
    pollfd end{fd, POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, 10000), 1);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", child);
    FILE *status = std::fopen(path, "r");
    ASSERT_NE(status, nullptr);
    char line[256];
    std::string caught;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "SigCgt:", 7) == 0)
            caught = line + 7;
    }
    std::fclose(status);
    waitpid(child, nullptr, 0);
    close(fd);
    // Only SIGUSR1 is asked about: a sanitizer or an emulator catches others.
    EXPECT_NE(std::strtoull(caught.c_str(), nullptr, 16) & (1ULL << (SIGUSR1 - 1)), 0u) << caught;
}

// A signal sent to a process that ignores it and does not block it is
// dropped at once; blocked, it waits.
TEST_F(KernelRulesTest, AnIgnoredSignalIsDroppedUnlessBlocked)
{
    signal(SIGUSR2, SIG_IGN);
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    EXPECT_EQ(take(SIGUSR2).si_signo, SIGUSR2) << "blocked, it waits";
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigprocmask(SIG_UNBLOCK, &usr2, nullptr);
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    sigprocmask(SIG_BLOCK, &usr2, nullptr);
    EXPECT_EQ(take(SIGUSR2).si_signo, 0);
}

// ppoll resolves as the model's wake does: a ready descriptor first (the
// signal stays pending, the mask is restored), else a signal its mask lets
// in (its handler runs, EINTR), even with no time to wait.
TEST_F(KernelRulesTest, PpollTakesAReadyDescriptorBeforeAPendingSignalAndTheSignalBeforeTime)
{
    struct sigaction act {};
    act.sa_sigaction = count_delivery;
    act.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &act, nullptr);
    sigset_t open_mask;
    sigprocmask(SIG_BLOCK, nullptr, &open_mask);
    sigdelset(&open_mask, SIGUSR1);
    const timespec no_time{};

    int fd = -1;
    const pid_t child = zombie(&fd);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    deliveries = 0;
    pollfd end{fd, POLLIN, 0};
    EXPECT_EQ(ppoll(&end, 1, &no_time, &open_mask), 1);
    EXPECT_EQ(deliveries, 0);
    waitpid(child, nullptr, 0);
    close(fd);

    errno = 0;
    EXPECT_EQ(ppoll(nullptr, 0, &no_time, &open_mask), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(delivered_pid, getpid());
    EXPECT_EQ(ppoll(nullptr, 0, &no_time, &open_mask), 0);
}

// A stopped process takes no delivery: the signal waits, pending, and is
// delivered once the process continues.
TEST_F(KernelRulesTest, AStoppedProcessTakesNoDeliveryUntilContinued)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGUSR1, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const char byte = 1;
        static_cast<void>(write(ready[1], &byte, 1) == 1);
        for (;;)
            pause();
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const int fd = pidfd_open(child);
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    siginfo_t state{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &state, WSTOPPED | WNOWAIT), 0);
    ASSERT_EQ(kill(child, SIGUSR1), 0);
    pollfd end{fd, POLLIN, 0};
    EXPECT_EQ(poll(&end, 1, 100), 0) << "a stopped process ended by a signal it was sent";
    ASSERT_EQ(kill(child, SIGCONT), 0);
    EXPECT_EQ(poll(&end, 1, 10000), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1);
    close(fd);
}

}  // namespace
