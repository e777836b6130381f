// A stand-in child for the harness's own tests: does one known thing and
// ends.
//   harness_probe          ends at once (status 0)
//   harness_probe spin MS  burns MS milliseconds of CPU
//   harness_probe sleep MS sleeps MS milliseconds
//   harness_probe touch MIB [MS]  writes to MIB MiB of fresh memory, sleeps MS
//                          milliseconds (default 0), then ends
//   harness_probe exit N   ends with status N
//   harness_probe out MS PIECE...  writes each piece to standard output in
//                          one write(2), sleeping MS milliseconds after each
//   harness_probe err MS PIECE...  the same on standard error
//   harness_probe block MS blocks SIGUSR1, writes "ready\n", sleeps MS
//                          milliseconds
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleep_ms(long ms)
{
    const timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 0;
    const long n = std::strtol(argv[2], nullptr, 10);
    if (std::strcmp(argv[1], "spin") == 0) {
        const double until = cpu_seconds() + static_cast<double>(n) / 1000;
        volatile unsigned long sink = 0;
        while (cpu_seconds() < until)
            sink = sink + 1;
    } else if (std::strcmp(argv[1], "sleep") == 0) {
        sleep_ms(n);
    } else if (std::strcmp(argv[1], "touch") == 0) {
        const std::size_t size = static_cast<std::size_t>(n) << 20;
        auto *p = static_cast<volatile char *>(std::malloc(size));
        if (p == nullptr)
            return 2;
        for (std::size_t i = 0; i < size; i += 4096)
            p[i] = 1;
        sleep_ms(argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0);
        std::free(const_cast<char *>(p));
    } else if (std::strcmp(argv[1], "exit") == 0) {
        return static_cast<int>(n);
    } else if (std::strcmp(argv[1], "out") == 0 || std::strcmp(argv[1], "err") == 0) {
        const int fd = argv[1][0] == 'o' ? 1 : 2;
        for (int i = 3; i < argc; ++i) {
            const std::size_t size = std::strlen(argv[i]);
            if (write(fd, argv[i], size) != static_cast<ssize_t>(size))
                return 2;
            sleep_ms(n);
        }
    } else if (std::strcmp(argv[1], "block") == 0) {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        if (write(1, "ready\n", 6) != 6)
            return 2;
        sleep_ms(n);
    }
    return 0;
}
