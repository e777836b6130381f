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
#include "proc.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

void round_trip(benchmark::State &state)
{
    PingPong pong;
    if (!pong.ok()) {
        state.SkipWithError("fork failed");
        return;
    }
    for (auto _ : state) {
        if (!pong.round_trip()) {
            state.SkipWithError("no answer from the echo process");
            break;
        }
    }
}

void write_byte(benchmark::State &state)
{
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(write_bytes(fd, 1));
    close(fd);
}

void process_start(benchmark::State &state, const std::string &probe)
{
    for (auto _ : state) {
        Child child = start({probe}, Output::DevNull);
        if (!child.started() || !child.wait(5s).exited_zero()) {
            state.SkipWithError("the empty program did not run");
            break;
        }
    }
}

// The texts the cases print; made once, before any timing.
const std::string &rest_16()
{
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

struct Format {
    const char *name;
    const char *what;
    std::function<int()> call;
};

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
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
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

void register_floor(const std::string &probe_binary)
{
    benchmark::RegisterBenchmark(kRoundTrip, round_trip)->UseRealTime();
    benchmark::RegisterBenchmark(kWriteByte, write_byte)->UseRealTime();
    benchmark::RegisterBenchmark(kProcessStart, [probe_binary](benchmark::State &state) {
        process_start(state, probe_binary);
    })->UseRealTime();
}

std::vector<EngineCase> register_engine()
{
    std::vector<EngineCase> cases;
    for (const Format &f : formats()) {
        EngineCase c{f.name, f.what, 0, std::string("engine/qx_printf/") + f.name,
                     std::string("engine/raw_write/") + f.name};
        {
            const StdoutToDevNull quiet;
            c.bytes = f.call();
        }
        if (c.bytes >= 0) {
            benchmark::RegisterBenchmark(c.engine.c_str(), [call = f.call, bytes = c.bytes](
                                                               benchmark::State &state) {
                const StdoutToDevNull quiet;
                for (auto _ : state) {
                    if (call() != bytes) {
                        state.SkipWithError("qx_printf returned another count");
                        break;
                    }
                }
            })->UseRealTime();
            benchmark::RegisterBenchmark(c.raw.c_str(), [bytes = c.bytes](benchmark::State &state) {
                const StdoutToDevNull quiet;
                for (auto _ : state)
                    benchmark::DoNotOptimize(write_bytes(1, bytes));
            })->UseRealTime();
        }
        cases.push_back(c);
    }
    return cases;
}

}  // namespace bench
