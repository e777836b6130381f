/*
 * Alternates two builds of the programs on one text and reduces the timings to spreads. Callers
 * gather pairs with run_pairs, then hand the vector to summarize.
 */
#include "ab.h"

namespace bench {

bool run_pairs(const Binaries &product, const Binaries &baseline, const std::string &text,
               int pairs, std::vector<AbPair> &out, std::string &error)
{
    for (int i = 0; i < pairs; ++i) {
        const TransferRun a = run_transfer(product, text);
        if (!a.ok) {
            error = "product: " + a.error;
            return false;
        }
        const TransferRun b = run_transfer(baseline, text);
        if (!b.ok) {
            error = "baseline: " + b.error;
            return false;
        }
        // Stored only once both runs succeeded, so a failure leaves the earlier complete pairs in
        // out and no half pair.
        out.push_back({a.client.wall_s, b.client.wall_s, a.client.cpu_s() + a.server.cpu_s(),
                       b.client.cpu_s() + b.server.cpu_s()});
    }
    return true;
}

AbSummary summarize(const std::vector<AbPair> &pairs)
{
    std::vector<double> pw, bw, wr, pc, bc, cr;
    for (const AbPair &p : pairs) {
        pw.push_back(p.product_wall_s);
        bw.push_back(p.baseline_wall_s);
        // Divided within the pair, so a slowdown that hits both runs cancels: 2 s / 1 s and 4 s /
        // 2 s both give 2.
        wr.push_back(p.product_wall_s / p.baseline_wall_s);
        pc.push_back(p.product_cpu_s);
        bc.push_back(p.baseline_cpu_s);
        cr.push_back(p.product_cpu_s / p.baseline_cpu_s);
    }
    return {pairs.size(), spread_of(pw), spread_of(bw), spread_of(wr),
            spread_of(pc), spread_of(bc), spread_of(cr)};
}

}  // namespace bench
