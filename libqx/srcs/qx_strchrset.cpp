#include "libqx.h"

// The earliest character of set wins, whatever its place in s; the terminator
// of set is never searched for.
const char *qx_strchrset(const char *s, const char *set)
{
    for (int i = 0; set[i] != '\0'; ++i) {
        if (qx_strchr(s, static_cast<signed char>(set[i])) != nullptr)
            return set + i;
    }
    return nullptr;
}

char *qx_strchrset(const char *s, char *set)
{
    return const_cast<char *>(qx_strchrset(s, static_cast<const char *>(set)));
}
