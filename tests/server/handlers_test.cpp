// The server's handlers, checked in-process: the registration, and which
// sender's bits are taken in and acknowledged, driven with made-up signal
// records against real processes standing in for the senders.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "named_case.h"
#include "process.h"
#include "server.h"

namespace {

struct Registration {
    int sig_num;
    void (*handler)(int, siginfo_t *, void *);
};

TEST(ServerHandlersTest, EachBitSignalHoldsBackBothWhileItsHandlerRuns)
{
    struct sigaction saved_1 {};
    struct sigaction saved_2 {};
    sigaction(SIGUSR1, nullptr, &saved_1);
    sigaction(SIGUSR2, nullptr, &saved_2);

    register_handlers();
    for (const Registration r : {Registration{SIGUSR1, sig_handler_1},
                                 Registration{SIGUSR2, sig_handler_2}}) {
        struct sigaction act {};
        ASSERT_EQ(sigaction(r.sig_num, nullptr, &act), 0);
        EXPECT_EQ(act.sa_sigaction, r.handler) << "signal " << r.sig_num;
        EXPECT_NE(act.sa_flags & SA_SIGINFO, 0) << "signal " << r.sig_num;
        EXPECT_EQ(act.sa_flags & (SA_NODEFER | SA_RESETHAND), 0) << "signal " << r.sig_num;
        EXPECT_TRUE(sigismember(&act.sa_mask, SIGUSR1)) << "signal " << r.sig_num;
        EXPECT_TRUE(sigismember(&act.sa_mask, SIGUSR2)) << "signal " << r.sig_num;
    }

    sigaction(SIGUSR1, &saved_1, nullptr);
    sigaction(SIGUSR2, &saved_2, nullptr);
}

// ---- Ownership ---------------------------------------------------------------

// The processes a case names: none (pid 0), the test process, a live peer, a
// pid whose process has ended and been reaped, one that has ended and is not
// reaped, a live process that a SIGUSR1 would end, and the peer's pid number
// held as the reaped process: the pid of an owner that ended, now another's.
enum class Who { nobody, me, peer, gone, zombie, bare, reused };

const char *name_of(Who w)
{
    switch (w) {
    case Who::nobody: return "nobody";
    case Who::me: return "me";
    case Who::peer: return "peer";
    case Who::gone: return "gone";
    case Who::zombie: return "zombie";
    case Who::bare: return "bare";
    case Who::reused: return "reused";
    }
    return "?";
}

// True when SIGUSR1 waits, blocked, in the process's pending sets.
bool sigusr1_pending(pid_t pid)
{
    return (proc::pending_signals(pid) & signal_bit(SIGUSR1)) != 0;
}

// Takes a pending SIGUSR1 of the test process, if there is one.
bool take_own_sigusr1()
{
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    const timespec now{0, 0};
    return sigtimedwait(&usr1, nullptr, &now) == SIGUSR1;
}

// A child that waits for ever with the test's mask; it is returned once it
// runs.
pid_t fork_waiting()
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const char byte = 1;
        static_cast<void>(write(ready[1], &byte, 1) == 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return started ? pid : -1;
}

// The processes of a case, each held by a pidfd as the server holds its
// owner: a peer (it waits with both bit signals blocked, so an
// acknowledgement sent to it stays pending where the test can see it), a
// bare process (a sleep: both bit signals let in, default actions), a gone
// pid and a zombie.
class Senders {
public:
    Senders()
    {
        peer_ = fork_waiting();
        // A program of this machine, not a fork of this one: under an
        // emulator every emulated process catches every signal.
        proc::SpawnOptions native;
        native.native = true;
        native.out = proc::Output::DevNull;
        native.err = proc::Output::DevNull;
        sleeper_ = proc::spawn({"/bin/sleep", "100"}, native);
        bare_ = sleeper_.pid();
        gone_ = fork();
        if (gone_ == 0)
            _exit(0);
        if (gone_ > 0) {
            gone_fd_ = proc::pidfd_open(gone_);
            int status = 0;
            waitpid(gone_, &status, 0);
        }
        zombie_ = fork();
        if (zombie_ == 0)
            _exit(0);
        if (zombie_ > 0) {
            zombie_fd_ = proc::pidfd_open(zombie_);
            pollfd end{zombie_fd_, POLLIN, 0};
            zombie_ended_ = poll(&end, 1, static_cast<int>(proc::kDefaultBound.count())) == 1;
        }
    }
    ~Senders()
    {
        for (const pid_t pid : {peer_, zombie_}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                int status = 0;
                waitpid(pid, &status, 0);
            }
        }
        for (const int fd : {gone_fd_, zombie_fd_}) {
            if (fd >= 0)
                close(fd);
        }
    }
    Senders(const Senders &) = delete;
    Senders &operator=(const Senders &) = delete;

