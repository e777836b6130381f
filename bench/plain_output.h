// The programs' output written as plainly as it can be: one write(2) per byte,
// no library, no heap. Shared by the baseline and sigwait programs, so that
// all of them write exactly the product's bytes.
#ifndef BENCH_PLAIN_OUTPUT_H
#define BENCH_PLAIN_OUTPUT_H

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

}  // namespace plain

#endif
