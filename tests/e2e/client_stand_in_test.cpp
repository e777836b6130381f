// The real client against a stand-in for the server: the test process itself,
// which then sees each bit signal and decides when to acknowledge it, or a
// forked stand-in (fork_stand_in) that answers by a plan.
#include <cerrno>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// The test process as the server: it blocks the bit signals and takes each
// one with next_signal.
class ClientAgainstTestProcess : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef SIGWIRE_EMULATED
        GTEST_SKIP() << "the emulator catches every signal itself, so the test process, the "
                        "client's parent, looks to the client like a shell above it that a bit "
                        "would end: the client rightly sends it nothing";
#endif
        clear_test_signals();
    }
    void TearDown() override { drain_signals(); }

    // The next bit signal, checked to come from the client in the form of
    // its place: the bits of a message go to a server of one thread (as the
    // test process is) alternately to its thread and to its process, the
    // first to the thread, and the kernel says which in si_code.
    static void expect_bit_from(const Process &client, int expected_sig, int index = 0)
    {
        const auto info = next_signal();
        ASSERT_TRUE(info.has_value()) << "no bit signal within the bound";
        EXPECT_EQ(info->si_signo, expected_sig);
        EXPECT_EQ(info->si_pid, client.pid());
        EXPECT_EQ(info->si_code, form_of_bit(index)) << "bit " << index;
    }
    static int form_of_bit(std::size_t index) { return index % 2 == 0 ? SI_TKILL : SI_USER; }
};

// A SIGUSR1 sent to target by kill(2) from a third process, which then ends.
void sigusr1_from_a_third_process(pid_t target)
{
    Process stranger = fork_child([target] { return kill(target, SIGUSR1) == 0 ? 0 : 1; });
    expect_exit(stranger, 0, "stranger");
}

struct UnprovenCase : NamedCase {
    void (*send)(pid_t client);
};

class ClientUnprovenSignalTest : public ClientAgainstTestProcess,
                                 public testing::WithParamInterface<UnprovenCase> {};

// A SIGUSR1 that the kernel does not vouch for as the server's must not send
// a bit: that would put a second bit in flight.
TEST_P(ClientUnprovenSignalTest, DoesNotCountAsAnAcknowledgement)
{
    const auto lines = trace_lines("hi");
    Process client = start_client(getpid(), "hi");
    expect_bit_from(client, SIGUSR1);  // bit 6 of "h", 1101000

    GetParam().send(client.pid());
    EXPECT_FALSE(next_signal(300ms).has_value()) << "a bit went out without an acknowledgement";

    ASSERT_EQ(kill(client.pid(), SIGUSR1), 0);  // the real acknowledgement
    expect_bit_from(client, SIGUSR1, 1);        // bit 5
    EXPECT_EQ(client.read_stdout_exact(first_lines(lines, 2).size()), first_lines(lines, 2));
    EXPECT_TRUE(client.running());
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ClientUnprovenSignalTest,
    testing::Values(
        UnprovenCase{"QueuedClaimingTheServer",
                     [](pid_t c) { ASSERT_EQ(queue_signal_claiming(c, SIGUSR1, getpid()), 0); }},
        UnprovenCase{"KillFromAThirdProcess", sigusr1_from_a_third_process}),
    CaseName());

// SIGUSR1 is held back while the client sends a bit and writes its line, so
// nothing interrupts the line. A first trace line longer than a pipe holds
// keeps the client in that write once its first bit has gone. A stranger's
// SIGUSR1 sent then stays pending, and the acknowledgement that follows merges
// into it (standard signals do not queue): the line still comes out whole, the
// stranger's signal sends no bit, and the client gives up within its bound.
TEST_F(ClientAgainstTestProcess, StrangersSignalPendingBeforeTheAcknowledgementSwallowsIt)
{
    const std::string msg(120000, 'a');  // 1100001
    Process client = start_client(getpid(), msg);
    expect_bit_from(client, SIGUSR1);
    ASSERT_TRUE(wait_until_sleeping(client.pid(), 2s)) << "the client never filled the pipe";

    sigusr1_from_a_third_process(client.pid());
    ASSERT_TRUE(wait_until_pending(client.pid(), SIGUSR1, 2s))
        << "the stranger's SIGUSR1 was taken in while the client traces";

    ASSERT_EQ(kill(client.pid(), SIGUSR1), 0);  // merges into the stranger's
    EXPECT_EQ(client.read_stdout_to_eof(), trace_line(msg, 0, 64));
    expect_exit(client, 1, "client");
    EXPECT_EQ(client.read_stderr_to_eof(), no_ack_report(getpid()));
    EXPECT_FALSE(next_signal(0ms).has_value()) << "a bit went out without an acknowledgement";
}

