#include "libqx.h"
#include "qx_write_byte.h"

// One write(2) per byte: nothing is buffered, and a lost byte stays lost. A
// failed write leaves its errno; one that takes nothing sets ENOSPC, so a
// caller that clears errno first can tell that a byte was lost either way. A
// write that a signal interrupts is made again: that byte is not lost.
void qx_putchar_fd(char c, int fd)
{
    static_cast<void>(qx::write_byte(fd, c));
}
