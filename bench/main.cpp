// sigwire_bench: the transfer and the engine measured against the machine's
// floor in one run, several repetitions each, medians and ranges reported.
//   sigwire_bench [--smoke] [--repetitions N] [--window-ms MS] [--cpus A,B|none] [--verbose]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "floor.h"
#include "micro.h"
#include "model.h"
#include "pinning.h"
#include "transfer.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

struct Options {
    bool smoke = false;
    int repetitions = 7;
    int window_ms = 2000;
    int window_repetitions = 3;
    double min_time_s = 0.2;
    std::string cpus = "auto";
    bool verbose = false;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            o.smoke = true;
            o.repetitions = 3;
            o.window_ms = 300;
            o.window_repetitions = 1;
            o.min_time_s = 0.01;
        } else if (a == "--repetitions" && i + 1 < argc) {
            o.repetitions = std::atoi(argv[++i]);
        } else if (a == "--window-ms" && i + 1 < argc) {
            o.window_ms = std::atoi(argv[++i]);
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--cpus" && i + 1 < argc) {
            o.cpus = argv[++i];
        } else {
            return false;
        }
    }
    return o.repetitions > 0 && o.window_ms > 0;
}

// Keeps every repetition's real and CPU time per iteration, in seconds, and
// its counters, by benchmark name.
class Collector : public benchmark::BenchmarkReporter {
public:
    struct Sample {
        double real_s = 0;
        double cpu_s = 0;
        std::map<std::string, double> counters;
    };

    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.run_name.function_name;
            if (r.error_occurred) {
                errors[name] = r.error_message;
                continue;
            }
            const double unit = 1.0 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            Sample sample{r.GetAdjustedRealTime() * unit, r.GetAdjustedCPUTime() * unit, {}};
            for (const auto &[key, counter] : r.counters)
                sample.counters[key] = counter.value;
            samples[name].push_back(sample);
            std::fprintf(stderr, ".");
        }
    }

    // One figure of every repetition of a benchmark.
    template <typename Pick>
    std::vector<double> each(const std::string &name, Pick pick) const
    {
        std::vector<double> out;
        const auto it = samples.find(name);
        if (it != samples.end())
            for (const Sample &s : it->second)
                out.push_back(pick(s));
        return out;
    }
    [[nodiscard]] Spread real(const std::string &name) const
    {
        return spread_of(each(name, [](const Sample &s) { return s.real_s; }));
    }
    [[nodiscard]] Spread cpu(const std::string &name) const
    {
        return spread_of(each(name, [](const Sample &s) { return s.cpu_s; }));
    }
    [[nodiscard]] Spread counter(const std::string &name, const std::string &key) const
    {
        return spread_of(each(name, [&key](const Sample &s) {
            const auto it = s.counters.find(key);
            return it != s.counters.end() ? it->second : 0.0;
        }));
    }

    std::map<std::string, std::vector<Sample>> samples;
    std::map<std::string, std::string> errors;
};

std::string machine()
{
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u{};
    uname(&u);
    return std::to_string(std::thread::hardware_concurrency()) + " cores (nproc " +
           std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + "), " + cpu + ", Linux " + u.release;
}

// "median (min - max)" in the given unit.
std::string fmt(const Spread &s, double scale, int decimals)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*f (%.*f - %.*f)", decimals, s.median * scale, decimals,
                  s.min * scale, decimals, s.max * scale);
    return buf;
}