    [[nodiscard]] bool ready() const
    {
        return peer_ > 0 && bare_ > 0 && gone_fd_ >= 0 && zombie_ended_;
    }
    [[nodiscard]] pid_t pid(Who w) const
    {
        switch (w) {
        case Who::nobody: return 0;
        case Who::me: return getpid();
        case Who::peer: return peer_;
        case Who::gone: return gone_;
        case Who::zombie: return zombie_;
        case Who::bare: return bare_;
        case Who::reused: return peer_;
        }
        return 0;
    }
    // The owner as the server would hold it: a pidfd of its own, except for
    // a reused pid, whose pidfd is the ended process's.
    [[nodiscard]] t_peer owner(Who w) const
    {
        if (w == Who::nobody)
            return t_peer{0, -1};
        const int fd = w == Who::gone     ? dup(gone_fd_)
                       : w == Who::reused ? dup(gone_fd_)
                       : w == Who::zombie ? dup(zombie_fd_)
                                          : proc::pidfd_open(pid(w));
        return t_peer{pid(w), fd};
    }
    // True while the process has not ended (it is not reaped by this call).
    [[nodiscard]] bool alive(Who w)
    {
        if (w == Who::bare)
            return sleeper_.running();
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid(w)), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

private:
    pid_t peer_ = -1;
    proc::Process sleeper_;
    pid_t bare_ = -1;
    pid_t gone_ = -1;
    pid_t zombie_ = -1;
    int gone_fd_ = -1;
    int zombie_fd_ = -1;
    bool zombie_ended_ = false;
};

// What the owner's next bit must be: every bit to the process (a sender by
// kill(2)), or alternating, with the process's or the thread's form next.
enum class Next { process_only, process, thread };

// The record as a case sets it before the bit, and as it must be after it.
struct Record {
    Who owner;
    unsigned count_bits;
    char character;
    Who refused = Who::nobody;  // the one refused process, if any
    Next next = Next::process_only;  // looked at only while there is an owner
};

// The bit signal and its made-up record.
struct Bit {
    int sig;
    int si_code;
    Who sender;
};

struct OwnershipCase : NamedCase {
    Record before;
    Bit bit;
    Record after;
    bool acknowledged;  // a SIGUSR1 to the sender, and to no one else
    // The bit signals noted pending at the owner's last acknowledgement.
    std::uint64_t pending_at_ack = 0;
    // How long the owner has waited to answer its first acknowledgement;
    // -1: it has answered.
    int silent_ms = -1;
    // The bit signals noted pending when a bit not the owner's last came.
    std::uint64_t pending_at_drop = 0;
    // Why the process refused after the bit was refused.
    t_refusal_reason reason = t_refusal_reason::stale_bit;
};

constexpr std::uint64_t usr1_noted = signal_bit(SIGUSR1);
constexpr std::uint64_t usr2_noted = signal_bit(SIGUSR2);
// Past the bound for an owner's answer, and well within it.
constexpr int past_bound_ms = answer_bound_seconds * 1000 + 500;
constexpr int within_bound_ms = 100;

class ServerOwnershipTest : public testing::TestWithParam<OwnershipCase> {
protected:
    void SetUp() override
    {
        sigset_t bits;
        sigemptyset(&bits);
        sigaddset(&bits, SIGUSR1);
        sigaddset(&bits, SIGUSR2);
        sigprocmask(SIG_BLOCK, &bits, nullptr);
        while (take_own_sigusr1()) {
        }
    }
};

