/*
 * Allocates a zeroed string with one byte beyond size for the terminator; the caller frees it.
 */
#include <cstdlib>

#include "libqx.h"

char *qx_strnew(std::size_t size)
{
    auto *str = static_cast<char *>(std::malloc(size + 1));
    if (str == nullptr)
        return nullptr;
    qx_bzero(str, size + 1);
    return str;
}
