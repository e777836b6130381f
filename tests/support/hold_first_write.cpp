// Test-only seam: the first write(2) to standard output of the code linked
// with -Wl,--wrap=write is held. When SIGWIRE_HOLD_FD names a socket, the seam
// sends one byte on it to say that the write is held, then waits for one byte
// back (or end of file) before the write goes ahead, so that a test can act
// at that moment without racing the program.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <unistd.h>

extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count)
{
    static bool held = false;
    const char *hold = std::getenv("SIGWIRE_HOLD_FD");
    if (fd == 1 && !held && hold != nullptr) {
        held = true;
        const int hold_fd = std::atoi(hold);
        const char note = 'h';
        char go = 0;
        ssize_t n = 0;
        do {
            n = __real_write(hold_fd, &note, 1);
        } while (n < 0 && errno == EINTR);
        do {
            n = read(hold_fd, &go, 1);
        } while (n < 0 && errno == EINTR);
    }
    return __real_write(fd, buf, count);
}
