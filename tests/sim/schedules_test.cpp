// Every schedule of every scenario, on the simulated kernel: one line per
// scenario, the schedule of each violation, and a last line with the totals.
//
// SIGWIRE_SCHEDULES_LENGTH sets the longest message explored (default 1
// character, 0 under an emulator or AddressSanitizer); every shorter one is
// explored too, and a scenario of cost c goes c characters less deep (none
// below 0). SIGWIRE_SCHEDULES_JOBS runs the scenarios in that many worker
// processes (default 1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "explorer.h"
#include "kernel.h"
#include "named_case.h"

namespace {

// Under an emulator or a sanitizer every step costs several times as much.
#if defined(SIGWIRE_EMULATED) || defined(__SANITIZE_ADDRESS__)
constexpr long default_length = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long default_length = 0;
#else
constexpr long default_length = 1;
#endif
#else
constexpr long default_length = 1;
#endif

long env_number(const char *name, long fallback)
{
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// The write results a fault scenario injects at each byte in turn: EINTR,
// EPIPE, ENOSPC, a write that takes nothing.
constexpr int faults[] = {1, 2, 3, 4};

struct Line {
    double schedules;
    std::size_t states;
    std::size_t violations;
    int scenarios;  // explored
};

// The ends of each class at the default setting, pinned: a change to the
// programs or the model that moves one is seen. Every scenario not listed
// has none.
struct Pinned {
    const char *scenario;
    std::size_t inherent;
    std::size_t refused_late;
    std::size_t stale_taken;
};
const Pinned pinned[] = {
    {"owner killed, pid to second client", 0, 54, 40},
    {"stopped: owner killed, pid reused", 0, 452, 271},
    {"stopped from the start: stale bit, stranger tgkill USR2", 0, 252, 216},
    {"no thread flag, stopped from the start: stale bit, stranger tgkill USR2", 1092, 168, 1470},
    {"no thread flag, stopped from the start: stale bit, queued USR1", 936, 216, 1392},
};

bool default_setting()
{
    const char *length = std::getenv("SIGWIRE_SCHEDULES_LENGTH");
    return default_length == 1 && (length == nullptr || *length == '\0');
}

// Every schedule of one scenario, for messages of 0 to `longest` characters
// and, where the scenario injects write results, each at every byte.
explorer::Totals sweep(int s, long longest, bool checkpoints = true)
{
    explorer::Totals t;
    for (long length = 0; length <= longest; ++length) {
        explorer::Scenario_run what{s, static_cast<std::size_t>(length)};
        what.checkpoints = checkpoints;
        explorer::explore(what, &t);
        if (!explorer::scenario_faults(s))
            continue;
        const int writes = t.max_writes;
        for (int at = 1; at <= writes; ++at) {
            for (const int fault : faults) {
                what.fault_at = at;
                what.fault = fault;
                explorer::explore(what, &t);
            }
        }
        t.max_writes = 0;
    }
    return t;
}

// Explores one scenario to `longest` characters and prints its line and its
// violations.
Line run_scenario(int s, long longest)
{
    const auto began = std::chrono::steady_clock::now();
    const explorer::Totals t = sweep(s, longest);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%-36s %2ld chars %10.3g schedules %8zu states  bound %s  %zu violations  "
                "%zu inherent  %zu refused late  %zu stale taken  %.1f s\n",
                explorer::scenario_name(s), longest, t.schedules, t.states,
                t.bounded ? "depth" : "none", t.violations, t.inherent, t.refused, t.stale_taken, seconds);
    for (const explorer::Violation &v : t.found) {
        std::printf("  violation %s: %s, %zu characters, write %d fails (%d), %zu events:\n   ",
                    v.invariant.c_str(), v.scenario.c_str(), v.length, v.fault_at, v.fault,
                    v.events.size());
        for (const std::string &e : v.events)
            std::printf(" %s;", e.c_str());
        std::printf("%s\n   choices:", v.summary.c_str());
        for (const int c : v.choices)
            std::printf(" %d", c);
        std::printf("\n");
    }
    if (std::getenv("SIM_EXAMPLES") != nullptr) {
        for (const explorer::Violation &v : t.examples) {
            std::printf("  example %s: %s, %zu characters\n   choices:", v.invariant.c_str(),
                        v.scenario.c_str(), v.length);
            for (const int c : v.choices)
                std::printf(" %d", c);
            std::printf("\n");
        }
    }
    if (t.cyclic)
        std::printf("  the state graph of %s has a cycle\n", explorer::scenario_name(s));
    bool counts_moved = false;
    if (default_setting()) {
        Pinned want{explorer::scenario_name(s), 0, 0, 0};
        for (const Pinned &p : pinned) {
            if (std::strcmp(p.scenario, want.scenario) == 0)
                want = p;
        }
        counts_moved = t.inherent != want.inherent || t.refused != want.refused_late ||
                       t.stale_taken != want.stale_taken;
        if (counts_moved)
            std::printf("  the ends of each class moved: pinned %zu inherent, %zu refused late, "
                        "%zu stale taken\n",
                        want.inherent, want.refused_late, want.stale_taken);
    }
    std::fflush(stdout);
    return Line{t.schedules, t.states, t.violations + (t.cyclic ? 1 : 0) + (counts_moved ? 1 : 0),
                1};
}

TEST(SchedulesTest, EveryScheduleKeepsEveryInvariant)
{
    const long longest = env_number("SIGWIRE_SCHEDULES_LENGTH", default_length);
    const long jobs = env_number("SIGWIRE_SCHEDULES_JOBS", 1);
    const char *only = std::getenv("SIGWIRE_SCHEDULES_ONLY");
    ASSERT_GE(jobs, 1) << "SIGWIRE_SCHEDULES_JOBS=" << jobs << ": no worker would explore anything";
    if (only != nullptr) {
        ASSERT_GE(explorer::scenario_index(only), 0) << "no scenario is named '" << only << "'";
    }
    // What the workers must explore between them: a run that explores
    // less, or nothing, fails.
    int expected = 0;
    for (int s = 0; s < explorer::scenario_count(); ++s) {
        const long deepest = longest - explorer::scenario_cost(s);
        if ((only == nullptr || std::strcmp(only, explorer::scenario_name(s)) == 0) && deepest >= 0)
            ++expected;
    }
    ASSERT_GT(expected, 0) << "no scenario is explored at length " << longest;
    std::printf("messages of 0 to %ld characters, less the cost of each scenario\n", longest);
    std::fflush(stdout);
    // The scenarios wait in a pipe, the costliest first; each worker takes
    // the next one until none is left and sends its totals back.
    int queue[2];
    ASSERT_EQ(pipe(queue), 0);
    int costliest = 0;
    for (int s = 0; s < explorer::scenario_count(); ++s)
        costliest = std::max(costliest, explorer::scenario_cost(s));
    for (int cost = costliest; cost >= 0; --cost) {
        for (int s = 0; s < explorer::scenario_count(); ++s) {
            const unsigned char index = static_cast<unsigned char>(s);
            if (explorer::scenario_cost(s) == cost) {
                ASSERT_EQ(write(queue[1], &index, 1), 1);
            }
        }
    }
    close(queue[1]);
    std::vector<int> pipes;
    std::vector<pid_t> workers;
    for (long w = 0; w < jobs; ++w) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = jobs > 1 ? fork() : 0;
        if (pid == 0) {
            Line sum{0, 0, 0, 0};
            unsigned char index = 0;
            while (read(queue[0], &index, 1) == 1) {
                const int s = index;
                if (only != nullptr && std::strcmp(only, explorer::scenario_name(s)) != 0)
                    continue;
                const long deepest = longest - explorer::scenario_cost(s);
                if (deepest < 0)
                    continue;
                const Line l = run_scenario(s, deepest);
                sum.schedules += l.schedules;
                sum.states += l.states;
                sum.violations += l.violations;
                sum.scenarios += l.scenarios;
            }
            const ssize_t sent = write(fds[1], &sum, sizeof sum);
            static_cast<void>(sent);
            if (jobs > 1)
                _exit(0);
        }
        close(fds[1]);
        pipes.push_back(fds[0]);
        workers.push_back(pid);
    }
    close(queue[0]);
    Line total{0, 0, 0, 0};
    for (std::size_t w = 0; w < pipes.size(); ++w) {
        Line l{0, 0, 1, 0};
        EXPECT_EQ(read(pipes[w], &l, sizeof l), static_cast<ssize_t>(sizeof l)) << "worker " << w;
        close(pipes[w]);
        if (workers[w] > 0)
            waitpid(workers[w], nullptr, 0);
        total.schedules += l.schedules;
        total.states += l.states;
        total.violations += l.violations;
        total.scenarios += l.scenarios;
    }
    std::printf("every schedule: %.0f schedules, %zu states, %zu violations\n", total.schedules,
                total.states, total.violations);
    std::fflush(stdout);
    EXPECT_EQ(total.violations, 0u);
    EXPECT_EQ(total.scenarios, expected) << "scenarios explored";
    EXPECT_GT(total.schedules, 0) << "no schedule was explored";
}

