// What the engine's files share: the character sets of the directive grammar
// and of the conversions, set lookups, and the prefix join.
#ifndef QX_ENGINE_H
#define QX_ENGINE_H

#include <cstdlib>

#include "libqx.h"

namespace qx::engine {

// A fixed set of characters: its text, for the routines that take a string,
// and a table of its members made from the text at compile time, so that a
// membership test is one load instead of a scan. The terminator is never a
// member, so a scan that tests each byte stops at the end of its text.
struct char_set {
    const char *text;
    bool member[256] = {};

    constexpr explicit char_set(const char *members) : text(members)
    {
        for (const char *p = members; *p != '\0'; ++p)
            member[static_cast<unsigned char>(*p)] = true;
    }
};

// The directive grammar: "%" flags width [.precision] length-letters conversion.
constexpr char_set flag_chars{"#0- +'"};
constexpr char_set decimal_digits{"0123456789"};
constexpr char_set length_letters{"hl"};
// Every conversion the tokenizer lets through; "e", "f", "g" and "n" then give
// no text.
constexpr char_set conversions{"diuxXcspefgn%"};

// Digit sets of the hexadecimal conversions.
constexpr char lower_hex_digits[] = "0123456789abcdef";
constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// Conversions by how their argument is fetched: as an int or long ("c" too),
// or as an unsigned int, unsigned long or pointer.
constexpr char_set signed_fetch_conversions{"dic"};
constexpr char_set unsigned_fetch_conversions{"uxXps"};
// Conversions by what their print text holds: a signed number (the "+" flag
// acts on these), a hexadecimal one ("#"), or any integer (the precision
// extends these, and the " " flag acts on them).
constexpr char_set signed_conversions{"di"};
constexpr char_set hex_conversions{"xX"};
constexpr char_set integer_conversions{"diuxX"};

// The precision step turns a "0" flag off by rewriting it to this character,
// which the later steps then skip as a flag character.
constexpr char rewritten_zero_flag = '/';

// Membership in a fixed set of characters; a byte above 127 is a member only
// if the set holds that very byte.
inline bool in_set(char c, const char_set &set)
{
    return set.member[static_cast<unsigned char>(c)];
}

// A flag character, or a "0" flag that the precision step has rewritten; the
// steps after the precision walk the flags this way.
inline bool is_flag_after_precision(char c)
{
    return in_set(c, flag_chars) || c == rewritten_zero_flag;
}

// Whether text holds the character c (never the terminator). The texts are a
// few bytes of one directive, looked at several times per directive, so the
// scan is inline.
inline bool has(const char *text, char c)
{
    for (; *text != '\0'; ++text) {
        if (*text == c)
            return true;
    }
    return false;
}

// Whether text holds any character of set.
inline bool has_any(const char *text, const char_set &set)
{
    for (; *text != '\0'; ++text) {
        if (in_set(*text, set))
            return true;
    }
    return false;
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

}  // namespace qx::engine

#endif
