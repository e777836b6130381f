#include "libqx.h"

// Positions 0 up to and including the terminator are compared, so c == 0 finds
// the end of s. c is not reduced to a char: a byte above 127 matches only its
// negative value, as every byte here is read as a signed char. One pass that
// stops at the terminator, so a text of INT_MAX bytes never steps i past the
// int range.
const char *qx_strchr(const char *s, int c)
{
    for (int i = 0;; ++i) {
        if (static_cast<signed char>(s[i]) == c)
            return s + i;
        if (s[i] == '\0')
            return nullptr;
    }
}

char *qx_strchr(char *s, int c)
{
    return const_cast<char *>(qx_strchr(static_cast<const char *>(s), c));
}
