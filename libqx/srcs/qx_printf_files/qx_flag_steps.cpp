// The "+", "#" and " " flags: steps of the qx_flag_transform pipeline.
#include <cstdlib>

#include "libqx.h"
#include "qx_engine.h"

namespace qx::engine {
namespace {

// Whether the width step filled this field with "0": the "0" flag is still in
// force (no precision rewrote it), there is no "-", and a run of fill zeros
// stands after any "0x" prefix. A converted number never has a leading zero
// of its own unless it is the lone digit "0", and without a precision nothing
// else puts zeros there, so a "0" followed by more text is fill.
bool zero_padded(const char *s, const char *print, const char *type)
{
    bool zero_flag = false;
    for (int i = 1; is_flag_after_precision(s[i]); ++i) {
        if (s[i] == '-')
            return false;
        if (s[i] == '0')
            zero_flag = true;
    }
    if (!zero_flag)
        return false;
    const char *digits = print + (takes_prefix(s, type) ? 2 : 0);
    return digits[0] == '0' && digits[1] != '\0';
}

}  // namespace

// Runs after the precision: ("%+.3d", 7) -> "+007", ("%+.0d", 0) -> "+".
char *qx_plus(const char *s, char *print, const char *type)
{
    if (takes_plus(s, print, type))
        return prepend("+", print);
    return print;
}

// The prefix goes on whatever the value: ("%#x", 0) -> "0x0".
char *qx_sharp(const char *s, char *print, const char *type)
{
    if (takes_prefix(s, type))
        return prepend(has(type, 'x') ? "0x" : "0X", print);
    return print;
}

// Zero padding put its fill in front of the prefix: "000xff" -> "0x00ff".
char *qx_sharp_again(const char *s, char *print, const char *type)
{
    if (takes_prefix(s, type) && print[0] == '0' && print[1] == '0') {
        char *letter = qx_strchrset(hex_conversions.text, print);
        print[1] = *letter;
        *letter = '0';
    }
    return print;
}

// The blank takes the room of one fill character when the field has one to
// spare, and otherwise widens the field by one:
// ("% 05d", 37) -> " 0037", ("% -5d", 37) -> " 37  ", ("% 2d", 37) -> " 37".
char *qx_space(const char *s, char *print, const char *type, int *size)
{
    if (print[0] == ' ' || !takes_blank(s, type))
        return print;
    if (print[0] == '-' || print[0] == '+')
        return print;
    if (zero_padded(s, print, type)) {
        // A fill zero gives way; with a prefix it is the first zero after
        // "0x", so the prefix stays whole: "0x001f" -> " 0x01f".
        if (takes_prefix(s, type))
            qx_memmove(print + 1, print, 2);
        print[0] = ' ';
        return print;
    }
    // A left-adjusted field gives up its last fill blank, in place, so the text
    // keeps its width; a number text never holds a blank of its own.
    const int old_size = *size;
    if (old_size > 0 && print[old_size - 1] == ' ') {
        qx_memmove(print + 1, print, static_cast<std::size_t>(old_size) - 1);
        print[0] = ' ';
        return print;
    }
    print = prepend(" ", print);
    if (print != nullptr)
        *size = old_size + 1;
    return print;
}

}  // namespace qx::engine
