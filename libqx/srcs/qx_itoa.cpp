#include <cstdlib>

#include "libqx.h"

// n itself is never negated, so INT64_MIN converts like any other value.
char *qx_itoa(std::int64_t n)
{
    int length = n < 0 ? 2 : 1;
    for (std::int64_t q = n / 10; q != 0; q /= 10)
        ++length;

    auto *text = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text == nullptr)
        return nullptr;
    text[length] = '\0';

    int pos = length - 1;
    const std::int64_t last = n % 10;
    text[pos] = static_cast<char>('0' + (last < 0 ? -last : last));
    std::int64_t q = n / 10;
    if (n < 0)
        q = -q;
    while (q != 0) {
        text[--pos] = static_cast<char>('0' + q % 10);
        q /= 10;
    }
    if (n < 0)
        text[0] = '-';
    return text;
}