TEST_P(ServerOwnershipTest, TakesInOnlyTheOwnersBitsWhileTheOwnerExists)
{
    const auto &c = GetParam();
    Senders senders;
    ASSERT_TRUE(senders.ready()) << "fork failed";

    init_message();
    message.count_bits = c.before.count_bits;
    message.character = c.before.character;
    message.owner.peer = senders.owner(c.before.owner);
    message.owner.alternates = c.before.next != Next::process_only;
    message.owner.next_code = c.before.next == Next::thread ? SI_TKILL : SI_USER;
    message.pending_at_ack = c.pending_at_ack;
    message.pending_at_drop = c.pending_at_drop;
    if (c.silent_ms >= 0)
        message.owner.silent_since = monotonic_ns() - std::int64_t{c.silent_ms} * 1000000;
    if (c.before.refused != Who::nobody)
        message.refused.slots[0].peer = senders.owner(c.before.refused);
    siginfo_t info{};
    info.si_signo = c.bit.sig;
    info.si_code = c.bit.si_code;
    info.si_pid = senders.pid(c.bit.sender);

    errno = EDOM;
    (c.bit.sig == SIGUSR1 ? sig_handler_1 : sig_handler_2)(c.bit.sig, &info, nullptr);
    EXPECT_EQ(errno, EDOM) << "the handler changed errno";

    EXPECT_EQ(message.count_bits, c.after.count_bits);
    EXPECT_EQ(int(message.character), int(c.after.character));
    EXPECT_EQ(message.owner.peer.pid, senders.pid(c.after.owner))
        << "expected " << name_of(c.after.owner);
    if (c.after.owner != Who::nobody) {
        EXPECT_EQ(message.owner.alternates, c.after.next != Next::process_only);
        EXPECT_EQ(message.owner.next_code, c.after.next == Next::thread ? SI_TKILL : SI_USER);
    }
    int refused = 0;
    for (t_refusal &r : message.refused.slots) {
        if (r.peer.pid != 0) {
            ++refused;
            EXPECT_EQ(r.peer.pid, senders.pid(c.after.refused))
                << "refused " << r.peer.pid << ", expected " << name_of(c.after.refused);
            EXPECT_EQ(static_cast<int>(r.reason), static_cast<int>(c.reason)) << "its reason";
        }
        peer_close(&r.peer);
    }
    EXPECT_EQ(refused, c.after.refused == Who::nobody ? 0 : 1) << "refused processes";
    peer_close(&message.owner.peer);
    const bool to_me = c.acknowledged && c.bit.sender == Who::me;
    const bool to_peer =
        c.acknowledged && (c.bit.sender == Who::peer || c.bit.sender == Who::reused);
    EXPECT_EQ(take_own_sigusr1(), to_me) << "acknowledgement to the test process";
    EXPECT_EQ(sigusr1_pending(senders.pid(Who::peer)), to_peer) << "acknowledgement to the peer";
    EXPECT_TRUE(senders.alive(Who::bare)) << "a SIGUSR1 went to a process it ends";
}

