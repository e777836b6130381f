// The real client and server with others in the way: bits queued before the
// client, two clients at one server, strangers sending bits to the server or
// flooding the client, and a sender by hand that ended mid-character.
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// A client that gave up on its server: its report, and a server that holds a
// prefix of the text, nothing else, and runs on. Returns what the server holds.
std::string expect_gave_up(Process &client, Server &server, const std::string &sent)
{
    EXPECT_EQ(client.read_stderr_to_eof(), no_ack_report(server.pid()));
    const std::string received = server.process().read_stdout(sent.size(), 200ms);
    EXPECT_TRUE(is_prefix(received, sent)) << received;
    EXPECT_TRUE(server.process().running());
    return received;
}

// The end of a client that others got in the way of, whose trace so far is
// out: it delivered its text exactly, every trace line written, and the
// server ended; or it gave up with status 1, the server holding a prefix of
// the text. Returns its status, -1 when it did not end.
int expect_delivered_or_gave_up(Process &client, Server &server, const std::string &msg,
                                std::string out)
{
    out += client.read_stdout_to_eof();
    const auto status = exit_code(client, "client");
    EXPECT_TRUE(status.has_value());
    if (!status)
        return -1;
    const std::string sent = seven_bit_bytes(msg);
    if (*status == 0) {
        EXPECT_EQ(out, whole_trace(msg));
        EXPECT_EQ(server.process().read_stdout_to_eof(), sent);
        expect_exit(server.process(), 0, "server");
    } else {
        EXPECT_EQ(*status, 1);
        expect_gave_up(client, server, sent);
    }
    return *status;
}

// The rounds' winners write about 11 MB of trace between them, one write(2) a
// byte, while the test reads it all: seconds of CPU, more than kDefaultBound on a
// loaded two-core machine.
constexpr Duration kContestBound = 60s;

struct ContestRound {
    Server server;
    Process clients[2];
    std::string out[2];
};

// One round of two clients at once, after both have ended: whoever's bit was
// taken in first owns the message, so the other's one bit is never answered,
// unless that bit comes before the owner's second: then the owner is refused
// and the other is the owner.
// Two bit signals of a kind can merge while one is pending; then the owner
// loses a bit and nobody wins, but nothing is mixed either.
void judge(ContestRound &r, const std::string (&msgs)[2], bool &won)
{
    const char *const who[2] = {"client 0", "client 1"};
    int status[2];
    for (int i = 0; i < 2; ++i) {
        const auto code = exit_code(r.clients[i], who[i], kContestBound);
        ASSERT_TRUE(code.has_value());
        status[i] = *code;
        ASSERT_TRUE(status[i] == 0 || status[i] == 1) << who[i] << ": " << status[i];
    }
    ASSERT_FALSE(status[0] == 0 && status[1] == 0) << "both clients reported success";
    won = status[0] == 0 || status[1] == 0;
    if (won) {
        const int w = status[0] == 0 ? 0 : 1;
        Process &loser = r.clients[1 - w];
        EXPECT_EQ(r.out[w], whole_trace(msgs[w]));
        EXPECT_EQ(r.clients[w].read_stderr_to_eof(), "");
        EXPECT_EQ(r.server.process().read_stdout_to_eof(), seven_bit_bytes(msgs[w]));
        expect_exit(r.server.process(), 0, "server");
        // The loser's first bit went unanswered; or it was answered, and the
        // winner's first bit came before the loser's second: the loser was
        // refused then, with nothing of it written.
        const auto loser_lines = trace_lines(msgs[1 - w]);
        EXPECT_TRUE(r.out[1 - w] == loser_lines[0] || r.out[1 - w] == first_lines(loser_lines, 2))
            << "the loser got more than its first answer: " << r.out[1 - w].substr(0, 200);
        // The loser hears of the server's end, unless its 3 s passed first.
        const std::string err = loser.read_stderr_to_eof();
        EXPECT_TRUE(err == ended_report(r.server.pid()) || err == no_ack_report(r.server.pid()))
            << err;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(whole_lines_from_start(r.out[i], trace_lines(msgs[i])), 1) << r.out[i];
        EXPECT_EQ(r.clients[i].read_stderr_to_eof(), no_ack_report(r.server.pid()));
    }
    const std::string received = r.server.process().read_stdout(1u << 16, 200ms);
    EXPECT_TRUE(is_prefix(received, seven_bit_bytes(msgs[0])) ||
                is_prefix(received, seven_bit_bytes(msgs[1])))
        << "a mixture: " << received;
    EXPECT_TRUE(r.server.process().running());
}

// ---- Other senders at the server ------------------------------------------------

