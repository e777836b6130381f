// Checks of the benchmark's own parts, run before anything is timed: the
// spreads it reports, the order and the sides of its pairs, its placements,
// that the baseline pair writes the product's bytes, and that a wrong command
// line runs nothing.
#include <csignal>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "runs.h"

namespace {

using namespace bench;

const Binaries kProduct{SERVER_BINARY, CLIENT_BINARY};
const Binaries kBaseline{BASELINE_SERVER_BINARY, BASELINE_CLIENT_BINARY};

// The quartiles are gnuplot's, which draws the picture from the same CSV:
// each expected value below is what its stats command printed.
TEST(SpreadOfTest, MedianAndQuartilesAsGnuplotTakesThem)
{
    const struct {
        std::vector<double> samples;
        double median, q1, q3;
    } cases[] = {
        {{5}, 5, 5, 5},
        {{3, 1, 2}, 2, 1, 3},
        {{4, 1, 3, 2}, 2.5, 1.5, 3.5},
        {{9, 1, 1, 1, 8}, 1, 1, 8},
        {{6, 5, 4, 3, 2, 1}, 3.5, 2, 5},
        {{1, 2, 3, 4, 5, 6, 7}, 4, 2, 6},
        {{8, 7, 6, 5, 4, 3, 2, 1}, 4.5, 2.5, 6.5},
        {{}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const Spread s = spread_of(c.samples);
        EXPECT_DOUBLE_EQ(s.median, c.median) << c.samples.size();
        EXPECT_DOUBLE_EQ(s.q1, c.q1) << c.samples.size();
        EXPECT_DOUBLE_EQ(s.q3, c.q3) << c.samples.size();
    }
}

// The ratio is taken within each pair, then its median: not the ratio of the
// medians, which here would be 4 / 2.
TEST(SummarizeTest, RatiosArePairByPair)
{
    const std::vector<Pair> pairs{
        {true, 1, 2, 10, 10}, {false, 4, 1, 30, 10}, {true, 9, 3, 20, 40}};
    const Summary s = summarize(pairs);
    EXPECT_DOUBLE_EQ(s.product_wall_s.median, 4);
    EXPECT_DOUBLE_EQ(s.baseline_wall_s.median, 2);
    EXPECT_DOUBLE_EQ(s.wall_ratio.median, 3);  // of 0.5, 4 and 3
    EXPECT_DOUBLE_EQ(s.cpu_ratio.median, 1);   // of 1, 3 and 0.5
}

// The pinned placement holds this process (and so every client it starts) on
// the next to last CPU it may use; the scheduler's gives every CPU back.
TEST(PinningTest, TheLastTwoAllowedCpusAndBackToAll)
{
    cpu_set_t allowed, got;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one CPU: nothing to pin";
    const Pinning p = last_two_cpus();
    ASSERT_GE(p.client_cpu, 0);
    for (int cpu = p.client_cpu; cpu < CPU_SETSIZE; ++cpu)
        EXPECT_EQ(CPU_ISSET(cpu, &allowed) != 0, cpu == p.client_cpu || cpu == p.server_cpu) << cpu;
    use_pinning(p);
    ASSERT_EQ(sched_getaffinity(0, sizeof got, &got), 0);
    EXPECT_TRUE(CPU_COUNT(&got) == 1 && CPU_ISSET(p.client_cpu, &got));
    use_pinning(Pinning{});
    ASSERT_EQ(sched_getaffinity(0, sizeof got, &got), 0);
    EXPECT_TRUE(CPU_EQUAL(&got, &allowed));
}

// The baseline is only a yardstick if it does the product's work: the same
// bytes out of both programs for the same message.
TEST(BaselineTest, WritesTheProductsBytesOnBothSides)
{
    const std::string messages[] = {"", "hi", "one\ntwo\nthree",
                                    // Negative in the trace, without bit 7 at the server.
                                    "\xe9\xc3\xa9!\xff", printable_text(128)};
    for (const std::string &text : messages) {
        std::size_t trace_bytes = 0;
        std::string error;
        EXPECT_TRUE(same_bytes(kProduct, kBaseline, text, trace_bytes, error))
            << text << ": " << error;
        EXPECT_GT(trace_bytes, 0U) << text;
    }
}

// Each baseline program delivers with the product's other one: a baseline
// client whose bits came in other forms than the client's would be refused by
// the server, and a baseline server that expected other forms would refuse
// the client.
TEST(BaselineTest, EachProgramDeliversWithTheProductsOther)
{
    const Binaries mixed[] = {{SERVER_BINARY, BASELINE_CLIENT_BINARY},
                              {BASELINE_SERVER_BINARY, CLIENT_BINARY}};
    for (const Binaries &pair : mixed) {
        for (const std::string &text : {std::string("hi"), printable_text(16)}) {
            std::size_t trace_bytes = 0;
            std::string error;
            EXPECT_TRUE(same_bytes(kProduct, pair, text, trace_bytes, error))
                << pair.server << " and " << pair.client << ", " << text << ": " << error;
        }
    }
}

// The forms of the seven bits of an empty message from the client at path,
// as a receiver in this process takes them (with sigtimedwait, in a thread of
// its own when `second_thread`) and answers each: 't' for SI_TKILL, 'p' for
// SI_USER. The bit signals are blocked in every thread of this process.
std::string forms_of_bits(const char *path, bool second_thread, bool &exited_zero)
{
    sigset_t bits;
    sigemptyset(&bits);
    sigaddset(&bits, SIGUSR1);
    sigaddset(&bits, SIGUSR2);
    proc::Process client = proc::spawn({path, std::to_string(getpid()), ""},
                                       {proc::Output::DevNull, proc::Output::DevNull});
    std::string forms;
    const auto receive = [&] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(proc::kDefaultBound);
        const timespec bound{static_cast<time_t>(seconds.count()), 0};
        for (int bit = 0; bit < 7; ++bit) {
            siginfo_t info{};
            // The system call itself: glibc's sigtimedwait shows SI_TKILL as SI_USER.
            const long sig = syscall(SYS_rt_sigtimedwait, &bits, &info, &bound, _NSIG / 8);
            if (sig != SIGUSR2 || info.si_pid != client.pid())  // the zero byte's bits, or none
                return;
            forms += info.si_code == SI_TKILL ? 't' : info.si_code == SI_USER ? 'p' : '?';
            client.signal(SIGUSR1);
        }
    };
    if (second_thread)
        std::thread(receive).join();
    else
        receive();
    exited_zero = client.finish().exited_zero();
    return forms;
}

// Both clients send their bits alternately to the receiver's thread and to
// its process, the first to the thread, so that each bit carries its place;
// to a receiver of two threads, whose first thread never takes a bit, every
// bit goes to the process.
TEST(BaselineTest, ClientsAlternateTheFormsOfTheirBits)
{
    sigset_t bits, old_mask;
    sigemptyset(&bits);
    sigaddset(&bits, SIGUSR1);
    sigaddset(&bits, SIGUSR2);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &bits, &old_mask), 0);
    const timespec no_time{};
    while (sigtimedwait(&bits, nullptr, &no_time) > 0) {
    }
    for (const char *path : {CLIENT_BINARY, BASELINE_CLIENT_BINARY}) {
        for (const bool second_thread : {false, true}) {
            bool exited_zero = false;
            EXPECT_EQ(forms_of_bits(path, second_thread, exited_zero),
                      second_thread ? "ppppppp" : "tptptpt")
                << path << (second_thread ? ", two threads" : ", one thread");
            EXPECT_TRUE(exited_zero) << path;
        }
    }
    while (sigtimedwait(&bits, nullptr, &no_time) > 0) {
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

// Neither client signals the shell that runs it, which catches the bit
// signals only to end by them (here, one with an EXIT trap): each ends with
// status 1 and the shell goes on.
TEST(BaselineTest, ClientsLeaveTheShellAboveThemAlone)
{
    for (const char *path : {CLIENT_BINARY, BASELINE_CLIENT_BINARY}) {
        proc::SpawnOptions options;
        options.err = proc::Output::DevNull;
        options.native = true;
        proc::Process shell = proc::spawn(
            {"/bin/bash", "-c", "trap 'echo bye' EXIT; \"$0\" $$ hi; echo $?", path}, options);
        ASSERT_TRUE(shell.started()) << path;
        EXPECT_EQ(shell.read_stdout_to_eof(), "1\nbye\n") << path;
        EXPECT_TRUE(shell.finish().exited_zero()) << path;
    }
}

// How a bit reaches the server: through its pidfd to its thread (the kernel
// gives it SI_TKILL) or to its process (SI_USER), or queued (SI_QUEUE, a
// sender the kernel does not vouch for).
enum class Form { thread, process, queued };

bool send_bit(pid_t pid, int pidfd, int sig, Form form)
{
    constexpr unsigned int pidfd_signal_thread = 1;  // <linux/pidfd.h>
    if (form == Form::queued)
        return sigqueue(pid, sig, sigval{}) == 0;
    return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr,
                   form == Form::thread ? pidfd_signal_thread : 0U) == 0;
}

