// A signal that arrives while an output routine is held in a write(2): the
// write is made again, so no byte is lost and nothing is reported as failed.
// Each routine runs in a child whose standard output is a full pipe, so that
// its first write blocks; the child takes a SIGUSR1 there, through a handler
// installed without SA_RESTART, and the test then drains the pipe.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libqx.h"
#include "named_case.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using proc::Process;

struct WriterCase : NamedCase {
    // Writes to standard output; true when the routine reported no failure.
    bool (*write)();
    const char *text;  // what it writes
};

// The routines that return nothing report a lost byte in errno only.
bool errno_untouched(void (*put)())
{
    errno = 0;
    put();
    return errno == 0;
}

const WriterCase writers[] = {
    {"Printf", [] { return qx_printf("%s|%d.", "ab", -42) == 7; }, "ab|-42."},
    {"PrintfLiteral", [] { return qx_printf("word") == 4; }, "word"},
    {"Putchar", [] { return errno_untouched([] { qx_putchar('x'); }); }, "x"},
    {"PutcharFd", [] { return errno_untouched([] { qx_putchar_fd('y', 1); }); }, "y"},
    {"Putnbrendl", [] { return errno_untouched([] { qx_putnbrendl(-305); }); }, "-305\n"},
    {"Putnbrbase", [] { return errno_untouched([] { qx_putnbrbase(5, "01"); }); }, "101"},
};

// The write end of the pipe that the child's handler tells the test on.
int handled_fd = -1;

void on_sigusr1(int)
{
    const int saved_errno = errno;
    const char h = 'h';
    static_cast<void>(write(handled_fd, &h, 1) == 1);
    errno = saved_errno;
}

// Fills the pipe whose write end is fd until a write would block; returns the
// number of bytes it took.
std::size_t fill(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, '.');
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    fcntl(fd, F_SETFL, flags);
    return filled;
}

// True once the process sleeps (state S): the child has nothing to wait for
// but its write to the full pipe.
bool sleeping(pid_t pid)
{
    const auto fields = proc::proc_stat_fields(pid);
    return !fields.empty() && fields[0] == "S";
}

class InterruptedWriteTest : public testing::TestWithParam<WriterCase> {};

TEST_P(InterruptedWriteTest, IsMadeAgainAndLosesNoByte)
{
    const WriterCase &c = GetParam();
    int out[2];
    int handled[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(handled, O_CLOEXEC), 0);
    // A small pipe is drained quickly; a larger one, where the system refuses
    // the change, only takes longer.
    static_cast<void>(fcntl(out[1], F_SETPIPE_SZ, 4096));
    const std::size_t filled = fill(out[1]);
    ASSERT_GT(filled, 0U);
    const pid_t pid = fork();
    if (pid == 0) {
        handled_fd = handled[1];
        struct sigaction act {};
        act.sa_handler = on_sigusr1;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: the blocked write returns EINTR
        sigaction(SIGUSR1, &act, nullptr);
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        if (dup2(out[1], 1) != 1)
            _exit(2);
        _exit(c.write() ? 0 : 1);
    }
    ASSERT_GT(pid, 0) << "fork failed";
    close(out[1]);
    close(handled[1]);
    Process child(pid, out[0], -1);
    // Only a reader of the handler's pipe, with the bounded reads of a Process.
    Process handler(-1, handled[0], -1);
    ASSERT_TRUE(proc::poll_until([pid] { return sleeping(pid); })) << "the write did not block";
    child.signal(SIGUSR1);
    ASSERT_EQ(handler.read_stdout_exact(1), "h") << "the signal was not handled";
    const std::string got = child.read_stdout_to_eof();
    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(got.substr(filled), c.text);
    const proc::Usage end = child.finish();
    EXPECT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << "the routine reported a failure (status " << end.status << ")";
}

INSTANTIATE_TEST_SUITE_P(Routines, InterruptedWriteTest, testing::ValuesIn(writers), CaseName());

}  // namespace
