// Whom the client signals: only a process that handles both bit signals,
// held as a process, so a pid that has ended and then names another process
// is never taken for its target.
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"
#include "pid_namespace.h"

namespace {

using namespace e2e;
using namespace e2e::pidns;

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

// ---- The client's first bit -------------------------------------------------------

// True once pid holds a pidfd: the client has blocked SIGUSR1 and is looking
// at its target.
bool holds_a_pidfd(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    bool found = false;
    while (const dirent *e = readdir(d)) {
        char link[64] = {};
        const std::string path = dir + "/" + e->d_name;
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 &&
            std::string(link) == "anon_inode:[pidfd]")
            found = true;
    }
    closedir(d);
    return found;
}

// A target that acknowledges before the client has sent anything answers a
// bit of some earlier process on the client's pid: the client sends nothing
// and says so. The target sends its SIGUSR1 while the client waits for it to
// handle the bit signals, then holds them back and counts what comes.
TEST(ClientTargetTest, AcknowledgementBeforeTheFirstBitEndsTheClientUnsent)
{
#ifdef SIGWIRE_EMULATED
    GTEST_SKIP() << "the emulator catches every signal itself, so /proc shows any emulated "
                    "program ready from its first instruction";
#endif
    int to_target[2];
    ASSERT_EQ(pipe2(to_target, O_CLOEXEC), 0);
    Process target = fork_child([&to_target] {
        const sigset_t bits = bit_signals();
        sigprocmask(SIG_UNBLOCK, &bits, nullptr);
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        pid_t client = 0;
        if (read(to_target[0], &client, sizeof client) != sizeof client ||
            !poll_until([client] { return holds_a_pidfd(client); }) || kill(client, SIGUSR1) != 0)
            return 2;
        sigprocmask(SIG_BLOCK, &bits, nullptr);
        const timespec bound{2, 0};
        return sigtimedwait(&bits, nullptr, &bound) < 0 ? 0 : 1;
    });
    close(to_target[0]);
    Process client = start_client(target.pid(), "hi");
    const pid_t client_pid = client.pid();
    ASSERT_EQ(write(to_target[1], &client_pid, sizeof client_pid), ssize_t{sizeof client_pid});
    close(to_target[1]);
    EXPECT_EQ(client.read_stdout_to_eof(), "") << "a bit was sent";
    EXPECT_EQ(client.read_stderr_to_eof(), unasked_ack_report(target.pid()));
    expect_exit(client, 1, "client");
    expect_exit(target, 0, "target (1: a bit came; 2: it could not answer)");
}

// Started by fork and exec, with both bit signals let in at their default
// actions; returned once the exec has happened (the pipe closes on exec), so
// that under an emulator it is sleep, not a copy of this program.
Process exec_sleep()
{
    int exec_seen[2];
    if (pipe2(exec_seen, O_CLOEXEC) != 0)
        return Process();
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        execl("/bin/sleep", "sleep", "100", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(exec_seen[1]);
    Process p(pid, exec_seen[0], -1);
    return p.read_stdout_to_eof().empty() ? std::move(p) : Process();
}

// In a pid namespace of its own with its parent's /proc, where the target's
// pid names another process, the client finds its target's number there
// through the pidfd it holds: a sleep gets no bit and lives on.
TEST(ClientTargetTest, TargetSeenThroughAnotherNamespacesProcGetsNothingItCannotTake)
{
    Process helper = fork_child([] {
        if (unshare(CLONE_NEWPID) != 0)
            return static_cast<int>(no_namespace);
        Process init = fork_child([] {
            Process sleeper = exec_sleep();
            if (!sleeper.started())
                return static_cast<int>(not_started);
            Process client = proc::spawn({CLIENT_BINARY, std::to_string(sleeper.pid()), "hi"});
            if (client.read_stdout_to_eof() != "" ||
                client.read_stderr_to_eof() != not_ready_report(sleeper.pid()) ||
                !exits_with(client, 1))
                return static_cast<int>(wrong_client_end);
            return static_cast<int>(sleeper.running() ? passed : bystander_ended);
        });
        return outcome_of(init);
    });
    const int outcome = outcome_of(helper);
    if (outcome == no_namespace)
        GTEST_SKIP() << describe(outcome);
    EXPECT_EQ(outcome, passed) << describe(outcome);
}

}  // namespace
