/*
 * Writes a number and a newline to standard output through qx_putnbrendl_fd.
 */
#include "libqx.h"

void qx_putnbrendl(int n)
{
    qx_putnbrendl_fd(n, 1);
}