// One bit of a scenario: this process's, or another's (a child that sends it
// and then ends, or lives on with SIGUSR1 blocked so that an acknowledgement
// to it waits in its pending set).
struct Bit {
    int sig;
    Form form;
    enum Sender { self, stranger_ends, stranger_lives } sender = self;
};

// A sender of the bit and its pid, given the server's.
proc::Process start_stranger(const Bit &bit, pid_t server, int pidfd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const bool sent = send_bit(server, pidfd, bit.sig, bit.form);
        if (bit.sender == Bit::stranger_ends || !sent)
            _exit(sent ? 0 : 1);
        for (;;)
            pause();
    }
    return proc::Process(pid, -1, -1);
}

// "S" sleeping, "T" stopped, ...; empty once the process is gone.
std::string state_of(pid_t pid)
{
    const std::vector<std::string> stat = proc::proc_stat_fields(pid);
    return stat.empty() ? "" : stat[0];
}

// The server has taken every signal sent to it and sleeps, so that each
// acknowledgement it was to send has been sent.
bool settled(pid_t server)
{
    return proc::poll_until(
        [server] { return proc::pending_signals(server) == 0 && state_of(server) == "S"; });
}

// SIGUSR1 from the server waiting for this process, each taken.
int acknowledgements(pid_t server)
{
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    const timespec no_time{};
    siginfo_t info{};
    int n = 0;
    while (sigtimedwait(&usr1, &info, &no_time) == SIGUSR1)
        n += info.si_pid == server ? 1 : 0;
    return n;
}

