// Test-only seam: when SIGWIRE_FAIL_WRITE is n, the n-th write(2) to standard
// output of the code linked with -Wl,--wrap=write fails and writes nothing;
// every other write goes through. It fails with EIO, or with the errno number
// that SIGWIRE_FAIL_WRITE_ERRNO gives (4, EINTR, for a write interrupted
// before it wrote anything). With 0 it returns 0 and leaves errno alone: a
// write that takes nothing and says nothing.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <unistd.h>

extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count)
{
    static long writes = 0;
    if (fd == 1) {
        const char *fail = std::getenv("SIGWIRE_FAIL_WRITE");
        if (fail != nullptr && ++writes == std::atol(fail)) {
            const char *error = std::getenv("SIGWIRE_FAIL_WRITE_ERRNO");
            const int number = error != nullptr ? std::atoi(error) : EIO;
            if (number == 0)
                return 0;
            errno = number;
            return -1;
        }
    }
    return __real_write(fd, buf, count);
}
