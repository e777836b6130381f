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
        out.push_back({a.client.wall_s, b.client.wall_s, a.client.cpu_s() + a.server.cpu_s(),
                       b.client.cpu_s() + b.server.cpu_s()});
    }
    return true;
}

}  // namespace bench
