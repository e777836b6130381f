// Owners that pause: an owner that has answered keeps the message however
// long it stops or is held in a write.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

struct PauseCase : NamedCase {
    bool stop_client;  // else its trace reader stops reading
};

class PausedOwnerTest : public testing::TestWithParam<PauseCase> {};

// An owner that has answered its first acknowledgement keeps the message
// however long it pauses: stopped for longer than the bound, or held in a
// write by a trace reader that does not read, the client delivers exactly
// once it goes on.
TEST_P(PausedOwnerTest, KeepsTheMessageAndDeliversItExactly)
{
    const std::string msg = printable_text(100, 5);
    Server server;
    Process client = start_client(server.pid(), msg);
    // A small pipe fills within a few characters, so the reader's pause
    // holds the client in the middle of its message.
    fcntl(client.stdout_fd(), F_SETPIPE_SZ, 4096);
    std::string trace;
    for (int i = 0; i < 10; ++i)
        trace += client.read_stdout_line();
    if (GetParam().stop_client)
        client.signal(SIGSTOP);
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(client.running()) << "the client did not pause";
    if (GetParam().stop_client)
        client.signal(SIGCONT);
    trace += client.read_stdout_to_eof();
    EXPECT_EQ(trace, whole_trace(msg));
    EXPECT_EQ(client.read_stderr_to_eof(), "");
    expect_exit(client, 0, "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
    expect_exit(server.process(), 0, "server");
}

INSTANTIATE_TEST_SUITE_P(Pauses, PausedOwnerTest,
                         testing::Values(PauseCase{"Stopped", true},
                                         PauseCase{"TraceNotRead", false}),
                         CaseName());

}  // namespace
