// The real client when something fails during a transfer: the server is
// killed, stopped, ended by the text or cannot write; or the client's own
// trace cannot be written, in whole or by one byte.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// ---- The server fails ---------------------------------------------------------

struct FaultCase : NamedCase {
    std::string message;
    void (*fault)(Server &server);
    std::string (*report)(pid_t server);
};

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
                                  ASSERT_TRUE(s.process().has_ended(kDefaultBound));
                              },
                              ended_report},
                    FaultCase{"ServerStopped", printable_text(300, 2),
                              [](Server &s) { ASSERT_EQ(kill(s.pid(), SIGSTOP), 0); },
                              no_ack_report}),
    CaseName());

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
    // What the server took for the whole text: what came before the 128.
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes("ab"));
    expect_exit(server.process(), 0, "server");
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
            ASSERT_EQ(server.read_stdout_line(), pid_line(server.pid()));
            server.close_stdout();
        } else {
            ASSERT_TRUE(server.has_ended(kDefaultBound)) << "the server went on without its pid line";
        }
        Process client = start_client(server.pid(), msg);
        EXPECT_EQ(client.read_stdout_to_eof(), first_lines(lines, c.traced)) << c.error;
        expect_exit(client, 1, "client");
        EXPECT_EQ(client.read_stderr_to_eof(), ended_report(server.pid()));
        expect_exit(server, 1, "server");
        EXPECT_EQ(server.read_stderr_to_eof(), server_write_report(c.error));
    }
}

// ---- The client's trace fails -------------------------------------------------

struct TraceFailureCase : NamedCase {
    Output out;
    int error;  // what the trace's writes report
};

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
    CaseName());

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
        Process client = spawn_failing_write(
            {FAILING_WRITE_CLIENT_BINARY, std::to_string(server.pid()), msg}, failing, c.error);
        EXPECT_EQ(client.read_stdout_to_eof(),
                  trace.substr(0, failing - 1) + trace.substr(failing)) << "write " << failing;
        expect_exit(client, 3, "client");
        EXPECT_EQ(client.read_stderr_to_eof(), trace_report(c.reported)) << "write " << failing;
        EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
        expect_exit(server.process(), 0, "server");
    }
}

}  // namespace
