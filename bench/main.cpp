// sigwire_bench: two builds of the programs (by default the product and the
// baseline pair) checked to write the same bytes, then run in turn on the
// same message, A B, B A, A B, ..., the ratio taken pair by pair, pinned to
// two CPUs and left to the scheduler. Prints the report (Markdown, its figures
// between the marker comments that scripts/bench.sh copies into the READMEs)
// and writes every pair to the CSV.
//   sigwire_bench [--smoke] [--pairs N] [--cpus A,B|none] [--csv FILE]
//                 [--server PATH] [--client PATH] [--baseline-server PATH] [--baseline-client PATH]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "runs.h"

namespace {

using namespace bench;

struct Options {
    bool smoke = false;
    std::string pairs = "0";  // 0: each size's own count
    std::string cpus = "auto";
    std::string csv;
    Binaries product{SERVER_BINARY, CLIENT_BINARY};
    Binaries baseline{BASELINE_SERVER_BINARY, BASELINE_CLIENT_BINARY};
};

struct Size {
    std::size_t bytes;
    int pairs;
    std::size_t trace_bytes = 0;  // as both sides wrote them
};

// Pair counts keep a full run within a few minutes: a 2048-byte message
// writes 15.0 million trace bytes, one write(2) each, seconds a run. The
// short messages take milliseconds, so they get many pairs: their ratios are
// the noisiest, and a median of 41 moved by 2 % from run to run. The smoke
// pass leaves out 2048 bytes and runs two pairs of each other size.
constexpr Size kSizes[] = {{0, 201}, {16, 201}, {128, 61}, {512, 21}, {2048, 7}};

// The aim for every median ratio: 1.10 for an empty message, 1.05 from 16 bytes on.
double aim(std::size_t bytes)
{
    return bytes == 0 ? 1.10 : 1.05;
}

bool parse(int argc, char **argv, Options &o)
{
    const std::pair<std::string, std::string *> values[] = {
        {"--pairs", &o.pairs},
        {"--cpus", &o.cpus},
        {"--csv", &o.csv},
        {"--server", &o.product.server},
        {"--client", &o.product.client},
        {"--baseline-server", &o.baseline.server},
        {"--baseline-client", &o.baseline.client}};
    for (int i = 1; i < argc; ++i) {
        std::string *value = nullptr;
        for (const auto &[name, v] : values)
            value = argv[i] == name ? v : value;
        if (value != nullptr && i + 1 < argc)
            *value = argv[++i];
        else if (std::string(argv[i]) == "--smoke")
            o.smoke = true;
        else
            return false;
    }
    return std::atoi(o.pairs.c_str()) >= 0;
}

std::string num(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A time in the unit that suits it: "0.89 ms", "51.7 ms", "8.20 s".
std::string duration_text(double s)
{
    const double ms = s * 1e3;
    return s >= 1 ? num(s, 2) + " s" : num(ms, ms < 10 ? 2 : ms < 100 ? 1 : 0) + " ms";
}

double load_average()
{
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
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

// "the product (`server`, `client`)", or the paths given on the command line.
std::string side(const Binaries &b, const Binaries &built, const char *name)
{
    if (b.server == built.server && b.client == built.client)
        return name;
    return "`" + b.server + "`, `" + b.client + "`";
}

struct Placement {
    const char *name;  // in the CSV
    const char *what;  // in the table
    Pinning pinning;
    std::vector<std::vector<Pair>> pairs;  // one set per size
};

// First, untimed, that both sides write the same bytes for every size; then
// every pair of every placement and size. False at the first that goes wrong.
bool measure(const Options &o, std::vector<Size> &sizes, std::vector<Placement> &placements)
{
    std::string error;
    for (Size &s : sizes) {
        if (!same_bytes(o.product, o.baseline, printable_text(s.bytes), s.trace_bytes, error)) {
            std::fprintf(stderr, "%zu bytes: %s\n", s.bytes, error.c_str());
            return false;
        }
    }
    for (Placement &p : placements) {
        use_pinning(p.pinning);
        for (const Size &s : sizes) {
            std::fprintf(stderr, "A/B %s, %zu bytes, %d pairs\n", p.name, s.bytes, s.pairs);
            p.pairs.emplace_back();
            if (!run_pairs(o.product, o.baseline, printable_text(s.bytes), s.pairs, p.pairs.back(),
                           error)) {
                std::fprintf(stderr, "A/B %s, %zu bytes: %s\n", p.name, s.bytes, error.c_str());
                return false;
            }
        }
    }
    return true;
}

// One line per pair: the source of the table and of the picture.
bool write_csv(const std::string &path, const std::vector<Size> &sizes,
               const std::vector<Placement> &placements)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f, "placement,bytes,pair,first,product_wall_s,baseline_wall_s,product_cpu_s,"
                    "baseline_cpu_s\n");
    for (const Placement &p : placements) {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            for (std::size_t i = 0; i < p.pairs[k].size(); ++i) {
                const Pair &r = p.pairs[k][i];
                std::fprintf(f, "%s,%zu,%zu,%s,%.9f,%.9f,%.6f,%.6f\n", p.name, sizes[k].bytes, i,
                             r.product_first ? "product" : "baseline", r.product_wall_s,
                             r.baseline_wall_s, r.product_cpu_s, r.baseline_cpu_s);
            }
        }
    }
    return std::fclose(f) == 0;
}

