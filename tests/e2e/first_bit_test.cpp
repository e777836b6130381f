// A client's first bit at a server that holds a stale bit of the client's
// pid: the server goes on while the client is still starting, with or
// without a stranger's signal beside the two bits. Whatever the order, the
// client ends 0 only when the server wrote its text exactly, and the server
// writes nothing but a prefix of that client's text.
#include <chrono>
#include <csignal>
#include <string>
#include <sys/syscall.h>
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
using std::chrono::microseconds;

// How a third process signals the server.
enum class Stranger { none, kill, tgkill };

struct FirstBitCase : NamedCase {
    const char *dead_text;  // its first bit is the stale one
    const char *next_text;  // the text of the client that gets the dead one's pid
    Stranger stranger = Stranger::none;
    int stranger_sig = 0;
    // From the next client's start to the server's continuation, and from
    // then to the stranger's signal.
    microseconds continue_after{0};
    microseconds stranger_after{0};
};

int signal_as(Stranger how, pid_t server, int sig)
{
    if (how == Stranger::tgkill)
        return static_cast<int>(syscall(SYS_tgkill, server, server, sig));
    return kill(server, sig);
}

// One round: the next client's outcome judged against what the server wrote.
Outcome first_bit_round(const FirstBitCase &c)
{
    Process server;
    Process next;
    if (const Outcome o = next_client_on_a_dead_clients_pid(server, c.dead_text, c.next_text, next);
        o != passed)
        return o;
    std::this_thread::sleep_for(c.continue_after);
    server.signal(SIGCONT);
    if (c.stranger != Stranger::none) {
        std::this_thread::sleep_for(c.stranger_after);
        const pid_t srv = server.pid();
        const Stranger how = c.stranger;
        const int sig = c.stranger_sig;
        Process stranger = fork_child([how, srv, sig] { return signal_as(how, srv, sig); });
        if (!exits_with(stranger, 0))
            return step_failed;
    }
    const std::string trace = next.read_stdout_to_eof();
    const proc::Usage end = next.finish();
    if (!end.ended || !WIFEXITED(end.status))
        return wrong_client_end;
    const std::string text = seven_bit_bytes(c.next_text);
    if (WEXITSTATUS(end.status) == 0) {
        if (trace != whole_trace(c.next_text))
            return wrong_client_end;
        if (server.read_stdout_to_eof() != text)
            return wrong_server_output;
        return server.finish().exited_zero() ? passed : wrong_server_end;
    }
    if (WEXITSTATUS(end.status) != 1)
        return wrong_client_end;
    const std::string written = server.read_stdout(text.size() + 1, 200ms);
    return is_prefix(written, text) ? passed : wrong_server_output;
}

class FirstBitTest : public testing::TestWithParam<FirstBitCase> {};

TEST_P(FirstBitTest, ClientEndsZeroOnlyForItsExactTextAndTheServerWritesOnlyItsPrefix)
{
#ifdef SIGWIRE_EMULATED
    GTEST_SKIP() << "the emulator catches every signal itself, so a client still starting looks "
                    "ready to the server, and the stale bit's acknowledgement ends it before its "
                    "own handler is in place";
#endif
    const FirstBitCase c = GetParam();
    expect_passes_in_pid_namespace([c] { return first_bit_round(c); });
}

// A stranger's thread-directed bit lands in the server's own set, where one
// signal can wait a second time beside the copy pending for the process; it
// comes early in the server's look at the new pid (still starting), or late,
// once the look is over. "p" and "hi" begin with a 1 (SIGUSR1), "0" with a 0.
constexpr microseconds early{100};
constexpr microseconds late{25000};
INSTANTIATE_TEST_SUITE_P(
    StrangerBesideAStaleBit, FirstBitTest,
    testing::Values(
        FirstBitCase{"SameSignalTkill1Early", "p", "hi", Stranger::tgkill, SIGUSR1, {}, early},
        FirstBitCase{"SameSignalTkill2Early", "p", "hi", Stranger::tgkill, SIGUSR2, {}, early},
        FirstBitCase{"SameSignalTkill1Late", "p", "hi", Stranger::tgkill, SIGUSR1, {}, late},
        FirstBitCase{"SameSignalTkill2Late", "p", "hi", Stranger::tgkill, SIGUSR2, {}, late},
        FirstBitCase{"OtherSignalTkill1Early", "0", "hi", Stranger::tgkill, SIGUSR1, {}, early},
        FirstBitCase{"OtherSignalTkill2Early", "0", "hi", Stranger::tgkill, SIGUSR2, {}, early},
        FirstBitCase{"OtherSignalTkill1Late", "0", "hi", Stranger::tgkill, SIGUSR1, {}, late},
        FirstBitCase{"OtherSignalTkill2Late", "0", "hi", Stranger::tgkill, SIGUSR2, {}, late},
        FirstBitCase{"OtherSignalKill1Early", "0", "hi", Stranger::kill, SIGUSR1, {}, early},
        FirstBitCase{"OtherSignalKill2Early", "0", "hi", Stranger::kill, SIGUSR2, {}, early}),
    CaseName());

// No stranger: the server goes on while the client starts, so its stale bit
// can be answered around the client's look for an answer it did not ask
// for. A bit one place off is caught by its form, before any character.
// Each delay is a round of its own ("G_k" begins with a 1).
constexpr microseconds us(int n)
{
    return microseconds{n};
}
INSTANTIATE_TEST_SUITE_P(
    WindowAtTheClientsStart, FirstBitTest,
    testing::Values(FirstBitCase{"OtherSignalAtOnce", "0", "hi"},
                    FirstBitCase{"OtherSignalAfter100us", "0", "hi", Stranger::none, 0, us(100)},
                    FirstBitCase{"OtherSignalAfter150us", "0", "hi", Stranger::none, 0, us(150)},
                    FirstBitCase{"OtherSignalAfter200us", "0", "G_k", Stranger::none, 0, us(200)},
                    FirstBitCase{"OtherSignalAfter250us", "0", "G_k", Stranger::none, 0, us(250)},
                    FirstBitCase{"OtherSignalAfter300us", "0", "G_k", Stranger::none, 0, us(300)},
                    FirstBitCase{"OtherSignalAfter380us", "0", "G_k", Stranger::none, 0, us(380)},
                    FirstBitCase{"OtherSignalAfter2ms", "0", "hi", Stranger::none, 0, us(2000)},
                    FirstBitCase{"SameSignalAfter150us", "p", "hi", Stranger::none, 0, us(150)},
                    FirstBitCase{"SameSignalAfter300us", "p", "hi", Stranger::none, 0, us(300)}),
    CaseName());

}  // namespace
