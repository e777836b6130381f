// What the programs say and end with outside a plain transfer: --help and
// --version, reports under the name they were run as, a stray SIGUSR2 at a
// client, writes past the file-size limit, a text that arrives changed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// ---- Options ---------------------------------------------------------------------

struct OptionCase : NamedCase {
    const char *program;
    std::vector<std::string> args;
    Output out;
    std::string expected_out;
    std::string expected_err;
    int status;
};

class StandardOptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(StandardOptionTest, AnswersOnStandardOutputAndEnds)
{
    const auto &c = GetParam();
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    proc::SpawnOptions options;
    options.out = c.out;
    Process p = e2e::spawn(argv, options);
    if (c.out == Output::Pipe) {
        EXPECT_EQ(p.read_stdout_to_eof(), c.expected_out);
    }
    EXPECT_EQ(p.read_stderr_to_eof(), c.expected_err);
    expect_exit(p, c.status, c.program);
}

INSTANTIATE_TEST_SUITE_P(
    Options, StandardOptionTest,
    testing::Values(
        OptionCase{"ClientHelp", CLIENT_BINARY, {"--help"}, Output::Pipe, kClientUsage, "", 0},
        OptionCase{"ServerHelp", SERVER_BINARY, {"--help"}, Output::Pipe, kServerUsage, "", 0},
        OptionCase{"ClientVersion", CLIENT_BINARY, {"--version"}, Output::Pipe,
                   version_line("client"), "", 0},
        OptionCase{"ServerVersion", SERVER_BINARY, {"--version"}, Output::Pipe,
                   version_line("server"), "", 0},
        // Only as the only argument; otherwise the command line is wrong.
        OptionCase{"ClientHelpAndMore", CLIENT_BINARY, {"--help", "hi"}, Output::Pipe,
                   kClientUsage, "", 2},
        OptionCase{"ServerVersionAndMore", SERVER_BINARY, {"--version", "x"}, Output::Pipe, "",
                   kServerUsage, 2},
        // An answer that cannot be written is a failure, and said.
        OptionCase{"ClientHelpToAFullDevice", CLIENT_BINARY, {"--help"}, Output::DevFull, "",
                   stdout_write_report("client", ENOSPC), 1},
        OptionCase{"ServerVersionToAFullDevice", SERVER_BINARY, {"--version"}, Output::DevFull,
                   "", stdout_write_report("server", ENOSPC), 1}),
    CaseName());

// A directory of this test's own, removed with what it holds.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/sigwire-test-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~TempDir()
    {
        if (!path_.empty())
            static_cast<void>(std::system(("rm -rf '" + path_ + "'").c_str()));
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    [[nodiscard]] const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Installed, the programs are sigwire-client and sigwire-server, and their
// reports say so: the name is the last path component they were run by.
TEST(ReportNameTest, ReportsBeginWithTheNameTheProgramWasRunAs)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string client = dir.path() + "/sigwire-client";
    const std::string server = dir.path() + "/sigwire-server";
    ASSERT_EQ(symlink(CLIENT_BINARY, client.c_str()), 0);
    ASSERT_EQ(symlink(SERVER_BINARY, server.c_str()), 0);

    const pid_t gone = ended_pid();
    Process c = e2e::spawn({client, std::to_string(gone), "hi"});
    EXPECT_EQ(c.read_stderr_to_eof(), "sigwire-" + cannot_signal_report(gone, ESRCH));
    expect_exit(c, 1, "client");

    proc::SpawnOptions full;
    full.out = Output::DevFull;
    Process s = e2e::spawn({server}, full);
    EXPECT_EQ(s.read_stderr_to_eof(), "sigwire-" + server_write_report(ENOSPC));
    expect_exit(s, 1, "server");
}

// ---- Stray signals and limits ------------------------------------------------------

// A second client given the first one's pid by mistake: the first one handles
// SIGUSR2 (it ignores it) and drops a stranger's SIGUSR1, so the second one's
// bit is never answered, and the first one's transfer goes on to the end. The
// first one's trace is longer than a pipe holds, so it is held mid-message
// until the second has given up. The second text starts
// with a 0 bit: its one bit signal is a SIGUSR2.
TEST(StraySignalTest, Sigusr2AtAClientDoesNotEndIt)
{
    const std::string msg(300, 'x');
    Server server;
    Process first = start_client(server.pid(), msg);
    ASSERT_EQ(first.read_stdout_exact(1), "1");
    Process second = start_client(first.pid(), "!");
    EXPECT_EQ(second.read_stdout_to_eof(), trace_lines("!")[0]);
    EXPECT_EQ(second.read_stderr_to_eof(), no_ack_report(first.pid()));
    expect_exit(second, 1, "second client");

    const auto lines = trace_lines(msg);
    EXPECT_EQ("1" + first.read_stdout_to_eof(proc::kDefaultBound * 3), first_lines(lines, lines.size()));
    EXPECT_EQ(first.read_stderr_to_eof(), "");
    expect_exit(first, 0, "first client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
}

// argv with its standard output to file, of at most limit_blocks * 512
// bytes: the write that would pass the limit fails with EFBIG, unless
// SIGXFSZ ends the program first.
Process start_limited(const std::vector<std::string> &argv, const std::string &file,
                      int limit_blocks)
{
    std::vector<std::string> args{std::to_string(limit_blocks), file};
    for (const auto &a : proc::command_line(argv))
        args.push_back(a);
    return start_shell("ulimit -f \"$1\" && f=\"$2\" && shift 2 && exec \"$@\" > \"$f\"", args);
}

long file_size(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(FileSizeLimitTest, ClientTraceGivesStatus3AndTheTransferGoesOn)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string msg(40, 'a');
    Server server;
    Process client =
        start_limited({CLIENT_BINARY, std::to_string(server.pid()), msg}, dir.path() + "/trace", 1);
    EXPECT_EQ(client.read_stderr_to_eof(), trace_report(EFBIG));
    expect_exit(client, 3, "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
    expect_exit(server.process(), 0, "server");
}

TEST(FileSizeLimitTest, ServerSaysWhyAndEndsWithStatus1)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir.path() + "/out";
    Process server = start_limited({SERVER_BINARY}, out, 1);
    // Under an emulator the server only shows whether it handles the bit
    // signals once it runs: the client starts after its pid line.
    ASSERT_TRUE(poll_until(
        [&] { return file_size(out) >= static_cast<long>(pid_line(server.pid()).size()); }))
        << "the server's pid line did not reach its file within the bound";
    proc::SpawnOptions quiet;
    quiet.out = Output::DevNull;
    Process client = e2e::spawn({CLIENT_BINARY, std::to_string(server.pid()), std::string(600, 'b')},
                           quiet);
    EXPECT_EQ(server.read_stderr_to_eof(), server_write_report(EFBIG));
    expect_exit(server, 1, "server");
    EXPECT_EQ(client.read_stderr_to_eof(), ended_report(server.pid()));
    expect_exit(client, 1, "client");
}

// A changed text is a failure even when the trace failed too: status 1, and
// both are said.
TEST(ChangedTextTest, ByteAbove127WithALostTraceIsStatus1)
{
    const std::string msg = "ok\xe9";
    Server server;
    proc::SpawnOptions full;
    full.out = Output::DevFull;
    Process client = e2e::spawn({CLIENT_BINARY, std::to_string(server.pid()), msg}, full);
    EXPECT_EQ(client.read_stderr_to_eof(), changed_report(msg) + trace_report(ENOSPC));
    expect_exit(client, 1, "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
}

}  // namespace