// This process as a sender: its bits one at a time, each once the server has
// settled after the last, then those it sends while the server is stopped,
// which the server takes, in the kernel's order, once continued, then one at
// a time again. Acknowledgements are counted as the server settles: two that
// wait at once are one, so no more than one is due after the stopped bits,
// and a bit after them shows whether the server still takes this process's.
struct Scenario {
    const char *name;
    std::vector<Bit> bits;
    std::vector<Bit> while_stopped;
    std::vector<Bit> after;
    int acknowledged;  // bits acknowledged to this process
};

// The baseline server makes the server's checks of its senders: it
// acknowledges the same bits of each scenario, walked for both servers.
TEST(BaselineTest, ServerRefusesTheSendersTheServerRefuses)
{
    const int self = proc::pidfd_open(getpid());
    ASSERT_GE(self, 0) << std::strerror(errno);
    const bool thread_form = send_bit(getpid(), self, 0, Form::thread);
    const int error = errno;
    close(self);
    if (!thread_form)
        GTEST_SKIP() << "no signal in thread form: " << std::strerror(error);
    constexpr int u1 = SIGUSR1, u2 = SIGUSR2;
    constexpr Form t = Form::thread, p = Form::process;
    const Scenario scenarios[] = {
        {"bits alternating from the thread form", {{u1, t}, {u2, p}, {u2, t}, {u1, p}}, {}, {}, 4},
        {"every bit in process form, as kill(2) sends", {{u2, p}, {u1, p}, {u1, p}}, {}, {}, 3},
        {"the thread form twice", {{u1, t}, {u1, t}, {u2, p}}, {}, {}, 1},
        {"a thread-form bit after a first in process form", {{u1, p}, {u2, t}}, {}, {}, 1},
        {"one place off at the fourth bit", {{u1, t}, {u1, p}, {u2, t}, {u2, t}}, {}, {}, 3},
        // The second copy, in step, was sent before the first's
        // acknowledgement: not an answer to it.
        {"a bit of its own pending at its acknowledgement", {}, {{u1, t}, {u1, p}}, {{u2, t}}, 1},
        {"a bit pending when a queued one came", {}, {{u1, Form::queued}, {u2, p}}, {{u2, p}}, 1},
        {"another's bit in the set of its first, before its second",
         {{u1, t}, {u2, t, Bit::stranger_ends}, {u2, p}},
         {},
         {},
         1},
        {"another's bit in the other set, before its second",
         {{u1, t}, {u2, p, Bit::stranger_ends}, {u2, p}},
         {},
         {},
         2},
        // The stranger's copy of SIGUSR2, pending with this process's at the
        // third acknowledgement, stays noted once that one is taken.
        {"one signal pending twice, the second copy another's",
         {{u1, t}, {u1, p}},
         {{u1, t}, {u2, t}, {u2, p, Bit::stranger_lives}},
         {},
         3},
    };
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &old_mask), 0);
    for (const char *binary : {SERVER_BINARY, BASELINE_SERVER_BINARY}) {
        for (const Scenario &c : scenarios) {
            const std::string what = std::string(binary) + ", " + c.name;
            proc::Process server =
                proc::spawn({binary}, {proc::Output::Pipe, proc::Output::DevNull});
            ASSERT_EQ(server.read_stdout_line(), std::to_string(server.pid()) + "\n") << what;
            const int pidfd = proc::pidfd_open(server.pid());
            ASSERT_GE(pidfd, 0) << what;
            acknowledgements(server.pid());
            std::vector<proc::Process> strangers;
            const auto send = [&](const Bit &bit) {
                if (bit.sender == Bit::self) {
                    EXPECT_TRUE(send_bit(server.pid(), pidfd, bit.sig, bit.form)) << what;
                    return;
                }
                strangers.push_back(start_stranger(bit, server.pid(), pidfd));
                if (bit.sender == Bit::stranger_ends) {
                    const proc::Usage u = strangers.back().finish();
                    EXPECT_TRUE(u.exited_zero()) << what;
                } else {
                    // It has sent once its bit waits at the stopped server.
                    EXPECT_TRUE(proc::poll_until([&] {
                        return (proc::pending_signals(server.pid()) & proc::mask_bit(bit.sig)) !=
                                   0 &&
                               state_of(strangers.back().pid()) == "S";
                    })) << what;
                }
            };
            int acknowledged = 0;
            const auto settle = [&] {
                EXPECT_TRUE(settled(server.pid())) << what;
                acknowledged += acknowledgements(server.pid());
            };
            for (const Bit &bit : c.bits) {
                send(bit);
                settle();
            }
            if (!c.while_stopped.empty()) {
                server.signal(SIGSTOP);
                EXPECT_TRUE(proc::poll_until([&] { return state_of(server.pid()) == "T"; }))
                    << what;
                for (const Bit &bit : c.while_stopped)
                    send(bit);
                server.signal(SIGCONT);
                settle();
            }
            for (const Bit &bit : c.after) {
                send(bit);
                settle();
            }
            EXPECT_EQ(acknowledged, c.acknowledged) << what;
            for (proc::Process &stranger : strangers) {
                if (stranger.running()) {
                    EXPECT_EQ(proc::pending_signals(stranger.pid()) & proc::mask_bit(SIGUSR1), 0U)
                        << what << ": the stranger was acknowledged";
                }
            }
            close(pidfd);
        }
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

// A client that does the baseline's work after a shell line of its own.
std::string wrapped_client(const char *name, const char *before)
{
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << "#!/bin/sh\n" << before << "\nexec " BASELINE_CLIENT_BINARY " \"$@\"\n";
    return chmod(path.c_str(), 0755) == 0 ? path : "";
}

// One byte more in the trace is another trace.
TEST(SameBytesTest, AnotherTraceIsCaught)
{
    const Binaries chatty{BASELINE_SERVER_BINARY, wrapped_client("chatty_client", "echo")};
    std::size_t trace_bytes = 0;
    std::string error;
    EXPECT_FALSE(same_bytes(kProduct, chatty, "hi", trace_bytes, error));
    EXPECT_NE(error.find("another trace"), std::string::npos) << error;
}

// A baseline whose client starts 300 ms late: in every pair, whichever side
// ran first, the longer time is the baseline's.
TEST(PairsTest, TurnAboutAndEachTimeOnItsOwnSide)
{
    const Binaries slow{BASELINE_SERVER_BINARY, wrapped_client("slow_client", "sleep 0.3")};
    std::vector<Pair> pairs;
    std::string error;
    ASSERT_TRUE(run_pairs(kProduct, slow, "hi", Trace::DevNull, 4, pairs, error)) << error;
    ASSERT_EQ(pairs.size(), 4U);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair &p = pairs[i];
        EXPECT_EQ(p.product_first, i % 2 == 0) << i;
        EXPECT_GT(p.product_wall_s, 0) << i;
        EXPECT_GT(p.baseline_wall_s, p.product_wall_s + 0.2) << i;
        EXPECT_GT(p.product_cpu_s, 0) << i;
        EXPECT_GT(p.baseline_cpu_s, 0) << i;
    }
}

