// The Google Benchmark part of the run: the floor figures and the engine
// against the raw write loop. Every benchmark reports real time per iteration.
#ifndef BENCH_MICRO_H
#define BENCH_MICRO_H

#include <string>
#include <vector>

namespace bench {

// Names under which the floor figures are registered.
inline constexpr const char *kRoundTrip = "floor/signal_round_trip";
inline constexpr const char *kWriteByte = "floor/write_byte";

// Counter of the round trip: CPU seconds of the echo process per round trip.
inline constexpr const char *kEchoCpu = "echo_cpu_s";
// Counters of an engine case: seconds per qx_printf call and per raw loop.
inline constexpr const char *kEngineTime = "engine_s";
inline constexpr const char *kRawTime = "raw_s";

void register_floor();

// One engine case: qx_printf on one format, and the raw loop writing the same
// number of bytes, timed in the same iterations. Both write to standard
// output, sent to /dev/null.
struct EngineCase {
    std::string name;      // the benchmark's name
    std::string what;      // for the report
    int bytes = 0;         // what qx_printf returned for it
};

// Registers the engine cases; returns them with their byte counts. A case
// whose qx_printf call fails comes back with bytes -1 and is not registered.
std::vector<EngineCase> register_engine();

// Redirects standard output to /dev/null while it lives.
class StdoutToDevNull {
public:
    StdoutToDevNull();
    ~StdoutToDevNull();
    StdoutToDevNull(const StdoutToDevNull &) = delete;
    StdoutToDevNull &operator=(const StdoutToDevNull &) = delete;

private:
    int saved_ = -1;
};

}  // namespace bench

#endif
