/*
 * Turns an unsigned number into decimal text in malloc memory that the caller frees, or null on
 * failure.
 */
#include <cstdlib>

#include "libqx.h"

char *qx_utoa(std::uint64_t n)
{
    // Starts at 1 so that 0 still gets a digit; 120 passes through 12 and 1, giving 3.
    int length = 1;
    for (std::uint64_t q = n / 10; q != 0; q /= 10)
        ++length;

    auto *text = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text == nullptr)
        return nullptr;
    text[length] = '\0';

    int pos = length - 1;
    text[pos] = static_cast<char>('0' + n % 10);
    while (n / 10 != 0) {
        n /= 10;
        text[--pos] = static_cast<char>('0' + n % 10);
    }
    return text;
}
