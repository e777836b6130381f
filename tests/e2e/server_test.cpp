// The real server, driven by hand: bits sent with kill(2), acknowledgements
// awaited (bounded) and checked to come from the server's pid.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(ServerTest, FirstWritesItsPidAndANewline)
{
    Server server;
    EXPECT_EQ(server.identifier_line(), pid_line(server.pid()));
}

struct TransferCase : NamedCase {
    std::vector<unsigned char> sent;  // without the zero character
    std::string received;             // what follows the identifier line
};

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
    EXPECT_EQ(server.process().read_stdout_to_eof(), c.received);
    expect_exit(server.process(), 0, "server");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ServerTransferTest,
    testing::Values(TransferCase{"Empty", {}, "\0"s},
                    TransferCase{"Hi", {'h', 'i'}, "hi\0"s},
                    TransferCase{"Newline", {'a', '\n', 'b'}, "a\nb\0"s},
                    // Bit 7 never travels: 233 arrives as 105, UTF-8 "é" as "C)".
                    TransferCase{"HighBitDropped", {233, 195, 169}, "iC)\0"s}),
    CaseName());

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

struct WriteFailureCase : NamedCase {
    Output out;
    int error;  // what the write that fails reports
};

class ServerWriteFailureTest : public testing::TestWithParam<WriteFailureCase> {};