// A run explored with state hashing, as the sweep explores it, and with no
// state merged at all: merging is sound where two states that hash alike
// have the same future, and then both explorations find the same schedules,
// leaves, ends, violations and classes. A row with a depth bound puts the
// depth in the state key, so that a state merges only with one at its own
// depth, whose schedules the bound cuts alike. The rows reach what the
// hash must tell apart: a start race, a dead owner's bits still pending when
// a second client starts on a new pid or on the dead one's (with a running
// and a stopped server), a stranger's bits in the thread's set beside the
// process's, a forged acknowledgement that only its record tells from the
// server's, the paths without a pidfd, a client that gives up, and ten
// refusals, the whole run.
struct Unmerged : NamedCase {
    const char *scenario;
    std::size_t length;
    std::size_t depth_bound;  // 0: none, the whole run
    std::size_t light_bound;  // under an emulator or AddressSanitizer
};

const Unmerged unmerged[] = {
    {"TenRefusalsWhole", "ten refusals", 0, 0, 0},
    {"OneClientStartRace", "one client", 0, 25, 20},
    {"OwnerKilledSecondClient", "owner killed, second client", 0, 30, 28},
    {"OwnerKilledPidToSecondClient", "owner killed, pid to second client", 0, 28, 24},
    {"StoppedOwnerKilledPidReused", "stopped: owner killed, pid reused", 0, 28, 26},
    {"StrangerTgkillToServer", "stranger tgkill to server", 0, 12, 10},
    {"QueuedAsTheServerToClient", "queued as the server to client", 0, 34, 27},
    {"PidHandedOnStrangerTgkill", "pid handed on: stranger tgkill USR2", 0, 25, 22},
    {"NoPidfd", "no pidfd", 0, 45, 38},
    {"ServerStoppedForGood", "server stopped for good", 0, 40, 35},
};

