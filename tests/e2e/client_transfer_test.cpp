// The real client against the real server: whole transfers, and the command
// lines that name no server, which send nothing.
#include <cerrno>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A pid as the command line gives it.
std::string id(pid_t pid)
{
    return std::to_string(pid);
}

// ---- Transfers ----------------------------------------------------------------

struct TransferCase : NamedCase {
    std::string message;
};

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
    CaseName());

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
        EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes("ok"));
    }
}

// ---- Command lines that name no server ------------------------------------------

struct UsageCase : NamedCase {
    std::vector<std::string> (*args)(pid_t server);
};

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
    CaseName());

// A well-formed pid that names no process: nothing is sent, nothing traced.
TEST(ClientTest, PidWithNoProcessWritesNoTraceLineAndEndsWithStatus1)
{
    const pid_t gone = ended_pid();
    Process client = start_client(gone, "hi");
    expect_exit(client, 1, "client");
    EXPECT_EQ(client.read_stdout_to_eof(), "");
    EXPECT_EQ(client.read_stderr_to_eof(), cannot_signal_report(gone, ESRCH));
}

}  // namespace
