/*
 * Writes n in decimal to fd, then a newline, byte by byte.
 */
#include "libqx.h"

void qx_putnbrendl_fd(int n, int fd)
{
    qx_putnbr_fd(n, fd);
    qx_putchar_fd('\n', fd);
}
