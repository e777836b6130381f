// A program with routines of its own under the plain names that libqx's
// engine and base conversion use inside: it must link against libqx (no second
// definition of any of them) and each side must reach its own routines.
// Prints qx_printf's line; ends with status 0 when every check holds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libqx.h"

// The same signatures as the library's own, so that a global definition in
// libqx.a would be a second one of each.
int word_length(const char *s)
{
    return static_cast<int>(std::strlen(s)) + 1000;
}

char *next_word(const char **string)
{
    *string += std::strlen(*string);
    return nullptr;
}

char *specifier(char *s)
{
    return s;
}

std::size_t field_length(const char *, const char *, const char *)
{
    return 7;
}

char *conv_i(char, std::int64_t)
{
    return nullptr;
}

char *width_flags(char *print, const char *, int, int)
{
    return print;
}

int is_base_valid(const char *)
{
    return 42;
}

int main()
{
    // Each directive goes through the library's tokenizer, specifier, field
    // length, conversion and width; "%x" through its base check.
    const int written = qx_printf("[%5.2d|%#x|%-3c|%s]\n", 7, 255, 'q', "ok");
    const char *format = "abc";
    const bool own = word_length("ab") == 1002 && next_word(&format) == nullptr &&
                     *format == '\0' && field_length("", "", "") == 7 &&
                     conv_i('d', 1) == nullptr && is_base_valid("01") == 42;
    const bool library = qx::is_base_valid("01") == 1 && qx::is_base_valid("0") == 0;
    return written == 20 && own && library ? 0 : 1;
}