std::string num(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

struct SizeResult {
    std::size_t bytes = 0;
    long long bits = 0;
    long long trace = 0;
    std::vector<double> wall, model, client_cpu, server_cpu;
};

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: %s [--smoke] [--repetitions N] [--window-ms MS] [--cpus A,B|none] [--verbose]\n",
                     argv[0]);
        return 2;
    }
    // The client side runs on one CPU, the server side on another (pinning.h).
    if (opt.cpus == "auto")
        pinning() = last_two_cpus();
    else if (opt.cpus != "none" && std::sscanf(opt.cpus.c_str(), "%d,%d", &pinning().client_cpu,
                                               &pinning().server_cpu) != 2)
        pinning() = Pinning{};
    pin(0, pinning().client_cpu);
    const Binaries bin{SERVER_BINARY, CLIENT_BINARY};
    const std::vector<std::size_t> sizes{0, 16, 128, 512};
    int failures = 0;

    // 1. The runs are right before they are timed: the server gets the text,
    // both programs end with 0, and the client writes exactly the trace
    // bytes that the model counts.
    std::vector<SizeResult> results;
    for (const std::size_t n : sizes) {
        const std::string text = printable_text(n);
        const TransferRun run = run_transfer(bin, text, Watch::Trace);
        SizeResult r;
        r.bytes = n;
        r.bits = bits_for(n);
        r.trace = trace_bytes(text);
        if (!run.ok) {
            std::fprintf(stderr, "transfer of %zu bytes: %s\n", n, run.error.c_str());
            ++failures;
        } else if (run.trace_bytes != r.trace) {
            std::fprintf(stderr, "transfer of %zu bytes: the client wrote %lld trace bytes, the model counts %lld\n",
                         n, run.trace_bytes, r.trace);
            ++failures;
        }
        results.push_back(r);
    }
    if (failures != 0)
        return 1;

    // 2. Floor and engine, with Google Benchmark; repetitions interleaved.
    register_floor(PROBE_BINARY);
    const std::vector<EngineCase> cases = register_engine();
    for (const EngineCase &c : cases) {
        if (c.bytes < 0) {
            std::fprintf(stderr, "engine case %s: qx_printf returned -1\n", c.name.c_str());
            ++failures;
        }
    }
    std::vector<std::string> gb_args{argv[0],
                                     "--benchmark_repetitions=" + std::to_string(opt.repetitions),
                                     "--benchmark_min_time=" + num(opt.min_time_s, 3),
                                     "--benchmark_enable_random_interleaving=true"};
    std::vector<char *> gb_argv;
    for (auto &a : gb_args)
        gb_argv.push_back(a.data());
    int gb_argc = static_cast<int>(gb_argv.size());
    benchmark::Initialize(&gb_argc, gb_argv.data());
    Collector collector;
    std::fprintf(stderr, "floor and engine ");
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::fprintf(stderr, "\n");
    for (const auto &[name, error] : collector.errors) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        ++failures;
    }

    // 3. The transfers, the sizes interleaved in every repetition.
    // Each run's floor model comes from floor readings taken just before and
    // just after it, averaged, so that both see about the same load.
    std::fprintf(stderr, "transfers ");
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int trips = opt.smoke ? 50 : 300;
    const long writes = opt.smoke ? 2000 : 10000;
    for (int rep = 0; rep < opt.repetitions; ++rep) {
        for (SizeResult &r : results) {
            PingPong pong;
            FloorSample before;
            FloorSample after;
            if (!pong.ok() || !sample_floor(pong, trips, writes, null_fd, before)) {
                std::fprintf(stderr, "\nfloor reading failed\n");
                ++failures;
                continue;
            }
            const TransferRun run = run_transfer(bin, printable_text(r.bytes));
            if (!run.ok) {
                std::fprintf(stderr, "\ntransfer of %zu bytes: %s\n", r.bytes, run.error.c_str());
                ++failures;
                continue;
            }
            if (!sample_floor(pong, trips, writes, null_fd, after)) {
                std::fprintf(stderr, "\nfloor reading failed\n");
                ++failures;
                continue;
            }
            const double rtt_s = (before.round_trip_s + after.round_trip_s) / 2;
            const double write_s = (before.write_byte_s + after.write_byte_s) / 2;
            r.wall.push_back(run.client.wall_s);
            r.model.push_back(floor_model_s(r.bits, r.trace, rtt_s, write_s));
            if (opt.verbose)
                std::fprintf(stderr, "\n%zu bytes: round trip %.2f/%.2f us, write %.0f/%.0f ns, wall %.2f ms, ratio %.3f",
                             r.bytes, before.round_trip_s * 1e6, after.round_trip_s * 1e6, before.write_byte_s * 1e9,
                             after.write_byte_s * 1e9, run.client.wall_s * 1e3, run.client.wall_s / r.model.back());
            r.client_cpu.push_back(run.client.cpu_s());
            r.server_cpu.push_back(run.server.cpu_s());
            std::fprintf(stderr, ".");
        }
    }
    close(null_fd);
    std::fprintf(stderr, "\n");

    // 4. Peak memory of a 512-byte transfer, read off /proc while it runs
    // (untimed runs of their own).
    std::fprintf(stderr, "memory ");
    std::vector<double> client_peak, server_peak;
    for (int rep = 0; rep < opt.window_repetitions; ++rep) {
        const TransferRun run = run_transfer(bin, printable_text(sizes.back()), Watch::Memory);
        if (!run.ok || run.client_peak_kib <= 0 || run.server_peak_kib <= 0) {
            std::fprintf(stderr, "\nmemory run: %s\n", run.ok ? "no VmHWM reading" : run.error.c_str());
            ++failures;
            continue;
        }
        client_peak.push_back(static_cast<double>(run.client_peak_kib));
        server_peak.push_back(static_cast<double>(run.server_peak_kib));
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");

    // 5. Idle programs: a server that gets nothing, and a client whose server
    // is stopped, side by side over the same window.
    std::fprintf(stderr, "idle windows of %d ms ", opt.window_ms);
    std::vector<double> idle_cpu, waiting_cpu, waiting_window;
    int waiting_gave_up = 0;
    std::string waiting_status;
    for (int rep = 0; rep < opt.window_repetitions; ++rep) {
        auto idle = std::async(std::launch::async, idle_server, bin, Duration{opt.window_ms});
        const WindowRun waiting = waiting_client(bin, Duration{opt.window_ms});
        const WindowRun server = idle.get();
        if (!server.ok) {
            std::fprintf(stderr, "\nidle server: %s\n", server.error.c_str());
            ++failures;
        } else {
            idle_cpu.push_back(server.usage.cpu_s());
        }
        if (!waiting.ok) {
            std::fprintf(stderr, "\nwaiting client: %s\n", waiting.error.c_str());
            ++failures;
        } else {
            waiting_cpu.push_back(waiting.usage.cpu_s());
            waiting_window.push_back(waiting.usage.wall_s);
            if (waiting.ended_early) {
                ++waiting_gave_up;
                waiting_status = WIFEXITED(waiting.usage.status)
                                     ? "exit status " + std::to_string(WEXITSTATUS(waiting.usage.status))
                                     : "signal " + std::to_string(WTERMSIG(waiting.usage.status));
            }
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");

    // 6. The report.
    const Spread rtt = collector.real(kRoundTrip);
    const Spread rtt_cpu = collector.cpu(kRoundTrip);
    const Spread echo_cpu = collector.counter(kRoundTrip, kEchoCpu);
    const Spread wb = collector.real(kWriteByte);
    const Spread wb_cpu = collector.cpu(kWriteByte);
    const Spread ps = collector.real(kProcessStart);
    std::printf("# sigwire benchmark%s\n\n", opt.smoke ? " (smoke pass: figures not meaningful)" : "");
    std::printf("Machine: %s.  \n", machine().c_str());
    if (pinning().client_cpu >= 0)
        std::printf("Client side (client, calling side of the ping-pong, write loops) on CPU %d, server side "
                    "(server, echo) on CPU %d.  \n",
                    pinning().client_cpu, pinning().server_cpu);
    else
        std::printf("Processes not pinned to CPUs.  \n");
    std::printf("%d repetitions; each figure is the median, with the range (min - max) of the repetitions.\n\n",
                opt.repetitions);

    std::printf("## Floor\n\n| Figure | Median (min - max) |\n|---|---|\n");
    std::printf("| signal round trip between two processes, handlers on both sides | %s us |\n",
                fmt(rtt, 1e6, 2).c_str());
    std::printf("| CPU per round trip: calling side / echo side | %s / %s us |\n",
                fmt(rtt_cpu, 1e6, 2).c_str(), fmt(echo_cpu, 1e6, 2).c_str());
    std::printf("| one-byte write(2) to /dev/null | %s ns |\n", fmt(wb, 1e9, 0).c_str());
    std::printf("| CPU per one-byte write | %s ns |\n", fmt(wb_cpu, 1e9, 0).c_str());
    std::printf("| process start: spawn, exec and exit of an empty program | %s us |\n\n",
                fmt(ps, 1e6, 0).c_str());

    std::printf("## Transfer (client output to /dev/null)\n\n");
    std::printf("Floor model = bits x round trip + trace bytes x one-byte write, from floor readings taken\n"
                "just before and just after each run (the ratio is taken per run). The wall time runs from the client's spawn\n"
                "to its end, so it holds one process start; the last column takes the median start out.\n\n");
    std::printf("| Text bytes | Bits | Trace bytes | Wall ms | Per bit us | Bits/s | Model ms | Ratio to model | Ratio, start excluded |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const SizeResult &r : results) {
        std::vector<double> per_bit, ratio, ratio_ex;
        for (std::size_t i = 0; i < r.wall.size(); ++i) {
            per_bit.push_back(r.wall[i] / static_cast<double>(r.bits));
            ratio.push_back(r.wall[i] / r.model[i]);
            ratio_ex.push_back((r.wall[i] - ps.median) / r.model[i]);
        }
        const double model = spread_of(r.model).median;
        const Spread wall = spread_of(r.wall);
        std::printf("| %zu | %lld | %lld | %s | %s | %s | %s | %s | %s |\n", r.bytes, r.bits, r.trace,
                    fmt(wall, 1e3, 2).c_str(), fmt(spread_of(per_bit), 1e6, 2).c_str(),
                    num(static_cast<double>(r.bits) / wall.median, 0).c_str(), num(model * 1e3, 2).c_str(),
                    fmt(spread_of(ratio), 1, 3).c_str(), fmt(spread_of(ratio_ex), 1, 3).c_str());
    }

    std::printf("\n## CPU per bit (user + system over the whole run, start-up included)\n\n");
    std::printf("Floor: the client's is the calling side's CPU per round trip plus its trace bytes per bit\n"
                "times the CPU of a one-byte write; the server's is the echo side's CPU per round trip.\n\n");
    std::printf("| Text bytes | Client us | Client floor us | Client ratio | Server us | Server floor us | Server ratio |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const SizeResult &r : results) {
        const double bits = static_cast<double>(r.bits);
        const double client_floor = rtt_cpu.median + static_cast<double>(r.trace) / bits * wb_cpu.median;
        std::vector<double> c, s, cr, sr;
        for (std::size_t i = 0; i < r.client_cpu.size(); ++i) {
            c.push_back(r.client_cpu[i] / bits);
            s.push_back(r.server_cpu[i] / bits);
            cr.push_back(c.back() / client_floor);
            sr.push_back(s.back() / echo_cpu.median);
        }
        std::printf("| %zu | %s | %s | %s | %s | %s | %s |\n", r.bytes, fmt(spread_of(c), 1e6, 2).c_str(),
                    num(client_floor * 1e6, 2).c_str(), fmt(spread_of(cr), 1, 2).c_str(),
                    fmt(spread_of(s), 1e6, 2).c_str(), num(echo_cpu.median * 1e6, 2).c_str(),
                    fmt(spread_of(sr), 1, 2).c_str());
    }
    std::printf("\nCPU (user + system, start-up included) over a window of %d ms, %d repetition(s):\n\n",
                opt.window_ms, opt.window_repetitions);
    std::printf("| Program | CPU ms | Window ms |\n|---|---|---|\n");
    std::printf("| idle server | %s | %d |\n", fmt(spread_of(idle_cpu), 1e3, 2).c_str(), opt.window_ms);
    std::printf("| client waiting on a stopped server | %s | %s%s |\n\n",
                fmt(spread_of(waiting_cpu), 1e3, 2).c_str(), fmt(spread_of(waiting_window), 1e3, 0).c_str(),
                waiting_gave_up != 0 ? (" (gave up first: " + waiting_status + ")").c_str() : "");

    std::printf("## Memory (peak resident set, VmHWM, of a %zu-byte transfer, %d run(s))\n\n", sizes.back(),
                opt.window_repetitions);
    std::printf("| Program | Peak RSS KiB |\n|---|---|\n| client | %s |\n| server | %s |\n\n",
                fmt(spread_of(client_peak), 1, 0).c_str(), fmt(spread_of(server_peak), 1, 0).c_str());

    std::printf("## Engine (qx_printf against the raw one-byte write loop for the same bytes, to /dev/null)\n\n");
    std::printf("Each iteration times one qx_printf call and one raw loop of the same bytes side by side;\n"
                "the ratio is taken per repetition.\n\n");
    std::printf("| Case | Bytes | qx_printf us | Raw loop us | Ratio |\n|---|---|---|---|---|\n");
    for (const EngineCase &c : cases) {
        if (c.bytes < 0)
            continue;
        const auto ratio = collector.each(c.name, [](const Collector::Sample &s) {
            return s.counters.at(kEngineTime) / s.counters.at(kRawTime);
        });
        std::printf("| %s | %d | %s | %s | %s |\n", c.what.c_str(), c.bytes,
                    fmt(collector.counter(c.name, kEngineTime), 1e6, 2).c_str(),
                    fmt(collector.counter(c.name, kRawTime), 1e6, 2).c_str(), fmt(spread_of(ratio), 1, 3).c_str());
    }
    std::fflush(stdout);
    if (failures != 0)
        std::fprintf(stderr, "%d check(s) failed\n", failures);
    return failures != 0 ? 1 : 0;
}