// 64 is bit 6 alone, 80 bits 6 and 4: "1.1" so far; 96 is "11".
using enum Who;
const OwnershipCase ownership_cases[] = {
    // No owner: a proven sender's bit is taken in and makes it the owner;
    // an unknown sender's is taken in, unanswered, and sets no owner.
    {"NoOwnerKill", {nobody, 0, 0}, {SIGUSR1, SI_USER, me}, {me, 1, 64}, true},
    {"NoOwnerTkill", {nobody, 0, 0}, {SIGUSR2, SI_TKILL, peer}, {peer, 1, 0, nobody, Next::process}, true},
    {"NoOwnerQueued", {nobody, 1, 64}, {SIGUSR1, SI_QUEUE, peer}, {nobody, 2, 96}, false},
    {"NoOwnerNoSenderPid", {nobody, 1, 64}, {SIGUSR2, SI_USER, nobody}, {nobody, 2, 64}, false},
    // A character is one sender's: bits that unknown senders left
    // unfinished are dropped when a proven sender's bit is taken in, which
    // is then bit 6 of a new character. 86 is 101011 so far.
    {"ProvenAfterOneUnknownBit",
     {nobody, 1, 64}, {SIGUSR2, SI_TKILL, peer}, {peer, 1, 0, nobody, Next::process}, true},
    {"ProvenAfterSixUnknownBits", {nobody, 6, 86}, {SIGUSR1, SI_USER, me}, {me, 1, 64}, true},
    // The owner's own bits go on as before.
    {"OwnersBit", {me, 2, 64}, {SIGUSR1, SI_USER, me}, {me, 3, 80}, true},
    {"OwnersBitByTkill",
     {peer, 3, 80, nobody, Next::thread}, {SIGUSR2, SI_TKILL, peer}, {peer, 4, 80, nobody, Next::process}, true},
    // A bit in the other form is one place off: the owner is refused. An
    // owner that sends by kill(2) sends every bit to the process.
    {"OwnersThreadBitInTheProcessBitsPlace",
     {me, 2, 64, nobody, Next::process}, {SIGUSR1, SI_TKILL, me}, {nobody, 0, 0, me}, false, 0, -1, 0, t_refusal_reason::out_of_step},
    {"OwnersProcessBitInTheThreadBitsPlace",
     {peer, 3, 80, nobody, Next::thread}, {SIGUSR2, SI_USER, peer}, {nobody, 0, 0, peer}, false, 0, -1, 0, t_refusal_reason::out_of_step},
    {"ThreadBitFromASenderByKill",
     {me, 2, 64}, {SIGUSR1, SI_TKILL, me}, {nobody, 0, 0, me}, false, 0, -1, 0, t_refusal_reason::out_of_step},
    // From an ended owner's pid, a bit out of step is the new holder's first.
    {"OutOfStepBitFromAnEndedOwnersPid",
     {reused, 3, 80, nobody, Next::process}, {SIGUSR1, SI_TKILL, reused}, {peer, 1, 64, nobody, Next::process}, true},
    // While the owner exists, nobody else's bit changes anything, between
    // characters too; a queued signal naming the owner is not the owner's.
    {"OtherWhileOwnerLives", {me, 3, 80}, {SIGUSR1, SI_USER, peer}, {me, 3, 80}, false},
    {"OtherBetweenCharacters", {peer, 0, 0}, {SIGUSR2, SI_USER, me}, {peer, 0, 0}, false},
    {"QueuedNamingTheOwner", {me, 3, 80}, {SIGUSR1, SI_QUEUE, me}, {me, 3, 80}, false},
    {"QueuedNamingTheOwnerZero", {peer, 3, 80}, {SIGUSR2, SI_QUEUE, peer}, {peer, 3, 80}, false},
    // A gone owner's unfinished character is dropped; the bit is bit 6 of
    // a new one, and its proven sender, if any, the new owner.
    {"GoneOwnerOne", {gone, 3, 80}, {SIGUSR1, SI_USER, me}, {me, 1, 64}, true},
    {"GoneOwnerZero", {gone, 3, 80}, {SIGUSR2, SI_TKILL, peer}, {peer, 1, 0, nobody, Next::process}, true},
    {"GoneOwnerQueued", {gone, 3, 80}, {SIGUSR1, SI_QUEUE, peer}, {nobody, 1, 64}, false},
    // An owner that has ended but is not reaped has ended all the same.
    {"UnreapedOwner", {zombie, 3, 80}, {SIGUSR2, SI_USER, me}, {me, 1, 0}, true},
    // A bit from an ended owner's pid number is a new process's: the
    // ended one's character is dropped, and the new one owns the message.
    {"OwnersPidNowAnotherProcess",
     {reused, 3, 80}, {SIGUSR1, SI_USER, reused}, {peer, 1, 64}, true},
    // The seventh bit is looked at before its character is written: the
    // ended owner's six bits are never written with it. 86 is 101011.
    {"OwnersPidNowAnotherProcessAtTheSeventhBit",
     {reused, 6, 86}, {SIGUSR2, SI_USER, reused}, {peer, 1, 0}, true},
    // A proven sender that a SIGUSR1 would end is neither taken in nor
    // answered, and leaves the record as it was.
    {"SenderThatSigusr1WouldEnd",
     {nobody, 2, 64}, {SIGUSR1, SI_USER, bare}, {nobody, 2, 64}, false},
    {"SenderThatSigusr1WouldEndAfterGoneOwner",
     {gone, 2, 64}, {SIGUSR2, SI_TKILL, bare}, {nobody, 0, 0}, false},
    // A sender that has ended, reaped or not, gets nothing.
    {"SenderUnreaped", {nobody, 0, 0}, {SIGUSR1, SI_USER, zombie}, {nobody, 0, 0}, false},
    {"SenderGone", {nobody, 0, 0}, {SIGUSR2, SI_USER, gone}, {nobody, 0, 0}, false},
    // A bit with the owner's pid that was pending when the owner's last
    // bit was acknowledged is not its answer: the owner is refused, its
    // character dropped, the server free. 96 is "11" so far.
    {"OwnersPidPendingAtItsAcknowledgement",
     {peer, 1, 64}, {SIGUSR2, SI_USER, peer}, {nobody, 0, 0, peer}, false, usr2_noted},
    {"OwnersPidPendingAtItsAcknowledgementByTkill",
     {me, 2, 96}, {SIGUSR1, SI_TKILL, me}, {nobody, 0, 0, me}, false, usr1_noted},
    // An owner that has ended before that acknowledgement is not refused: the
    // bit is its pid's new holder's, which it cannot make the owner.
    {"OwnersPidPendingAtTheAcknowledgementOfAnEndedOwner",
     {reused, 3, 80}, {SIGUSR2, SI_USER, reused}, {nobody, 0, 0}, false, usr2_noted},
    // Noted is the signal, not the sender: a stranger's is refused as any
    // stranger's, and the owner's bit of the other signal is its answer.
    {"StrangerPendingAtTheAcknowledgement",
     {me, 3, 80}, {SIGUSR1, SI_USER, peer}, {me, 3, 80}, false, usr1_noted},
    {"OtherSignalPendingAtTheAcknowledgement",
     {me, 3, 80}, {SIGUSR2, SI_USER, me}, {me, 4, 80}, true, usr1_noted},
    // An owner that has not answered its first acknowledgement within the
    // bound is let go and refused; the next sender is served.
    {"SilentOwnerPastTheBound",
     {peer, 1, 64}, {SIGUSR2, SI_USER, me}, {me, 1, 0, peer}, true, 0, past_bound_ms, 0, t_refusal_reason::silent},
    {"SilentOwnerAnswersPastTheBound",
     {me, 1, 64}, {SIGUSR1, SI_USER, me}, {nobody, 0, 0, me}, false, 0, past_bound_ms, 0, t_refusal_reason::silent},
    // Before the owner's second bit, its own first may have merged into
    // another sender's pending signal, and a stale bit stood in for it:
    // another sender's bit, proven or not, refuses the owner, and is a new
    // sender's.
    {"StrangerBeforeTheOwnersSecondBit",
     {me, 1, 64}, {SIGUSR1, SI_USER, peer}, {peer, 1, 64, me}, true, 0, within_bound_ms, 0, t_refusal_reason::stranger_at_first_answer},
    {"ThreadBitBeforeTheSecondBitOfAnOwnerThatBeganInThreadForm",
     {me, 1, 64, nobody, Next::process}, {SIGUSR2, SI_TKILL, peer}, {peer, 1, 0, me, Next::process}, true, 0, within_bound_ms, 0, t_refusal_reason::stranger_at_first_answer},
    {"QueuedBeforeTheOwnersSecondBit",
     {peer, 1, 0}, {SIGUSR2, SI_QUEUE, peer}, {nobody, 1, 0, peer}, false, 0, within_bound_ms, 0, t_refusal_reason::stranger_at_first_answer},
    {"StrangerPendingAtTheOwnersFirstAcknowledgement",
     {me, 1, 64}, {SIGUSR1, SI_USER, peer}, {nobody, 0, 0, me}, false, usr1_noted, within_bound_ms, 0, t_refusal_reason::stranger_at_first_answer},
    // A bit sent to the other set could not have taken the owner's first
    // bit's place: it is dropped, and the owner keeps the message.
    {"ProcessBitBeforeTheSecondBitOfAnOwnerThatBeganInThreadForm",
     {me, 1, 64, nobody, Next::process}, {SIGUSR2, SI_USER, peer}, {me, 1, 64, nobody, Next::process}, false, 0, within_bound_ms},
    {"ThreadBitBeforeTheSecondBitOfAnOwnerThatBeganInProcessForm",
     {me, 1, 64}, {SIGUSR2, SI_TKILL, peer}, {me, 1, 64}, false, 0, within_bound_ms},
    {"OwnerAnswersWithinTheBound",
     {me, 1, 64}, {SIGUSR1, SI_USER, me}, {me, 2, 96}, true, 0, within_bound_ms},
    // A silent owner that has ended is dropped, not refused: a bit from its
    // pid is the new holder's first.
    {"SilentOwnerEndedItsPidNowAnothers",
     {reused, 1, 0}, {SIGUSR1, SI_USER, reused}, {peer, 1, 64}, true, 0, past_bound_ms},
    // A refused process gets nothing while it lives; once it has ended,
    // its pid is another process's.
    {"RefusedSender", {nobody, 0, 0, peer}, {SIGUSR1, SI_USER, peer}, {nobody, 0, 0, peer}, false},
    // A bit that was pending when a bit not the owner's came, or at the last
    // acknowledgement, may stand in for a lost first bit: its sender does
    // not become the owner.
    {"SenderPendingWhenAStrangersBitCame",
     {nobody, 0, 0}, {SIGUSR1, SI_USER, me}, {nobody, 0, 0}, false, 0, -1, usr1_noted},
    {"SenderPendingAtAGoneOwnersAcknowledgement",
     {gone, 3, 80}, {SIGUSR2, SI_USER, me}, {nobody, 0, 0}, false, usr2_noted},
    {"OtherSignalPendingWhenAStrangersBitCame",
     {nobody, 0, 0}, {SIGUSR1, SI_USER, me}, {me, 1, 64}, true, 0, -1, usr2_noted},
    {"RefusedSendersPidNowAnotherProcess",
     {nobody, 0, 0, reused}, {SIGUSR1, SI_USER, reused}, {peer, 1, 64}, true},
};

