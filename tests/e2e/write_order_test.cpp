// The order of the server's writes and its signals. It writes a completed
// character before it acknowledges the bit that completed it, so a sender that
// has the acknowledgement knows the byte is out: a server whose writes each
// start after a pause shows it, since an acknowledgement sent before the write
// would arrive well before the byte. And its handlers are in place before the
// first byte of its pid line: a server whose first write is held shows it.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace e2e;

// One byte from fd if it can be read at once, else the empty string.
std::string byte_ready_now(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, 0) != 1 || read(fd, &c, 1) != 1)
        return "";
    return std::string(1, c);
}

TEST(ServerWriteOrderTest, ByteIsOutWhenTheSeventhBitsAcknowledgementArrives)
{
    block_test_signals();
    drain_signals();
    Process server = spawn({SLOW_WRITE_SERVER_BINARY});
    const std::string id_line = server.read_stdout_line();
    ASSERT_EQ(id_line, std::to_string(server.pid()) + "\n");

    for (const char c : std::string("Hi")) {
        for (int bit = 6; bit >= 0; --bit) {
            ASSERT_EQ(kill(server.pid(), ((c >> bit) & 1) != 0 ? SIGUSR1 : SIGUSR2), 0);
            const auto ack = next_signal();
            ASSERT_TRUE(ack.has_value()) << "no acknowledgement of bit " << bit << " of " << c;
            ASSERT_EQ(ack->si_signo, SIGUSR1);
            ASSERT_EQ(ack->si_pid, server.pid());
            if (bit != 0) {
                EXPECT_EQ(byte_ready_now(server.stdout_fd()), "") << "a byte before its last bit";
            }
        }
        EXPECT_EQ(byte_ready_now(server.stdout_fd()), std::string(1, c))
            << "acknowledged before the byte was written";
    }
    drain_signals();
}

// A bit sent while the pid line's first byte is held meets the handlers
// already in place: it is acknowledged, the line comes out, and the character
// it began completes. Without them in place, SIGUSR1 would end the server.
TEST(ServerWriteOrderTest, BitSentBeforeThePidLinesFirstByteIsTakenIn)
{
    block_test_signals();
    drain_signals();
    int hold[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold), 0);
    ASSERT_EQ(fcntl(hold[1], F_SETFD, 0), 0);  // the server's end stays open across exec
    setenv("SIGWIRE_HOLD_FD", std::to_string(hold[1]).c_str(), 1);
    Process server = spawn({HELD_PID_LINE_SERVER_BINARY});
    unsetenv("SIGWIRE_HOLD_FD");
    close(hold[1]);

    pollfd held{hold[0], POLLIN, 0};
    char note = 0;
    const bool is_held = poll(&held, 1, static_cast<int>(kDefaultBound.count())) == 1 &&
                         read(hold[0], &note, 1) == 1;
    if (is_held) {
        EXPECT_EQ(byte_ready_now(server.stdout_fd()), "") << "the pid line began before the hold";
        EXPECT_EQ(kill(server.pid(), SIGUSR1), 0);  // bit 6 of 'A', 1000001
    }
    const bool released = write(hold[0], "g", 1) == 1;
    close(hold[0]);
    ASSERT_TRUE(is_held) << "the server never came to its pid line";
    ASSERT_TRUE(released);

    const auto ack = next_signal();
    ASSERT_TRUE(ack.has_value()) << "the bit sent before the pid line was not acknowledged";
    EXPECT_EQ(ack->si_signo, SIGUSR1);
    EXPECT_EQ(ack->si_pid, server.pid());
    EXPECT_EQ(server.read_stdout_line(), std::to_string(server.pid()) + "\n");
    for (const int sig : {SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR1, SIGUSR2, SIGUSR2,
                          SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2}) {
        ASSERT_EQ(kill(server.pid(), sig), 0);
        const auto next = next_signal();
        ASSERT_TRUE(next.has_value()) << "a bit was not acknowledged";
        ASSERT_EQ(next->si_pid, server.pid());
    }
    EXPECT_EQ(server.read_stdout_to_eof(), std::string("A\0", 2));
    const auto status = server.wait();
    ASSERT_TRUE(status.has_value()) << "the server did not end within the bound";
    ASSERT_TRUE(WIFEXITED(*status)) << "the server ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
