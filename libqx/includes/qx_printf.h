// qx_printf: the formatted-output engine of libqx.
//
// A call cuts its format into words (literal text, or one directive from "%"
// to its conversion character) and writes each word before it cuts the next.
// A directive is split into its directive text ("%", flags, width, precision)
// and its type text (length letters and conversion character); its argument
// becomes a print text that the pipeline of qx_flag_transform shapes.
//
// Ownership: every step below that takes a print text consumes it on every
// path. It returns the text to use next (the same string, or a new one after
// freeing the old), or null after freeing it when memory runs out.
// The caller's argument list travels as va_list *: the caller's own list, so
// every argument fetched by a directive is consumed for the whole call.
#ifndef QX_PRINTF_H
#define QX_PRINTF_H

// g++ and clang++ say which standard they compile in __cplusplus. An older one
// gets this line alone, not an error for every declaration below.
#if __cplusplus < 201703L
#error "libqx needs C++17 or later"
#else

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Writes the format with its converted arguments to fd 1, one write(2) per
// byte. Returns the number of bytes written, or -1 when a directive gives no
// text, memory runs out, or a write fails.
int qx_printf(const char *format, ...);

// The engine's stages, for its own files and its tests.
namespace qx::engine {

// Driver (qx_printf.cpp).
// Cuts a directive word in place to its directive text and returns its type
// text; null for a literal word, a lone "%" and "%%" (cut to "%"), and when
// memory runs out (the word is then left unchanged).
[[nodiscard]] char *specifier(char *s);
// Converts one directive and shapes it; frees the directive text and sets
// *size. Null when the directive gives no text.
[[nodiscard]] char *convert_with_flags(char *s, va_list *ap, const char *type, int *size);
// Writes size bytes of s, one write(2) each (one that a signal interrupts is
// made again), then frees type (may be null) and s. Returns the bytes
// written, or -1 when any of those writes failed.
int qx_put_word(char *s, char *type, int size);
// Puts the decimal text of nbr in place of the first "*" of *string. 1 on
// success (*string is then a new heap string); 0 and *string unchanged when
// memory runs out.
[[nodiscard]] int qx_expand_star(int nbr, char **string);

// Tokenizer (qx_next_word.cpp).
// A heap copy of the word at *string, advancing *string past it; null at the
// end of the format or when memory runs out.
[[nodiscard]] char *next_word(const char **string);
int word_length(const char *s);
int width_precision(const char *s);

// Argument conversion (qx_convert.cpp). The fetched value, whatever its C
// type, travels to its conversion as a 64-bit one.
[[nodiscard]] char *conv_i(char c, std::int64_t i);
[[nodiscard]] char *conv_u(char c, std::uint64_t i);
// Expands the stars of *s, then fetches and converts the directive's value.
// *s stays the caller's to free, whichever string it then is.
[[nodiscard]] char *qx_convert(va_list *ap, const char *type, char **s);

// Precision and width (qx_flag_transform.cpp).
// The length of the text that qx_flag_transform would return for print, its
// zero byte of "c" included; more than INT_MAX when the width or precision
// lies beyond the int range. Nothing is built.
[[nodiscard]] std::size_t field_length(const char *s, const char *print, const char *type);
[[nodiscard]] char *qx_flag_transform(char *s, char *print, const char *type, int *size);
[[nodiscard]] char *qx_precision(char *s, char *print, const char *type);
[[nodiscard]] char *precision_int(char *print, int precision);
[[nodiscard]] char *qx_width(char *s, char *print, int *size, const char *type);
[[nodiscard]] char *width_flags(char *print, const char *s, int width, int zero);

// Sign, alternate-form and space flags (qx_flag_steps.cpp).
[[nodiscard]] char *qx_plus(const char *s, char *print, const char *type);
[[nodiscard]] char *qx_sharp(const char *s, char *print, const char *type);
[[nodiscard]] char *qx_sharp_again(const char *s, char *print, const char *type);
[[nodiscard]] char *qx_space(const char *s, char *print, const char *type, int *size);

}  // namespace qx::engine

#endif  // C++17
#endif
