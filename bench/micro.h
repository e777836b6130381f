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
inline constexpr const char *kProcessStart = "floor/process_start";

void register_floor(const std::string &probe_binary);

// One engine case: qx_printf on one format, and the raw loop writing the same
// number of bytes. Both write to standard output, sent to /dev/null.
struct EngineCase {
    std::string name;
    std::string what;      // for the report
    int bytes = 0;         // what qx_printf returned for it
    std::string engine;    // benchmark names
    std::string raw;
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
