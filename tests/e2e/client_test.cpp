// The real client, end to end: against the real server, and against the test
// process (or a forked helper) standing in for a server, which then sees each
// bit signal itself and decides when to acknowledge it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <iostream>
#include <ostream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::string_literals;

// ---- Transfers through the real server --------------------------------------

struct TransferCase {
    const char *name;
    std::string message;
};

void PrintTo(const TransferCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClientTransferTest : public testing::TestWithParam<TransferCase> {};

TEST_P(ClientTransferTest, ServerGetsTheMessageAndTheClientTracesEveryBit)
{
    const auto &msg = GetParam().message;
    Server server;
    Process client = start_client(server.pid(), msg);

    // A byte above 127 arrives as another: the text is not delivered.
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(msg));
    EXPECT_EQ(client.read_stderr_to_eof(), changed_report(msg));
    expect_exit(client, delivered_status(msg), "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
    expect_exit(server.process(), 0, "server");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ClientTransferTest,
    testing::Values(TransferCase{"Empty", ""}, TransferCase{"Hi", "hi"},
                    TransferCase{"NewlineInside", "one\ntwo\n"},
                    // Shown negative in the trace, received without bit 7:
                    // 233 as "i", the UTF-8 bytes 195 169 as "C)".
                    TransferCase{"BytesAbove127", "\xe9\xc3\xa9!\xff"},
                    TransferCase{"Random300Printable", printable_text(300, 20261230)}),
    [](const auto &info) { return std::string(info.param.name); });

// One transfer held to bytes written out here, not worked out from the trace
// rules, so that every CPU (plain char signed or unsigned, long 64 or 32 bits)
// must give these very bytes. The message is "é" in UTF-8, the byte 255 and
// "!": a byte above 127 shows as a negative number in base two, its bits 6 to
// 0 go out, and the server writes it without bit 7, so the client reports the
// first byte that arrived changed.
TEST(ClientTest, BytesAbove127GiveTheSameTraceAndServerOutputOnEveryCpu)
{
    const char *const trace[] = {
        "-111101 - 1 - [0] \xC3\xA9\xFF!\n",  "-111101 - 0 - [0] \xC3\xA9\xFF!\n",
        "-111101 - 0 - [0] \xC3\xA9\xFF!\n",  "-111101 - 0 - [0] \xC3\xA9\xFF!\n",
        "-111101 - 0 - [0] \xC3\xA9\xFF!\n",  "-111101 - 1 - [0] \xC3\xA9\xFF!\n",
        "-111101 - 1 - [0] \xC3\xA9\xFF!\n",
        "-1010111 - 0 - [1] \xA9\xFF!\n",      "-1010111 - 1 - [1] \xA9\xFF!\n",
        "-1010111 - 0 - [1] \xA9\xFF!\n",      "-1010111 - 1 - [1] \xA9\xFF!\n",
        "-1010111 - 0 - [1] \xA9\xFF!\n",      "-1010111 - 0 - [1] \xA9\xFF!\n",
        "-1010111 - 1 - [1] \xA9\xFF!\n",
        "-1 - 1 - [2] \xFF!\n", "-1 - 1 - [2] \xFF!\n", "-1 - 1 - [2] \xFF!\n",
        "-1 - 1 - [2] \xFF!\n", "-1 - 1 - [2] \xFF!\n", "-1 - 1 - [2] \xFF!\n",
        "-1 - 1 - [2] \xFF!\n",
        "100001 - 0 - [3] !\n", "100001 - 1 - [3] !\n", "100001 - 0 - [3] !\n",
        "100001 - 0 - [3] !\n", "100001 - 0 - [3] !\n", "100001 - 0 - [3] !\n",
        "100001 - 1 - [3] !\n",
        "0 - 0 - [4] \n", "0 - 0 - [4] \n", "0 - 0 - [4] \n", "0 - 0 - [4] \n",
        "0 - 0 - [4] \n", "0 - 0 - [4] \n", "0 - 0 - [4] \n",
    };
    std::string expected_trace;
    for (const char *line : trace)
        expected_trace += line;

    Server server;
    Process client = start_client(server.pid(), "\xC3\xA9\xFF!");
    EXPECT_EQ(client.read_stdout_to_eof(), expected_trace);
    EXPECT_EQ(client.read_stderr_to_eof(),
              "client: byte 0 of the message is 195, above 127: the server received 67\n");
    expect_exit(client, 1, "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), "C)\x7F!\0"s);
    expect_exit(server.process(), 0, "server");
}

// Blanks around the digits and one "+" before them are part of a pid text.
TEST(ClientTest, IdentifierWithBlanksAndPlusNamesTheServer)
{
    for (const auto &[before, after] : {std::pair{"+"s, ""s}, std::pair{" \t+"s, "\n "s}}) {
        Server server;
        Process client = start_client({before + std::to_string(server.pid()) + after, "ok"});
        EXPECT_EQ(client.read_stdout_to_eof(), whole_trace("ok"));
        expect_exit(client, 0, "client");
        EXPECT_EQ(server.process().read_stdout_to_eof(), "ok\0"s);
    }
}

// ---- Wrong command lines ------------------------------------------------------

struct UsageCase {
    const char *name;
    std::vector<std::string> (*args)(pid_t server);
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string id(pid_t pid)
{
    return std::to_string(pid);
}

class ClientUsageTest : public testing::TestWithParam<UsageCase> {};

// The client runs in the server's process group, so "0" and a negative group
// id would reach the server too, if the client ever signalled them.
TEST_P(ClientUsageTest, WritesTheUsageLineEndsWithStatus2AndSendsNothing)
{
    Server server(true);
    Process client = start_client(GetParam().args(server.pid()), server.pid());

    EXPECT_EQ(client.read_stdout_to_eof(), kClientUsage);
    EXPECT_EQ(client.read_stderr_to_eof(), "");
    expect_exit(client, 2, "client");

    // The server's record is untouched: it is alive, has written nothing, and
    // seven bits by hand make exactly one "A".
    ASSERT_TRUE(server.process().running());
    EXPECT_EQ(server.process().read_stdout(1, 50ms), "");
    ASSERT_TRUE(server.send_char('A'));
    EXPECT_EQ(server.process().read_stdout(2, 200ms), "A");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ClientUsageTest,
    testing::Values(
        UsageCase{"NoArgument", [](pid_t) { return std::vector<std::string>{}; }},
        UsageCase{"OneArgument", [](pid_t s) { return std::vector<std::string>{id(s)}; }},
        UsageCase{"ThreeArguments",
                  [](pid_t s) { return std::vector<std::string>{id(s), "hi", "there"}; }},
        UsageCase{"Zero", [](pid_t) { return std::vector<std::string>{"0", "hi"}; }},
        UsageCase{"NegativeGroupOfTheServer",
                  [](pid_t s) { return std::vector<std::string>{"-" + id(s), "hi"}; }},
        UsageCase{"LettersOnly", [](pid_t) { return std::vector<std::string>{"abc", "hi"}; }},
        UsageCase{"Empty", [](pid_t) { return std::vector<std::string>{"", "hi"}; }},
        UsageCase{"PlusOnly", [](pid_t) { return std::vector<std::string>{"+", "hi"}; }},
        UsageCase{"BlanksOnly", [](pid_t) { return std::vector<std::string>{" \t", "hi"}; }},
        // Each of these, read up to its first stray character, names the
        // server (or its group, for the "-").
        UsageCase{"LettersAfterTheDigits",
                  [](pid_t s) { return std::vector<std::string>{id(s) + "abc", "hi"}; }},
        UsageCase{"BlankInsideTheDigits",
                  [](pid_t s) { return std::vector<std::string>{id(s) + " 34", "hi"}; }},
        UsageCase{"PlusThenMinus",
                  [](pid_t s) { return std::vector<std::string>{"+-" + id(s), "hi"}; }},
        UsageCase{"TwoPluses",
                  [](pid_t s) { return std::vector<std::string>{"++" + id(s), "hi"}; }},
        UsageCase{"BlankBetweenPlusAndDigits",
                  [](pid_t s) { return std::vector<std::string>{"+ " + id(s), "hi"}; }},
        // Wrapped to 32 bits these digits would be the server's pid.
        UsageCase{"OverflowWrappingToTheServer",
                  [](pid_t s) {
                      return std::vector<std::string>{std::to_string(s + 4294967296L), "hi"};
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The test process as the server -------------------------------------------

class ClientAgainstTestProcess : public testing::Test {
protected:
    void SetUp() override
    {
        block_test_signals();
        drain_signals();
    }
    void TearDown() override { drain_signals(); }

    // The next bit signal, checked to come from the client by kill(2).
    static void expect_bit_from(const Process &client, int expected_sig)
    {
        const auto info = next_signal();
        ASSERT_TRUE(info.has_value()) << "no bit signal within the bound";
        EXPECT_EQ(info->si_signo, expected_sig);
        EXPECT_EQ(info->si_pid, client.pid());
        EXPECT_EQ(info->si_code, SI_USER);
    }
};

struct UnprovenCase {
    const char *name;
    void (*send)(pid_t client);
};

void PrintTo(const UnprovenCase &c, std::ostream *os)
{
    *os << c.name;
}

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
    expect_bit_from(client, SIGUSR1);           // bit 5
    EXPECT_EQ(client.read_stdout_exact(first_lines(lines, 2).size()), first_lines(lines, 2));
    EXPECT_TRUE(client.running());
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ClientUnprovenSignalTest,
    testing::Values(
        UnprovenCase{"QueuedClaimingTheServer",
                     [](pid_t c) { ASSERT_EQ(queue_signal_claiming(c, SIGUSR1, getpid()), 0); }},
        UnprovenCase{"KillFromAThirdProcess",
                     [](pid_t c) {
                         Process stranger = fork_child([c] { return kill(c, SIGUSR1) == 0 ? 0 : 1; });
                         expect_exit(stranger, 0, "stranger");
                     }}),
    [](const auto &info) { return std::string(info.param.name); });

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

    const pid_t target = client.pid();
    Process stranger = fork_child([target] { return kill(target, SIGUSR1) == 0 ? 0 : 1; });
    expect_exit(stranger, 0, "stranger");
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
    std::string received;
    char c = 0;
    int bits = 0;
    while (received.empty() || received.back() != '\0') {
        const auto info = next_signal();
        ASSERT_TRUE(info.has_value()) << "no bit signal after " << received.size() << " bytes";
        ASSERT_EQ(info->si_pid, client.pid());
        c = static_cast<char>((c << 1) | (info->si_signo == SIGUSR1 ? 1 : 0));
        if (++bits == 7) {
            received += c;
            c = 0;
            bits = 0;
        }
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(kill(client.pid(), SIGUSR1), 0);
    }
    EXPECT_EQ(received, msg + '\0');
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
    Process stand_in = fork_child([] {
        for (int i = 1; i <= acknowledged; ++i) {
            const auto info = next_signal();
            if (!info)
                return 3;
            if (i == acknowledged)
                kill(info->si_pid, SIGSTOP);
            kill(info->si_pid, SIGUSR1);
        }
        return 0;
    });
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
        Process stand_in = fork_child([bits] {
            for (int i = 1; i <= bits; ++i) {
                const auto info = next_signal();
                if (!info)
                    return 3;
                if (i < bits)
                    kill(info->si_pid, SIGUSR1);
            }
            return 0;
        });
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

TEST(ClientTest, PidWithNoProcessWritesNoTraceLineAndEndsWithStatus1)
{
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);

    Process client = start_client(gone, "hi");
    expect_exit(client, 1, "client");
    EXPECT_EQ(client.read_stdout_to_eof(), "");
    EXPECT_EQ(client.read_stderr_to_eof(), cannot_signal_report(gone, ESRCH));
}

// ---- Faults during a transfer through the real server -------------------------

struct FaultCase {
    const char *name;
    std::string message;
    void (*fault)(Server &server);
    std::string (*report)(pid_t server);
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClientFaultTest : public testing::TestWithParam<FaultCase> {};

// The messages are long enough that the trace fills the pipe: the client is
// held mid-message until the test reads on, so the fault lands mid-message.
TEST_P(ClientFaultTest, ClientReportsTheServerAndEndsWithStatus1)
{
    const auto &c = GetParam();
    const auto lines = trace_lines(c.message);
    Server server;
    Process client = start_client(server.pid(), c.message);
    std::string out = client.read_stdout_exact(first_lines(lines, 3).size());
    ASSERT_EQ(out, first_lines(lines, 3));

    c.fault(server);
    out += client.read_stdout_to_eof();
    expect_exit(client, 1, "client");
    const long traced = whole_lines_from_start(out, lines);
    EXPECT_GE(traced, 3) << "the trace is not whole lines from the start";
    EXPECT_LT(traced, static_cast<long>(lines.size()));
    EXPECT_EQ(client.read_stderr_to_eof(), c.report(server.pid()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClientFaultTest,
    // A killed server is not reaped until the client has ended, so its pid
    // still names it and a bit sent to it goes: only its end is seen.
    testing::Values(FaultCase{"ServerKilled", printable_text(300, 1),
                              [](Server &s) {
                                  ASSERT_EQ(kill(s.pid(), SIGKILL), 0);
                                  ASSERT_TRUE(s.process().has_ended(kBound));
                              },
                              ended_report},
                    FaultCase{"ServerStopped", printable_text(300, 2),
                              [](Server &s) { ASSERT_EQ(kill(s.pid(), SIGSTOP), 0); },
                              no_ack_report}),
    [](const auto &info) { return std::string(info.param.name); });

// The byte 128 travels as seven 0 bits: the server takes it for the end of the
// message and ends, while the client still has text to send.
TEST(ClientTest, Byte128EndsTheServerAndTheClientReportsIt)
{
    const std::string msg = "ab\x80" "cd";
    const auto lines = trace_lines(msg);
    Server server;
    Process client = start_client(server.pid(), msg);

    const std::string out = client.read_stdout_to_eof();
    expect_exit(client, 1, "client");
    // Every bit up to the 128's last was acknowledged, so each has its line.
    EXPECT_GE(whole_lines_from_start(out, lines), 21) << out;
    EXPECT_EQ(client.read_stderr_to_eof(), ended_report(server.pid()));
    EXPECT_EQ(server.process().read_stdout_to_eof(), "ab\0"s);
    expect_exit(server.process(), 0, "server");
}

// ---- Disturbances that must not harm a transfer -------------------------------

// A stranger's SIGUSR1 never counts as an acknowledgement, so no bit goes out
// early and the server gets the message's own bits in order, nothing else.
// Standard signals do not queue: an acknowledgement that arrives while a
// stranger's SIGUSR1 is still pending merges into it and is lost, so under a
// flood the client may have to give up after its bound, and then says so.
TEST(ClientTest, FloodOfSigusr1FromAThirdProcessNeverCorruptsTheMessage)
{
    const std::string msg = printable_text(200, 3);
    const auto lines = trace_lines(msg);
    Server server;
    Process client = start_client(server.pid(), msg);
    std::string out = client.read_stdout_exact(lines[0].size());

    const pid_t target = client.pid();
    Process flooder = fork_child([target] {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 1000; ++i)
                kill(target, SIGUSR1);
        }
        return 0;
    });
    out += client.read_stdout_to_eof();
    flooder = Process();  // stopped (by pid) before the client is reaped

    const auto status = client.wait();
    ASSERT_TRUE(status.has_value()) << "client did not end within the bound";
    ASSERT_TRUE(WIFEXITED(*status)) << "client ended by signal " << WTERMSIG(*status);
    const long traced = whole_lines_from_start(out, lines);
    ASSERT_GE(traced, 1) << "the trace is not whole lines from the start";

    // Every traced bit reached the server, and nothing else did.
    const std::string sent = seven_bit_bytes(msg);
    if (WEXITSTATUS(*status) == 0) {
        EXPECT_EQ(traced, static_cast<long>(lines.size()));
        EXPECT_EQ(client.read_stderr_to_eof(), "");
        EXPECT_EQ(server.process().read_stdout_to_eof(), sent);
        expect_exit(server.process(), 0, "server");
    } else {
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(client.read_stderr_to_eof(), no_ack_report(server.pid()));
        const std::string received = server.process().read_stdout(sent.size(), 200ms);
        EXPECT_EQ(static_cast<long>(received.size()), traced / 7);
        EXPECT_EQ(received, sent.substr(0, received.size()));
        EXPECT_TRUE(server.process().running());
    }
    std::cout << "flood: client status " << WEXITSTATUS(*status) << " after " << traced
              << " of " << lines.size() << " bits\n";
}

struct TraceFailureCase {
    const char *name;
    Output out;
    int error;  // what the trace's writes report
};

void PrintTo(const TraceFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClientTraceFailureTest : public testing::TestWithParam<TraceFailureCase> {};

// A trace that cannot be written does not stop the transfer: the server gets
// the whole message, and then the client says that its trace is not whole and
// ends with a status of its own. With a pipe, the message's trace is longer
// than the pipe holds, so writes are still to come when the reader goes.
TEST_P(ClientTraceFailureTest, MessageStillArrivesThenStatus3AndTheReason)
{
    const auto &c = GetParam();
    const std::string msg = printable_text(300, 4);
    const auto lines = trace_lines(msg);
    Server server;
    Process client = spawn({CLIENT_BINARY, std::to_string(server.pid()), msg}, {c.out, Output::Pipe});
    if (c.out == Output::Pipe) {
        ASSERT_EQ(client.read_stdout_exact(lines[0].size()), lines[0]);
        client.close_stdout();  // every later trace write fails with EPIPE
    }

    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
    expect_exit(server.process(), 0, "server");
    expect_exit(client, 3, "client");
    EXPECT_EQ(client.read_stderr_to_eof(), trace_report(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ClientTraceFailureTest,
    testing::Values(TraceFailureCase{"ReaderGoneAfterTheFirstLine", Output::Pipe, EPIPE},
                    TraceFailureCase{"FullDevice", Output::DevFull, ENOSPC},
                    TraceFailureCase{"ClosedDescriptor", Output::Closed, EBADF}),
    [](const auto &info) { return std::string(info.param.name); });

// One byte of the trace lost is enough: the n-th write fails, once. A line's
// first byte comes from qx_putnbrbase, which gives no result, its newline from
// qx_printf; both are caught, in the first lines and in the last one, which is
// written after the last bit has gone. A write that takes nothing and sets no
// error, from either, counts as a full device.
TEST(ClientTest, OneLostTraceByteIsStatus3)
{
    const std::string msg = "hi";
    const std::string trace = whole_trace(msg);
    const auto lines = trace_lines(msg);
    const std::size_t last_line_first_byte = trace.size() - lines.back().size() + 1;
    struct Case {
        std::size_t failing;  // the write that fails
        int error;            // the errno it sets; 0: it returns 0 and sets none
        int reported;
    };
    for (const Case c : {Case{1, EIO, EIO}, Case{lines[0].size() + lines[1].size(), EIO, EIO},
                         Case{last_line_first_byte, EIO, EIO}, Case{trace.size(), EIO, EIO},
                         Case{1, 0, ENOSPC}, Case{lines[0].size(), 0, ENOSPC}}) {
        const std::size_t failing = c.failing;
        Server server;
        setenv("SIGWIRE_FAIL_WRITE", std::to_string(failing).c_str(), 1);
        setenv("SIGWIRE_FAIL_WRITE_ERRNO", std::to_string(c.error).c_str(), 1);
        Process client = spawn({FAILING_WRITE_CLIENT_BINARY, std::to_string(server.pid()), msg});
        unsetenv("SIGWIRE_FAIL_WRITE");
        unsetenv("SIGWIRE_FAIL_WRITE_ERRNO");
        EXPECT_EQ(client.read_stdout_to_eof(),
                  trace.substr(0, failing - 1) + trace.substr(failing)) << "write " << failing;
        expect_exit(client, 3, "client");
        EXPECT_EQ(client.read_stderr_to_eof(), trace_report(c.reported)) << "write " << failing;
        EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
        expect_exit(server.process(), 0, "server");
    }
}

// A server that cannot write what it takes in ends with status 1 and does not
// acknowledge the bit whose byte it could not write; the client hears of the
// server's end within a tenth of a second and says so, well inside its 3 s
// bound, whose report would differ. With a full or closed output the server
// ends at its pid line, before the client starts; it is not reaped, so its pid
// still names it and the client's first bit goes, unanswered.
TEST(ClientTest, ServerThatCannotWriteEndsAndTheClientSaysItEnded)
{
    const std::string msg = "hello";
    const auto lines = trace_lines(msg);
    struct Case {
        Output out;
        int error;
        std::size_t traced;  // the bits sent: the first byte's, or the first
    };
    for (const Case c : {Case{Output::Pipe, EPIPE, 7}, Case{Output::DevFull, ENOSPC, 1},
                         Case{Output::Closed, EBADF, 1}}) {
        Process server = spawn({SERVER_BINARY}, {c.out, Output::Pipe});
        if (c.out == Output::Pipe) {
            ASSERT_EQ(server.read_stdout_line(), std::to_string(server.pid()) + "\n");
            server.close_stdout();
        } else {
            ASSERT_TRUE(server.has_ended(kBound)) << "the server went on without its pid line";
        }
        Process client = start_client(server.pid(), msg);
        EXPECT_EQ(client.read_stdout_to_eof(), first_lines(lines, c.traced)) << c.error;
        expect_exit(client, 1, "client");
        EXPECT_EQ(client.read_stderr_to_eof(), ended_report(server.pid()));
        expect_exit(server, 1, "server");
        EXPECT_EQ(server.read_stderr_to_eof(),
                  "server: cannot write the message: "s + std::strerror(c.error) + "\n");
    }
}

// Bits queued to an idle server come from senders the kernel cannot name, and
// are taken in; but a character is one sender's, so the client's first bit
// drops them and starts a character of its own: its text arrives exactly.
// Each bit is queued once the last has been delivered, so none merge.
TEST(ClientTest, BitsQueuedBeforeTheClientDoNotShiftItsText)
{
    const std::string msg = "hello";
    for (const std::vector<int> &queued : {std::vector<int>{SIGUSR1},
                                           std::vector<int>{SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2,
                                                            SIGUSR1, SIGUSR1}}) {
        Server server;
        for (const int sig : queued) {
            ASSERT_EQ(queue_signal_claiming(server.pid(), sig, getpid()), 0);
            ASSERT_TRUE(wait_until_delivered(server.pid())) << "a queued bit stayed pending";
        }
        EXPECT_FALSE(next_signal(0ms).has_value()) << "a queued bit was answered";
        Process client = start_client(server.pid(), msg);
        EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(msg)) << queued.size() << " queued";
        expect_exit(client, 0, "client");
        EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg))
            << queued.size() << " queued";
        expect_exit(server.process(), 0, "server");
    }
}

// ---- Several senders at one server ---------------------------------------------

// The rounds' winners write about 11 MB of trace between them, one write(2) a
// byte, while the test reads it all: seconds of CPU, more than kBound on a
// loaded two-core machine.
constexpr Duration kContestBound = 60s;

struct ContestRound {
    Server server;
    Process clients[2];
    std::string out[2];
};

// One round of two clients at once, after both have ended: whoever's bit was
// taken in first owns the message, so the other's one bit is never answered.
// Two bit signals of a kind can merge while one is pending; then the owner
// loses a bit and nobody wins, but nothing is mixed either.
void judge(ContestRound &r, const std::string (&msgs)[2], bool &won)
{
    int status[2];
    for (int i = 0; i < 2; ++i) {
        const auto s = r.clients[i].wait(kContestBound);
        ASSERT_TRUE(s.has_value()) << "client " << i << " did not end within the bound";
        ASSERT_TRUE(WIFEXITED(*s)) << "client " << i << " ended by signal " << WTERMSIG(*s);
        status[i] = WEXITSTATUS(*s);
        ASSERT_TRUE(status[i] == 0 || status[i] == 1) << "client " << i << ": " << status[i];
    }
    ASSERT_FALSE(status[0] == 0 && status[1] == 0) << "both clients reported success";
    won = status[0] == 0 || status[1] == 0;
    if (won) {
        const int w = status[0] == 0 ? 0 : 1;
        Process &loser = r.clients[1 - w];
        EXPECT_EQ(r.out[w], whole_trace(msgs[w]));
        EXPECT_EQ(r.clients[w].read_stderr_to_eof(), "");
        EXPECT_EQ(r.server.process().read_stdout_to_eof(), seven_bit_bytes(msgs[w]));
        expect_exit(r.server.process(), 0, "server");
        EXPECT_EQ(r.out[1 - w], trace_lines(msgs[1 - w])[0]) << "the loser got an answer";
        // The loser hears of the server's end, unless its 3 s passed first.
        const std::string err = loser.read_stderr_to_eof();
        EXPECT_TRUE(err == ended_report(r.server.pid()) || err == no_ack_report(r.server.pid()))
            << err;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(whole_lines_from_start(r.out[i], trace_lines(msgs[i])), 1) << r.out[i];
        EXPECT_EQ(r.clients[i].read_stderr_to_eof(), no_ack_report(r.server.pid()));
    }
    const std::string received = r.server.process().read_stdout(1u << 16, 200ms);
    EXPECT_TRUE(is_prefix(received, seven_bit_bytes(msgs[0])) ||
                is_prefix(received, seven_bit_bytes(msgs[1])))
        << "a mixture: " << received;
    EXPECT_TRUE(r.server.process().running());
}

// Two clients started at once on one server. Their traces are longer than a
// pipe holds, so neither gets far before the test reads: once both first
// lines are out, the later bit has met the other client mid-message. The
// loser waits until the server ends or its 3 s pass, so the rounds run side by
// side. A round without a winner (a merge) comes now and then, more often on
// a loaded machine: there are enough rounds that "most" is not left to chance.
TEST(ClientTest, TwoClientsAtOnceNeverMixAndAtMostOneSucceeds)
{
    constexpr std::size_t kRounds = 12;
    const std::string msgs[2] = {printable_text(500, 5), printable_text(500, 6)};
    std::array<ContestRound, kRounds> rounds;
    for (auto &r : rounds) {
        for (int i = 0; i < 2; ++i)
            r.clients[i] = start_client(r.server.pid(), msgs[i]);
    }
    for (auto &r : rounds) {
        for (int i = 0; i < 2; ++i)
            r.out[i] = r.clients[i].read_stdout_line();
    }
    std::vector<std::thread> readers;
    for (auto &r : rounds) {
        for (int i = 0; i < 2; ++i)
            readers.emplace_back(
                [&r, i] { r.out[i] += r.clients[i].read_stdout_to_eof(kContestBound); });
    }
    for (auto &t : readers)
        t.join();

    std::size_t winners = 0;
    for (auto &r : rounds) {
        bool won = false;
        judge(r, msgs, won);
        winners += won ? 1 : 0;
    }
    EXPECT_GT(2 * winners, kRounds) << "most rounds should have a winner";
    std::cout << "two clients at once: " << winners << " of " << kRounds << " rounds won\n";
}

struct StrangerCase {
    const char *name;
    // Sends one bit signal to the server as a third process would.
    int (*send)(pid_t server, int sig, pid_t client);
};

void PrintTo(const StrangerCase &c, std::ostream *os)
{
    *os << c.name;
}

class StrangerBitsTest : public testing::TestWithParam<StrangerCase> {};

// A third process sends bits to the server while a client's transfer runs:
// none is taken in or answered. One of them may still merge with one of the
// client's and swallow it; then the client gives up, but the server holds a
// correct prefix of its text.
TEST_P(StrangerBitsTest, ServerTakesNoneInAndAnswersNone)
{
    const std::string msg = printable_text(300, 7);
    const auto lines = trace_lines(msg);
    Server server;
    Process client = start_client(server.pid(), msg);
    std::string out = client.read_stdout_exact(first_lines(lines, 3).size());
    ASSERT_EQ(out, first_lines(lines, 3));

    const auto send = GetParam().send;
    const pid_t srv = server.pid();
    const pid_t cli = client.pid();
    // Its status is the number of acknowledgements it got.
    Process stranger = fork_child([send, srv, cli] {
        int answered = 0;
        for (const int sig : {SIGUSR1, SIGUSR2, SIGUSR1}) {
            if (send(srv, sig, cli) != 0)
                return 100;
            const auto info = next_signal(100ms);
            answered += info && info->si_pid == srv ? 1 : 0;
        }
        return answered;
    });
    expect_exit(stranger, 0, "stranger");

    out += client.read_stdout_to_eof();
    const auto status = client.wait();
    ASSERT_TRUE(status.has_value()) << "client did not end within the bound";
    ASSERT_TRUE(WIFEXITED(*status)) << "client ended by signal " << WTERMSIG(*status);
    const std::string sent = seven_bit_bytes(msg);
    if (WEXITSTATUS(*status) == 0) {
        EXPECT_EQ(out, whole_trace(msg));
        EXPECT_EQ(server.process().read_stdout_to_eof(), sent);
        expect_exit(server.process(), 0, "server");
    } else {
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(client.read_stderr_to_eof(), no_ack_report(server.pid()));
        const std::string received = server.process().read_stdout(sent.size(), 200ms);
        EXPECT_TRUE(is_prefix(received, sent)) << received;
        EXPECT_TRUE(server.process().running());
    }
    std::cout << GetParam().name << ": client status " << WEXITSTATUS(*status) << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Senders, StrangerBitsTest,
    testing::Values(StrangerCase{"Kill", [](pid_t s, int sig, pid_t) { return kill(s, sig); }},
                    StrangerCase{"QueuedNamingTheClient",
                                 [](pid_t s, int sig, pid_t c) {
                                     return queue_signal_claiming(s, sig, c);
                                 }}),
    [](const auto &info) { return std::string(info.param.name); });

// A sender by hand sends ten characters and three bits of an eleventh, and
// ends. Its unfinished character goes with it: the next client's text comes
// out exactly, after the ten.
TEST(ClientTest, SenderThatEndedMidCharacterDoesNotShiftTheNextMessage)
{
    const std::string ten = "0123456789";
    const std::string msg = printable_text(40, 8);
    Server server;
    Process hand = fork_child([&server, &ten] {
        for (const char c : ten) {
            if (!server.send_char(static_cast<unsigned char>(c)))
                return 1;
        }
        for (const int bit : {1, 1, 0}) {
            if (!server.send_bit(bit))
                return 1;
        }
        return 0;
    });
    expect_exit(hand, 0, "hand sender");  // reaped: it no longer exists
    EXPECT_EQ(server.process().read_stdout_exact(ten.size()), ten);

    Process client = start_client(server.pid(), msg);
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(msg));
    expect_exit(client, 0, "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
    expect_exit(server.process(), 0, "server");
}

}  // namespace
