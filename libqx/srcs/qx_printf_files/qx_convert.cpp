// Argument conversion: expands "*" fields, then fetches the directive's value
// in the width its type text asks for and turns it into the print text.
#include <cstdint>
#include <cstdlib>

#include "libqx.h"
#include "qx_engine.h"

namespace qx::engine {
namespace {

// "p" and "s" travel as a 64-bit value between fetch and conversion.
static_assert(sizeof(std::uintptr_t) <= sizeof(std::uint64_t));

// The character of type that set holds, '\0' when none does. A type text
// holds one conversion character at most, after its length letters.
char first_of(const char *type, const char_set &set)
{
    for (; *type != '\0'; ++type) {
        if (in_set(*type, set))
            return *type;
    }
    return '\0';
}

}  // namespace

char *conv_i(char c, std::int64_t i)
{
    if (c == 'c') {
        auto *text = static_cast<char *>(std::malloc(2));
        if (text == nullptr)
            return nullptr;
        // The low 8 bits: %c of 321 gives "A"; 0 gives a text that reads empty.
        text[0] = static_cast<char>(static_cast<std::uint64_t>(i) & 0xFFU);
        text[1] = '\0';
        return text;
    }
    if (c == 'd' || c == 'i')
        return qx_itoa(i);
    return nullptr;
}

char *conv_u(char c, std::uint64_t i)
{
    if (c == 's') {
        if (i == 0)
            return qx_strdup("(null)");
        // The string's address travels as a 64-bit value from the fetch; this
        // turns it back into the pointer the caller passed.
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the round trip is the interface
        return qx_strdup(reinterpret_cast<const char *>(static_cast<std::uintptr_t>(i)));
    }
    if (c != 'u' && c != 'x' && c != 'X' && c != 'p')
        return nullptr;
    char *decimal = qx_utoa(i);
    if (decimal == nullptr || c == 'u')
        return decimal;
    // Hexadecimal is the decimal text rewritten in another digit set; that
    // routine takes the decimal text over, so it is not freed here.
    return qx_convertbase_free(decimal, decimal_digits.text,
                               c == 'X' ? upper_hex_digits : lower_hex_digits);
}

// Each star takes an int, left to right, before the value: "%*.*d" with
// 6, 3, 7 reads as "%6.3d" of 7. Any number of "l" counts as one; "h" does
// not narrow.
char *qx_convert(va_list *ap, const char *type, char **s)
{
    while (qx_strchr(*s, '*') != nullptr) {
        if (qx_expand_star(va_arg(*ap, int), s) == 0)
            return nullptr;
    }
    const bool is_long = has(type, 'l');
    if (const char c = first_of(type, signed_fetch_conversions); c != '\0') {
        // "l" fetches a C long, 64 bits on LP64 targets and 32 on armhf.
        const std::int64_t value = is_long ? va_arg(*ap, long) : va_arg(*ap, int);
        return conv_i(c, value);
    }
    if (const char c = first_of(type, unsigned_fetch_conversions); c != '\0') {
        std::uint64_t value = 0;
        if (c == 'p' || c == 's')
            value = reinterpret_cast<std::uintptr_t>(va_arg(*ap, const void *));
        else if (is_long)
            value = va_arg(*ap, unsigned long);
        else
            value = va_arg(*ap, unsigned int);
        return conv_u(c, value);
    }
    if (has(type, '%'))
        return qx_strdup("%");
    return nullptr;
}

}  // namespace qx::engine
