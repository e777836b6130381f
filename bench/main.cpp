// sigwire_bench: the transfer measured against the baseline pair (A B A B ...,
// ratio per pair), pinned to two CPUs and left to the scheduler; idle CPU and
// peak memory of the programs; qx_printf against the C library.
//   sigwire_bench [--smoke] [--pairs N] [--repetitions N] [--window-ms MS]
//                 [--cpus A,B|none] [--csv FILE] [--server PATH] [--client PATH]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "ab.h"
#include "engine.h"
#include "model.h"
#include "pinning.h"
#include "transfer.h"

namespace {

using namespace bench;

struct Options {
    bool smoke = false;
    int repetitions = 21;  // of each engine case
    int window_ms = 2000;
    int window_repetitions = 3;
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

// Pair counts keep a full run within a few minutes: a 2048-byte message
// writes 15.0 million trace bytes, one write(2) each, seconds a run. The
// short messages take milliseconds, so they get many pairs: their ratios are
// the noisiest, and a median of 41 moved by 2 % from run to run.
constexpr SizeCase kSizes[] = {
    {0, 201, true}, {16, 201, true}, {128, 61, true}, {512, 21, true}, {2048, 7, false}};
constexpr int kSmokePairs = 2;

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--smoke") {
            o.smoke = true;
            o.repetitions = 3;
            o.window_ms = 300;
            o.window_repetitions = 1;
        } else if (a == "--repetitions" && has_value) {
            o.repetitions = std::atoi(argv[++i]);
        } else if (a == "--window-ms" && has_value) {
            o.window_ms = std::atoi(argv[++i]);
        } else if (a == "--pairs" && has_value) {
            o.pairs = std::atoi(argv[++i]);
        } else if (a == "--csv" && has_value) {
            o.csv = argv[++i];
        } else if (a == "--server" && has_value) {
            o.server = argv[++i];
        } else if (a == "--client" && has_value) {
            o.client = argv[++i];
        } else if (a == "--cpus" && has_value) {
            o.cpus = argv[++i];
        } else {
            return false;
        }
    }
    return o.repetitions > 0 && o.window_ms > 0 && o.pairs >= 0;
}

// "Linux <release>, <CPU model>, <n> cores", read off this machine.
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
    return std::string("Linux ") + u.release + ", " + cpu + ", " +
           std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

std::string num(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// "median (lower - upper quartile)" in the given unit.
std::string spread_text(const Spread &s, double scale, int decimals)
{
    return num(s.median * scale, decimals) + " (" + num(s.q1 * scale, decimals) + " - " +
           num(s.q3 * scale, decimals) + ")";
}

// A time in the unit that suits it: "0.89 ms", "51.7 ms", "8.20 s".
std::string duration_text(double s)
{
    if (s >= 1)
        return num(s, 2) + " s";
    const double ms = s * 1e3;
    return num(ms, ms < 10 ? 2 : ms < 100 ? 1 : 0) + " ms";
}

struct SizeResult {
    std::size_t bytes = 0;
    std::vector<AbPair> pairs;
    AbSummary summary;  // of pairs, once they are all in
};

struct Mode {
    const char *name;  // in the CSV
    const char *what;  // in the report
    Pinning pinning;
    std::vector<SizeResult> sizes;
};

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
            const AbSummary &s = r.summary;
            std::fprintf(f, "%s,%zu,%zu,%.9f,%.9f,%.4f,%.4f,%.4f,%.9f,%.9f,%.4f,%.4f,%.4f\n", m.name,
                         r.bytes, s.pairs, s.product_wall_s.median, s.baseline_wall_s.median,
                         s.wall_ratio.median, s.wall_ratio.q1, s.wall_ratio.q3, s.product_cpu_s.median,
                         s.baseline_cpu_s.median, s.cpu_ratio.median, s.cpu_ratio.q1, s.cpu_ratio.q3);
        }
    }
    return std::fclose(f) == 0;
}

