/*
 * Counts the bytes before the terminator; str must not be null.
 */
#include "libqx.h"

std::size_t qx_strlen(const char *str)
{
    std::size_t n = 0;
    while (str[n] != '\0')
        ++n;
    return n;
}
