// Whom the server takes a message from: only a sender that a SIGUSR1 leaves
// running, held as a process, so a pid that has ended, reaped or not, and
// then names another process, is never taken for it.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"
#include "pid_namespace.h"

namespace {

using namespace e2e;
using namespace e2e::pidns;
using namespace std::chrono_literals;

// How long the server waits for an owner to answer the acknowledgement of
// its first bit, as the client waits for each acknowledgement.
constexpr auto kAnswerBound = 3s;

// A sender by hand sends three bits and ends; nobody reaps it yet. It has
// ended all the same: the next client's text arrives exactly.
TEST(ServerSenderTest, OwnerThatEndedUnreapedDoesNotHoldTheServer)
{
    Server server;
    Process sender = fork_child([&server] {
        return server.send_bit(1) && server.send_bit(0) && server.send_bit(1) ? 0 : 1;
    });
    ASSERT_TRUE(sender.has_ended(kDefaultBound)) << "the sender did not end";
    Process client = start_client(server.pid(), "hi");
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace("hi"));
    EXPECT_EQ(client.read_stderr_to_eof(), "");
    expect_exit(client, 0, "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes("hi"));
    expect_exit(sender, 0, "sender");
}

// A client killed one bit into its message; the next client gets its pid.
// The server holds the dead one as a process, so the new one's bits start a
// character of their own: its text arrives exactly, and the server ends.
Outcome reused_client_pid()
{
    Process server = proc::spawn({SERVER_BINARY});
    if (server.read_stdout_line() != pid_line(server.pid()))
        return not_started;
    // The first trace line is longer than a pipe holds: the client sends its
    // first bit and stays in that write until it is killed.
    Process first = proc::spawn(
        {CLIENT_BINARY, std::to_string(server.pid()), std::string(100000, 'a')});
    if (first.read_stdout_exact(1) != "1" || !wait_until_delivered(server.pid()))
        return step_failed;
    pid_t reused = 0;
    if (!end_for_reuse(first, reused))
        return no_pid_control;
    Process next = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), "hello"});
    if (next.pid() != reused)
        return pid_not_reused;
    if (!delivered(next, "hello"))
        return wrong_client_end;
    return server.read_stdout_to_eof() == seven_bit_bytes("hello") ? passed : wrong_server_output;
}

TEST(ServerSenderTest, DeadClientsPidReusedByTheNextClientStartsItsOwnCharacter)
{
    expect_passes_in_pid_namespace(reused_client_pid);
}

// A stopped server holds a bit of a client that then gave up and ended; a
// process that a SIGUSR1 would end gets that client's pid. When the server
// goes on, the stale bit is neither taken in nor acknowledged to it; the next
// client's text arrives exactly.
Outcome stale_bit_to_reused_pid()
{
    Process server;
    pid_t reused = 0;
    if (const Outcome o = stopped_server_holding_a_dead_clients_bit(server, "hi", reused);
        o != passed)
        return o;
    proc::SpawnOptions native;
    native.native = true;
    Process bystander = proc::spawn({"/bin/sleep", "100"}, native);
    if (bystander.pid() != reused)
        return pid_not_reused;
    // The stale bit is delivered before the next client's first bit is sent,
    // which could otherwise merge with it.
    server.signal(SIGCONT);
    if (!wait_until_delivered(server.pid()))
        return step_failed;
    Process next = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), "ok"});
    if (!delivered(next, "ok"))
        return wrong_client_end;
    if (server.read_stdout_to_eof() != seven_bit_bytes("ok"))
        return wrong_server_output;
    return bystander.running() ? passed : bystander_ended;
}

TEST(ServerSenderTest, StaleBitHarmsTheProcessNowOnItsSendersPidNot)
{
    expect_passes_in_pid_namespace(stale_bit_to_reused_pid);
}

// The descriptor that the silent catcher writes to: "r" once its handler is
// in place, then "a" for each SIGUSR1.
int catcher_fd = -1;

void on_catcher_sigusr1(int)
{
    const char a = 'a';
    static_cast<void>(write(catcher_fd, &a, 1) == 1);
}

// A process that catches SIGUSR1 and never sends a bit gets a dead client's
// pid while the stopped server holds that client's first bit. It gets the
// one acknowledgement of that bit, which nothing can tell from its own, and
// holds the server no longer than the bound for an answer: the next client,
// started once the bound has passed, delivers.
Outcome silent_catcher_on_reused_pid()
{
    Process server;
    pid_t reused = 0;
    if (const Outcome o = stopped_server_holding_a_dead_clients_bit(server, "hi", reused);
        o != passed)
        return o;
    int acks[2];
    if (pipe2(acks, O_CLOEXEC) != 0)
        return step_failed;
    Process catcher = fork_child([&acks]() -> int {
        catcher_fd = acks[1];
        signal(SIGUSR1, on_catcher_sigusr1);
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        const char r = 'r';
        static_cast<void>(write(catcher_fd, &r, 1) == 1);
        for (;;)
            pause();
    });
    close(acks[1]);
    // Only a reader of the pipe, with the bounded reads of a Process.
    Process got(-1, acks[0], -1);
    if (catcher.pid() != reused)
        return pid_not_reused;
    if (got.read_stdout_exact(1) != "r")
        return step_failed;
    server.signal(SIGCONT);
    if (got.read_stdout_exact(1) != "a")
        return step_failed;
    std::this_thread::sleep_for(kAnswerBound + 500ms);
    Process next = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), "ok"});
    if (!delivered(next, "ok"))
        return wrong_client_end;
    if (server.read_stdout_to_eof() != seven_bit_bytes("ok"))
        return wrong_server_output;
    if (!catcher.running())
        return bystander_ended;
    return got.read_stdout_exact(1, 0ms).empty() ? passed : too_many_acknowledgements;
}

TEST(ServerSenderTest, ProcessOnADeadSendersPidHoldsTheServerNoLongerThanTheBound)
{
    expect_passes_in_pid_namespace(silent_catcher_on_reused_pid);
}

}  // namespace