// Bits queued to an idle server come from senders the kernel cannot name, and
// are taken in; but a character is one sender's, so the client's first bit
// drops them and starts a character of its own: its text arrives exactly.
// Each bit is queued once the last has been delivered, so none merge.
TEST(ClientTest, BitsQueuedBeforeTheClientDoNotShiftItsText)
{
    const std::string msg = "hello";
    for (const std::vector<int> &queued : {std::vector<int>{SIGUSR1},
                                           std::vector<int>{SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2,
                                                            SIGUSR1, SIGUSR1}}) {
        Server server;
        for (const int sig : queued) {
            ASSERT_EQ(queue_signal_claiming(server.pid(), sig, getpid()), 0);
            ASSERT_TRUE(wait_until_delivered(server.pid())) << "a queued bit stayed pending";
        }
        EXPECT_FALSE(next_signal(0ms).has_value()) << "a queued bit was answered";
        Process client = start_client(server.pid(), msg);
        EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(msg)) << queued.size() << " queued";
        expect_exit(client, 0, "client");
        EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg))
            << queued.size() << " queued";
        expect_exit(server.process(), 0, "server");
    }
}

// Two clients started at once on one server. Their traces are longer than a
// pipe holds, so neither gets far before the test reads: once both first
// lines are out, the later bit has met the other client mid-message. The
// loser waits until the server ends or its 3 s pass, so the rounds run side by
// side. A round can end without a winner: two first bits merge, or the later
// client's first bit comes while the server acknowledges the earlier one's,
// which refuses the earlier client and makes no owner of the later (either
// bit may stand in for another that was lost). On a loaded machine that is
// common, so the test asks for a winner in some round, and that no round has
// two or a mixture.
TEST(ClientTest, TwoClientsAtOnceNeverMixAndAtMostOneSucceeds)
{
    constexpr std::size_t kRounds = 12;
    const std::string msgs[2] = {printable_text(500, 5), printable_text(500, 6)};
    std::array<ContestRound, kRounds> rounds;
    for (auto &r : rounds) {
        for (int i = 0; i < 2; ++i)
            r.clients[i] = start_client(r.server.pid(), msgs[i]);
    }
    for (auto &r : rounds) {
        for (int i = 0; i < 2; ++i)
            r.out[i] = r.clients[i].read_stdout_line();
    }
    std::vector<std::thread> readers;
    for (auto &r : rounds) {
        for (int i = 0; i < 2; ++i)
            readers.emplace_back(
                [&r, i] { r.out[i] += r.clients[i].read_stdout_to_eof(kContestBound); });
    }
    for (auto &t : readers)
        t.join();

    std::size_t winners = 0;
    for (auto &r : rounds) {
        bool won = false;
        judge(r, msgs, won);
        winners += won ? 1 : 0;
    }
    EXPECT_GT(winners, 0U) << "no round had a winner";
    std::cout << "two clients at once: " << winners << " of " << kRounds << " rounds won\n";
}

struct StrangerCase : NamedCase {
    // Sends one bit signal to the server as a third process would.
    int (*send)(pid_t server, int sig, pid_t client);
};

class StrangerBitsTest : public testing::TestWithParam<StrangerCase> {};

// A third process sends bits to the server while a client's transfer runs:
// none is taken in or answered. One of them may still merge with one of the
// client's and swallow it; then the client gives up, but the server holds a
// correct prefix of its text.
TEST_P(StrangerBitsTest, ServerTakesNoneInAndAnswersNone)
{
    const std::string msg = printable_text(300, 7);
    const auto lines = trace_lines(msg);
    Server server;
    Process client = start_client(server.pid(), msg);
    std::string out = client.read_stdout_exact(first_lines(lines, 3).size());
    ASSERT_EQ(out, first_lines(lines, 3));

    const auto send = GetParam().send;
    const pid_t srv = server.pid();
    const pid_t cli = client.pid();
    // Its status is the number of acknowledgements it got.
    Process stranger = fork_child([send, srv, cli] {
        int answered = 0;
        for (const int sig : {SIGUSR1, SIGUSR2, SIGUSR1}) {
            if (send(srv, sig, cli) != 0)
                return 100;
            const auto info = next_signal(100ms);
            answered += info && info->si_pid == srv ? 1 : 0;
        }
        return answered;
    });
    expect_exit(stranger, 0, "stranger");

    const int status = expect_delivered_or_gave_up(client, server, msg, out);
    std::cout << GetParam().name << ": client status " << status << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Senders, StrangerBitsTest,
    testing::Values(StrangerCase{"Kill", [](pid_t s, int sig, pid_t) { return kill(s, sig); }},
                    StrangerCase{"QueuedNamingTheClient",
                                 [](pid_t s, int sig, pid_t c) {
                                     return queue_signal_claiming(s, sig, c);
                                 }}),
    CaseName());

// A stranger's bit signal at a stopped server, by kill(2) or tgkill(2), sent
// just before the client's first bit or just after it: when the server goes
// on, the client delivers its text exactly or ends with status 1, and the
// server holds nothing but a prefix of the text.
struct FirstBitStrangerCase : NamedCase {
    bool by_tgkill;
    int sig;
    bool after_the_first_bit;
};

class StrangerAroundTheFirstBitTest : public testing::TestWithParam<FirstBitStrangerCase> {};

