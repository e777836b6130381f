// The real server, driven by hand: bits sent with kill(2), acknowledgements
// awaited (bounded) and checked to come from the server's pid.
#include <csignal>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace e2e;

void expect_clean_exit(Process &p)
{
    const auto status = p.wait();
    ASSERT_TRUE(status.has_value()) << "server did not end within the bound";
    ASSERT_TRUE(WIFEXITED(*status)) << "server ended by a signal";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(ServerTest, FirstWritesItsPidAndANewline)
{
    Server server;
    EXPECT_EQ(server.identifier_line(), std::to_string(server.pid()) + "\n");
}

struct TransferCase {
    const char *name;
    std::vector<unsigned char> sent;  // without the zero character
    std::string received;             // what follows the identifier line
};

void PrintTo(const TransferCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerTransferTest : public testing::TestWithParam<TransferCase> {};

// Every bit, the seventh of the zero character included, is acknowledged;
// the output is the 7-bit bytes and a zero byte, then status 0.
TEST_P(ServerTransferTest, RebuildsTheBytesAndEndsAfterTheZeroCharacter)
{
    const auto &c = GetParam();
    Server server;
    for (const unsigned char byte : c.sent)
        ASSERT_TRUE(server.send_char(byte)) << "no acknowledgement for a bit of " << int(byte);
    ASSERT_TRUE(server.send_char(0)) << "the zero character was not fully acknowledged";
    EXPECT_EQ(server.process().read_stdout_to_eof(), c.received + std::string(1, '\0'));
    expect_clean_exit(server.process());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ServerTransferTest,
    testing::Values(TransferCase{"Empty", {}, ""},
                    TransferCase{"Hi", {'h', 'i'}, "hi"},
                    TransferCase{"Newline", {'a', '\n', 'b'}, "a\nb"},
                    // Bit 7 never travels: 233 arrives as 105, UTF-8 "é" as "C)".
                    TransferCase{"HighBitDropped", {233, 195, 169}, "iC)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerTest, SevenOnesGive127AndTheServerGoesOn)
{
    Server server;
    ASSERT_TRUE(server.send_char(127));
    EXPECT_EQ(server.process().read_stdout(1), std::string(1, '\x7f'));
    EXPECT_TRUE(server.process().running());
    // The record is back in its initial state: the next character is whole.
    ASSERT_TRUE(server.send_char('A'));
    EXPECT_EQ(server.process().read_stdout(1), "A");
    EXPECT_TRUE(server.process().running());
}

TEST(ServerTest, ReaderGoingAwayDoesNotEndItMidMessage)
{
    Server server;
    server.process().close_stdout();
    ASSERT_TRUE(server.send_char('a'));  // this write fails with EPIPE
    ASSERT_TRUE(server.send_char('b'));
    ASSERT_TRUE(server.send_char(0));
    expect_clean_exit(server.process());
}

TEST(ServerTest, IdleServerUsesNoCpu)
{
    Server server;
    const long before = server.process().cpu_ticks();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1s);
    const long after = server.process().cpu_ticks();
    // A spinning loop accrues about sysconf(_SC_CLK_TCK) ticks in that second.
    EXPECT_LE(after - before, sysconf(_SC_CLK_TCK) / 20);
}

// A process that only waits, with SIGUSR1 at its default action: if anyone
// sends it SIGUSR1, it dies.
Process start_bystander()
{
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        signal(SIGUSR1, SIG_DFL);
        for (;;)
            pause();
    }
    return Process(pid, -1, -1);
}

// Each case sends bits 6 to 1 of `expected` by kill, which makes the test
// process the message's owner, then forges bit 0 in a queued signal that names
// a bystander: it is not the owner's, so it is neither taken in nor answered.
// The owner's own bit 0 then completes the character exactly.
class ForgedSenderTest : public testing::TestWithParam<char> {};

TEST_P(ForgedSenderTest, QueuedBitWhileTheOwnerSendsIsNeitherTakenInNorAnswered)
{
    const char expected = GetParam();
    Server server;
    Process bystander = start_bystander();
    ASSERT_GT(bystander.pid(), 0);

    for (int mask = 64; mask != 1; mask >>= 1)
        ASSERT_TRUE(server.send_bit((expected & mask) != 0 ? 1 : 0));
    const int last = (expected & 1) != 0 ? SIGUSR1 : SIGUSR2;
    ASSERT_EQ(queue_signal_claiming(server.pid(), last, bystander.pid()), 0);
    EXPECT_EQ(server.process().read_stdout(1, 200ms), "") << "the forged bit was taken in";
    EXPECT_FALSE(next_signal(0ms).has_value());
    EXPECT_FALSE(bystander.wait(0ms).has_value()) << "the forged sender got a SIGUSR1";

    ASSERT_TRUE(server.send_bit(expected & 1));
    EXPECT_EQ(server.process().read_stdout(1), std::string(1, expected));
    EXPECT_TRUE(server.process().running());
}

// 'A' is 1000001 (a forged SIGUSR1), '@' is 1000000 (a forged SIGUSR2).
INSTANTIATE_TEST_SUITE_P(BothBitSignals, ForgedSenderTest, testing::Values('A', '@'));

}  // namespace
