#include <cstdlib>

#include "libqx.h"

void *qx_memalloc(std::size_t size)
{
    if (size == 0)
        return nullptr;
    void *block = std::malloc(size);
    if (block == nullptr)
        return nullptr;
    qx_bzero(block, size);
    return block;
}
