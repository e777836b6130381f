// The server writes a completed character before it acknowledges the bit that
// completed it, so a sender that has the acknowledgement knows the byte is
// out. A server whose writes each start after a pause shows the order: an
// acknowledgement sent before the write would arrive well before the byte.
#include <csignal>
#include <poll.h>
#include <string>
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

}  // namespace