// Neither side is a yardstick if it does not deliver: the pairs stop, and the
// error names the side. A client in the server's place ends at once without a
// pid line.
TEST(PairsTest, ASideThatFailsStopsTheRun)
{
    const Binaries broken{BASELINE_CLIENT_BINARY, BASELINE_CLIENT_BINARY};
    for (const bool product_broken : {true, false}) {
        std::vector<Pair> pairs;
        std::string error;
        EXPECT_FALSE(run_pairs(product_broken ? broken : kProduct,
                               product_broken ? kBaseline : broken, "x", Trace::DevNull, 3,
                               pairs, error));
        EXPECT_TRUE(pairs.empty());
        EXPECT_EQ(error.rfind(product_broken ? "product: " : "baseline: ", 0), 0U) << error;
    }
}

// The trace of a timed run goes where the placement says: a client that ends
// unless its standard output is /dev/null, or a pipe, runs under its own
// trace and fails under the other. Failing, it ends its server (its first
// argument) too, so that the run need not wait for the server's bound.
TEST(PairsTest, TheTraceGoesToDevNullOrIntoAPipe)
{
    const struct {
        Trace trace;
        const char *name;
        const char *test;
    } cases[] = {
        {Trace::DevNull, "devnull_client", "[ /dev/stdout -ef /dev/null ] || { kill $1; exit 9; }"},
        {Trace::Pipe, "pipe_client", "[ -p /dev/stdout ] || { kill $1; exit 9; }"},
    };
    for (const auto &c : cases) {
        const Binaries picky{BASELINE_SERVER_BINARY, wrapped_client(c.name, c.test)};
        for (const Trace trace : {Trace::DevNull, Trace::Pipe}) {
            std::vector<Pair> pairs;
            std::string error;
            EXPECT_EQ(run_pairs(kProduct, picky, "hi", trace, 2, pairs, error), trace == c.trace)
                << c.name << ": " << error;
            if (trace != c.trace) {
                EXPECT_NE(error.find("exited with status 9"), std::string::npos) << error;
            }
        }
    }
}

