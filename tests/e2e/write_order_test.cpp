// The order of the server's writes and its signals. It writes a completed
// character before it acknowledges the bit that completed it, so a sender that
// has the acknowledgement knows the byte is out: a server whose writes each
// start after a pause shows it, since an acknowledgement sent before the write
// would arrive well before the byte. And its handlers are in place before the
// first byte of its pid line: a server whose first write is held shows it.
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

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
    clear_test_signals();
    Process server = spawn({SLOW_WRITE_SERVER_BINARY});
    ASSERT_EQ(server.read_stdout_line(), pid_line(server.pid()));

    for (const char c : std::string("Hi")) {
        const auto bits = char_bits(static_cast<unsigned char>(c));
        for (std::size_t i = 0; i < bits.size(); ++i) {
            ASSERT_TRUE(send_bit_to(server.pid(), bits[i]))
                << "no acknowledgement of bit " << 6 - i << " of " << c;
            if (i + 1 != bits.size()) {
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
    clear_test_signals();
    int hold[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold), 0);
    ASSERT_EQ(fcntl(hold[1], F_SETFD, 0), 0);  // the server's end stays open across exec
    Process server =
        spawn_with_env({HELD_PID_LINE_SERVER_BINARY}, {{"SIGWIRE_HOLD_FD", std::to_string(hold[1])}});
    close(hold[1]);
    const auto bits = message_bits("A");  // 1000001, then the zero character

    pollfd held{hold[0], POLLIN, 0};
    char note = 0;
    const bool is_held = poll(&held, 1, static_cast<int>(kDefaultBound.count())) == 1 &&
                         read(hold[0], &note, 1) == 1;
    if (is_held) {
        EXPECT_EQ(byte_ready_now(server.stdout_fd()), "") << "the pid line began before the hold";
        EXPECT_EQ(kill(server.pid(), bit_signal(bits[0])), 0);
    }
    const bool released = write(hold[0], "g", 1) == 1;
    close(hold[0]);
    ASSERT_TRUE(is_held) << "the server never came to its pid line";
    ASSERT_TRUE(released);

    const auto ack = next_signal();
    ASSERT_TRUE(ack.has_value()) << "the bit sent before the pid line was not acknowledged";
    EXPECT_EQ(ack->si_signo, SIGUSR1);
    EXPECT_EQ(ack->si_pid, server.pid());
    EXPECT_EQ(server.read_stdout_line(), pid_line(server.pid()));
    for (std::size_t i = 1; i < bits.size(); ++i)
        ASSERT_TRUE(send_bit_to(server.pid(), bits[i])) << "bit " << i << " was not acknowledged";
    EXPECT_EQ(server.read_stdout_to_eof(), seven_bit_bytes("A"));
    expect_exit(server, 0, "server");
}

}  // namespace