// The transfer table: message sizes across, the ratios of each placement
// down, then the times per message of the first placement.
void print_transfer(const std::vector<Mode> &modes)
{
    const std::vector<SizeResult> &first = modes.front().sizes;
    const auto row = [&first](const char *what, auto cell) {
        std::printf("| %s |", what);
        for (const SizeResult &r : first)
            std::printf(" %s |", cell(r).c_str());
        std::printf("\n");
    };
    row("Message bytes", [](const SizeResult &r) { return std::to_string(r.bytes); });
    row("---", [](const SizeResult &) { return std::string("---"); });
    row("bits / trace bytes", [](const SizeResult &r) {
        return std::to_string(bits_for(r.bytes)) + " / " + std::to_string(trace_bytes(printable_text(r.bytes)));
    });
    row("pairs", [](const SizeResult &r) { return std::to_string(r.summary.pairs); });
    for (const Mode &m : modes) {
        std::printf("| wall, %s |", m.what);
        for (const SizeResult &r : m.sizes)
            std::printf(" %s |", spread_text(r.summary.wall_ratio, 1, 3).c_str());
        std::printf("\n| CPU, %s |", m.what);
        for (const SizeResult &r : m.sizes)
            std::printf(" %s |", spread_text(r.summary.cpu_ratio, 1, 3).c_str());
        std::printf("\n");
    }
    const std::string where = modes.front().name;
    row(("product, wall per message (" + where + ")").c_str(),
        [](const SizeResult &r) { return duration_text(r.summary.product_wall_s.median); });
    row(("baseline, wall per message (" + where + ")").c_str(),
        [](const SizeResult &r) { return duration_text(r.summary.baseline_wall_s.median); });
}

// Product against baseline, pair by pair, in each mode; run_transfer checks
// every run's delivery. Returns the number of sizes that went wrong.
int measure_transfers(const Binaries &product, const Binaries &baseline, const Options &opt,
                      std::vector<Mode> &modes)
{
    int failures = 0;
    for (Mode &m : modes) {
        use_pinning(m.pinning);
        for (const SizeCase &c : kSizes) {
            if (opt.smoke && !c.in_smoke)
                continue;
            const int pairs = opt.pairs != 0 ? opt.pairs : opt.smoke ? kSmokePairs : c.pairs;
            std::fprintf(stderr, "A/B %s, %zu bytes, %d pairs\n", m.name, c.bytes, pairs);
            SizeResult r{c.bytes, {}, {}};
            std::string error;
            if (!run_pairs(product, baseline, printable_text(c.bytes), pairs, r.pairs, error)) {
                std::fprintf(stderr, "A/B %s, %zu bytes: %s\n", m.name, c.bytes, error.c_str());
                ++failures;
            }
            r.summary = summarize(r.pairs);
            m.sizes.push_back(std::move(r));
        }
    }
    return failures;
}

struct IdleAndMemory {
    std::vector<double> idle_cpu, waiting_cpu, waiting_wall;  // seconds
    std::vector<double> client_peak, server_peak;             // KiB
};
constexpr std::size_t kMemoryBytes = 512;

// Peak memory of a transfer, read off /proc while it runs, and CPU of idle
// programs: a server that gets nothing beside a client whose server is
// stopped, over the same window. Returns the number of runs that went wrong.
int measure_idle_and_memory(const Binaries &product, const Options &opt, IdleAndMemory &out)
{
    std::fprintf(stderr, "memory and idle windows of %d ms\n", opt.window_ms);
    int failures = 0;
    const auto take = [&failures](const char *what, const WindowRun &w, std::vector<double> &cpu) {
        if (w.ok)
            cpu.push_back(w.usage.cpu_s());
        else
            std::fprintf(stderr, "%s: %s\n", what, w.error.c_str());
        failures += w.ok ? 0 : 1;
        return w.ok;
    };
    for (int rep = 0; rep < opt.window_repetitions; ++rep) {
        const TransferRun run = run_transfer(product, printable_text(kMemoryBytes), Watch::Memory);
        if (!run.ok || run.client_peak_kib <= 0 || run.server_peak_kib <= 0) {
            std::fprintf(stderr, "memory run: %s\n", run.ok ? "no VmHWM reading" : run.error.c_str());
            ++failures;
        } else {
            out.client_peak.push_back(static_cast<double>(run.client_peak_kib));
            out.server_peak.push_back(static_cast<double>(run.server_peak_kib));
        }
        auto idle = std::async(std::launch::async, idle_server, product, Duration{opt.window_ms});
        const WindowRun waiting = waiting_client(product, Duration{opt.window_ms});
        take("idle server", idle.get(), out.idle_cpu);
        if (take("waiting client", waiting, out.waiting_cpu))
            out.waiting_wall.push_back(waiting.usage.wall_s);
    }
    return failures;
}

void print_idle_and_memory(const IdleAndMemory &f, const Options &opt)
{
    std::printf("| Figure | Measured |\n|---|---|\n");
    std::printf("| CPU of a server that gets nothing, over %d ms | %s ms |\n", opt.window_ms,
                spread_text(spread_of(f.idle_cpu), 1e3, 2).c_str());
    std::printf("| CPU of a client waiting on a stopped server, over %s ms | %s ms |\n",
                num(spread_of(f.waiting_wall).median * 1e3, 0).c_str(),
                spread_text(spread_of(f.waiting_cpu), 1e3, 2).c_str());
    std::printf("| peak resident set (VmHWM), %zu-byte transfer: client | %s KiB |\n", kMemoryBytes,
                spread_text(spread_of(f.client_peak), 1, 0).c_str());
    std::printf("| peak resident set (VmHWM), %zu-byte transfer: server | %s KiB |\n", kMemoryBytes,
                spread_text(spread_of(f.server_peak), 1, 0).c_str());
}