// The leaves found on one side only, or reached by a different number of
// schedules: "" when there are none.
std::string leaf_difference(const std::map<std::uint64_t, double> &merged,
                            const std::map<std::uint64_t, double> &every)
{
    std::size_t only_merged = 0;
    std::size_t only_every = 0;
    std::size_t counts = 0;
    for (const auto &[key, schedules] : merged) {
        const auto at = every.find(key);
        only_merged += at == every.end() ? 1 : 0;
        counts += at != every.end() && at->second != schedules ? 1 : 0;
    }
    for (const auto &leaf : every)
        only_every += merged.count(leaf.first) == 0 ? 1 : 0;
    if (only_merged + only_every + counts == 0)
        return "";
    return std::to_string(only_every) + " leaves found only without merging, " +
           std::to_string(only_merged) + " only with it, " + std::to_string(counts) +
           " reached by a different number of schedules";
}

std::set<std::string> end_texts(const explorer::Exploration &e)
{
    std::set<std::string> texts;
    for (const auto &end : e.ends)
        texts.insert(end.second);
    return texts;
}

class SchedulesUnmergedTest : public testing::TestWithParam<Unmerged> {};

TEST_P(SchedulesUnmergedTest, StateHashingFindsWhatEveryScheduleFinds)
{
    const Unmerged &row = GetParam();
    const int s = explorer::scenario_index(row.scenario);
    ASSERT_GE(s, 0) << "no scenario is named '" << row.scenario << "'";
    explorer::Scenario_run what{s, row.length};
    const std::size_t bound = default_length == 0 ? row.light_bound : row.depth_bound;
    if (bound > 0) {
        what.depth_bound = bound;
        what.depth_in_key = true;
    }
    explorer::Totals totals;
    explorer::Exploration merged;
    explorer::explore(what, &totals, &merged);
    const explorer::Exploration every = explorer::explore_every_schedule(what);
    std::printf("%s, %zu characters, depth bound %zu: %.0f schedules, %zu states, %zu leaves, "
                "%zu ends\n",
                row.scenario, row.length, bound, every.schedules, totals.states,
                every.leaves.size(), every.ends.size());
    // A bound that cuts nothing would stand for a whole run; a whole run
    // must end within the explorer's own bound.
    EXPECT_EQ(totals.bounded, bound > 0);
    EXPECT_FALSE(totals.cyclic);
    ASSERT_GT(every.schedules, 1) << "no choice was explored";
    EXPECT_EQ(merged.schedules, every.schedules);
    EXPECT_EQ(leaf_difference(merged.leaves, every.leaves), "");
    EXPECT_EQ(end_texts(merged), end_texts(every));
    EXPECT_EQ(merged.ends, every.ends);
    EXPECT_EQ(merged.violations, every.violations);
    EXPECT_EQ(merged.refused, every.refused);
    EXPECT_EQ(merged.stale_taken, every.stale_taken);
    EXPECT_EQ(merged.inherent, every.inherent);
}

