// What the engine's files share: the character sets of the directive grammar
// and of the conversions, set lookups, and the prefix join.
#ifndef QX_ENGINE_H
#define QX_ENGINE_H

#include <cstdlib>

#include "libqx.h"

namespace qx_engine {

// The directive grammar: "%" flags width [.precision] length-letters conversion.
constexpr char flag_chars[] = "#0- +'";
constexpr char decimal_digits[] = "0123456789";
constexpr char length_letters[] = "hl";
// Every conversion the tokenizer lets through; "e", "f", "g" and "n" then give
// no text.
constexpr char conversions[] = "diuxXcspefgn%";

// Digit sets of the hexadecimal conversions.
constexpr char lower_hex_digits[] = "0123456789abcdef";
constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// Conversions by how their argument is fetched: as an int or long ("c" too),
// or as an unsigned int, unsigned long or pointer.
constexpr char signed_fetch_conversions[] = "dic";
constexpr char unsigned_fetch_conversions[] = "uxXps";
// Conversions by what their print text holds: a signed number (the "+" flag
// acts on these), a hexadecimal one ("#"), or any integer (the precision
// extends these, and the " " flag acts on them).
constexpr char signed_conversions[] = "di";
constexpr char hex_conversions[] = "xX";
constexpr char integer_conversions[] = "diuxX";

// The precision step turns a "0" flag off by rewriting it to this character,
// which the later steps then skip as a flag character.
constexpr char rewritten_zero_flag = '/';

// Membership in a fixed set of characters. The terminator is never a member
// (qx_strchr would find the set's own), so a scan stops at the end of its text.
inline bool in_set(char c, const char *set)
{
    return c != '\0' && qx_strchr(set, static_cast<signed char>(c)) != nullptr;
}

// A flag character, or a "0" flag that the precision step has rewritten; the
// steps after the precision walk the flags this way.
inline bool is_flag_after_precision(char c)
{
    return in_set(c, flag_chars) || c == rewritten_zero_flag;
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

// Whether qx_plus puts a "+" in front: a signed number without a "-".
inline bool takes_plus(const char *s, const char *print, const char *type)
{
    return has_any(type, signed_conversions) && has(s, '+') && !has(print, '-');
}

// Whether qx_sharp puts "0x" or "0X" in front.
inline bool takes_prefix(const char *s, const char *type)
{
    return has(s, '#') && has_any(type, hex_conversions);
}

// Whether qx_space looks at the directive at all.
inline bool takes_blank(const char *s, const char *type)
{
    return has(s, ' ') && has_any(type, integer_conversions);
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