// Each engine case checked, then timed. Returns the number of cases whose
// bytes differ from the C library's.
int measure_engine(const Options &opt, std::vector<EngineResult> &out)
{
    std::fprintf(stderr, "engine, %d repetitions\n", opt.repetitions);
    int failures = 0;
    for (const EngineCase &c : engine_cases()) {
        std::string got;
        if (!writes_the_text(c, got)) {
            std::fprintf(stderr, "engine case %s: qx_printf wrote \"%s\", not \"%s\"\n", c.what.c_str(),
                         got.c_str(), c.text.c_str());
            ++failures;
            continue;
        }
        out.push_back(measure(c, opt.repetitions));
    }
    return failures;
}

void print_engine(const std::vector<EngineResult> &engine)
{
    std::printf("| Format | Bytes | qx_printf us | dprintf us | one write per byte us | qx_printf / dprintf | "
                "qx_printf / write loop |\n|---|---|---|---|---|---|---|\n");
    for (const EngineResult &e : engine) {
        std::printf("| %s | %zu | %s | %s | %s | %s | %s |\n", e.what.c_str(), e.bytes,
                    num(e.qx_s.median * 1e6, 2).c_str(), num(e.dprintf_s.median * 1e6, 2).c_str(),
                    num(e.loop_s.median * 1e6, 2).c_str(), spread_text(e.vs_dprintf, 1, 1).c_str(),
                    spread_text(e.vs_loop, 1, 2).c_str());
    }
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
    // Pinned: the client on one CPU, the server on another (pinning.h).
    Pinning pinned;
    if (opt.cpus == "auto")
        pinned = last_two_cpus();
    else if (opt.cpus != "none" &&
             std::sscanf(opt.cpus.c_str(), "%d,%d", &pinned.client_cpu, &pinned.server_cpu) != 2)
        pinned = Pinning{};
    const Binaries product{opt.server, opt.client};
    const Binaries baseline{BASELINE_SERVER_BINARY, BASELINE_CLIENT_BINARY};

    std::vector<Mode> modes{{"pinned", "pinned to two CPUs", pinned, {}},
                            {"scheduler", "left to the scheduler", Pinning{}, {}}};
    if (pinned.client_cpu < 0)
        modes.erase(modes.begin());
    int failures = measure_transfers(product, baseline, opt, modes);
    // The rest runs pinned like a client.
    use_pinning(pinned);
    IdleAndMemory idle;
    failures += measure_idle_and_memory(product, opt, idle);
    std::vector<EngineResult> engine;
    failures += measure_engine(opt, engine);

    std::printf("# sigwire benchmark%s\n\n", opt.smoke ? " (smoke pass: figures not meaningful)" : "");
    std::printf("Machine: %s.  \n", machine().c_str());
    if (pinned.client_cpu >= 0)
        std::printf("Pinned: client (and the engine) on CPU %d, server on CPU %d.\n\n", pinned.client_cpu,
                    pinned.server_cpu);
    else
        std::printf("Not pinned to CPUs.\n\n");
    std::printf("## Transfer: product / baseline, median (lower - upper quartile) of the pairs\n\n");
    std::printf("Product and baseline run alternately on the same message (A B A B ...), the client's\n"
                "output to /dev/null. Wall: from the client's spawn to its end. CPU: client and server.\n\n");
    print_transfer(modes);
    std::printf("\n## Idle and memory, median (lower - upper quartile) of %d run(s)\n\n", opt.window_repetitions);
    print_idle_and_memory(idle, opt);
    std::printf("\n## Engine: qx_printf per call against the C library, the same bytes to /dev/null\n\n");
    std::printf("Per repetition (%d), a batch of calls of each, in turn; the ratios are taken per repetition.\n\n",
                opt.repetitions);
    print_engine(engine);
    std::fflush(stdout);

    if (!opt.csv.empty() && !write_csv(opt.csv, modes)) {
        std::fprintf(stderr, "cannot write %s\n", opt.csv.c_str());
        ++failures;
    }
    if (failures != 0)
        std::fprintf(stderr, "%d check(s) failed\n", failures);
    return failures != 0 ? 1 : 0;
}
