// Each rule of Linux that the simulated kernel (kernel.cpp) models, checked
// once against the real kernel, so that the model cannot drift from it.
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process.h"

namespace {

using proc::pidfd_open;

// The flag of pidfd_send_signal that sends to the pidfd's thread
// (<linux/pidfd.h>, Linux 6.9 on).
constexpr unsigned int pidfd_signal_thread = 1;

// The mask after key in this process's /proc status ("SigPnd:", "ShdPnd:").
std::uint64_t own_status_mask(const char *key)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    std::uint64_t mask = 0;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, key, std::strlen(key)) == 0)
            mask = std::strtoull(line + std::strlen(key), nullptr, 16);
    }
    if (status != nullptr)
        std::fclose(status);
    return mask;
}

constexpr std::uint64_t status_bit(int sig)
{
    return std::uint64_t{1} << (sig - 1);
}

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

// note_code as the handler of each signal given; with hold_both, both bit
// signals are held back while it runs, as the server's handlers hold them.
void note_codes_of(std::initializer_list<int> signals, bool hold_both = false)
{
    struct sigaction act {};
    act.sa_sigaction = note_code;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    if (hold_both) {
        sigaddset(&act.sa_mask, SIGUSR1);
        sigaddset(&act.sa_mask, SIGUSR2);
    }
    for (const int sig : signals)
        sigaction(sig, &act, nullptr);
}

// Lets the signals given in for two waits that take no time, one delivery
// each at most, and gives back how many codes were noted.
int two_deliveries_of(std::initializer_list<int> signals)
{
    sigset_t open_mask;
    sigprocmask(SIG_BLOCK, nullptr, &open_mask);
    for (const int sig : signals)
        sigdelset(&open_mask, sig);
    const timespec no_time{};
    code_count = 0;
    ppoll(nullptr, 0, &no_time, &open_mask);
    ppoll(nullptr, 0, &no_time, &open_mask);
    return code_count;
}

// A tgkill waits in the thread's own set, apart from one pending for the
// process; the thread's is delivered first. Between signals, the lowest
// number first.
TEST_F(KernelRulesTest, AThreadsOwnSignalIsApartAndDeliveredFirstAndTheLowestNumberFirst)
{
    note_codes_of({SIGUSR1});
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), gettid(), SIGUSR1), 0);
    ASSERT_EQ(two_deliveries_of({SIGUSR1}), 2);
    EXPECT_EQ(codes[0], SI_TKILL);
    EXPECT_EQ(codes[1], SI_USER);

    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGUSR2);
    const timespec no_time{};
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

