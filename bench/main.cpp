// sigwire_bench: the transfer measured against the baseline pair (A B A B ...,
// ratio per pair), pinned to two CPUs and left to the scheduler; the engine
// against a raw write loop; the kernel's floor beside them as an explanation.
//   sigwire_bench [--smoke] [--pairs N] [--repetitions N] [--window-ms MS]
//                 [--cpus A,B|none] [--csv FILE] [--server PATH] [--client PATH]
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

#include "ab.h"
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
    std::string csv;
    int pairs = 0;  // 0: each size's own count
    std::string server = SERVER_BINARY;
    std::string client = CLIENT_BINARY;
};

struct SizeCase {
    std::size_t bytes;
    int pairs;
    bool in_smoke;
};

// Pair counts keep a full run within about ten minutes: a 2048-byte message
// writes 14.7 million trace bytes, one write(2) each, 7 to 9 s a run here.
// The short messages take milliseconds, so they get many pairs: their ratios
// are the noisiest, and a median of 41 moved by 2 % from run to run.
constexpr SizeCase kSizes[] = {
    {0, 201, true}, {16, 201, true}, {128, 61, true}, {512, 21, true}, {2048, 7, false}};
constexpr int kSmokePairs = 2;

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
        } else if (a == "--pairs" && i + 1 < argc) {
            o.pairs = std::atoi(argv[++i]);
        } else if (a == "--csv" && i + 1 < argc) {
            o.csv = argv[++i];
        } else if (a == "--server" && i + 1 < argc) {
            o.server = argv[++i];
        } else if (a == "--client" && i + 1 < argc) {
            o.client = argv[++i];
        } else if (a == "--cpus" && i + 1 < argc) {
            o.cpus = argv[++i];
        } else {
            return false;
        }
    }
    return o.repetitions > 0 && o.window_ms > 0 && o.pairs >= 0;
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

// "median (q1 - q3)" in the given unit.
std::string quartiles(const Spread &s, double scale, int decimals)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*f (%.*f - %.*f)", decimals, s.median * scale, decimals,
                  s.q1 * scale, decimals, s.q3 * scale);
    return buf;
}

struct SizeResult {
    std::size_t bytes = 0;
    long long bits = 0;
    long long trace = 0;
    std::vector<AbPair> pairs;
};

struct Mode {
    const char *name;  // in the CSV
    const char *what;  // in the report
    Pinning pinning;
    std::vector<SizeResult> sizes;
};

template <typename Pick>
Spread spread_over(const std::vector<AbPair> &pairs, Pick pick)
{
    std::vector<double> v;
    for (const AbPair &p : pairs)
        v.push_back(pick(p));
    return spread_of(v);
}

