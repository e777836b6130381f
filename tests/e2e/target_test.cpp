// Whom the programs signal: the client only a process that handles both bit
// signals, the server only a sender that a SIGUSR1 leaves running; each holds
// the other as a process, so a pid that has ended, reaped or not, and then
// names another process, is never taken for it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// ---- The client's target ------------------------------------------------------

struct TargetCase : NamedCase {
    const char *script;  // ends in exec sleep, whose dispositions it sets up
};

class ClientRefusesTest : public testing::TestWithParam<TargetCase> {};

// A process that either bit signal would end gets none: the client waits for
// it to handle them, up to its bound, then says so and sends nothing. The
// process lives on.
TEST_P(ClientRefusesTest, ProcessThatABitSignalWouldEndGetsNothing)
{
    Process target = start_shell(GetParam().script);
    Process client = start_client(target.pid(), "hi");
    EXPECT_EQ(client.read_stdout_to_eof(), "") << "a bit was sent";
    EXPECT_EQ(client.read_stderr_to_eof(), not_ready_report(target.pid()));
    expect_exit(client, 1, "client");
    EXPECT_TRUE(target.running()) << "the target was ended";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ClientRefusesTest,
    testing::Values(TargetCase{"Sleep", "exec sleep 100"},
                    TargetCase{"IgnoresOnlySigusr1", "trap '' USR1; exec sleep 100"},
                    TargetCase{"IgnoresOnlySigusr2", "trap '' USR2; exec sleep 100"}),
    CaseName());

// Ignored counts as handled: bits go, and the client then waits in vain for
// an acknowledgement, which is a failure of its own.
TEST(ClientTargetTest, ProcessThatIgnoresBothGetsBitsAndNeverAnswers)
{
    Process target = start_shell("trap '' USR1 USR2; exec sleep 100");
    Process client = start_client(target.pid(), "hi");
    EXPECT_EQ(client.read_stdout_line(), trace_lines("hi")[0]);
    EXPECT_EQ(client.read_stderr_to_eof(), no_ack_report(target.pid()));
    expect_exit(client, 1, "client");
    EXPECT_TRUE(target.running());
}

// A receiver that takes the bits with sigtimedwait shows them unblocked while
// it waits: it is ready because it sleeps in that wait. This one (a forked
// stand-in server) rebuilds the text, acknowledges every bit, and ends with 0
// when it got "hi".
TEST(ClientTargetTest, ReceiverWaitingInSigtimedwaitIsAccepted)
{
    Process receiver = fork_stand_in({.text = "hi"});
    Process client = start_client(receiver.pid(), "hi");
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace("hi"));
    EXPECT_EQ(client.read_stderr_to_eof(), "");
    expect_exit(client, 0, "client");
    expect_exit(receiver, 0, "receiver");
}

class WrappedServerTest : public testing::TestWithParam<const char *> {};

// The server started by a wrapper that execs it a moment later, as nice,
// taskset or a slow start do: the client, given the wrapper's pid at once,
// waits until the server handles the bit signals, and the transfer is whole.
TEST_P(WrappedServerTest, ClientWaitsForTheServerBehindAWrapper)
{
#ifdef SIGWIRE_EMULATED
    GTEST_SKIP() << "the emulator catches every signal itself, so /proc shows any emulated "
                    "program ready from its first instruction";
#endif
    std::vector<std::string> args{GetParam()};
    for (const auto &a : proc::command_line({SERVER_BINARY}))
        args.push_back(a);
    Process server = start_shell("sleep \"$1\"; shift; exec \"$@\"", args);
    Process client = start_client(server.pid(), "hello");
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace("hello"));
    EXPECT_EQ(client.read_stderr_to_eof(), "");
    expect_exit(client, 0, "client");
    EXPECT_EQ(server.read_stdout_to_eof(), pid_line(server.pid()) + seven_bit_bytes("hello"));
    expect_exit(server, 0, "server");
}

INSTANTIATE_TEST_SUITE_P(DelaysInSeconds, WrappedServerTest,
                         testing::Values("0", "0.01", "0.05", "0.1", "0.3"));

// ---- The server's sender --------------------------------------------------------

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

// What a scenario run in a pid namespace of its own gives back.
enum Outcome : int {
    passed,
    no_namespace,
    no_pid_control,
    not_started,
    pid_not_reused,
    wrong_client_end,
    wrong_server_output,
    bystander_ended,
    step_failed,
};

const char *describe(int outcome)
{
    static const char *const what[] = {
        "passed",         "no pid namespace here",        "ns_last_pid cannot be set",
        "not started",    "the pid was not reused",       "the client did not end as it must",
        "wrong output",   "the process on the reused pid was ended", "a step failed",
    };
    return outcome >= 0 && outcome <= step_failed ? what[outcome] : "unknown outcome";
}

// The next process this pid namespace starts gets pid.
bool next_pid_is(pid_t pid)
{
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string text = std::to_string(pid - 1);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Kills p, reaps it, and has the next process this pid namespace starts get
// its pid, which it returns in reused.
bool end_for_reuse(Process &p, pid_t &reused)
{
    reused = p.pid();
    p.signal(SIGKILL);
    p.finish();
    return next_pid_is(reused);
}

// The outcome that p gives as its exit code; a step failed when it ends any
// other way, or not within the bound.
int outcome_of(Process &p)
{
    const auto status = p.wait();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : static_cast<int>(step_failed);
}

// Runs scenario as the first process of a new pid namespace, with a /proc of
// its own where the machine allows one, and gives back its outcome. Whatever
// it leaves running ends with it.
int in_pid_namespace(Outcome (*scenario)())
{
    Process helper = fork_child([scenario] {
        if (unshare(CLONE_NEWPID) != 0)
            return static_cast<int>(no_namespace);
        Process init = fork_child([scenario] {
            if (unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                static_cast<void>(mount("proc", "/proc", "proc", 0, nullptr));
            return static_cast<int>(scenario());
        });
        return outcome_of(init);
    });
    return outcome_of(helper);
}

// Inside a scenario: whether the client traced every bit of msg and ended
// with 0.
bool delivered(Process &client, const std::string &msg)
{
    const bool traced = client.read_stdout_to_eof() == whole_trace(msg);
    return client.finish().exited_zero() && traced;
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
    const int outcome = in_pid_namespace(reused_client_pid);
    if (outcome == no_namespace || outcome == no_pid_control)
        GTEST_SKIP() << describe(outcome);
    EXPECT_EQ(outcome, passed) << describe(outcome);
}

// A stopped server holds a bit of a client that then gave up and ended; a
// process that a SIGUSR1 would end gets that client's pid. When the server
// goes on, the stale bit is neither taken in nor acknowledged to it; the next
// client's text arrives exactly.
Outcome stale_bit_to_reused_pid()
{
    Process server = proc::spawn({SERVER_BINARY});
    if (server.read_stdout_line() != pid_line(server.pid()))
        return not_started;
    server.signal(SIGSTOP);
    Process first = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), "hi"});
    if (first.read_stdout_line() != trace_lines("hi")[0])
        return step_failed;
    pid_t reused = 0;
    if (!end_for_reuse(first, reused))
        return no_pid_control;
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
    const int outcome = in_pid_namespace(stale_bit_to_reused_pid);
    if (outcome == no_namespace || outcome == no_pid_control)
        GTEST_SKIP() << describe(outcome);
    EXPECT_EQ(outcome, passed) << describe(outcome);
}

}  // namespace
