// Stale bits at a stopped server: a bit of a client that has ended, waiting
// beside the first bit of the next client on the same pid.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"
#include "pid_namespace.h"

namespace {

using namespace e2e;
using namespace e2e::pidns;

// A stopped server holds the first bit of a client that is then killed, and
// the first bit of the next client, which got its pid: both carry that pid.
struct StaleBitCase : NamedCase {
    const char *dead_text;
    const char *next_text;
    // Both first bits are the same signal: they merge into one delivery,
    // which is as good as the next client's own bit.
    bool merge;
};

class StaleBitTest : public testing::TestWithParam<StaleBitCase> {};

// When the server goes on, two bits of two signals with one pid are one too
// many: the second was pending when the first was acknowledged, so it is not
// the answer. The owner is refused: nothing of it is written, it ends with
// status 1, and the server serves the client after it. Merged, the one bit
// is the next client's, and its text arrives exactly. Never status 0 for a
// text the server did not write.
Outcome stale_bit_scenario(const StaleBitCase &c)
{
    Process server;
    pid_t reused = 0;
    if (const Outcome o = stopped_server_holding_a_dead_clients_bit(server, c.dead_text, reused);
        o != passed)
        return o;
    Process next = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), c.next_text});
    if (next.pid() != reused)
        return pid_not_reused;
    const std::string first_line = next.read_stdout_line();
    if (first_line != trace_lines(c.next_text)[0])
        return step_failed;
    server.signal(SIGCONT);
    std::string delivered_text = c.next_text;
    if (!c.merge) {
        if (next.read_stderr_to_eof() != no_ack_report(server.pid()) || !exits_with(next, 1))
            return wrong_client_end;
        delivered_text = "ok";
        Process after = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), "ok"});
        if (!delivered(after, delivered_text))
            return wrong_client_end;
    } else if (first_line + next.read_stdout_to_eof() != whole_trace(delivered_text) ||
               !exits_with(next, 0)) {
        return wrong_client_end;
    }
    if (server.read_stdout_to_eof() != seven_bit_bytes(delivered_text))
        return wrong_server_output;
    return server.finish().exited_zero() ? passed : wrong_server_end;
}

TEST_P(StaleBitTest, PidWithTwoBitsInFlightIsNoSender)
{
    const StaleBitCase c = GetParam();
    expect_passes_in_pid_namespace([c] { return stale_bit_scenario(c); });
}

// "0" and "0k" begin with a 0 bit (SIGUSR2), "p" and "hi" with a 1 (SIGUSR1).
INSTANTIATE_TEST_SUITE_P(
    FirstBits, StaleBitTest,
    testing::Values(StaleBitCase{"StaleZeroThenOne", "0", "hi", false},
                    StaleBitCase{"StaleOneThenZero", "p", "0k", false},
                    StaleBitCase{"BothOne", "p", "hi", true},
                    StaleBitCase{"BothZero", "0", "0k", true}),
    CaseName());

}  // namespace