INSTANTIATE_TEST_SUITE_P(Senders, ServerOwnershipTest, testing::ValuesIn(ownership_cases),
                         CaseName());

// The acknowledgement notes what is pending when it goes: here a SIGUSR2
// that came with the owner's pid while its bit was taken in. Delivered next,
// that signal cannot be the owner's answer: the owner is refused, and
// nothing more is acknowledged to it.
TEST_F(ServerOwnershipTest, SignalPendingAtTheAcknowledgementWithTheOwnersPidRefusesTheOwner)
{
    init_message();
    message.owner.peer = t_peer{getpid(), -1};
    message.owner.silent_since = 0;
    siginfo_t info{};
    info.si_signo = SIGUSR1;
    info.si_code = SI_USER;
    info.si_pid = getpid();
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    sig_handler_1(SIGUSR1, &info, nullptr);
    EXPECT_EQ(message.count_bits, 1U);
    EXPECT_EQ(message.pending_at_ack, signal_bit(SIGUSR2));
    EXPECT_TRUE(take_own_sigusr1()) << "the owner's bit was not acknowledged";

    info.si_signo = SIGUSR2;
    sig_handler_2(SIGUSR2, &info, nullptr);
    EXPECT_EQ(message.count_bits, 0U);
    EXPECT_EQ(message.owner.peer.pid, 0);
    EXPECT_EQ(message.refused.slots[0].peer.pid, getpid());
    EXPECT_FALSE(take_own_sigusr1()) << "the stale bit was acknowledged";

    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    const timespec now{0, 0};
    sigtimedwait(&usr2, nullptr, &now);
    for (t_refusal &r : message.refused.slots)
        peer_close(&r.peer);
}

