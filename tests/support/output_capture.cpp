/*
 * Diverts writes to fd 1 into a string while capturing is set, and passes the rest on. The state
 * is file-level, so captures must not overlap: a new one clears the bytes and counters of the
 * last.
 */
#include "output_capture.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);

namespace {

bool capturing = false;
std::string captured;
int call_count = 0;
int fail_from = 0;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count)
{
    if (!capturing || fd != 1)
        return __real_write(fd, buf, count);
    ++call_count;
    // With fail_from 2, the first write is recorded and the second and later ones fail.
    if (fail_from != 0 && call_count >= fail_from) {
        errno = EIO;
        return -1;
    }
    captured.append(static_cast<const char *>(buf), count);
    return static_cast<ssize_t>(count);
}

namespace testsupport {

OutputCapture::OutputCapture()
{
    captured.clear();
    call_count = 0;
    fail_from = 0;
    capturing = true;
}

OutputCapture::~OutputCapture()
{
    capturing = false;
}

std::string OutputCapture::bytes() const
{
    return captured;
}

int OutputCapture::calls() const
{
    return call_count;
}

void OutputCapture::fail_writes_from(int k)
{
    fail_from = k;
}

}  // namespace testsupport