// The table, sizes across; then whether every median ratio is within its aim.
void print_table(const std::vector<Size> &sizes, const std::vector<Placement> &placements)
{
    const auto row = [&sizes](const std::string &what, auto cell) {
        std::printf("| %s |", what.c_str());
        for (std::size_t k = 0; k < sizes.size(); ++k)
            std::printf(" %s |", cell(k).c_str());
        std::printf("\n");
    };
    row("Message bytes", [&](std::size_t k) { return std::to_string(sizes[k].bytes); });
    row("---", [](std::size_t) { return std::string("---"); });
    row("bits / trace bytes", [&](std::size_t k) {
        return std::to_string(7 * (sizes[k].bytes + 1)) + " / " +
               std::to_string(sizes[k].trace_bytes);
    });
    row("pairs", [&](std::size_t k) { return std::to_string(placements[0].pairs[k].size()); });
    std::string past;
    for (const Placement &p : placements) {
        for (const bool wall : {true, false}) {
            const std::string what = (wall ? "wall, " : "CPU, ") + std::string(p.what);
            row(what, [&](std::size_t k) {
                const Summary s = summarize(p.pairs[k]);
                const Spread &r = wall ? s.wall_ratio : s.cpu_ratio;
                if (r.median > aim(sizes[k].bytes))
                    past += (past.empty() ? "" : "; ") + what + ", " +
                            std::to_string(sizes[k].bytes) + " bytes: " + num(r.median, 3);
                return num(r.median, 3) + " (" + num(r.q1, 3) + " - " + num(r.q3, 3) + ")";
            });
        }
    }
    for (const bool product : {true, false}) {
        row(std::string(product ? "product" : "baseline") + ", wall per message (" +
                placements[0].name + ")",
            [&](std::size_t k) {
                const Summary s = summarize(placements[0].pairs[k]);
                return duration_text((product ? s.product_wall_s : s.baseline_wall_s).median);
            });
    }
    std::printf(
        "\n%s%s.\n",
        past.empty() ? "Every median ratio is within its aim" : "Past its aim: ", past.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--smoke] [--pairs N] [--cpus A,B|none] [--csv FILE]"
                     " [--server PATH] [--client PATH]"
                     " [--baseline-server PATH] [--baseline-client PATH]\n",
                     argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const double load_at_start = load_average();
    Pinning pinned;
    if (o.cpus == "auto")
        pinned = last_two_cpus();
    else if (o.cpus != "none" &&
             std::sscanf(o.cpus.c_str(), "%d,%d", &pinned.client_cpu, &pinned.server_cpu) != 2)
        pinned = Pinning{};
    std::vector<Placement> placements{{"pinned", "pinned to two CPUs", pinned, {}},
                                      {"scheduler", "left to the scheduler", Pinning{}, {}}};
    if (pinned.client_cpu < 0)
        placements.erase(placements.begin());
    const int pairs = std::atoi(o.pairs.c_str());
    std::vector<Size> sizes;
    for (const Size &s : kSizes) {
        if (!o.smoke || s.bytes < 2048)
            sizes.push_back({s.bytes, pairs != 0 ? pairs : o.smoke ? 2 : s.pairs});
    }

    if (!measure(o, sizes, placements))
        return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    std::printf("# sigwire benchmark%s\n\n<!-- bench:transfer -->\n",
                o.smoke ? " (a smoke pass: no figure means anything)" : "");
    std::printf("Machine: %s; load average %.2f when the run started, %.2f when it ended %.0f s "
                "later.\nA is %s, B %s.",
                machine().c_str(), load_at_start, load_average(), took.count(),
                side(o.product, Options{}.product, "the product (`server`, `client`)").c_str(),
                side(o.baseline, Options{}.baseline, "the baseline pair").c_str());
    if (pinned.client_cpu >= 0)
        std::printf(" Pinned: the client on CPU %d, the server on CPU %d.", pinned.client_cpu,
                    pinned.server_cpu);
    std::printf("\n\n");
    print_table(sizes, placements);
    std::printf("<!-- /bench:transfer -->\n");
    if (!o.csv.empty() && !write_csv(o.csv, sizes, placements)) {
        std::fprintf(stderr, "cannot write %s\n", o.csv.c_str());
        return 1;
    }
    return 0;
}
