// The yardstick of every transfer figure: the product and the baseline pair
// run alternately on the same message, the ratio taken pair by pair.
#ifndef BENCH_AB_H
#define BENCH_AB_H

#include <string>
#include <vector>

#include "model.h"
#include "transfer.h"

namespace bench {

// One pair: the product's run, then the baseline's, on the same text.
// Wall: from the client's spawn to its end; CPU: client and server together.
struct AbPair {
    double product_wall_s = 0;
    double baseline_wall_s = 0;
    double product_cpu_s = 0;
    double baseline_cpu_s = 0;
};

// Runs `pairs` pairs on text and appends them to out. Stops at the first run
// that goes wrong (see run_transfer) and returns false, with error set.
bool run_pairs(const Binaries &product, const Binaries &baseline, const std::string &text,
               int pairs, std::vector<AbPair> &out, std::string &error);

// What the report, the CSV and the picture show of a set of pairs: each
// program's times, and the ratios product / baseline taken within each pair.
struct AbSummary {
    std::size_t pairs = 0;
    Spread product_wall_s, baseline_wall_s, wall_ratio;
    Spread product_cpu_s, baseline_cpu_s, cpu_ratio;
};

[[nodiscard]] AbSummary summarize(const std::vector<AbPair> &pairs);

}  // namespace bench

#endif