// --from-csv writes the users' table from a CSV alone: its run's line first,
// then a time per message for every placement and trace it holds, each the
// median of the product's wall times. A CSV without the run's line is refused.
TEST(FromCsvTest, TheTimesAndTheRunOfACsv)
{
    const std::string csv = testing::TempDir() + "pairs.csv";
    std::ofstream(csv) << "# a test machine; load average 0.50\n"
                          "placement,trace,bytes,pair,first,product_wall_s,baseline_wall_s,"
                          "product_cpu_s,baseline_cpu_s\n"
                          "pinned,devnull,0,0,product,0.001,0.001,0.001,0.001\n"
                          "pinned,devnull,0,1,baseline,0.003,0.001,0.001,0.001\n"
                          "pinned,devnull,0,2,product,0.002,0.001,0.001,0.001\n"
                          "scheduler,pipe,0,0,product,0.250,0.2,0.001,0.001\n"
                          "pinned,devnull,16,0,product,1.5,1,0.001,0.001\n"
                          "scheduler,pipe,16,0,product,12.5,1,0.001,0.001\n";
    proc::Process bench = proc::spawn({BENCH_BINARY, "--from-csv", csv});
    ASSERT_TRUE(bench.started());
    const std::string out = bench.read_stdout_to_eof();
    const proc::Usage u = bench.finish();
    EXPECT_TRUE(u.exited_zero()) << bench.read_stderr_to_eof();
    const std::string lines[] = {
        "From a run on a test machine; load average 0.50. The client's trace went to /dev/null",
        "\n| Message bytes | 0 | 16 |\n",
        "\n| time per message, trace to /dev/null, pinned to two CPUs | 2.00 ms | 1.50 s |\n",
        "\n| time per message, trace into a pipe, left to the scheduler | 250 ms | 12.50 s |\n",
    };
    for (const std::string &line : lines)
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;

    std::ofstream(csv) << "placement,bytes,pair,first,product_wall_s,baseline_wall_s,"
                          "product_cpu_s,baseline_cpu_s\n"
                          "pinned,0,0,product,0.001,0.001,0.001,0.001\n";
    proc::Process old = proc::spawn({BENCH_BINARY, "--from-csv", csv});
    ASSERT_TRUE(old.started());
    EXPECT_EQ(old.read_stdout_to_eof(), "");
    const std::string err = old.read_stderr_to_eof();
    const proc::Usage v = old.finish();
    EXPECT_TRUE(v.ended && WIFEXITED(v.status) && WEXITSTATUS(v.status) == 1);
    EXPECT_NE(err.find(csv + ": not a CSV of the benchmark's pairs"), std::string::npos) << err;
}

