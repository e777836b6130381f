// Test-only seam: every write(2) of the code linked with -Wl,--wrap=write
// starts only after a pause, so that anything its caller does right after a
// write is seen to come after it.
#include <cstddef>
#include <ctime>
#include <unistd.h>

extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count)
{
    timespec pause{0, 100 * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0) {
    }
    return __real_write(fd, buf, count);
}
