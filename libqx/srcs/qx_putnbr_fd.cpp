/*
 * Writes an int in decimal, recursing so that the leading digits go out first.
 */
#include "libqx.h"

void qx_putnbr_fd(int n, int fd)
{
    std::int64_t l = n;  // Wide enough to negate INT_MIN.
    if (l < 0) {
        qx_putchar_fd('-', fd);
        l = -l;
    }
    // For 42, the call with 4 writes its digit before the 2 follows.
    if (l > 9)
        qx_putnbr_fd(static_cast<int>(l / 10), fd);
    qx_putchar_fd(static_cast<char>('0' + l % 10), fd);
}
