// Precision and width: the pipeline that shapes a print text into the bytes
// written for its directive, and its precision and width steps.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "libqx.h"
#include "qx_engine.h"

namespace qx::engine {
namespace {

constexpr std::size_t too_long = static_cast<std::size_t>(INT_MAX) + 1;
// A field length is counted in size_t up to a little past INT_MAX (a width, or
// a precision and its sign and prefix), which a 32-bit size_t still holds.
static_assert(SIZE_MAX / 2 >= INT_MAX);
// INT_MAX has 10 digits.
constexpr int int_digits = 10;

// True when the number at text (an optional "-", then digits up to the first
// non-digit) lies in the int range, so that qx_atoi reads it without wrapping.
bool fits_int(const char *text)
{
    const bool negative = text[0] == '-';
    int i = negative ? 1 : 0;
    while (text[i] == '0')
        ++i;
    std::int64_t magnitude = 0;  // ten digits at most
    for (int digits = 0; text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (digits == int_digits)
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
    }
    return magnitude <= (negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX);
}

// 1 for the "c" of the zero character, which writes one zero byte though its
// print text reads as empty; 0 for every other text.
int zero_byte(const char *print, const char *type)
{
    return print[0] == '\0' && has(type, 'c') ? 1 : 0;
}

}  // namespace

// The length of the text that the pipeline below makes of print, worked out
// step by step before any of it is built, in size_t so that no field can
// overflow it; a width or precision beyond the int range gives too_long.
// ("%+.5d", 7) -> 6, ("% -8.3x", 255) -> 8, ("%.2s", "abc") -> 2.
std::size_t field_length(const char *s, const char *print, const char *type)
{
    std::size_t len = qx_strlen(print);
    if (const char *dot = qx_strchr(s, '.'); dot != nullptr) {
        if (!fits_int(dot + 1))
            return too_long;
        // A negative precision counts as none.
        const int precision = qx_atoi(dot + 1);
        const auto digits = static_cast<std::size_t>(precision);
        if (precision == 0 && qx_strcmp(print, "0") == 0) {
            len = 0;
        } else if (precision >= 0 && has(type, 's')) {
            len = digits < len ? digits : len;
        } else if (precision >= 0 && has_any(type, integer_conversions)) {
            const std::size_t total = digits + (print[0] == '-' ? 1 : 0);
            len = total > len ? total : len;
        }
    }
    const bool plus = takes_plus(s, print, type);
    len += (plus ? 1 : 0) + (takes_prefix(s, type) ? 2 : 0) + (has(type, 'p') ? 2 : 0);
    if (len == 0 && has(type, 'c'))
        len = 1;  // the zero character's byte
    int i = 1;
    while (is_flag_after_precision(s[i]))
        ++i;
    bool padded = false;
    if (s[i] != '\0' && s[i] != '.') {
        if (!fits_int(s + i))
            return too_long;
        const auto width = static_cast<std::size_t>(qx_atoi(s + i));
        padded = width > len;
        len = padded ? width : len;
    }
    // The blank widens a field that has no fill to give up and no sign in front.
    if (takes_blank(s, type) && !padded && !plus && print[0] != '-')
        ++len;
    return len;
}

// Order matters: the precision works on the bare digits, "+" and "0x" go in
// front of its zeros, the width counts them, and the blank comes last:
// ("%+.3d", 7) -> "+007", ("%#06x", 255) -> "0x00ff", ("% 05d", 37) -> " 0037".
char *qx_flag_transform(char *s, char *print, const char *type, int *size)
{
    // A bare directive ("%d", "%s": no flag, width or precision) leaves every
    // step below as it is but for the "0x" of "p", and its field is the text
    // itself; this is most directives, so they skip the walk.
    if (s[1] == '\0') {
        if (has(type, 'p'))
            print = prepend("0x", print);
        if (print != nullptr)
            *size = static_cast<int>(qx_strlen(print)) + zero_byte(print, type);
        return print;
    }
    // Positions in a text are ints: a field longer than INT_MAX bytes fails
    // before its first byte is made.
    if (field_length(s, print, type) > INT_MAX) {
        std::free(print);
        return nullptr;
    }
    print = qx_precision(s, print, type);
    if (print != nullptr)
        print = qx_plus(s, print, type);
    if (print != nullptr)
        print = qx_sharp(s, print, type);
    if (print != nullptr && has(type, 'p'))
        print = prepend("0x", print);
    if (print != nullptr)
        print = qx_width(s, print, size, type);
    if (print != nullptr)
        print = qx_sharp_again(s, print, type);
    if (print != nullptr)
        print = qx_space(s, print, type, size);
    return print;
}

// A precision turns the "0" flag off by rewriting it to "/" in place:
// "%-08.3" -> "%-/8.3". A negative precision (from a "*") counts as none.
char *qx_precision(char *s, char *print, const char *type)
{
    const char *dot = qx_strchr(s, '.');
    if (dot == nullptr)
        return print;
    if (!fits_int(dot + 1)) {
        std::free(print);
        return nullptr;
    }
    const int precision = qx_atoi(dot + 1);
    if (precision < 0)
        return print;
    for (int i = 1; in_set(s[i], flag_chars); ++i) {
        if (s[i] == '0')
            s[i] = rewritten_zero_flag;
    }
    if (precision == 0 && qx_strcmp(print, "0") == 0) {
        print[0] = '\0';
        return print;
    }
    if (has(type, 's')) {
        int i = 0;
        while (i < precision && print[i] != '\0')
            ++i;
        print[i] = '\0';
        return print;
    }
    if (has_any(type, integer_conversions))
        return precision_int(print, precision);
    return print;
}

// Zeros go between the sign and the digits: ("%.5d", -37) -> "-00037".
char *precision_int(char *print, int precision)
{
    const std::size_t len = qx_strlen(print);
    const bool negative = print[0] == '-';
    // Counted in size_t: a precision of INT_MAX with a sign does not fit an int.
    const std::size_t total = static_cast<std::size_t>(precision) + (negative ? 1 : 0);
    if (total <= len)
        return print;
    auto *extended = static_cast<char *>(std::malloc(total + 1));
    if (extended == nullptr) {
        std::free(print);
        return nullptr;
    }
    extended[total] = '\0';
    qx_memmove(extended + total - len, print, len);
    qx_memset(extended, '0', total - len);
    if (negative) {
        extended[total - len] = '0';
        extended[0] = '-';
    }
    std::free(print);
    return extended;
}

// The zero byte of a "c" of the zero character counts in the field.
char *qx_width(char *s, char *print, int *size, const char *type)
{
    const int zero = zero_byte(print, type);
    const std::size_t len = qx_strlen(print) + static_cast<std::size_t>(zero);
    // The width follows the "%" and the flags, rewritten zero flags included.
    int i = 1;
    while (is_flag_after_precision(s[i]))
        ++i;
    if (s[i] == '\0' || s[i] == '.') {
        *size = static_cast<int>(len);
        return print;
    }
    if (!fits_int(s + i)) {
        std::free(print);
        return nullptr;
    }
    const int width = qx_atoi(s + i);
    if (static_cast<std::size_t>(width) <= len) {
        // A text longer than the field is never cut.
        *size = static_cast<int>(len);
        return print;
    }
    // The cut keeps the width digits and the precision out of the flag checks:
    // the "0" of "%10d" is no zero flag, the "-" of ".-1" no left adjustment.
    const char cut = s[i];
    s[i] = '\0';
    print = width_flags(print, s, width, zero);
    s[i] = cut;
    *size = width;
    return print;
}

// ("%05d", -9) -> "-0009": after zero padding the first sign anywhere in the
// field moves to the front, whatever the conversion (("%05s", "a-b") -> "-0a0b").
char *width_flags(char *print, const char *s, int width, int zero)
{
    const std::size_t len = qx_strlen(print) + static_cast<std::size_t>(zero);
    const auto field_len = static_cast<std::size_t>(width);
    char *field = qx_strnew(field_len);
    if (field == nullptr) {
        std::free(print);
        return nullptr;
    }
    if (has(s, '-')) {
        // With zero == 1 the copied terminator is the written zero byte.
        qx_memmove(field, print, len);
        qx_memset(field + len, ' ', field_len - len);
    } else {
        const bool zero_fill = has(s, '0');
        qx_memset(field, zero_fill ? '0' : ' ', field_len - len);
        char *text = qx_strchr(field, '\0') + zero;
        qx_memmove(text, print, len - static_cast<std::size_t>(zero));
        if (zero_fill) {
            char *sign = qx_strchrset("+-", field);
            if (sign != nullptr) {
                field[0] = *sign;
                *sign = '0';
            }
        }
    }
    std::free(print);
    return field;
}

}  // namespace qx::engine
