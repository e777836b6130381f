#include <cerrno>

#include <unistd.h>

#include "libqx.h"

// One write(2) per byte: nothing is buffered, and a lost byte stays lost. A
// failed write leaves its errno; one that takes nothing sets ENOSPC, so a
// caller that clears errno first can tell that a byte was lost either way.
void qx_putchar_fd(char c, int fd)
{
    const char byte = c;
    if (write(fd, &byte, 1) == 0)
        errno = ENOSPC;
}
