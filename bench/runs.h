// The benchmark's runs: two builds of the programs on the same message, their
// bytes compared once, then timed in pairs; and what a set of samples shows.
#ifndef BENCH_RUNS_H
#define BENCH_RUNS_H

#include <string>
#include <vector>

namespace bench {

// A server and a client that speak the protocol: the product's or the baseline's.
struct Binaries {
    std::string server;
    std::string client;
};

// A text of n printable bytes (blank to tilde), the same for every run.
[[nodiscard]] std::string printable_text(std::size_t n);

// Runs each side once, its trace kept: true when both go right (see run_pairs)
// and write the same trace and server output, with the trace's length in
// trace_bytes; otherwise `error` says why.
bool same_bytes(const Binaries &a, const Binaries &b, const std::string &text,
                std::size_t &trace_bytes, std::string &error);

// Wall: from the client's spawn to its end; CPU: client and server together.
struct Pair {
    bool product_first = true;
    double product_wall_s = 0;
    double baseline_wall_s = 0;
    double product_cpu_s = 0;
    double baseline_cpu_s = 0;
};

// Where the client's trace goes in a timed run: /dev/null, which takes every
// write at once, or a pipe that this process reads as the bytes come, as a
// `| less` or a terminal would; each one-byte write then wakes the reader.
enum class Trace { DevNull, Pipe };

// Runs `pairs` pairs on the text, the client's trace where `trace` says, and
// appends them to out, in turn A B, B A, A B, ...: pair i runs the product
// first when i is even, so that neither side always goes first. A run starts
// the server, reads its pid line, then runs the client with the text; it goes
// right when both end with status 0 (the client 1 for a text with a byte
// above 127) and the server wrote the text, each byte without bit 7, and a
// zero byte. Stops at the first run that goes wrong and returns false, with
// `error` saying why.
bool run_pairs(const Binaries &product, const Binaries &baseline, const std::string &text,
               Trace trace, int pairs, std::vector<Pair> &out, std::string &error);

struct Spread {
    double median = 0;
    double q1 = 0;  // lower and upper quartiles
    double q3 = 0;
};

// Median and quartiles of the samples (all zero for none), the quartiles
// taken as gnuplot's stats takes them, so that the picture drawn from the CSV
// shows the report's figures: for n = 4k the mean of the k-th and (k+1)-th
// sample from either end, otherwise the (n/4 + 1)-th.
[[nodiscard]] Spread spread_of(std::vector<double> samples);

// Each side's wall time, and the ratios product / baseline taken within each pair.
struct Summary {
    Spread product_wall_s, baseline_wall_s, wall_ratio, cpu_ratio;
};

[[nodiscard]] Summary summarize(const std::vector<Pair> &pairs);

// The client (and this process, which starts it) on one CPU, the server on
// another; -1: left to the scheduler.
struct Pinning {
    int client_cpu = -1;
    int server_cpu = -1;
};

// The last two CPUs this process may use (the first ones take more of the
// machine's interrupts), or none when it has fewer.
[[nodiscard]] Pinning last_two_cpus();

// Puts p in force for this process and every run from now on; with no
// pinning, back on every CPU this process was first allowed.
void use_pinning(const Pinning &p);

}  // namespace bench

#endif
