// Format driver: takes the format word by word, converts each directive and
// writes every word, one write(2) per byte, before it cuts the next one.
#include <climits>
#include <cstdlib>

#include "libqx.h"
#include "qx_engine.h"
#include "qx_write_byte.h"

namespace qx::engine {
namespace {

// What may stand between "%" and the length letters of a directive: flags,
// width and precision digits, ".", and "*".
bool in_directive_text(char c)
{
    return in_set(c, flag_chars) || in_set(c, decimal_digits) || c == '.' || c == '*';
}

// After specifier: a word that still reads "%x..." with x other than "%" is a
// directive, so a missing type text for it means memory ran out. "%%" has
// been cut to "%" by then and reads as a lone "%".
bool is_directive(const char *word)
{
    return word[0] == '%' && word[1] != '\0' && word[1] != '%';
}

int print_words(const char *format, va_list *ap)
{
    int length = 0;
    bool failed = false;

    while (*format != '\0') {
        char *word = next_word(&format);
        if (word == nullptr)
            return -1;
        char *type = specifier(word);
        int written = 0;
        if (type == nullptr) {
            if (is_directive(word)) {
                std::free(word);
                return -1;
            }
            written = qx_put_word(word, nullptr, static_cast<int>(qx_strlen(word)));
        } else {
            int size = 0;
            char *print = convert_with_flags(word, ap, type, &size);
            if (print == nullptr) {
                std::free(type);
                return -1;
            }
            written = qx_put_word(print, type, size);
        }
        // A failed write or a count past the int range cannot be reported as
        // a count; the rest of the format still goes out.
        if (written < 0 || written > INT_MAX - length)
            failed = true;
        else
            length += written;
    }
    return failed ? -1 : length;
}

}  // namespace
}  // namespace qx::engine

int qx_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int result = qx::engine::print_words(format, &ap);
    va_end(ap);
    return result;
}

namespace qx::engine {

// "%-5.3ld" -> directive text "%-5.3", type text "ld"; "%%" -> "%" and null.
char *specifier(char *s)
{
    if (s[0] != '%' || s[1] == '\0')
        return nullptr;
    if (s[1] == '%') {
        s[1] = '\0';
        return nullptr;
    }
    int i = 1;
    while (in_directive_text(s[i]))
        ++i;
    // The type text is made before the cut, so a failure leaves the word whole.
    char *type = qx_strdup(s + i);
    if (type == nullptr)
        return nullptr;
    for (int j = i; s[j] != '\0'; ++j)
        s[j] = '\0';
    return type;
}

char *convert_with_flags(char *s, va_list *ap, const char *type, int *size)
{
    char *print = qx_convert(ap, type, &s);
    if (print != nullptr)
        print = qx_flag_transform(s, print, type, size);
    std::free(s);
    return print;
}

int qx_put_word(char *s, char *type, int size)
{
    bool failed = false;
    for (int i = 0; i < size; ++i) {
        if (!qx::write_byte(1, s[i]))
            failed = true;
    }
    std::free(type);
    std::free(s);
    if (failed)
        return -1;
    return size > 0 ? size : 0;
}

// "%*.*d" with 6 -> "%6.*d": the digits take the place of the first star only.
int qx_expand_star(int nbr, char **string)
{
    char *digits = qx_itoa(nbr);
    if (digits == nullptr)
        return 0;
    const std::size_t digits_len = qx_strlen(digits);
    const std::size_t old_len = qx_strlen(*string);
    // One star gives way to the digits, so this holds the new text and its zero.
    auto *expanded = static_cast<char *>(qx_memalloc(digits_len + old_len));
    if (expanded == nullptr) {
        std::free(digits);
        return 0;
    }
    const char *star = qx_strchr(*string, '*');
    const auto before = static_cast<std::size_t>(star - *string);
    qx_memmove(expanded, *string, before);
    qx_memmove(expanded + before, digits, digits_len);
    qx_memmove(expanded + before + digits_len, star + 1, old_len - before - 1);
    std::free(digits);
    std::free(*string);
    *string = expanded;
    return 1;
}

}  // namespace qx::engine
