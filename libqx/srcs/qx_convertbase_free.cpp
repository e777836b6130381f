#include <cstdlib>

#include "libqx.h"

namespace qx {

// The strict base rule: two or more distinct characters, each printable from
// '!' to '~' and neither '+' nor '-'.
int is_base_valid(const char *base)
{
    int i = 0;
    for (; base[i] != '\0'; ++i) {
        for (int j = i + 1; base[j] != '\0'; ++j) {
            if (base[i] == base[j])
                return 0;
        }
        // A byte above 127 is negative, so "<= ' '" refuses it too.
        const signed char c = static_cast<signed char>(base[i]);
        if (c == '-' || c == '+' || c <= ' ' || c == 127)
            return 0;
    }
    return i >= 2 ? 1 : 0;
}

int is_nbr_valid(const char *nbr, const char *base)
{
    if (is_base_valid(base) == 0)
        return 0;
    for (int i = 0; nbr[i] != '\0'; ++i) {
        if (qx_strchr(base, static_cast<signed char>(nbr[i])) == nullptr)
            return 0;
    }
    return nbr[0] != '\0' ? 1 : 0;
}

// Exact overflow check: fails precisely when the value leaves 64 unsigned bits.
std::uint64_t base_2_decimal(const char *nbr, const char *base, int *error)
{
    const std::uint64_t radix = qx_strlen(base);
    std::uint64_t value = 0;
    for (int i = 0; nbr[i] != '\0'; ++i) {
        const char *found = qx_strchr(base, static_cast<signed char>(nbr[i]));
        const auto digit = static_cast<std::uint64_t>(found - base);
        if (value > (UINT64_MAX - digit) / radix) {
            *error = 1;
            return 1;
        }
        value = value * radix + digit;
    }
    return value;
}

// malloc_size is the number of sign characters in front: 1 for a negative
// number, 0 for any other. No other count has a meaning, and each would
// misplace the digits (-1 writes before the block, 2 leaves a byte unwritten):
// it is refused.
char *decimal_2_base(std::uint64_t decimal, const char *base, int malloc_size)
{
    if (malloc_size != 0 && malloc_size != 1)
        return nullptr;
    const std::uint64_t radix = qx_strlen(base);
    int digits = 1;
    for (std::uint64_t q = decimal / radix; q != 0; q /= radix)
        ++digits;

    const int length = malloc_size + digits;
    auto *text = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text == nullptr)
        return nullptr;
    text[length] = '\0';
    if (malloc_size == 1)
        text[0] = '-';
    for (int pos = length - 1; pos >= malloc_size; --pos) {
        text[pos] = base[decimal % radix];
        decimal /= radix;
    }
    return text;
}

}  // namespace qx

char *qx_convertbase_free(char *nbr, const char *base_from, const char *base_to)
{
    using qx::base_2_decimal;
    using qx::decimal_2_base;
    using qx::is_base_valid;
    using qx::is_nbr_valid;

    const int negative = nbr[0] == '-' ? 1 : 0;
    const char *digits = nbr + negative;

    if (is_nbr_valid(digits, base_from) == 0 || is_base_valid(base_to) == 0)
        return nullptr;
    int error = 0;
    const std::uint64_t value = base_2_decimal(digits, base_from, &error);
    if (error != 0)
        return nullptr;
    std::free(nbr);
    return decimal_2_base(value, base_to, negative);
}
