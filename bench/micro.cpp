/*
 * Times a signal round trip with an echo process, a one-byte write, and qx_printf on several
 * formats against a raw write loop of equal length. Registering and running are separate steps:
 * the register functions hand cases to Google Benchmark, which calls the timing functions later.
 * Each engine case is called once at registration to learn its byte count, which then sizes the
 * raw loop and checks every timed call. Results leave as per-iteration counters under the names
 * shared through the header.
 */
#include "micro.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <unistd.h>

#include "floor.h"
#include "libqx.h"
#include "model.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

void round_trip(benchmark::State &state)
{
    PingPong pong;
    if (!pong.ok()) {
        state.SkipWithError("fork failed");
        return;
    }
    // SkipWithError does not leave the function, hence the break. The echo's CPU time is taken by
    // stop() once the loop is over, and kAvgIterations divides that total by the iteration count.
    for (auto _ : state) {
        if (!pong.round_trip()) {
            state.SkipWithError("no answer from the echo process");
            break;
        }
    }
    // The echo does what the server does per bit: the floor of its CPU.
    state.counters[kEchoCpu] = benchmark::Counter(pong.stop(), benchmark::Counter::kAvgIterations);
}

void write_byte(benchmark::State &state)
{
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(write_bytes(fd, 1));
    close(fd);
}

// The texts the cases print; made once, before any timing.
const std::string &rest_16()
{
    // First built during the trial call in register_engine, so its cost stays out of the timings.
    static const std::string s = printable_text(16);
    return s;
}
const std::string &rest_256()
{
    static const std::string s = printable_text(256);
    return s;
}
const std::string &long_4096()
{
    static const std::string s = printable_text(4096);
    return s;
}

// Each iteration times one qx_printf call and one raw loop of the same bytes
// side by side (their order alternating), so that both see the same load.
void paired(benchmark::State &state, const std::function<int()> &call, int bytes)
{
    // Covers the whole loop, because the engine and the raw loop both write to descriptor 1.
    const StdoutToDevNull quiet;
    double engine_s = 0;
    double raw_s = 0;
    bool engine_first = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The order flag decides which slot holds the engine's result: got when it ran first,
        // other when it ran second. The two timings share t1, so no gap lies between them.
        const int got = engine_first ? call() : static_cast<int>(write_bytes(1, bytes));
        const auto t1 = Clock::now();
        const int other = engine_first ? static_cast<int>(write_bytes(1, bytes)) : call();
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        engine_s += engine_first ? first : second;
        raw_s += engine_first ? second : first;
        // Only the engine's count is checked, against the one seen at registration; a different
        // count would make the raw loop an unequal match.
        if ((engine_first ? got : other) != bytes) {
            state.SkipWithError("qx_printf returned another count");
            break;
        }
        engine_first = !engine_first;
    }
    state.counters[kEngineTime] = benchmark::Counter(engine_s, benchmark::Counter::kAvgIterations);
    state.counters[kRawTime] = benchmark::Counter(raw_s, benchmark::Counter::kAvgIterations);
}

struct Format {
    const char *name;
    const char *what;
    std::function<int()> call;
};

// The byte counts are measured, not written here. By printf's rules `%-300.200s|` gives 301: 200
// characters of text, 100 blanks and the bar.
std::vector<Format> formats()
{
    return {
        {"trace_rest_16", "trace format, 16-byte rest",
         [] { return qx_printf(" - %i - [%i] %s\n", 1, 42, rest_16().c_str()); }},
        {"trace_rest_256", "trace format, 256-byte rest",
         [] { return qx_printf(" - %i - [%i] %s\n", 0, 300, rest_256().c_str()); }},
        {"padded_numbers", "padded numbers `%08d\\|%-10i\\|%+6d\\|%12u\\|%#x\\n`",
         [] { return qx_printf("%08d|%-10i|%+6d|%12u|%#x\n", 42, -7, 5, 4000000000U, 255); }},
        {"long_string", "long string `%s`, 4096 bytes",
         [] { return qx_printf("%s", long_4096().c_str()); }},
        {"width_precision", "string with width and precision `%-300.200s\\|`",
         [] { return qx_printf("%-300.200s|", long_4096().c_str()); }},
        {"literal", "literal text (the usage line)",
         [] { return qx_printf("usage: ./client [server pid] [message]\n"); }},
    };
}

}  // namespace

StdoutToDevNull::StdoutToDevNull()
{
    // Both buffers are emptied first; text still waiting in them would otherwise end up in
    // /dev/null.
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Descriptor 1 stays open on /dev/null after fd is closed, since dup2 made it a separate
    // descriptor.
    dup2(fd, 1);
    close(fd);
}

StdoutToDevNull::~StdoutToDevNull()
{
    if (saved_ >= 0) {
        dup2(saved_, 1);
        close(saved_);
    }
}

void register_floor()
{
    benchmark::RegisterBenchmark(kRoundTrip, round_trip)->UseRealTime();
    benchmark::RegisterBenchmark(kWriteByte, write_byte)->UseRealTime();
}

std::vector<EngineCase> register_engine()
{
    std::vector<EngineCase> cases;
    for (const Format &f : formats()) {
        EngineCase c{std::string("engine/") + f.name, f.what, 0};
        {
            const StdoutToDevNull quiet;
            c.bytes = f.call();
        }
        // A negative count cannot size a raw loop, so such a case is only reported back.
        if (c.bytes >= 0) {
            // The lambda captures copies because f and c are gone by the time the benchmark runs.
            benchmark::RegisterBenchmark(c.name.c_str(), [call = f.call, bytes = c.bytes](
                                                             benchmark::State &state) {
                paired(state, call, bytes);
            })->UseRealTime();
        }
        cases.push_back(c);
    }
    return cases;
}

}  // namespace bench
