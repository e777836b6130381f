/*
 * Sends one character to standard output, descriptor 1, through qx_putchar_fd.
 */
#include "libqx.h"

void qx_putchar(char c)
{
    qx_putchar_fd(c, 1);
}
