// The one byte write that every output routine of the library makes; no
// interface, so it lives outside the installed headers.
#ifndef QX_WRITE_BYTE_H
#define QX_WRITE_BYTE_H

#include <cerrno>

#include <unistd.h>

namespace qx {

// Writes c to fd with one write(2). A write that a signal interrupts before
// it takes the byte (EINTR) is made again, and errno is then left as it was,
// so a program that takes signals loses no byte. True once the byte is out;
// false when the write fails (its errno stays) or takes nothing (ENOSPC).
// Inline: it is on the path of every byte the library writes, one
// write(2) each, where a call of its own would show.
[[nodiscard]] inline bool write_byte(int fd, char c)
{
    const int saved_errno = errno;
    ssize_t n = write(fd, &c, 1);
    // A write that succeeds leaves errno alone: only one that was
    // interrupted first must put it back.
    if (n == 1)
        return true;
    while (n < 0 && errno == EINTR)
        n = write(fd, &c, 1);
    if (n == 1) {
        errno = saved_errno;
        return true;
    }
    if (n == 0)
        errno = ENOSPC;
    return false;
}

}  // namespace qx

#endif
