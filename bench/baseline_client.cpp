// baseline_client: the plainest sender of the protocol, the yardstick the
// benchmark holds the real client against. Same bits, same trace bytes
// ("<byte in base two> - <bit> - [<index>] <rest>\n" per bit), one write(2)
// per byte; no library, no handler, no heap: SIGUSR1 stays blocked and each
// acknowledgement is taken with sigtimedwait, 3 s at most.
//   baseline_client <server pid> <message>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

void put(char c)
{
    const ssize_t ignored = write(1, &c, 1);
    static_cast<void>(ignored);
}

void put_digits(unsigned long v, unsigned base)
{
    if (v >= base)
        put_digits(v / base, base);
    put(static_cast<char>('0' + v % base));
}

// The byte as a signed char, "-" before the magnitude when negative.
void put_base_two(signed char c)
{
    const int v = c;
    if (v < 0)
        put('-');
    put_digits(static_cast<unsigned long>(v < 0 ? -v : v), 2);
}

void put_text(const char *s)
{
    while (*s != '\0')
        put(*s++);
}

void trace(const char *text, long i, int mask)
{
    const auto c = static_cast<signed char>(text[i]);
    put_base_two(c);
    put_text(" - ");
    put((c & mask) != 0 ? '1' : '0');
    put_text(" - [");
    put_digits(static_cast<unsigned long>(i), 10);
    put_text("] ");
    put_text(text + i);
    put('\n');
}

// Only a kill(2) from the server counts; anything else is dropped.
bool acknowledged(pid_t server, const sigset_t &usr1)
{
    const timespec bound{3, 0};
    for (;;) {
        siginfo_t info{};
        const int sig = sigtimedwait(&usr1, &info, &bound);
        if (sig < 0 && errno == EINTR)
            continue;
        if (sig < 0)
            return false;
        if ((info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid == server)
            return true;
    }
}

}  // namespace

int main(int ac, char **av)
{
    if (ac != 3)
        return 2;
    const long pid = std::strtol(av[1], nullptr, 10);
    if (pid <= 0 || pid > 0x7fffffffL)
        return 2;
    const auto server = static_cast<pid_t>(pid);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const char *text = av[2];
    for (long i = 0;; ++i) {
        const char c = text[i];
        for (int mask = 64; mask != 0; mask >>= 1) {
            if (kill(server, (c & mask) != 0 ? SIGUSR1 : SIGUSR2) != 0)
                return 1;
            trace(text, i, mask);
            if (!acknowledged(server, usr1))
                return 1;
        }
        if (c == '\0')
            return 0;
    }
}
