// Tokenizer: cuts the format into words, one literal run or one directive.
#include <cstdlib>

#include "libqx.h"
#include "qx_engine.h"

namespace qx::engine {

// "*" then digits: "*" -> 1, "12" -> 2, "*3" -> 2, "" -> 0.
int width_precision(const char *s)
{
    int i = s[0] == '*' ? 1 : 0;
    while (in_set(s[i], decimal_digits))
        ++i;
    return i;
}

// A literal word runs up to the next "%"; a directive word follows
// "%" flags width [.precision] length-letters [conversion]. A character that
// cannot end the directive is left for the next word: "%5y" -> "%5", "%y" -> "%".
int word_length(const char *s)
{
    if (s[0] == '\0')
        return 0;
    int i = 0;
    if (s[0] != '%') {
        while (s[i] != '\0' && s[i] != '%')
            ++i;
        return i;
    }
    i = 1;
    while (in_set(s[i], flag_chars))
        ++i;
    i += width_precision(s + i);
    if (s[i] == '.') {
        ++i;
        i += width_precision(s + i);
    }
    while (in_set(s[i], length_letters))
        ++i;
    if (in_set(s[i], conversions))
        ++i;
    return i;
}

char *next_word(const char **string)
{
    if (**string == '\0')
        return nullptr;
    const int n = word_length(*string);
    auto *word = static_cast<char *>(std::malloc(static_cast<std::size_t>(n) + 1));
    if (word == nullptr)
        return nullptr;
    qx_memmove(word, *string, static_cast<std::size_t>(n));
    word[n] = '\0';
    *string += n;
    return word;
}

}  // namespace qx::engine
