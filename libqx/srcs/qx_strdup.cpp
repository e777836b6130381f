/*
 * Copies a string into malloc memory that the caller must free; null when the allocation fails.
 */
#include <cstdlib>

#include "libqx.h"

char *qx_strdup(const char *src)
{
    int count = 0;
    while (src[count] != '\0')
        ++count;
    auto *copy = static_cast<char *>(std::malloc(static_cast<std::size_t>(count) + 1));
    if (copy == nullptr)
        return nullptr;
    // Starting at count takes the terminator along.
    for (int i = count; i >= 0; --i)
        copy[i] = src[i];
    return copy;
}
