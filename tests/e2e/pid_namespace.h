// Scenarios run in a pid namespace of their own, where a test chooses the pid
// that the next process gets: a pid that has ended is handed on at once, so
// that a test can show what the programs do with the process now on it.
// A scenario is a function that returns an Outcome; it runs as the first
// process of the namespace and checks its steps itself.
#ifndef TESTS_E2E_PID_NAMESPACE_H
#define TESTS_E2E_PID_NAMESPACE_H

#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "e2e.h"

namespace e2e::pidns {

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

const char *describe(int outcome);

// The next process this pid namespace starts gets pid.
bool next_pid_is(pid_t pid);
// Kills p, reaps it, and has the next process this pid namespace starts get
// its pid, which it returns in reused.
bool end_for_reuse(Process &p, pid_t &reused);
// The outcome that p gives as its exit code; a step failed when it ends any
// other way, or not within the bound.
int outcome_of(Process &p);
// True when p exits with code within the bound; p is reaped.
bool exits_with(Process &p, int code);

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

// ---- Steps of a scenario ------------------------------------------------------

// Whether the client traced every bit of msg and ended with 0.
bool delivered(Process &client, const std::string &msg);

// Starts a server and stops it, then a client sent text, whose first bit
// waits at the stopped server; the client is killed and reaped, and the next
// process this pid namespace starts gets its pid, given in reused.
Outcome stopped_server_holding_a_dead_clients_bit(Process &server, const char *text,
                                                  pid_t &reused);

}  // namespace e2e::pidns

#endif