INSTANTIATE_TEST_SUITE_P(Rows, SchedulesUnmergedTest, testing::ValuesIn(unmerged), CaseName{});

// The exploration from checkpoints against one that replays every state
// from the start, in scenarios that between them take every kind of event
// (a program's step and wake, a stand-in's, the clock, each act of a
// script, a write result at every byte): the same states, schedules and
// steps, the same ends of each class and the same first schedule of each.
// A checkpoint that put a process back short of where it was (a stack, a
// record, a static, the monitor) would move them.
struct AgreementCase : NamedCase {
    const char *scenario;
    long longest;
};

class CheckpointTest : public testing::TestWithParam<AgreementCase> {};

std::vector<std::vector<int>> choices_of(const std::vector<explorer::Violation> &list)
{
    std::vector<std::vector<int>> choices;
    for (const explorer::Violation &v : list)
        choices.push_back(v.choices);
    return choices;
}

TEST_P(CheckpointTest, ExploresWhatAReplayFromTheStartExplores)
{
    if (!sim::checkpoints_work())
        GTEST_SKIP() << "no checkpoints here (AddressSanitizer): every state is replayed";
    const AgreementCase &c = GetParam();
    const int s = explorer::scenario_index(c.scenario);
    ASSERT_GE(s, 0) << c.scenario;
    // Lighter where every step costs more, as the sweep is.
    const long longest = std::min(c.longest, default_length);
    const explorer::Totals kept = sweep(s, longest);
    const explorer::Totals replayed = sweep(s, longest, false);
    EXPECT_GT(replayed.states, 1u);
    EXPECT_EQ(kept.states, replayed.states);
    EXPECT_EQ(kept.schedules, replayed.schedules);
    EXPECT_EQ(kept.steps, replayed.steps);
    EXPECT_EQ(kept.violations, replayed.violations);
    EXPECT_EQ(kept.inherent, replayed.inherent);
    EXPECT_EQ(kept.refused, replayed.refused);
    EXPECT_EQ(kept.stale_taken, replayed.stale_taken);
    EXPECT_EQ(kept.cyclic, replayed.cyclic);
    EXPECT_EQ(choices_of(kept.found), choices_of(replayed.found));
    EXPECT_EQ(choices_of(kept.examples), choices_of(replayed.examples));
}

