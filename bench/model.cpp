#include "model.h"

#include <algorithm>

namespace bench {

namespace {

int decimal_digits(long long v)
{
    int digits = 1;
    while (v >= 10) {
        v /= 10;
        ++digits;
    }
    return digits;
}

// Length of a byte written in base two as the client writes it: the byte is a
// signed char, so one of 128 or more is "-" and the digits of its magnitude.
int base_two_length(signed char c)
{
    long v = c;
    int length = 0;
    if (v < 0) {
        ++length;
        v = -v;
    }
    do {
        ++length;
        v >>= 1;
    } while (v != 0);
    return length;
}

}  // namespace

long long bits_for(std::size_t n)
{
    return 7LL * (static_cast<long long>(n) + 1);
}

long long trace_bytes(std::string_view text)
{
    // " - ", the bit, " - [", "] " and "\n" around the three numbers and the rest.
    constexpr long long fixed = 3 + 1 + 4 + 2 + 1;
    long long total = 0;
    const auto n = static_cast<long long>(text.size());
    for (long long i = 0; i <= n; ++i) {
        const signed char c = i < n ? static_cast<signed char>(text[static_cast<std::size_t>(i)]) : 0;
        total += 7 * (base_two_length(c) + fixed + decimal_digits(i) + (n - i));
    }
    return total;
}

std::string printable_text(std::size_t n)
{
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(' ' + (i * 37) % 95);
    return text;
}

Spread spread_of(std::vector<double> samples)
{
    Spread s;
    s.n = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    // The value at fraction f of the way from the first sample to the last.
    const auto at = [&samples](double f) {
        const double pos = f * static_cast<double>(samples.size() - 1);
        const auto lo = static_cast<std::size_t>(pos);
        const std::size_t hi = std::min(lo + 1, samples.size() - 1);
        return samples[lo] + (samples[hi] - samples[lo]) * (pos - static_cast<double>(lo));
    };
    s.median = at(0.5);
    s.q1 = at(0.25);
    s.q3 = at(0.75);
    return s;
}

}  // namespace bench
