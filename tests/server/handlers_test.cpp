// The server's handler registration, checked in-process: two senders at once
// must never run one handler inside the other.
#include <csignal>

#include <gtest/gtest.h>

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

}  // namespace
