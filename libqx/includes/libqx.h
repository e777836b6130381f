// libqx: string, memory, decimal, base and unbuffered output routines, and the
// formatted-output engine. Every output byte goes out with a write(2) of its own.
#ifndef LIBQX_H
#define LIBQX_H

#include <climits>
#include <cstddef>
#include <cstdint>

// First: it stops a compiler older than C++17 with one clear error.
#include "qx_printf.h"

#if __cplusplus >= 201703L

static_assert(CHAR_BIT == 8, "libqx assumes 8-bit bytes");
static_assert(sizeof(int) == 4, "libqx assumes a 32-bit int");
// The 64-bit values of the decimal and base routines are std::int64_t and
// std::uint64_t, whatever the size of long (64 bits on x86-64 and AArch64, 32
// on armhf).
// Plain char is signed on x86-64 and unsigned on AArch64 and armhf. The
// routines do not depend on which: wherever a byte is compared with a number
// or widened, it is read through signed char, so a byte above 127 counts as
// negative everywhere (qx_strcmp alone reads unsigned char). That reading
// takes a byte modulo 256, as two's complement does (C++20 requires it; older
// compilers chose it).
static_assert(static_cast<signed char>(0xE9) == -23, "libqx assumes two's complement bytes");

// Memory and strings.
void *qx_memset(void *b, int c, std::size_t len);
void *qx_memmove(void *dst, const void *src, std::size_t len);
void qx_bzero(void *s, std::size_t n);
std::size_t qx_strlen(const char *str);
// Both overloads find the terminator for c == 0 and compare bytes as signed
// chars, so a caller passes a byte of a string as static_cast<signed char>.
const char *qx_strchr(const char *s, int c);
char *qx_strchr(char *s, int c);
// Returns a pointer into set: its first character that occurs anywhere in s.
const char *qx_strchrset(const char *s, const char *set);
char *qx_strchrset(const char *s, char *set);
[[nodiscard]] char *qx_strdup(const char *src);
int qx_strcmp(const char *s1, const char *s2);
[[nodiscard]] char *qx_strnew(std::size_t size);
[[nodiscard]] void *qx_memalloc(std::size_t size);
// Always frees str1 and str2, also when its own allocation fails.
[[nodiscard]] char *qx_concat_free(char *str1, char *str2);

// Character and decimal output.
void qx_putchar(char c);
void qx_putchar_fd(char c, int fd);
void qx_putnbr_fd(int n, int fd);
void qx_putnbrendl_fd(int n, int fd);
void qx_putnbrendl(int n);

// Decimal text.
int qx_atoi(const char *str);
[[nodiscard]] char *qx_itoa(std::int64_t n);
[[nodiscard]] char *qx_utoa(std::uint64_t n);

// Base conversion. qx_convertbase_free frees nbr only when it goes ahead with
// the conversion; on refused input it returns null and nbr stays the caller's.
[[nodiscard]] char *qx_convertbase_free(char *nbr, const char *base_from, const char *base_to);
// The routines qx_convertbase_free is built from; their names are common, so
// they live in the namespace qx: qx::is_base_valid("01") == 1.
namespace qx {
int is_base_valid(const char *base);
int is_nbr_valid(const char *nbr, const char *base);
std::uint64_t base_2_decimal(const char *nbr, const char *base, int *error);
// malloc_size counts the sign characters to put in front of the digits, and so
// the bytes to allocate beyond them: 1 writes a '-', 0 none; any other value
// gives null, and nothing is allocated.
[[nodiscard]] char *decimal_2_base(std::uint64_t decimal, const char *base, int malloc_size);
}  // namespace qx
void qx_putnbrbase(int nbr, const char *base);

#endif  // C++17
#endif
