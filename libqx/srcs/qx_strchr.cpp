#include "libqx.h"

// Positions 0 up to and including the terminator are compared, so c == 0 finds
// the end of s. c is not reduced to a char: a byte above 127 matches only its
// negative value, as every byte here is read as a signed char.
const char *qx_strchr(const char *s, int c)
{
    int count = 0;
    while (s[count] != '\0')
        ++count;
    for (int i = 0; i <= count; ++i) {
        if (static_cast<signed char>(s[i]) == c)
            return s + i;
    }
    return nullptr;
}

char *qx_strchr(char *s, int c)
{
    return const_cast<char *>(qx_strchr(static_cast<const char *>(s), c));
}
