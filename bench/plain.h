// The protocol's steps written as plainly as they can be: one write(2) per
// byte, no library, no heap. Shared by the baseline and sigwait programs, so
// that all of them read the same command line, take bits in the same way and
// write exactly the product's bytes; they differ only in how signals arrive.
#ifndef BENCH_PLAIN_H
#define BENCH_PLAIN_H

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace plain {

inline void put(char c)
{
    const ssize_t ignored = write(1, &c, 1);
    static_cast<void>(ignored);
}

inline void put_digits(unsigned long v, unsigned base)
{
    if (v >= base)
        put_digits(v / base, base);
    put(static_cast<char>('0' + v % base));
}

// The byte as a signed char, "-" before the magnitude when negative.
inline void put_base_two(signed char c)
{
    const int v = c;
    if (v < 0)
        put('-');
    put_digits(static_cast<unsigned long>(v < 0 ? -v : v), 2);
}

inline void put_text(const char *s)
{
    while (*s != '\0')
        put(*s++);
}

// "<byte in base two> - <bit> - [<index>] <rest>\n" for the bit of text[i]
// under mask.
inline void trace(const char *text, long i, int mask)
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

// A server's first line: its pid and a newline.
inline void put_pid_line()
{
    put_digits(static_cast<unsigned long>(getpid()), 10);
    put('\n');
}

// The server pid of a client's command line, or 0 when it is not a positive
// number that fits a pid.
inline pid_t read_pid(const char *text)
{
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid <= 0x7fffffffL ? static_cast<pid_t>(pid) : 0;
}

// The character under construction at a server.
struct Receiver {
    int count = 0;
    int character = 0;

    // Takes in one bit signal: writes the character after its seventh bit,
    // then acknowledges a sender the kernel filled in. True once the zero
    // character has been written (the caller ends).
    bool take(int sig, const siginfo_t &info)
    {
        if (sig == SIGUSR1)
            character |= 1 << (6 - count);
        bool ended = false;
        if (++count == 7) {
            put(static_cast<char>(character));
            ended = character == 0;
            count = 0;
            character = 0;
        }
        if ((info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid > 0)
            kill(info.si_pid, SIGUSR1);
        return ended;
    }
};

}  // namespace plain

#endif