// One standard signal can be pending twice, for the thread (here a
// stranger's tgkill) and for the process (a kill with the owner's pid), and
// sigpending shows one. The thread's copy comes first and is the stranger's;
// the note must hold for the copy still pending, which then refuses the
// owner instead of passing for its answer.
TEST_F(ServerOwnershipTest, SignalPendingTwiceAtTheAcknowledgementStaysNotedForTheSecondCopy)
{
    const pid_t me = getpid();
    const pid_t my_thread = gettid();
    const pid_t stranger = fork();
    if (stranger == 0)
        _exit(syscall(SYS_tgkill, me, my_thread, SIGUSR2) == 0 ? 0 : 1);
    ASSERT_GT(stranger, 0) << "fork failed";
    int status = 0;
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tgkill failed";
    ASSERT_EQ(kill(me, SIGUSR2), 0);

    init_message();
    message.owner.peer = t_peer{me, -1};
    siginfo_t bit{};
    bit.si_signo = SIGUSR1;
    bit.si_code = SI_USER;
    bit.si_pid = me;
    sig_handler_1(SIGUSR1, &bit, nullptr);
    ASSERT_EQ(message.count_bits, 1U);
    EXPECT_TRUE(take_own_sigusr1()) << "the owner's bit was not acknowledged";

    // Taken as a handler gets it: glibc's sigtimedwait shows SI_TKILL as
    // SI_USER, the system call does not.
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    const timespec now{0, 0};
    const auto take = [&usr2, &now](siginfo_t *info) {
        return syscall(SYS_rt_sigtimedwait, &usr2, info, &now, _NSIG / 8);
    };
    siginfo_t copy{};
    ASSERT_EQ(take(&copy), SIGUSR2);
    EXPECT_EQ(copy.si_code, SI_TKILL) << "the thread's copy comes first";
    EXPECT_EQ(copy.si_pid, stranger);
    sig_handler_2(SIGUSR2, &copy, nullptr);
    EXPECT_EQ(message.owner.peer.pid, me) << "a stranger's bit past the first answer refused the owner";

    ASSERT_EQ(take(&copy), SIGUSR2) << "the process's copy is gone";
    EXPECT_EQ(copy.si_code, SI_USER);
    EXPECT_EQ(copy.si_pid, me);
    sig_handler_2(SIGUSR2, &copy, nullptr);
    EXPECT_EQ(message.owner.peer.pid, 0) << "the second copy passed for the owner's answer";
    EXPECT_EQ(message.count_bits, 0U);
    EXPECT_EQ(message.refused.slots[0].peer.pid, me);
    EXPECT_EQ(static_cast<int>(message.refused.slots[0].reason),
              static_cast<int>(t_refusal_reason::stale_bit));
    EXPECT_FALSE(take_own_sigusr1()) << "the stale bit was acknowledged";
    for (t_refusal &r : message.refused.slots)
        peer_close(&r.peer);
}

