#include <cstdint>

#include "libqx.h"

namespace {

// One below INT64_MAX / 10: a value above it stops the parse before the next
// digit, so the accumulator never leaves the signed 64-bit range.
constexpr std::int64_t accumulator_guard = INT64_MAX / 10 - 1;

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Reads one optional sign and the digits after leading white space. The value
// wraps to 32 bits; a number that trips the 64-bit guard gives -1 (or 0 when
// negative) whatever digits follow.
int qx_atoi(const char *str)
{
    int i = 0;
    std::int64_t sign = 1;
    std::int64_t nbr = 0;

    while (is_blank(str[i]))
        ++i;
    if (str[i] == '-')
        sign = -1;
    if (str[i] == '+' || str[i] == '-')
        ++i;
    while (str[i] >= '0' && str[i] <= '9') {
        if (nbr > accumulator_guard)
            return sign == 1 ? -1 : 0;
        nbr = nbr * 10 + (str[i] - '0');
        ++i;
    }
    // Two's-complement reduction to the low 32 bits.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sign * nbr)));
}
