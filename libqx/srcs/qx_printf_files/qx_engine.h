// Helpers shared by the engine's files: set lookups and the prefix join.
#ifndef QX_ENGINE_H
#define QX_ENGINE_H

#include <cstdlib>

#include "libqx.h"

namespace qx_engine {

// Membership in a fixed set of characters. The terminator is never a member
// (qx_strchr would find the set's own), so a scan stops at the end of its text.
inline bool in_set(char c, const char *set)
{
    return c != '\0' && qx_strchr(set, static_cast<signed char>(c)) != nullptr;
}

// Whether text holds the character c.
inline bool has(const char *text, char c)
{
    return qx_strchr(text, static_cast<signed char>(c)) != nullptr;
}

// Whether text holds any character of set.
inline bool has_any(const char *text, const char *set)
{
    return qx_strchrset(text, set) != nullptr;
}

// A fresh copy of literal joined in front of print; print is consumed on
// every path, so a null result leaves nothing allocated.
inline char *prepend(const char *literal, char *print)
{
    char *front = qx_strdup(literal);
    if (front == nullptr) {
        std::free(print);
        return nullptr;
    }
    return qx_concat_free(front, print);
}

}  // namespace qx_engine

#endif
