// Set lookups shared by the engine's files.
#ifndef QX_SETS_H
#define QX_SETS_H

#include "libqx.h"

namespace qx_engine {

// Membership in a fixed set of characters. The terminator is never a member
// (qx_strchr would find the set's own), so a scan stops at the end of its text.
inline bool in_set(char c, const char *set)
{
    return c != '\0' && qx_strchr(set, c) != nullptr;
}

// Whether text holds the character c.
inline bool has(const char *text, char c)
{
    return qx_strchr(text, c) != nullptr;
}

// Whether text holds any character of set.
inline bool has_any(const char *text, const char *set)
{
    return qx_strchrset(text, set) != nullptr;
}

}  // namespace qx_engine

#endif
