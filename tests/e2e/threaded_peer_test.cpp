// Peers of two threads, written as another implementation may write them: a
// receiver and a sender whose first thread blocks both bit signals while the
// second takes them with sigwaitinfo. A signal sent to one thread waits for
// that thread alone, so such a peer sees only what is sent to its process.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e.h"
#include "model.h"

namespace {

using namespace e2e;

// What the second thread of a two-thread peer gives back, as the peer's
// status.
enum PeerEnd : int {
    peer_done,
    wrong_text,
    no_signal_in_time,
    thread_form,
    not_set_up,
};

const char *const kPeerEnds =
    "(1: a wrong text; 2: a signal did not come within the bound; 3: a bit in thread "
    "form; 4: not set up)";

// Forks a peer whose first thread blocks both bit signals, which its second
// thread takes in with them, and only waits for the second, whose work
// gives the peer's status. It is returned once the second thread runs.
template <typename Work>
Process fork_two_thread_peer(Work work)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the peer";
        return Process();
    }
    clear_test_signals();
    Process peer = fork_child([&ready, work] {
        close(ready[0]);
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        block_test_signals();
        int end = not_set_up;
        std::thread second([&end, &ready, work] {
            const char r = 'r';
            if (write(ready[1], &r, 1) == 1)
                end = work();
        });
        second.join();
        return end;
    });
    close(ready[1]);
    // Only a reader of the pipe, with the bounded reads of a Process.
    Process reader(-1, ready[0], -1);
    if (reader.read_stdout_exact(1) != "r")
        ADD_FAILURE() << "the peer's second thread did not start within the bound";
    return peer;
}

// The receiver's second thread takes each bit with the raw system call
// (next_signal), which shows the form it came in, rebuilds the text as the
// server does, and acknowledges the bit with kill(2) to its sender.
TEST(TwoThreadPeerTest, ReceiverTakingTheBitsInItsSecondThreadGetsEveryOneInProcessForm)
{
    const std::string text = "hello";
    Process receiver = fork_two_thread_peer([text]() -> int {
        TextFromBits rebuilt;
        bool every_bit_to_the_process = true;
        while (!rebuilt.done()) {
            const auto info = next_signal();
            if (!info)
                return no_signal_in_time;
            every_bit_to_the_process = every_bit_to_the_process && info->si_code == SI_USER;
            rebuilt.take(bit_carried_by(info->si_signo));
            kill(info->si_pid, SIGUSR1);
        }
        if (rebuilt.text() != text + '\0')
            return wrong_text;
        return every_bit_to_the_process ? peer_done : thread_form;
    });
    Process client = start_client(receiver.pid(), text);
    EXPECT_EQ(client.read_stdout_to_eof(), whole_trace(text));
    EXPECT_EQ(client.read_stderr_to_eof(), "");
    expect_exit(client, 0, "client");
    expect_exit(receiver, peer_done, kPeerEnds);
}

// The sender's second thread sends each bit by kill(2) and takes its
// acknowledgement with sigwaitinfo (send_bit_to): the server acknowledges
// every one, writes the text and ends.
TEST(TwoThreadPeerTest, SenderTakingTheAcknowledgementsInItsSecondThreadGetsEveryOne)
{
    const std::string text = "hello";
    Server server;
    const pid_t server_pid = server.pid();
    Process sender = fork_two_thread_peer([server_pid, text]() -> int {
        for (const char c : text + '\0') {
            if (!send_char_to(server_pid, static_cast<unsigned char>(c)))
                return no_signal_in_time;
        }
        return peer_done;
    });
    expect_exit(sender, peer_done, kPeerEnds);
    EXPECT_EQ(server.process().read_stdout_to_eof(), seven_bit_bytes(text));
    expect_exit(server.process(), 0, "server");
}

}  // namespace
