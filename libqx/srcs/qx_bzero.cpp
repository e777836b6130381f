#include "libqx.h"

void qx_bzero(void *s, std::size_t n)
{
    qx_memset(s, 0, n);
}