// A tgkill from another process waits in the thread's own set, a kill of the
// same signal in the process's: one standard signal pending twice, which
// sigpending shows as one, delivered twice, the thread's copy first.
TEST_F(KernelRulesTest, AnotherProcesssTgkillBesideAKillIsDeliveredTwiceTheThreadsCopyFirst)
{
    note_codes_of({SIGUSR1});
    const pid_t parent = getpid();
    const pid_t thread = gettid();
    const pid_t child = fork();
    if (child == 0)
        _exit(kill(parent, SIGUSR1) == 0 && syscall(SYS_tgkill, parent, thread, SIGUSR1) == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(own_status_mask("SigPnd:") & status_bit(SIGUSR1), 0u) << "the thread's copy";
    EXPECT_NE(own_status_mask("ShdPnd:") & status_bit(SIGUSR1), 0u) << "the process's copy";
    ASSERT_EQ(two_deliveries_of({SIGUSR1}), 2);
    EXPECT_EQ(codes[0], SI_TKILL);
    EXPECT_EQ(codes[1], SI_USER);
}

// pidfd_send_signal from another process: with PIDFD_SIGNAL_THREAD the signal
// waits in the thread's set and arrives as SI_TKILL, without a flag in the
// process's set as SI_USER; an unknown flag fails with EINVAL. A kernel before
// 6.9 refuses the thread flag with EINVAL too (the model's no_thread_flag).
TEST_F(KernelRulesTest, APidfdSignalGoesToTheThreadWithTheThreadFlagAndToTheProcessWithout)
{
    // Each handler holds both signals back, as the server's do: one
    // delivery per wait.
    note_codes_of({SIGUSR1, SIGUSR2}, true);
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        const int fd = pidfd_open(parent);
        int errors[3];
        errno = 0;
        errors[0] = syscall(SYS_pidfd_send_signal, fd, SIGUSR1, nullptr, pidfd_signal_thread) == 0 ? 0 : errno;
        errno = 0;
        errors[1] = syscall(SYS_pidfd_send_signal, fd, SIGUSR2, nullptr, 0) == 0 ? 0 : errno;
        errno = 0;
        errors[2] = syscall(SYS_pidfd_send_signal, fd, SIGUSR2, nullptr, 8) == 0 ? 0 : errno;
        _exit(write(results[1], errors, sizeof errors) == sizeof errors ? 0 : 1);
    }
    close(results[1]);
    int errors[3] = {-1, -1, -1};
    ASSERT_EQ(read(results[0], errors, sizeof errors), static_cast<ssize_t>(sizeof errors));
    close(results[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(errors[1], 0);
    EXPECT_EQ(errors[2], EINVAL) << "an unknown flag";
    EXPECT_NE(own_status_mask("ShdPnd:") & status_bit(SIGUSR2), 0u);
    if (errors[0] == EINVAL)
        GTEST_SKIP() << "this kernel refuses PIDFD_SIGNAL_THREAD (before Linux 6.9)";
    ASSERT_EQ(errors[0], 0);
    EXPECT_NE(own_status_mask("SigPnd:") & status_bit(SIGUSR1), 0u);
    EXPECT_EQ(own_status_mask("ShdPnd:") & status_bit(SIGUSR1), 0u);
    ASSERT_EQ(two_deliveries_of({SIGUSR1, SIGUSR2}), 2);
    EXPECT_EQ(codes[0], SI_TKILL) << "SIGUSR1, the thread's";
    EXPECT_EQ(codes[1], SI_USER) << "SIGUSR2, the process's";
}

// Setting a signal's disposition to SIG_IGN by sigaction discards it where it
// is pending, blocked, in the process's set and in the thread's.
TEST_F(KernelRulesTest, IgnoringAPendingSignalBySigactionDropsIt)
{
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), gettid(), SIGUSR2), 0);
    sigset_t pending;
    sigpending(&pending);
    ASSERT_EQ(sigismember(&pending, SIGUSR2), 1);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, nullptr);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGUSR2), 0);
}

// glibc's sigtimedwait reports a signal sent to the thread (SI_TKILL from the
// kernel) as SI_USER.
TEST_F(KernelRulesTest, SigtimedwaitReportsAThreadsSignalAsSentToTheProcess)
{
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), gettid(), SIGUSR1), 0);
    const siginfo_t info = take(SIGUSR1);
    EXPECT_EQ(info.si_signo, SIGUSR1);
    EXPECT_EQ(info.si_code, SI_USER);
    EXPECT_EQ(info.si_pid, getpid());
}

// A zombie's status says so, with one thread, its own Tgid and its parent; a
// /proc directory opened before the process was reaped opens nothing after.
TEST_F(KernelRulesTest, AZombieSaysSoAndAReapedProcesssDirectoryOpensNothing)
{
    int fd = -1;
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", child);
    const int dir = open(path, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    fd = pidfd_open(child);
    pollfd end{fd, POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, 10000), 1);
    const int status = openat(dir, "status", O_RDONLY);
    ASSERT_GE(status, 0);
    char text[4096] = {};
    ASSERT_GT(read(status, text, sizeof text - 1), 0);
    close(status);
    char line[64];
    EXPECT_NE(std::strstr(text, "\nState:\tZ (zombie)\n"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "\nThreads:\t1\n"), nullptr) << text;
    std::snprintf(line, sizeof line, "\nTgid:\t%d\n", child);
    EXPECT_NE(std::strstr(text, line), nullptr) << text;
    std::snprintf(line, sizeof line, "\nPPid:\t%d\n", getpid());
    EXPECT_NE(std::strstr(text, line), nullptr) << text;
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    errno = 0;
    EXPECT_EQ(openat(dir, "status", O_RDONLY), -1);
    EXPECT_EQ(errno, ESRCH);
    close(dir);
    close(fd);
}

// pidfd_open takes the lowest free descriptor and fails with EMFILE when none
// is left; a flag it does not know fails with EINVAL.
TEST_F(KernelRulesTest, PidfdOpenFailsWithEmfileOnAFullTableAndEinvalForAnUnknownFlag)
{
    errno = 0;
    EXPECT_EQ(syscall(SYS_pidfd_open, getpid(), 1), -1);
    EXPECT_EQ(errno, EINVAL);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit three{3, 3};
        if (setrlimit(RLIMIT_NOFILE, &three) != 0)
            _exit(2);
        errno = 0;
        _exit(syscall(SYS_pidfd_open, getppid(), 0) == -1 && errno == EMFILE ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
