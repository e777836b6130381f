/*
 * Writes a single byte to a descriptor, repeating interrupted attempts and leaving the cause of a
 * failure in errno.
 */
#include "qx_write_byte.h"

#include <cerrno>

#include <unistd.h>

namespace qx {

bool write_byte(int fd, char c)
{
    const int saved_errno = errno;
    for (;;) {
        const ssize_t n = write(fd, &c, 1);
        if (n == 1) {
            errno = saved_errno;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno of its own.
        if (n == 0)
            errno = ENOSPC;
        return false;
    }
}

}  // namespace qx