TEST_F(ClientAgainstTestProcess, WaitsIdleForTheAcknowledgementThenGivesUp)
{
    const auto lines = trace_lines("hi");
    Process client = start_client(getpid(), "hi");
    expect_bit_from(client, SIGUSR1);
    EXPECT_EQ(client.read_stdout_exact(lines[0].size()), lines[0]);

    const long before = client.cpu_ticks();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1s);
    const long after = client.cpu_ticks();
    ASSERT_TRUE(client.running()) << "gave up before waiting a second";
    // A spinning loop accrues about sysconf(_SC_CLK_TCK) ticks in that second.
    EXPECT_LE(after - before, sysconf(_SC_CLK_TCK) / 20);

    expect_exit(client, 1, "client");
    EXPECT_EQ(client.read_stderr_to_eof(), no_ack_report(getpid()));
    EXPECT_EQ(client.read_stdout_to_eof(), "");
    EXPECT_FALSE(next_signal(0ms).has_value()) << "a bit was sent without an acknowledgement";
}

// The client's bound is on each acknowledgement, not on the whole message: a
// stand-in that answers every bit after 10 ms keeps a 64-byte message going
// for about 4.5 s, well past the 3 s bound, and it must still complete.
TEST_F(ClientAgainstTestProcess, SlowButSteadyAcknowledgementsOutlastTheBound)
{
    const std::string msg = printable_text(64, 7);
    Process client = start_client(getpid(), msg);
    TextFromBits received;
    std::size_t bits = 0;
    while (!received.done()) {
        const auto info = next_signal();
        ASSERT_TRUE(info.has_value()) << "no bit signal after " << received.text().size()
                                      << " bytes";
        ASSERT_EQ(info->si_pid, client.pid());
        ASSERT_EQ(info->si_code, form_of_bit(bits++)) << "bit " << bits - 1 << " out of step";
        received.take(bit_carried_by(info->si_signo));
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(kill(client.pid(), SIGUSR1), 0);
    }
    EXPECT_EQ(received.text(), msg + '\0');
    expect_exit(client, 0, "client");
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(msg));
    EXPECT_EQ(client.read_stderr_to_eof(), "");
}

// A forked stand-in server takes ten bits; before it acknowledges the tenth it
// stops the client, and it ends. When the client goes on, the eleventh kill
// fails: no trace line for it, a report, status 1.
TEST_F(ClientAgainstTestProcess, BitWhoseKillFailedHasNoTraceLine)
{
    constexpr int acknowledged = 10;
    Process stand_in = fork_stand_in({.bits = acknowledged, .stop_sender_at = acknowledged});
    Process client = start_client(stand_in.pid(), "hi");
    expect_exit(stand_in, 0, "stand-in server");  // reaped: its pid is free now
    ASSERT_EQ(kill(client.pid(), SIGCONT), 0);

    expect_exit(client, 1, "client");
    EXPECT_EQ(client.read_stdout_to_eof(), first_lines(trace_lines("hi"), acknowledged));
    EXPECT_EQ(client.read_stderr_to_eof(), cannot_signal_report(stand_in.pid(), ESRCH));
}

// Success needs the acknowledgement of the zero byte's last bit, not only its
// sending: a forked stand-in answers every bit but that one and ends. A failed
// delivery is status 1 whatever the trace did, so a trace that could not be
// written either changes neither the status nor the report.
TEST_F(ClientAgainstTestProcess, ZeroBytesLastBitUnansweredIsAFailure)
{
    const std::string msg = "hi";
    const int bits = 7 * static_cast<int>(msg.size() + 1);
    for (const Output out : {Output::Pipe, Output::DevFull}) {
        Process stand_in = fork_stand_in({.bits = bits, .answer_last = false});
        Process client = spawn({CLIENT_BINARY, std::to_string(stand_in.pid()), msg},
                               {out, Output::Pipe});
        expect_exit(client, 1, "client");
        if (out == Output::Pipe) {
            EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(msg));
        }
        EXPECT_EQ(client.read_stderr_to_eof(), ended_report(stand_in.pid()))
            << (out == Output::Pipe ? "trace on a pipe" : "trace on a full device");
        expect_exit(stand_in, 0, "stand-in server");
    }
}

}  // namespace
