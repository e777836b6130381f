// Every schedule of every scenario, on the simulated kernel: one line per
// scenario, the schedule of each violation, and a last line with the totals.
// SIGWIRE_SCHEDULES_LENGTH sets the longest message explored (default 2
// characters, 1 under an emulator); every shorter one is explored too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "explorer.h"

namespace {

#ifdef SIGWIRE_EMULATED
constexpr std::size_t default_length = 1;
#else
constexpr std::size_t default_length = 2;
#endif

std::size_t longest_message()
{
    const char *text = std::getenv("SIGWIRE_SCHEDULES_LENGTH");
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : default_length;
}

// The write results a fault scenario injects at each byte in turn.
constexpr int faults[] = {1, 2, 3, 4};  // EINTR, EPIPE, ENOSPC, a write that takes nothing

TEST(SchedulesTest, EveryScheduleKeepsEveryInvariant)
{
    const std::size_t longest = longest_message();
    double schedules = 0;
    std::size_t states = 0;
    std::size_t violations = 0;
    std::printf("messages of 0 to %zu characters\n", longest);
    const char *only = std::getenv("SIGWIRE_SCHEDULES_ONLY");
    for (int s = 0; s < explorer::scenario_count(); ++s) {
        if (only != nullptr && std::string(only) != explorer::scenario_name(s))
            continue;
        const auto began = std::chrono::steady_clock::now();
        explorer::Totals t;
        for (std::size_t length = 0; length <= longest; ++length) {
            explorer::Scenario_run what{s, length};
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
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("%-36s %12.0f schedules %9zu states  bound %s  %zu violations  %zu inherent  "
                    "%.1f s\n",
                    explorer::scenario_name(s), t.schedules, t.states,
                    t.bounded ? "depth" : "none", t.violations, t.inherent, seconds);
        std::fflush(stdout);
        for (const explorer::Violation &v : t.found) {
            std::printf("  violation %s: %s, %zu characters, write %d fails (%d), %zu events:\n   ",
                        v.invariant.c_str(), v.scenario.c_str(), v.length, v.fault_at, v.fault,
                        v.events.size());
            for (const std::string &e : v.events)
                std::printf(" %s;", e.c_str());
            std::printf("\n   choices:");
            for (const int c : v.choices)
                std::printf(" %d", c);
            std::printf("\n");
        }
        EXPECT_FALSE(t.cyclic) << explorer::scenario_name(s);
        schedules += t.schedules;
        states += t.states;
        violations += t.violations;
    }
    std::printf("every schedule: %.0f schedules, %zu states, %zu violations\n", schedules, states,
                violations);
    std::fflush(stdout);
    EXPECT_EQ(violations, 0u);
}

}  // namespace
