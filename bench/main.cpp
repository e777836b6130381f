// sigwire_bench: two builds of the programs (by default the product and the
// baseline pair) checked to write the same bytes, then run in turn on the
// same message, A B, B A, A B, ..., the ratio taken pair by pair, pinned to
// two CPUs and left to the scheduler, the client's trace to /dev/null and into
// a pipe. Prints the report (Markdown, its figures between the marker comments
// that scripts/bench.sh copies into the READMEs) and writes every pair to the
// CSV, after a first line that says on what machine and load the run was. With
// --from-csv it times nothing: it reads the pairs of an earlier run from that
// CSV and prints the part that they alone make, the time per message.
//   sigwire_bench [--smoke] [--pairs N] [--cpus A,B|none] [--csv FILE] [--from-csv FILE]
//                 [--server PATH] [--client PATH] [--baseline-server PATH] [--baseline-client PATH]
// A wrong command line gets a line saying what is wrong, the usage line and
// status 2, and nothing is run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "runs.h"

namespace {

using namespace bench;

struct Options {
    bool smoke = false;
    int pairs = 0;  // 0: each size's own count
    bool auto_cpus = true;
    Pinning cpus;  // no CPU: left to the scheduler alone
    std::string csv;
    std::string from_csv;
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

constexpr int kMostPairs = 100000;

// A whole number from 0 to `most`, digits only; -1 for anything else.
int whole_number(const std::string &text, int most)
{
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int n = std::stoi(text);
    return n <= most ? n : -1;
}

// "A,B": the client's CPU and the server's, each one this process may use.
// Empty when they are, otherwise what is wrong.
std::string parse_cpus(const std::string &text, Pinning &p)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos)
        return "neither two CPUs A,B nor none";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int *const cpus[] = {&p.client_cpu, &p.server_cpu};
    const std::string parts[] = {text.substr(0, comma), text.substr(comma + 1)};
    for (int i = 0; i < 2; ++i) {
        *cpus[i] = whole_number(parts[i], CPU_SETSIZE - 1);
        if (*cpus[i] < 0)
            return "'" + parts[i] + "' is not a CPU number";
        if (!CPU_ISSET(*cpus[i], &allowed))
            return "CPU " + parts[i] + " is not one this process may use";
    }
    return "";
}

// Fills o from the command line; an empty string when it is right, otherwise
// what is wrong with it.
std::string parse(int argc, char **argv, Options &o)
{
    std::string pairs, cpus;
    const std::pair<std::string, std::string *> values[] = {
        {"--pairs", &pairs},
        {"--cpus", &cpus},
        {"--csv", &o.csv},
        {"--from-csv", &o.from_csv},
        {"--server", &o.product.server},
        {"--client", &o.product.client},
        {"--baseline-server", &o.baseline.server},
        {"--baseline-client", &o.baseline.client}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string *value = nullptr;
        for (const auto &[name, v] : values)
            value = arg == name ? v : value;
        if (arg == "--smoke")
            o.smoke = true;
        else if (value == nullptr)
            return "unknown option '" + arg + "'";
        else if (i + 1 == argc)
            return arg + " needs a value";
        else
            *value = argv[++i];
    }
    if (!pairs.empty()) {
        o.pairs = whole_number(pairs, kMostPairs);
        if (o.pairs < 1)
            return "--pairs " + pairs + ": not a number of pairs from 1 to " +
                   std::to_string(kMostPairs);
    }
    if (cpus == "none") {
        o.auto_cpus = false;
    } else if (!cpus.empty()) {
        o.auto_cpus = false;
        if (const std::string why = parse_cpus(cpus, o.cpus); !why.empty())
            return "--cpus " + cpus + ": " + why;
    }
    if (!o.from_csv.empty() && (o.smoke || !pairs.empty() || !cpus.empty() || !o.csv.empty()))
        return "--from-csv times nothing: it takes no --smoke, --pairs, --cpus or --csv";
    return "";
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

// Where the programs run and where the client's trace goes.
struct Placement {
    std::string name;   // in the CSV: pinned, scheduler
    Trace trace;        // in the CSV: devnull, pipe
    std::string what;   // in the tables
    Pinning pinning;
    std::vector<std::vector<Pair>> pairs;  // one set per size
};

const char *trace_name(Trace t)
{
    return t == Trace::Pipe ? "pipe" : "devnull";
}

// What a placement of the CSV is called in the tables: "trace to /dev/null,
// pinned to two CPUs".
std::string placement_text(const std::string &name, Trace trace)
{
    return std::string(trace == Trace::Pipe ? "trace into a pipe, " : "trace to /dev/null, ") +
           (name == "pinned"      ? "pinned to two CPUs"
            : name == "scheduler" ? "left to the scheduler"
                                  : name);
}

Placement placement(const std::string &name, Trace trace, const Pinning &pinning)
{
    return {name, trace, placement_text(name, trace), pinning, {}};
}

// Untimed, that both sides write the same bytes for every size, which gives
// each size its trace bytes. False at the first that goes wrong.
bool check_bytes(const Options &o, std::vector<Size> &sizes)
{
    std::string error;
    for (Size &s : sizes) {
        if (!same_bytes(o.product, o.baseline, printable_text(s.bytes), s.trace_bytes, error)) {
            std::fprintf(stderr, "%zu bytes: %s\n", s.bytes, error.c_str());
            return false;
        }
    }
    return true;
}

// Every pair of every placement and size. False at the first that goes wrong.
bool measure(const Options &o, const std::vector<Size> &sizes, std::vector<Placement> &placements)
{
    std::string error;
    for (Placement &p : placements) {
        use_pinning(p.pinning);
        for (const Size &s : sizes) {
            std::fprintf(stderr, "A/B %s, %zu bytes, %d pairs\n", p.what.c_str(), s.bytes, s.pairs);
            p.pairs.emplace_back();
            if (!run_pairs(o.product, o.baseline, printable_text(s.bytes), p.trace, s.pairs,
                           p.pairs.back(), error)) {
                std::fprintf(stderr, "A/B %s, %zu bytes: %s\n", p.what.c_str(), s.bytes,
                             error.c_str());
                return false;
            }
        }
    }
    return true;
}

// The run's line, then one line per pair: the source of the tables and of the
// picture.
bool write_csv(const std::string &path, const std::string &run, const std::vector<Size> &sizes,
               const std::vector<Placement> &placements)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f, "# %s\n", run.c_str());
    std::fprintf(f, "placement,trace,bytes,pair,first,product_wall_s,baseline_wall_s,"
                    "product_cpu_s,baseline_cpu_s\n");
    for (const Placement &p : placements) {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            for (std::size_t i = 0; i < p.pairs[k].size(); ++i) {
                const Pair &r = p.pairs[k][i];
                std::fprintf(f, "%s,%s,%zu,%zu,%s,%.9f,%.9f,%.6f,%.6f\n", p.name.c_str(),
                             trace_name(p.trace), sizes[k].bytes, i,
                             r.product_first ? "product" : "baseline",
                             r.product_wall_s, r.baseline_wall_s, r.product_cpu_s,
                             r.baseline_cpu_s);
            }
        }
    }
    return std::fclose(f) == 0;
}

