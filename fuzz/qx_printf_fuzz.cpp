// libFuzzer target: arbitrary format strings through qx_printf.
//
// Input: the format, then optionally a zero byte and bytes that pick the
// arguments. Every argument must be safe whatever a directive reads it
// as: a pointer to a terminated string for "s", and a small int for "*", "d"
// and "c". So each argument points into one of two pages mapped where the low
// 32 bits of the address are a small number: at offset v of a page whose
// address ends in 32 zero bits (v from 0 to 127), or 128 - v bytes before the
// end of a page whose address ends in 0xFFFFF000 (-128 to -1).
//
// Two builds of this file. The plain one bounds widths and precisions (at
// most three digits, no digits after a "*"), so that a legal but huge field
// is not reported as a finding. The long-fields one (QX_FUZZ_LONG_FIELDS)
// lets digit runs reach ten digits and a "*" take digits after it, so fields
// near and past INT_MAX are tried; every malloc request above a cap fails
// there, as if memory ran out, so that a legal field too large to build cheaply
// gives -1 at once instead of costing gigabytes. Every argument fetch comes
// from a "*" or a conversion letter of the format, so a format with no more
// of those than there are arguments never reads past them.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

#include "libqx.h"

namespace {

constexpr std::uintptr_t page_size = 4096;
// Low 32 bits 0 and 0xFFFFF000; both above the sanitizers' shadow memory.
constexpr std::uintptr_t positive_page = 0x110000000000;
constexpr std::uintptr_t negative_page = 0x1100FFFFF000;
constexpr std::size_t argument_count = 40;
// Used where the input picks none.
constexpr signed char default_arguments[] = {3, -5, 0, 12, -1, 7, 1, -20, 25, 2};
#ifdef QX_FUZZ_LONG_FIELDS
constexpr int max_digits = 10;
constexpr bool digits_after_star = true;
// Small enough that the largest field a 512-byte input can ask for in every
// directive stays well inside the time limit: each byte costs one write.
constexpr std::size_t allocation_cap = 1 << 20;
#else
constexpr int max_digits = 3;
constexpr bool digits_after_star = false;
#endif
// One string every 16 bytes, each cut short by a zero byte; the page ends in one.
constexpr char pattern[] = "a-b+0 9Zx%#.*lq";

long write_calls = 0;

void map_page(std::uintptr_t address)
{
    void *page = mmap(reinterpret_cast<void *>(address), page_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != reinterpret_cast<void *>(address)) {
        std::perror("qx_printf_fuzz: mmap");
        std::abort();
    }
    auto *bytes = static_cast<char *>(page);
    for (std::size_t i = 0; i < page_size; ++i)
        bytes[i] = i % 16 == 15 ? '\0' : pattern[i % 16];
}

const char *argument(signed char v)
{
    const std::uintptr_t address = v >= 0 ? positive_page + static_cast<std::uintptr_t>(v)
                                          : negative_page + page_size - static_cast<std::uintptr_t>(-v);
    return reinterpret_cast<const char *>(address);
}

bool fields_bounded(const char *format)
{
    int run = 0;
    std::size_t fetches = 0;
    for (std::size_t i = 0; format[i] != '\0'; ++i) {
        if (format[i] == '*' || std::strchr("diuxXcsp", format[i]) != nullptr)
            ++fetches;
        const bool digit = format[i] >= '0' && format[i] <= '9';
        if (!digits_after_star && digit && i > 0 && format[i - 1] == '*')
            return false;
        run = digit ? run + 1 : 0;
        if (run > max_digits)
            return false;
    }
    return fetches <= argument_count;
}

template <std::size_t... i>
int print(const char *format, const char *const *args, std::index_sequence<i...>)
{
    return qx_printf(format, args[i]...);
}

}  // namespace

// Output is counted, not written: no system call per byte, and a check that
// the result of a successful call is the number of bytes handed to write.
extern "C" ssize_t __wrap_write(int, const void *, size_t count)
{
    ++write_calls;
    return static_cast<ssize_t>(count);
}

#ifdef QX_FUZZ_LONG_FIELDS
extern "C" void *__real_malloc(size_t size);

// No text may pass INT_MAX bytes, so no request may pass INT_MAX + 1: a larger
// one means the engine set out to build such a text, and only the cap stopped it.
extern "C" void *__wrap_malloc(size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX) + 1) {
        std::fprintf(stderr, "qx_printf_fuzz: malloc(%zu) for a text past INT_MAX\n", size);
        std::abort();
    }
    return size > allocation_cap ? nullptr : __real_malloc(size);
}
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    map_page(positive_page);
    map_page(negative_page);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An exact heap copy, so that any read past the format's end is caught.
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
    const std::size_t format_len = end != nullptr ? static_cast<std::size_t>(end - data) : size;
    auto *format = static_cast<char *>(std::malloc(format_len + 1));
    if (format == nullptr)
        return 0;
    std::memcpy(format, data, format_len);
    format[format_len] = '\0';
    if (!fields_bounded(format)) {
        std::free(format);
        return -1;
    }

    const char *args[argument_count];
    for (std::size_t i = 0; i < argument_count; ++i) {
        const std::size_t at = format_len + 1 + i;
        args[i] = argument(at < size ? static_cast<signed char>(data[at])
                                     : default_arguments[i % std::size(default_arguments)]);
    }
    write_calls = 0;
    const int result = print(format, args, std::make_index_sequence<argument_count>());
    std::free(format);
    if (result < -1 || (result >= 0 && result != write_calls)) {
        std::fprintf(stderr, "qx_printf returned %d after %ld writes\n", result, write_calls);
        std::abort();
    }
    return 0;
}
