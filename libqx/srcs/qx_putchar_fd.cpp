#include <unistd.h>

#include "libqx.h"

// One write(2) per byte: nothing is buffered, and a lost byte stays lost.
void qx_putchar_fd(char c, int fd)
{
    const char byte = c;
    [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
}
