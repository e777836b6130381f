// What a transfer takes: the bits it sends, the bytes its trace writes, the
// messages it is measured on; and the median and quartiles of samples.
#ifndef BENCH_MODEL_H
#define BENCH_MODEL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Bit signals for a text of n bytes: seven per byte and seven for the zero byte.
[[nodiscard]] long long bits_for(std::size_t n);

// Bytes the client writes for a text: seven trace lines per byte and seven
// for the zero byte, each "<byte in base two> - <bit> - [<index>] <rest>\n".
// The bit is one digit whatever its value, so the count needs no bit values.
[[nodiscard]] long long trace_bytes(std::string_view text);

// A text of n printable bytes (blank to tilde), the same for every run.
[[nodiscard]] std::string printable_text(std::size_t n);

struct Spread {
    double median = 0;
    double q1 = 0;  // lower and upper quartiles
    double q3 = 0;
    std::size_t n = 0;
};

// Median and quartiles of the samples; all zero for none. A quartile
// is read off the sorted samples by linear interpolation, as the median is.
[[nodiscard]] Spread spread_of(std::vector<double> samples);

}  // namespace bench

#endif