// One line per mode and size: medians of each program's times, and the
// median and quartiles of the pair-by-pair ratios.
bool write_csv(const std::string &path, const std::vector<Mode> &modes)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f, "mode,bytes,pairs,product_wall_s,baseline_wall_s,wall_ratio,wall_ratio_q1,"
                    "wall_ratio_q3,product_cpu_s,baseline_cpu_s,cpu_ratio,cpu_ratio_q1,cpu_ratio_q3\n");
    for (const Mode &m : modes) {
        for (const SizeResult &r : m.sizes) {
            const auto &p = r.pairs;
            const Spread wr = spread_over(p, [](const AbPair &x) { return x.wall_ratio(); });
            const Spread cr = spread_over(p, [](const AbPair &x) { return x.cpu_ratio(); });
            std::fprintf(f, "%s,%zu,%zu,%.9f,%.9f,%.4f,%.4f,%.4f,%.9f,%.9f,%.4f,%.4f,%.4f\n", m.name,
                         r.bytes, p.size(),
                         spread_over(p, [](const AbPair &x) { return x.product_wall_s; }).median,
                         spread_over(p, [](const AbPair &x) { return x.baseline_wall_s; }).median,
                         wr.median, wr.q1, wr.q3,
                         spread_over(p, [](const AbPair &x) { return x.product_cpu_s; }).median,
                         spread_over(p, [](const AbPair &x) { return x.baseline_cpu_s; }).median,
                         cr.median, cr.q1, cr.q3);
        }
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: %s [--smoke] [--pairs N] [--repetitions N] [--window-ms MS] [--cpus A,B|none]"
                     " [--csv FILE] [--server PATH] [--client PATH]\n",
                     argv[0]);
        return 2;
    }
    // Pinned: the client side on one CPU, the server side on another (pinning.h).
    Pinning pinned;
    if (opt.cpus == "auto")
        pinned = last_two_cpus();
    else if (opt.cpus != "none" &&
             std::sscanf(opt.cpus.c_str(), "%d,%d", &pinned.client_cpu, &pinned.server_cpu) != 2)
        pinned = Pinning{};
    use_pinning(pinned);
    const Binaries product{opt.server, opt.client};
    const Binaries baseline{BASELINE_SERVER_BINARY, BASELINE_CLIENT_BINARY};
    std::vector<SizeCase> sizes;
    for (const SizeCase &c : kSizes) {
        if (!opt.smoke || c.in_smoke)
            sizes.push_back({c.bytes, opt.pairs != 0 ? opt.pairs : opt.smoke ? kSmokePairs : c.pairs,
                             c.in_smoke});
    }
    int failures = 0;

    // 1. The runs are right before they are timed: the server gets the text,
    // both programs end with 0, the client writes exactly the trace bytes
    // that the model counts, and the baseline writes the very same bytes.
    std::vector<SizeResult> results;
    for (const SizeCase &c : sizes) {
        const std::string text = printable_text(c.bytes);
        const TransferRun run = run_transfer(product, text, Watch::Trace);
        const TransferRun base = run_transfer(baseline, text, Watch::Trace);
        SizeResult r;
        r.bytes = c.bytes;
        r.bits = bits_for(c.bytes);
        r.trace = trace_bytes(text);
        if (!run.ok || !base.ok) {
            std::fprintf(stderr, "transfer of %zu bytes: %s\n", c.bytes,
                         (!run.ok ? "product: " + run.error : "baseline: " + base.error).c_str());
            ++failures;
        } else if (static_cast<long long>(run.trace.size()) != r.trace) {
            std::fprintf(stderr, "transfer of %zu bytes: the client wrote %zu trace bytes, the model counts %lld\n",
                         c.bytes, run.trace.size(), r.trace);
            ++failures;
        } else if (run.trace != base.trace || run.received != base.received) {
            std::fprintf(stderr, "transfer of %zu bytes: the baseline's output differs from the product's\n",
                         c.bytes);
            ++failures;
        }
        results.push_back(r);
    }
    if (failures != 0)
        return 1;

    // 2. Floor and engine, with Google Benchmark; repetitions interleaved.
    register_floor();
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

    // 3. Product against baseline, pair by pair, pinned and then left to the
    // scheduler.
    std::vector<Mode> modes{{"pinned", "pinned to two CPUs", pinned, results},
                            {"scheduler", "left to the scheduler", Pinning{}, results}};
    if (pinned.client_cpu < 0)
        modes.erase(modes.begin());
    for (Mode &m : modes) {
        use_pinning(m.pinning);
        for (std::size_t i = 0; i < m.sizes.size(); ++i) {
            SizeResult &r = m.sizes[i];
            std::fprintf(stderr, "A/B %s, %zu bytes, %d pairs\n", m.name, r.bytes, sizes[i].pairs);
            std::string error;
            if (!run_pairs(product, baseline, printable_text(r.bytes), sizes[i].pairs, r.pairs, error)) {
                std::fprintf(stderr, "A/B %s, %zu bytes: %s\n", m.name, r.bytes, error.c_str());
                ++failures;
            }
        }
    }
    use_pinning(pinned);

    // 4. Peak memory of a 512-byte transfer, read off /proc while it runs
    // (untimed runs of their own).
    constexpr std::size_t memory_bytes = 512;
    std::fprintf(stderr, "memory ");
    std::vector<double> client_peak, server_peak;
    for (int rep = 0; rep < opt.window_repetitions; ++rep) {
        const TransferRun run = run_transfer(product, printable_text(memory_bytes), Watch::Memory);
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
        auto idle = std::async(std::launch::async, idle_server, product, Duration{opt.window_ms});
        const WindowRun waiting = waiting_client(product, Duration{opt.window_ms});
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
    std::printf("# sigwire benchmark%s\n\n", opt.smoke ? " (smoke pass: figures not meaningful)" : "");
    std::printf("Machine: %s.  \n", machine().c_str());
    if (pinned.client_cpu >= 0)
        std::printf("Pinned runs: client side (client, calling side of the ping-pong, write loops) on CPU %d, "
                    "server side (server, echo) on CPU %d.\n\n",
                    pinned.client_cpu, pinned.server_cpu);
    else
        std::printf("Processes not pinned to CPUs.\n\n");

    std::printf("## Transfer: product against the baseline pair\n\n");
    std::printf("Product and baseline run alternately on the same message (A B A B ...), client output to\n"
                "/dev/null; each ratio is product / baseline within one pair, median (lower - upper quartile).\n"
                "Wall: from the client's spawn to its end. CPU: client and server together. The floor model\n"
                "(bits x round trip + trace bytes x write, from the floor below) is an explanation, not a yardstick:\n"
                "the round trip and the trace writes overlap.\n\n");
    for (const Mode &m : modes) {
        std::printf("### %s\n\n", m.what);
        std::printf("| Message bytes | Bits | Trace bytes | Pairs | Product ms | Baseline ms | Wall ratio | "
                    "Product CPU ms | Baseline CPU ms | CPU ratio | Floor model ms |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (const SizeResult &r : m.sizes) {
            const auto &p = r.pairs;
            std::printf("| %zu | %lld | %lld | %zu | %s | %s | %s | %s | %s | %s | %s |\n", r.bytes, r.bits, r.trace,
                        p.size(),
                        num(spread_over(p, [](const AbPair &x) { return x.product_wall_s; }).median * 1e3, 2).c_str(),
                        num(spread_over(p, [](const AbPair &x) { return x.baseline_wall_s; }).median * 1e3, 2).c_str(),
                        quartiles(spread_over(p, [](const AbPair &x) { return x.wall_ratio(); }), 1, 3).c_str(),
                        num(spread_over(p, [](const AbPair &x) { return x.product_cpu_s; }).median * 1e3, 2).c_str(),
                        num(spread_over(p, [](const AbPair &x) { return x.baseline_cpu_s; }).median * 1e3, 2).c_str(),
                        quartiles(spread_over(p, [](const AbPair &x) { return x.cpu_ratio(); }), 1, 3).c_str(),
                        num(floor_model_s(r.bits, r.trace, rtt.median, wb.median) * 1e3, 2).c_str());
        }
        std::printf("\n");
    }

    std::printf("## Floor (%d repetitions, median (min - max))\n\n| Figure | Measured |\n|---|---|\n",
                opt.repetitions);
    std::printf("| signal round trip between two processes, handlers on both sides | %s us |\n",
                fmt(rtt, 1e6, 2).c_str());
    std::printf("| CPU per round trip: calling side / echo side | %s / %s us |\n",
                fmt(rtt_cpu, 1e6, 2).c_str(), fmt(echo_cpu, 1e6, 2).c_str());
    std::printf("| one-byte write(2) to /dev/null | %s ns |\n", fmt(wb, 1e9, 0).c_str());
    std::printf("| CPU per one-byte write | %s ns |\n", fmt(wb_cpu, 1e9, 0).c_str());
    std::printf("\nCPU (user + system, start-up included) over a window of %d ms, %d repetition(s):\n\n",
                opt.window_ms, opt.window_repetitions);
    std::printf("| Program | CPU ms | Window ms |\n|---|---|---|\n");
    std::printf("| idle server | %s | %d |\n", fmt(spread_of(idle_cpu), 1e3, 2).c_str(), opt.window_ms);
    std::printf("| client waiting on a stopped server | %s | %s%s |\n\n",
                fmt(spread_of(waiting_cpu), 1e3, 2).c_str(), fmt(spread_of(waiting_window), 1e3, 0).c_str(),
                waiting_gave_up != 0 ? (" (gave up first: " + waiting_status + ")").c_str() : "");

    std::printf("## Memory (peak resident set, VmHWM, of a %zu-byte transfer, %d run(s))\n\n", memory_bytes,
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
    if (!opt.csv.empty() && !write_csv(opt.csv, modes)) {
        std::fprintf(stderr, "cannot write %s\n", opt.csv.c_str());
        ++failures;
    }
    if (failures != 0)
        std::fprintf(stderr, "%d check(s) failed\n", failures);
    return failures != 0 ? 1 : 0;
}
