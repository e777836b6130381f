#include "libqx.h"

namespace {

// One below LONG_MAX / 10: a value above it stops the parse before the next
// digit, so the accumulator never leaves the signed 64-bit range.
constexpr long accumulator_guard = 922337203685477579L;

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
    long n = 1;
    long nbr = 0;

    while (is_blank(str[i]))
        ++i;
    if (str[i] == '-')
        n = -1;
    if (str[i] == '+' || str[i] == '-')
        ++i;
    while (str[i] >= '0' && str[i] <= '9') {
        if (nbr > accumulator_guard)
            return n == 1 ? -1 : 0;
        nbr = nbr * 10 + (str[i] - '0');
        ++i;
    }
    // Two's-complement reduction to the low 32 bits.
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(n * nbr)));
}
