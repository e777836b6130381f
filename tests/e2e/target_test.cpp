// Whom the programs signal: the client only a process that handles both bit
// signals, the server only a sender that a SIGUSR1 leaves running; each holds
// the other as a process, so a pid that has ended, reaped or not, and then
// names another process, is never taken for it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// How long the server waits for an owner to answer the acknowledgement of
// its first bit, as the client waits for each acknowledgement.
constexpr auto kAnswerBound = 3s;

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
    wrong_server_end,
    bystander_ended,
    too_many_acknowledgements,
    step_failed,
};

const char *describe(int outcome)
{
    static const char *const what[] = {
        "passed",
        "no pid namespace here",
        "ns_last_pid cannot be set",
        "not started",
        "the pid was not reused",
        "the client did not end as it must",
        "wrong output",
        "the server did not end with status 0",
        "the process on the reused pid was ended",
        "the process on the reused pid got more than one acknowledgement",
        "a step failed",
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

// True when p exits with code within the bound; p is reaped.
bool exits_with(Process &p, int code)
{
    const proc::Usage u = p.finish();
    return u.ended && WIFEXITED(u.status) && WEXITSTATUS(u.status) == code;
}

// Runs scenario as the first process of a new pid namespace, with a /proc of
// its own where the machine allows one, and gives back its outcome. Whatever
// it leaves running ends with it.
template <typename Scenario>
int in_pid_namespace(Scenario scenario)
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

// Runs scenario in a pid namespace of its own and expects it to pass; where
// the machine offers no such namespace, or no control of its pids, the test
// is skipped.
template <typename Scenario>
void expect_passes_in_pid_namespace(Scenario scenario)
{
    const int outcome = in_pid_namespace(scenario);
    if (outcome == no_namespace || outcome == no_pid_control)
        GTEST_SKIP() << describe(outcome);
    EXPECT_EQ(outcome, passed) << describe(outcome);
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
    expect_passes_in_pid_namespace(reused_client_pid);
}

// Starts a server and stops it, then a client sent text, whose first bit
// waits at the stopped server; the client is killed and reaped, and the next
// process this pid namespace starts gets its pid, given in reused.
Outcome stopped_server_holding_a_dead_clients_bit(Process &server, const char *text,
                                                  pid_t &reused)
{
    server = proc::spawn({SERVER_BINARY});
    if (server.read_stdout_line() != pid_line(server.pid()))
        return not_started;
    if (!stop_and_wait(server))
        return step_failed;
    Process dead = proc::spawn({CLIENT_BINARY, std::to_string(server.pid()), text});
    if (dead.read_stdout_line() != trace_lines(text)[0])
        return step_failed;
    return end_for_reuse(dead, reused) ? passed : no_pid_control;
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

// ---- Stale bits at a stopped server ------------------------------------------------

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

// ---- Owners that pause -----------------------------------------------------------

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
        sigset_t bits;
        sigemptyset(&bits);
        sigaddset(&bits, SIGUSR1);
        sigaddset(&bits, SIGUSR2);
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
