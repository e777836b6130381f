// The schedule explorer's interface to its test: the scenarios, one
// exploration of one of them, and a replay of one schedule.
#ifndef SIM_EXPLORER_H
#define SIM_EXPLORER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace explorer {

struct Invariant_info {
    const char *name;
    const char *rule;
};
std::vector<Invariant_info> invariant_table();

// A schedule that broke an invariant: its events, and the choices that
// replay it (the index of each event among those enabled at its turn).
struct Violation {
    std::string scenario;
    std::string invariant;
    std::size_t length;
    int fault_at;
    int fault;
    std::vector<std::string> events;
    std::vector<int> choices;
    std::string summary;  // what the processes wrote and how they ended
};

struct Totals {
    double schedules = 0;
    std::size_t states = 0;
    std::size_t steps = 0;
    std::size_t violations = 0;
    // Ends of each class: a sender of another implementation that sends two
    // bits at once had a character built from its bits as the server took
    // them (inherent to such a sender); a late stale acknowledgement got the
    // client refused; a client sent a bit for a dead holder's
    // acknowledgement, taken for its own.
    std::size_t inherent = 0;
    std::size_t refused = 0;
    std::size_t stale_taken = 0;
    int max_writes = 0;
    bool bounded = false;
    bool cyclic = false;
    std::vector<Violation> found;
    // The first end of each class met, as a violation is reported.
    std::vector<Violation> examples;
};

struct Scenario_run {
    int scenario;
    std::size_t length;    // characters of each client's message
    int fault_at = 0;      // the write that fails, 1-based; 0 for none
    int fault = 0;         // a sim::WriteFault
    std::size_t depth_bound = 100000;
    // The depth of a state in its key: only states met at the same depth
    // merge, so that a bound cuts every schedule where the run without
    // merging cuts it.
    bool depth_in_key = false;
    // Each state reached from a checkpoint of the state before it where the
    // kernel can take one (sim::checkpoints_work), else replayed from the
    // start: the same states either way, the first much sooner.
    bool checkpoints = true;
};

// What an exploration found, in terms that one with state merging and one
// without must share. A schedule is a path from the start to a leaf: a run
// that ended, one cut at the depth bound, or a state whose every event
// breaks an invariant (such a step is reported by name, and is no schedule
// of its own, as in the sweep).
struct Exploration {
    double schedules = 0;
    std::set<std::string> violations;  // the invariants broken
    // Schedules that end in each class (Totals).
    double inherent = 0;
    double refused = 0;
    double stale_taken = 0;
    // Each leaf's state key, and the schedules that reach it.
    std::map<std::uint64_t, double> leaves;
    // Each run that ended: its leaf's key, and how every process stands
    // (status, how it ended, what the server and each client wrote).
    std::set<std::pair<std::uint64_t, std::string>> ends;
};

int scenario_count();
// The index of the scenario of that name, -1 for none.
int scenario_index(const char *name);
const char *scenario_name(int i);
bool scenario_faults(int i);
// How many characters shorter than the longest the scenario is explored.
int scenario_cost(int i);
// With `found`, the leaves of the state graph are collected there too.
void explore(const Scenario_run &what, Totals *totals, Exploration *found = nullptr);
// Every schedule of the run, depth-first, with no state merged: what the
// state hashing of `explore` must not change.
Exploration explore_every_schedule(const Scenario_run &what);

// A replay: `known` is false for a scenario of no such name; `taken` choices
// were applied, and `out_of_range` names a choice past the events enabled at
// its turn (the run had ended, or the schedule differs from the one
// recorded); `finished` is true when no event was left after the last.
struct Outcome {
    bool known = false;
    std::size_t taken = 0;
    bool out_of_range = false;
    std::vector<std::string> events;
    std::string violation;
    bool inherent = false;
    bool finished = false;
    std::vector<std::string> left;  // the events enabled after the last choice
    std::vector<int> status;  // each process slot's, -1 while it runs
    std::string server_out;
};
Outcome replay(const std::string &scenario, std::size_t length, int fault_at, int fault,
               const std::vector<int> &choices);

}  // namespace explorer

#endif