// Every slot holds a live refused process: a new refusal takes the slot of
// the oldest, and the next one the slot after it.
TEST_F(ServerOwnershipTest, RefusalWithEverySlotTakenForgetsTheOldest)
{
    init_message();
    for (t_refusal &r : message.refused.slots)
        r.peer = t_peer{getpid(), proc::pidfd_open(getpid())};
    siginfo_t info{};
    info.si_signo = SIGUSR2;
    info.si_code = SI_USER;
    info.si_pid = getpid();
    for (int slot = 0; slot < 2; ++slot) {
        const int owner_fd = proc::pidfd_open(getpid());
        message.owner.peer = t_peer{getpid(), owner_fd};
        message.owner.silent_since = 0;
        message.pending_at_ack = signal_bit(SIGUSR2);
        sig_handler_2(SIGUSR2, &info, nullptr);
        EXPECT_EQ(message.owner.peer.pid, 0);
        EXPECT_EQ(message.refused.slots[slot].peer.fd, owner_fd) << "slot " << slot;
        EXPECT_EQ(message.refused.oldest, slot + 1);
    }
    for (t_refusal &r : message.refused.slots)
        peer_close(&r.peer);
}

// main's side of the bound: an owner silent past it is released and
// refused; within it, main is told how long it may sleep; an owner that has
// answered, or none, lets it sleep as long as it likes.
TEST(ServerHandlersTest, MainReleasesAnOwnerSilentPastTheBound)
{
    constexpr std::int64_t bound_ns = answer_bound_seconds * ns_per_second;
    init_message();
    EXPECT_EQ(release_silent_owner(), -1) << "no owner";

    message.owner.peer = t_peer{getpid(), -1};
    message.owner.silent_since = monotonic_ns() - bound_ns / 2;
    const std::int64_t left = release_silent_owner();
    EXPECT_GT(left, 0);
    EXPECT_LE(left, bound_ns / 2);
    EXPECT_EQ(message.owner.peer.pid, getpid());

    message.owner.silent_since = 0;
    EXPECT_EQ(release_silent_owner(), -1) << "an owner that has answered";
    EXPECT_EQ(message.owner.peer.pid, getpid());

    message.count_bits = 1;
    message.character = 64;
    message.owner.silent_since = monotonic_ns() - bound_ns;
    EXPECT_EQ(release_silent_owner(), -1);
    EXPECT_EQ(message.owner.peer.pid, 0);
    EXPECT_EQ(message.count_bits, 0U) << "its bit was kept";
    EXPECT_EQ(message.refused.slots[0].peer.pid, getpid());
    for (t_refusal &r : message.refused.slots)
        peer_close(&r.peer);
}