// An output that takes nothing: the pid line cannot go out, so the server says
// so and ends with status 1 before it takes in any bit. A pipe whose reader
// has gone after the pid line: the first character's byte cannot go out, so
// its seventh bit is not acknowledged, and the server ends the same way.
TEST_P(ServerWriteFailureTest, SaysWhyAndEndsWithStatus1WithoutAcknowledgingTheByte)
{
    const auto &c = GetParam();
    clear_test_signals();
    Process server = spawn({SERVER_BINARY}, {c.out, Output::Pipe});
    if (c.out == Output::Pipe) {
        ASSERT_EQ(server.read_stdout_line(), pid_line(server.pid()));
        server.close_stdout();
        const auto bits = char_bits(1);
        for (std::size_t i = 0; i + 1 < bits.size(); ++i)
            ASSERT_TRUE(send_bit_to(server.pid(), bits[i])) << "no acknowledgement of bit " << i;
        // '\1' is complete: its write fails.
        ASSERT_EQ(kill(server.pid(), bit_signal(bits.back())), 0);
    }
    expect_exit(server, 1, "server");
    EXPECT_FALSE(next_signal(0ms).has_value()) << "the byte that was not written was acknowledged";
    EXPECT_EQ(server.read_stderr_to_eof(), server_write_report(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ServerWriteFailureTest,
    testing::Values(WriteFailureCase{"ReaderGoneAfterThePidLine", Output::Pipe, EPIPE},
                    WriteFailureCase{"FullDevice", Output::DevFull, ENOSPC},
                    WriteFailureCase{"ClosedDescriptor", Output::Closed, EBADF}),
    CaseName());

// A write that was interrupted before it wrote anything is tried again: here
// the pid line's first write fails once with EINTR, and the line, the message
// and the status are as if it had not.
TEST(ServerTest, InterruptedWriteIsTriedAgain)
{
    clear_test_signals();
    Process server = spawn_failing_write({FAILING_WRITE_SERVER_BINARY}, 1, EINTR);
    ASSERT_EQ(server.read_stdout_line(), pid_line(server.pid()));
    for (const unsigned char c : {'A', '\0'})
        ASSERT_TRUE(send_char_to(server.pid(), c)) << "no acknowledgement of a bit of " << int(c);
    EXPECT_EQ(server.read_stdout_to_eof(), seven_bit_bytes("A"));
    EXPECT_EQ(server.read_stderr_to_eof(), "");
    expect_exit(server, 0, "server");
}

// A write that takes nothing and sets no error is not a byte out: here the pid
// line's first write returns 0, and the server says so as a full device and
// ends with status 1, with nothing on its output.
TEST(ServerTest, WriteThatTakesNothingIsAFailure)
{
    clear_test_signals();
    Process server = spawn_failing_write({FAILING_WRITE_SERVER_BINARY}, 1, 0);
    expect_exit(server, 1, "server");
    EXPECT_EQ(server.read_stdout_to_eof(), "");
    EXPECT_EQ(server.read_stderr_to_eof(), server_write_report(ENOSPC));
}

// The server takes no arguments: any is a wrong command line, said on
// standard error, before the pid line or anything else.
TEST(ServerTest, AnyArgumentGetsTheUsageLineAndStatus2)
{
    for (const auto &args : {std::vector<std::string>{"x"}, std::vector<std::string>{""},
                             std::vector<std::string>{"1", "hello"}}) {
        std::vector<std::string> argv{SERVER_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        Process server = spawn(argv);
        EXPECT_EQ(server.read_stdout_to_eof(), "") << args.size() << " arguments";
        EXPECT_EQ(server.read_stderr_to_eof(), kServerUsage) << args.size() << " arguments";
        expect_exit(server, 2, "server");
    }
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

// The kernel cannot name a sender in another pid namespace: its bits come
// with no sender (si_pid 0), and the server takes them in without answering.
// Alone, such a sender still gets its text through. A forked helper starts the
// server in a new pid namespace and sends it "ok" from outside, each bit once
// the last has been delivered; its status says how that went. The helper leads
// a process group of its own, which the server joins: a server that answered
// si_pid 0 would signal its group, and that must not be the test runner's.
TEST(ServerTest, SenderTheKernelCannotNameStillGetsItsTextThroughAlone)
{
    enum Outcome : int { delivered, no_namespace, not_started, wrong_pid_line, not_taken,
                         answered, wrong_output, wrong_end };
    clear_test_signals();
    Process helper = fork_child([]() -> int {
        if (setpgid(0, 0) != 0)
            return not_started;
        if (unshare(CLONE_NEWPID) != 0)
            return no_namespace;
        Process server = proc::spawn({SERVER_BINARY});
        if (!server.started())
            return not_started;
        // It is the first process of its namespace.
        if (server.read_stdout_line() != pid_line(1))
            return wrong_pid_line;
        for (const int bit : message_bits("ok")) {
            if (kill(server.pid(), bit_signal(bit)) != 0 || !wait_until_delivered(server.pid()))
                return not_taken;
        }
        if (server.read_stdout_to_eof() != seven_bit_bytes("ok"))
            return wrong_output;
        if (!server.finish().exited_zero())
            return wrong_end;
        return next_signal(0ms) ? answered : delivered;
    });
    ASSERT_TRUE(helper.started());
    const auto code = exit_code(helper, "the helper");
    // Whatever is left in the helper's group: the server, when the helper
    // did not end within the bound.
    kill(-helper.pid(), SIGKILL);
    ASSERT_TRUE(code.has_value());
    if (*code == no_namespace)
        GTEST_SKIP() << "unshare(CLONE_NEWPID) is refused here";
    const char *const what[] = {"delivered", "no namespace", "server not started",
                                "wrong pid line", "a bit not taken", "a bit answered",
                                "wrong output", "server did not end with status 0"};
    EXPECT_EQ(*code, delivered) << what[std::min(*code, 7)];
}

// A process that only waits, with SIGUSR1 at its default action: if anyone
// sends it SIGUSR1, it dies.
Process start_bystander()
{
    return fork_child([]() -> int {
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        signal(SIGUSR1, SIG_DFL);
        for (;;)
            pause();
    });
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

    const auto bits = char_bits(static_cast<unsigned char>(expected));
    for (std::size_t i = 0; i + 1 < bits.size(); ++i)
        ASSERT_TRUE(server.send_bit(bits[i]));
    ASSERT_EQ(queue_signal_claiming(server.pid(), bit_signal(bits.back()), bystander.pid()), 0);
    EXPECT_EQ(server.process().read_stdout(1, 200ms), "") << "the forged bit was taken in";
    EXPECT_FALSE(next_signal(0ms).has_value());
    EXPECT_FALSE(bystander.wait(0ms).has_value()) << "the forged sender got a SIGUSR1";

    ASSERT_TRUE(server.send_bit(bits.back()));
    EXPECT_EQ(server.process().read_stdout(1), std::string(1, expected));
    EXPECT_TRUE(server.process().running());
}

// 'A' is 1000001 (a forged SIGUSR1), '@' is 1000000 (a forged SIGUSR2).
INSTANTIATE_TEST_SUITE_P(BothBitSignals, ForgedSenderTest, testing::Values('A', '@'));

}  // namespace
