#include "libqx.h"

void *qx_memset(void *b, int c, std::size_t len)
{
    auto *p = static_cast<unsigned char *>(b);
    for (std::size_t i = 0; i < len; ++i)
        p[i] = static_cast<unsigned char>(c);
    return b;
}