// The run's line and the pairs of a CSV that write_csv wrote, by placement
// and size in the order they come; an empty string, or what is wrong with the
// file.
std::string read_csv(const std::string &path, std::string &run, std::vector<Size> &sizes,
                     std::vector<Placement> &placements)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || line.rfind("# ", 0) != 0)
        return path + ": not a CSV of the benchmark's pairs";
    run = line.substr(2);
    if (!std::getline(in, line) || line.rfind("placement,trace,bytes,", 0) != 0)
        return path + ": not a CSV of the benchmark's pairs";
    for (int number = 3; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::string name, trace_text, bytes_text, index, first;
        Pair r;
        char comma = 0;
        std::getline(fields, name, ',');
        std::getline(fields, trace_text, ',');
        std::getline(fields, bytes_text, ',');
        std::getline(fields, index, ',');
        std::getline(fields, first, ',');
        fields >> r.product_wall_s >> comma >> r.baseline_wall_s >> comma >> r.product_cpu_s >>
            comma >> r.baseline_cpu_s;
        const int bytes = whole_number(bytes_text, 1 << 20);
        const Trace trace = trace_text == "pipe" ? Trace::Pipe : Trace::DevNull;
        if (!fields || name.empty() || bytes < 0 || trace_name(trace) != trace_text ||
            (first != "product" && first != "baseline"))
            return path + ":" + std::to_string(number) + ": not a pair";
        r.product_first = first == "product";
        std::size_t k = 0;
        while (k < sizes.size() && sizes[k].bytes != static_cast<std::size_t>(bytes))
            ++k;
        if (k == sizes.size())
            sizes.push_back({static_cast<std::size_t>(bytes), 0});
        std::size_t p = 0;
        while (p < placements.size() &&
               (placements[p].name != name || placements[p].trace != trace))
            ++p;
        if (p == placements.size())
            placements.push_back(placement(name, trace, Pinning{}));
        placements[p].pairs.resize(sizes.size());
        placements[p].pairs[k].push_back(r);
    }
    if (placements.empty())
        return path + ": no pair";
    for (Placement &p : placements)
        p.pairs.resize(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k)
        sizes[k].pairs = static_cast<int>(placements[0].pairs[k].size());
    return "";
}

// A table row: its heading, then one cell per size.
void row(const std::vector<Size> &sizes, const std::string &what,
         const std::function<std::string(std::size_t)> &cell)
{
    std::printf("| %s |", what.c_str());
    for (std::size_t k = 0; k < sizes.size(); ++k)
        std::printf(" %s |", cell(k).c_str());
    std::printf("\n");
}

void header_rows(const std::vector<Size> &sizes)
{
    row(sizes, "Message bytes", [&](std::size_t k) { return std::to_string(sizes[k].bytes); });
    row(sizes, "---", [](std::size_t) { return std::string("---"); });
}