TEST_P(StrangerAroundTheFirstBitTest, NeverEndsZeroForAChangedText)
{
    const FirstBitStrangerCase c = GetParam();
    const std::string msg = "hi";
    Server server;
    ASSERT_TRUE(stop_and_wait(server.process()));
    const pid_t srv = server.pid();
    const auto stranger = [&c, srv] {
        Process p = fork_child([&c, srv] {
            const long sent = c.by_tgkill ? syscall(SYS_tgkill, srv, srv, c.sig) : kill(srv, c.sig);
            return sent == 0 ? 0 : 1;
        });
        expect_exit(p, 0, "stranger");
    };
    if (!c.after_the_first_bit)
        stranger();
    Process client = start_client(srv, msg);
    std::string out = client.read_stdout_line();
    ASSERT_EQ(out, trace_lines(msg)[0]) << "the first bit did not go";
    if (c.after_the_first_bit)
        stranger();
    server.process().signal(SIGCONT);
    const int status = expect_delivered_or_gave_up(client, server, msg, out);
    std::cout << c.name << ": client status " << status << "\n";
}

// "hi" begins with a 1 bit: SIGUSR1, sent to the server's thread.
INSTANTIATE_TEST_SUITE_P(
    Strangers, StrangerAroundTheFirstBitTest,
    testing::Values(FirstBitStrangerCase{"KillUsr1Before", false, SIGUSR1, false},
                    FirstBitStrangerCase{"KillUsr2Before", false, SIGUSR2, false},
                    FirstBitStrangerCase{"TgkillUsr1Before", true, SIGUSR1, false},
                    FirstBitStrangerCase{"TgkillUsr2Before", true, SIGUSR2, false},
                    FirstBitStrangerCase{"KillUsr1After", false, SIGUSR1, true},
                    FirstBitStrangerCase{"KillUsr2After", false, SIGUSR2, true},
                    FirstBitStrangerCase{"TgkillUsr1After", true, SIGUSR1, true},
                    FirstBitStrangerCase{"TgkillUsr2After", true, SIGUSR2, true}),
    CaseName());

// A sender by hand sends ten characters and three bits of an eleventh, and
// ends. Its unfinished character goes with it: the next client's text comes
// out exactly, after the ten.
TEST(ClientTest, SenderThatEndedMidCharacterDoesNotShiftTheNextMessage)
{
    const std::string ten = "0123456789";
    const std::string msg = printable_text(40, 8);
    Server server;
    Process hand = fork_child([&server, &ten] {
        for (const char c : ten) {
            if (!server.send_char(static_cast<unsigned char>(c)))
                return 1;
        }
        for (const int bit : {1, 1, 0}) {
            if (!server.send_bit(bit))
                return 1;
        }
        return 0;
    });
    expect_exit(hand, 0, "hand sender");  // reaped: it no longer exists
    EXPECT_EQ(server.process().read_stdout_exact(ten.size()), ten);

    Process client = start_client(server.pid(), msg);
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(msg));
    expect_exit(client, 0, "client");
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(msg));
    expect_exit(server.process(), 0, "server");
}

// ---- A stranger at the client ---------------------------------------------------

// A stranger's SIGUSR1 never counts as an acknowledgement, so no bit goes out
// early and the server gets the message's own bits in order, nothing else.
// Standard signals do not queue: an acknowledgement that arrives while a
// stranger's SIGUSR1 is still pending merges into it and is lost, so under a
// flood the client may have to give up after its bound, and then says so.
TEST(ClientTest, FloodOfSigusr1FromAThirdProcessNeverCorruptsTheMessage)
{
    const std::string msg = printable_text(200, 3);
    const auto lines = trace_lines(msg);
    Server server;
    Process client = start_client(server.pid(), msg);
    std::string out = client.read_stdout_exact(lines[0].size());

    const pid_t target = client.pid();
    Process flooder = fork_child([target] {
        const auto deadline = std::chrono::steady_clock::now() + kDefaultBound;
        while (std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 1000; ++i)
                kill(target, SIGUSR1);
        }
        return 0;
    });
    out += client.read_stdout_to_eof();
    flooder = Process();  // stopped (by pid) before the client is reaped

    const auto status = exit_code(client, "client");
    ASSERT_TRUE(status.has_value());
    const long traced = whole_lines_from_start(out, lines);
    ASSERT_GE(traced, 1) << "the trace is not whole lines from the start";

    // Every traced bit reached the server, and nothing else did.
    const std::string sent = seven_bit_bytes(msg);
    if (*status == 0) {
        EXPECT_EQ(traced, static_cast<long>(lines.size()));
        EXPECT_EQ(client.read_stderr_to_eof(), "");
        EXPECT_EQ(server.process().read_stdout_to_eof(), sent);
        expect_exit(server.process(), 0, "server");
    } else {
        EXPECT_EQ(*status, 1);
        const std::string received = expect_gave_up(client, server, sent);
        EXPECT_EQ(static_cast<long>(received.size()), traced / 7);
    }
    std::cout << "flood: client status " << *status << " after " << traced << " of "
              << lines.size() << " bits\n";
}

}  // namespace
