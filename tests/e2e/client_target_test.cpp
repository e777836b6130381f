// Whom the client signals: only a process that handles both bit signals,
// held as a process, so a pid that has ended and then names another process
// is never taken for its target; never a shell that runs it, nor a thread
// that is not its process's first.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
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

// ---- Targets of two threads ----------------------------------------------------

struct ThreadShapeCase : NamedCase {
    bool first_blocks;  // the first thread alone blocks both bit signals
    bool give_thread;   // the client is given the second thread's id
};

class ClientThreadShapeTest : public testing::TestWithParam<ThreadShapeCase> {};

// A process of two threads that handles neither bit signal: a bit sent to
// it goes to a thread that does not block it and ends the whole process, even
// when its first thread blocks both; and a bit sent by the id of its second
// thread reaches the whole process too. The client sends nothing and says
// why, and the process lives on.
TEST_P(ClientThreadShapeTest, TargetThatABitWouldEndGetsNothingAndTheReason)
{
    const ThreadShapeCase c = GetParam();
#ifdef SIGWIRE_EMULATED
    if (!c.give_thread)
        GTEST_SKIP() << "the emulator catches every signal itself, so /proc shows an emulated "
                        "process ready whatever its threads do";
#endif
    pid_t second = 0;
    Process target = fork_two_threads(c.first_blocks, second);
    ASSERT_NE(second, 0);
    Process client = start_client(c.give_thread ? second : target.pid(), "hi");
    EXPECT_EQ(client.read_stdout_to_eof(), "") << "a bit was sent";
    EXPECT_EQ(client.read_stderr_to_eof(), c.give_thread ? thread_report(second, target.pid())
                                                         : not_ready_report(target.pid()));
    expect_exit(client, 1, "client");
    EXPECT_TRUE(target.running()) << "the target was ended";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClientThreadShapeTest,
                         testing::Values(ThreadShapeCase{"FirstThreadAloneBlocksBoth", true, false},
                                         ThreadShapeCase{"SecondThreadsId", false, true}),
                         CaseName());

// ---- A shell that runs the client ---------------------------------------------

// Whether this machine has bash, whose shells catch the bit signals only to
// end by them.
bool have_bash()
{
    return access("/bin/bash", X_OK) == 0;
}

// A shell with an EXIT trap catches the bit signals and ends by them once its
// trap has run: given its own pid, the client sends nothing and says why, and
// the shell runs on to its trap and ends with the client's status.
TEST(ClientTargetTest, ShellWithAnExitTrapThatRunsTheClientGetsNothing)
{
    if (!have_bash())
        GTEST_SKIP() << "no bash here";
    std::vector<std::string> argv{"/bin/bash", "-c", "trap 'echo bye' EXIT; \"$@\" $$ hi", "bash"};
    for (const auto &word : proc::command_line({CLIENT_BINARY}))
        argv.push_back(word);
    proc::SpawnOptions native;
    native.native = true;
    Process shell = e2e::spawn(argv, native);
    EXPECT_EQ(shell.read_stdout_to_eof(), "bye\n");
    EXPECT_EQ(shell.read_stderr_to_eof(), shell_above_report(shell.pid()));
    expect_exit(shell, 1, "the shell (the client's status)");
}

// An interactive bash on a pseudo-terminal of its own, without start-up
// files or line editing; the Process reads the terminal's other side. Not
// started, with why_not set, where no pseudo-terminal can be had.
Process start_interactive_bash(std::string &why_not)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        why_not = std::string("no pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            close(master);
        return Process();
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A session leader's first terminal becomes its controlling one.
        const int terminal = setsid() < 0 ? -1 : open(name, O_RDWR);
        if (terminal < 0 || dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 ||
            dup2(terminal, 2) < 0)
            _exit(127);
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        setenv("PS1", "$ ", 1);
        setenv("TERM", "dumb", 1);
        setenv("HISTFILE", "/dev/null", 1);
        execl("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        why_not = std::string("cannot fork: ") + std::strerror(errno);
        close(master);
        return Process();
    }
    return Process(pid, master, -1);
}

// Reads the terminal until done holds for what came, with its carriage
// returns dropped, at its end, or once the bound has passed; returns what
// came.
std::string read_terminal_until(int fd, const std::function<bool(const std::string &)> &done,
                                Duration bound = kDefaultBound)
{
    const auto deadline = proc::Clock::now() + bound;
    std::string got;
    char chunk[4096];
    while (!done(got) && proc::readable_by(fd, deadline)) {
        const ssize_t r = read(fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        for (ssize_t i = 0; i < r; ++i) {
            if (chunk[i] != '\r')
                got += chunk[i];
        }
    }
    return got;
}

bool type_line(const Process &terminal, const std::string &line)
{
    const std::string text = line + "\n";
    return write(terminal.stdout_fd(), text.data(), text.size()) ==
           static_cast<ssize_t>(text.size());
}

// The word as a shell reads it back, quoted.
std::string quoted(const std::string &word)
{
    std::string q = "'";
    for (const char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// An interactive shell catches the bit signals and ends by them: at its
// prompt, `client $$ hi` sends nothing, says why, and ends with status 1; the
// shell answers the next command. The terminal echoes what is typed, so the
// lines looked for are the commands' output alone: "rc=" with digits, and
// "alive", which the typed command spells ali""ve.
// The digits of the shell's "rc=<digits>" line, at the start of a line, or
// "" while none has come: the echo of the typed command shows "rc=$?".
std::string status_in(const std::string &s)
{
    for (std::size_t at = s.find("rc="); at != std::string::npos; at = s.find("rc=", at + 1)) {
        if (at > 0 && s[at - 1] != '\n')
            continue;
        std::size_t end = at + 3;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;
        if (end > at + 3 && end < s.size() && s[end] == '\n')
            return s.substr(at + 3, end - at - 3);
    }
    return "";
}

TEST(ClientTargetTest, InteractiveShellThatRunsTheClientGetsNothing)
{
    if (!have_bash())
        GTEST_SKIP() << "no bash here";
    std::string why_not;
    Process shell = start_interactive_bash(why_not);
    if (!shell.started())
        GTEST_SKIP() << why_not;
    std::string command;
    for (const auto &word : proc::command_line({CLIENT_BINARY}))
        command += quoted(word) + " ";
    ASSERT_TRUE(type_line(shell, command + "$$ hi; echo rc=$?"));
    const std::string got = read_terminal_until(
        shell.stdout_fd(), [](const std::string &s) { return !status_in(s).empty(); });
    const std::string status = status_in(got);
    ASSERT_FALSE(status.empty()) << "no status line from the shell; the terminal showed:\n"
                                 << got;
    EXPECT_EQ(status, "1") << got;
    EXPECT_NE(got.find(shell_above_report(shell.pid())), std::string::npos) << got;
    EXPECT_EQ(got.find(trace_lines("hi")[0]), std::string::npos) << "a bit was sent:\n" << got;
    ASSERT_TRUE(type_line(shell, "echo ali\"\"ve"));
    const std::string answer = read_terminal_until(
        shell.stdout_fd(), [](const std::string &s) { return s.find("\nalive\n") != s.npos; });
    EXPECT_NE(answer.find("\nalive\n"), std::string::npos)
        << "the shell did not answer; the terminal showed:\n"
        << answer;
    EXPECT_TRUE(shell.running()) << "the shell was ended";
}

}  // namespace