// The maintainers' table, sizes across; then whether every median ratio is
// within its aim.
void print_table(const std::vector<Size> &sizes, const std::vector<Placement> &placements)
{
    header_rows(sizes);
    row(sizes, "bits / trace bytes", [&](std::size_t k) {
        return std::to_string(7 * (sizes[k].bytes + 1)) + " / " +
               std::to_string(sizes[k].trace_bytes);
    });
    row(sizes, "pairs",
        [&](std::size_t k) { return std::to_string(placements[0].pairs[k].size()); });
    std::string past;
    for (const Placement &p : placements) {
        for (const bool wall : {true, false}) {
            const std::string what = (wall ? "wall, " : "CPU, ") + p.what;
            row(sizes, what, [&](std::size_t k) {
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
        row(sizes,
            std::string(product ? "product" : "baseline") + ", wall per message, " +
                placements[0].what,
            [&](std::size_t k) {
                const Summary s = summarize(placements[0].pairs[k]);
                return duration_text((product ? s.product_wall_s : s.baseline_wall_s).median);
            });
    }
    std::printf(
        "\n%s%s.\n",
        past.empty() ? "Every median ratio is within its aim" : "Past its aim: ", past.c_str());
}

// The users' table: how long one message takes the programs, the median of
// the product's wall times, for each placement; first, the run's machine and
// load, and where the trace went.
void print_times(const std::string &run, const std::vector<Size> &sizes,
                 const std::vector<Placement> &placements)
{
    std::printf("<!-- bench:time -->\n");
    std::printf("From a run on %s. The client's trace went to /dev/null, or into a pipe that the "
                "benchmark read as it came; pinned, the client and the reader shared one CPU and "
                "the server had another.\n\n",
                run.c_str());
    header_rows(sizes);
    row(sizes, "signals (one per bit)",
        [&](std::size_t k) { return std::to_string(7 * (sizes[k].bytes + 1)); });
    row(sizes, "trace bytes", [&](std::size_t k) { return std::to_string(sizes[k].trace_bytes); });
    for (const Placement &p : placements) {
        row(sizes, "time per message, " + p.what, [&](std::size_t k) {
            return duration_text(summarize(p.pairs[k]).product_wall_s.median);
        });
    }
    std::printf("<!-- /bench:time -->\n");
}

void usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s [--smoke] [--pairs N] [--cpus A,B|none] [--csv FILE]"
                 " [--from-csv FILE] [--server PATH] [--client PATH]"
                 " [--baseline-server PATH] [--baseline-client PATH]\n",
                 program);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (const std::string wrong = parse(argc, argv, o); !wrong.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], wrong.c_str());
        usage(argv[0]);
        return 2;
    }
    std::vector<Size> sizes;
    std::vector<Placement> placements;
    std::string run;
    if (!o.from_csv.empty()) {
        if (const std::string wrong = read_csv(o.from_csv, run, sizes, placements);
            !wrong.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], wrong.c_str());
            return 1;
        }
        if (!check_bytes(o, sizes))
            return 1;
        std::printf("# sigwire benchmark: the time per message of %s\n\n", o.from_csv.c_str());
        print_times(run, sizes, placements);
        return 0;
    }

    const auto start = std::chrono::steady_clock::now();
    const double load_at_start = load_average();
    const Pinning pinned = o.auto_cpus ? last_two_cpus() : o.cpus;
    for (const Trace trace : {Trace::DevNull, Trace::Pipe}) {
        if (pinned.client_cpu >= 0)
            placements.push_back(placement("pinned", trace, pinned));
        placements.push_back(placement("scheduler", trace, Pinning{}));
    }
    for (const Size &s : kSizes) {
        if (!o.smoke || s.bytes < 2048)
            sizes.push_back({s.bytes, o.pairs != 0 ? o.pairs : o.smoke ? 2 : s.pairs});
    }

    if (!check_bytes(o, sizes) || !measure(o, sizes, placements))
        return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    char load[160];
    std::snprintf(load, sizeof load,
                  "; load average %.2f when the run started, %.2f when it ended %.0f s later",
                  load_at_start, load_average(), took.count());
    run = machine() + load;

    std::printf("# sigwire benchmark%s\n\n<!-- bench:transfer -->\n",
                o.smoke ? " (a smoke pass: no figure means anything)" : "");
    std::printf("Machine: %s.\nA is %s, B %s.", run.c_str(),
                side(o.product, Options{}.product, "the product (`server`, `client`)").c_str(),
                side(o.baseline, Options{}.baseline, "the baseline pair").c_str());
    if (pinned.client_cpu >= 0)
        std::printf(" Pinned: the client on CPU %d, the server on CPU %d.", pinned.client_cpu,
                    pinned.server_cpu);
    std::printf("\n\n");
    print_table(sizes, placements);
    std::printf("<!-- /bench:transfer -->\n\n");
    print_times(run, sizes, placements);
    if (!o.csv.empty() && !write_csv(o.csv, run, sizes, placements)) {
        std::fprintf(stderr, "cannot write %s\n", o.csv.c_str());
        return 1;
    }
    return 0;
}
