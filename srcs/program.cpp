// program: the name reported under, reports on standard error, and the
// options every program takes.
#include "program.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Only the pointer is kept, so the string given to set_program_name must outlive every later
// report.
const char *name = "";

}  // namespace

void set_program_name(const char *argv0, const char *fallback)
{
    // Stands when argv0 is null or ends in a slash: "bin/" leaves nothing after its last slash,
    // while "./server" gives "server".
    name = fallback;
    if (argv0 == nullptr)
        return;
    const char *slash = std::strrchr(argv0, '/');
    const char *last = slash != nullptr ? slash + 1 : argv0;
    if (*last != '\0')
        name = last;
}

bool write_stdout(const char *text, std::size_t n)
{
    // write may take only part of the text, so each pass sends what is left; n of 0 succeeds
    // without a write.
    while (n > 0) {
        const ssize_t done = write(1, text, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write that returns 0 sets no errno, so one is put there for answer_status to name.
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        text += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

const char *program_name()
{
    return name;
}

void report(const char *format, ...)
{
    char line[200];
    int n = std::snprintf(line, sizeof line, "%s: ", name);
    // A name of 198 characters or more leaves no room after ": ", and nothing is reported.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof line)
        return;
    va_list ap;
    va_start(ap, format);
    const int rest =
        std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n), format, ap);
    va_end(ap);
    if (rest < 0)
        return;
    // vsnprintf returns the untruncated length: with n 8 and rest 300, 308 is cut to the 199
    // characters line holds.
    const std::size_t size = std::min(static_cast<std::size_t>(n + rest), sizeof line - 1);
    const ssize_t ignored = write(2, line, size);
    static_cast<void>(ignored);
}

t_option standard_option(int ac, char **av)
{
    if (ac != 2)
        return t_option::none;
    if (std::strcmp(av[1], "--help") == 0)
        return t_option::help;
    if (std::strcmp(av[1], "--version") == 0)
        return t_option::version;
    return t_option::none;
}

int print_version()
{
    char line[200];
    const int n = std::snprintf(line, sizeof line, "%s (sigwire) %s\n", name, SIGWIRE_VERSION);
    const std::size_t size = std::min(static_cast<std::size_t>(n > 0 ? n : 0), sizeof line - 1);
    return answer_status(write_stdout(line, size));
}

int answer_status(bool written)
{
    if (written)
        return 0;
    report("cannot write to standard output: %s\n", std::strerror(errno != 0 ? errno : ENOSPC));
    return failure_status;
}