// Without a pidfd the owner is known by its pid: a live owner that the server
// may not signal (kill fails with EPERM) still owns the message. The check
// runs in a child that drops root, with the test process, which it then may
// not signal, as the owner.
TEST(ServerHandlersTest, OwnerThatMayNotBeSignalledStillOwns)
{
    const pid_t child = fork();
    if (child == 0) {
        pid_t owner = getppid();
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(2);
        if (kill(owner, 0) == 0 || errno != EPERM)
            owner = 1;
        if (kill(owner, 0) == 0 || errno != EPERM)
            _exit(2);
        init_message();
        message.count_bits = 3;
        message.character = 80;
        message.owner.peer = t_peer{owner, -1};
        siginfo_t info{};
        info.si_signo = SIGUSR1;
        info.si_code = SI_USER;
        info.si_pid = getpid();
        sig_handler_1(SIGUSR1, &info, nullptr);
        const bool unchanged =
            message.count_bits == 3 && message.character == 80 && message.owner.peer.pid == owner;
        _exit(unchanged ? 0 : 1);
    }
    ASSERT_GT(child, 0) << "fork failed";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no process here that this one may not signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a bit from another sender was taken in";
}

}  // namespace

// The handlers signal the pids that the records name, and a faulty one could
// signal pid 0: its whole process group. So the tests run in a child that
// leads a session of its own, where such a signal reaches only the tests'
// processes and never the test runner, which this process's group holds; it
// fails a test instead. This process passes the child's result on.
int main(int argc, char **argv)
{
    const pid_t tests = fork();
    if (tests < 0) {
        std::perror("fork");
        return 1;
    }
    if (tests == 0) {
        if (setsid() < 0) {
            std::perror("setsid");
            return 1;
        }
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    proc::Process run(tests, -1, -1);
    const std::optional<int> status = run.wait();
    // Whatever the tests left in their group (a peer of a test that crashed),
    // and the tests themselves when they did not end within the bound.
    kill(-tests, SIGKILL);
    if (!status) {
        std::fprintf(stderr, "the tests did not end within the bound\n");
        return 1;
    }
    if (WIFEXITED(*status))
        return WEXITSTATUS(*status);
    std::fprintf(stderr, "the tests ended by signal %d\n", WTERMSIG(*status));
    return 1;
}