// A wrong option is never read as a default: it gets a line saying what is
// wrong, then the usage line, status 2, and nothing is measured or printed.
TEST(CommandLineTest, AWrongOptionIsRefusedWithStatus2)
{
    // A CPU this process may use beside one it may not, in either order: the
    // line names the one it may not, whichever CPUs it was given (CPU 0 may
    // not be among them).
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int ours = 0;
    while (ours < CPU_SETSIZE - 1 && !CPU_ISSET(ours, &allowed))
        ++ours;
    int forbidden = CPU_SETSIZE - 1;
    while (forbidden > 0 && CPU_ISSET(forbidden, &allowed))
        --forbidden;
    if (CPU_ISSET(forbidden, &allowed))
        GTEST_SKIP() << "this process may use every CPU there is";
    const std::string not_ours = std::to_string(ours) + "," + std::to_string(forbidden);
    const std::string not_ours_first = std::to_string(forbidden) + "," + std::to_string(ours);
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"--pairs", "abc"}, "--pairs abc: not a number of pairs from 1 to 100000"},
        {{"--pairs", "0"}, "--pairs 0: not a number of pairs from 1 to 100000"},
        {{"--pairs", "-3"}, "--pairs -3: not a number of pairs from 1 to 100000"},
        {{"--pairs", "7x"}, "--pairs 7x: not a number of pairs from 1 to 100000"},
        {{"--cpus", "3"}, "--cpus 3: neither two CPUs A,B nor none"},
        {{"--cpus", "a,1"}, "--cpus a,1: 'a' is not a CPU number"},
        {{"--cpus", not_ours}, "--cpus " + not_ours + ": CPU " + std::to_string(forbidden) +
                                   " is not one this process may use"},
        {{"--cpus", not_ours_first}, "--cpus " + not_ours_first + ": CPU " +
                                         std::to_string(forbidden) +
                                         " is not one this process may use"},
        {{"--pairs"}, "--pairs needs a value"},
        {{"--smok"}, "unknown option '--smok'"},
        {{"--from-csv", "x.csv", "--smoke"},
         "--from-csv times nothing: it takes no --smoke, --pairs, --cpus or --csv"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{BENCH_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        proc::Process bench = proc::spawn(argv);
        ASSERT_TRUE(bench.started());
        const std::string out = bench.read_stdout_to_eof();
        const std::string err = bench.read_stderr_to_eof();
        const proc::Usage u = bench.finish();
        EXPECT_TRUE(u.ended && WIFEXITED(u.status) && WEXITSTATUS(u.status) == 2) << c.why;
        EXPECT_EQ(out, "") << c.why;
        EXPECT_EQ(err.substr(0, err.find('\n')), std::string(BENCH_BINARY) + ": " + c.why);
        EXPECT_NE(err.find("\nusage: "), std::string::npos) << err;
    }
}

}  // namespace