const AgreementCase agreement_cases[] = {
    {"StartRace",             "one client",                          1},
    {"PidToSecondClient",     "owner killed, pid to second client",  0},
    {"StoppedStrangerKill",   "stopped: stranger kill",              0},
    {"QueuedAsTheServer",     "queued as the server to client",      1},
    {"SlowerThanTheBounds",   "client slower than the bounds",       0},
    {"NoPidfd",               "no pidfd",                            1},
    {"TenRefusals",           "ten refusals",                        0},
    {"SenderBeside",          "a sender by kill(2) beside",          0},
    {"ServerWriteFails",      "server write fails",                  0},
    {"ClientTraceFails",      "client trace fails",                  0},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, CheckpointTest, testing::ValuesIn(agreement_cases), CaseName());

// Schedules the explorer found, replayed: each must end without a
// violation.
struct Replay {
    const char *scenario;
    std::size_t length;
    std::vector<int> choices;
};

// The first end of each stale class the explorer met (SIM_EXAMPLES=1 prints
// them): the dead owner's stale bit acknowledged to its pid's new client,
// which takes it for the answer to its own first bit and sends its next
// ("stale taken"), or whose first bit the server had noted pending ("refused
// late"). Neither may end 0 for a text the server did not write.
const Replay replays[] = {
    {"owner killed, pid to second client", 0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1,
      1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"owner killed, pid to second client", 0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1,
      1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"stopped: owner killed, pid reused", 0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"stopped: owner killed, pid reused", 0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(SchedulesTest, FoundSchedulesReplayWithoutViolation)
{
    for (const Replay &r : replays) {
        const explorer::Outcome out = explorer::replay(r.scenario, r.length, 0, 0, r.choices);
        ASSERT_TRUE(out.known) << r.scenario;
        // The run reaches its end, with every choice taken or sooner: a
        // mended fault may leave a shorter schedule, never one cut off
        // before its end.
        EXPECT_TRUE(out.finished) << r.scenario << ": the schedule stopped after " << out.taken
                                  << " of its " << r.choices.size() << " choices, not at its end";
        EXPECT_EQ(out.violation, "") << r.scenario;
    }
}

// Replays one schedule given as choices in SIM_REPLAY (with SIM_TRACE set,
// the server's record after each event goes to standard error).
TEST(SchedulesTest, ReplayFromEnvironment)
{
    const char *choices = std::getenv("SIM_REPLAY");
    const char *scenario = std::getenv("SIGWIRE_SCHEDULES_ONLY");
    if (choices == nullptr || scenario == nullptr)
        GTEST_SKIP() << "SIM_REPLAY and SIGWIRE_SCHEDULES_ONLY name no schedule";
    std::vector<int> list;
    for (const char *at = choices; *at != '\0';) {
        char *end = nullptr;
        list.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        if (end == at)
            break;
        at = end;
    }
    const explorer::Outcome out = explorer::replay(
        scenario, static_cast<std::size_t>(env_number("SIGWIRE_SCHEDULES_LENGTH", 0)), 0, 0, list);
    ASSERT_TRUE(out.known) << "no scenario is named '" << scenario << "'";
    std::string left;
    for (const std::string &e : out.left)
        left += " " + e + ";";
    std::printf("replayed %zu of %zu choices%s, %s%s; violation: %s\n", out.taken, list.size(),
                out.out_of_range ? " (the next is out of range)" : "",
                out.finished ? "the run is at its end" : "events are left:", left.c_str(),
                out.violation.c_str());
    EXPECT_FALSE(out.out_of_range) << "choice " << out.taken + 1 << " names no enabled event";
    EXPECT_TRUE(out.finished) << "the choices ran out before the end of the run";
    EXPECT_TRUE(out.violation.empty()) << out.violation;
}

}  // namespace
