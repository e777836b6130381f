// qx_printf: the formatted-output engine of libqx.
#ifndef QX_PRINTF_H
#define QX_PRINTF_H

#include <cstdarg>

int qx_printf(const char *format, ...);

#endif
