// One qx_printf call as a row of a table of cases: the bytes it must write and
// the count it must return; a failing row shows its call's arguments.
#ifndef TESTS_ENGINE_PRINTF_CASE_H
#define TESTS_ENGINE_PRINTF_CASE_H

#include <ostream>
#include <string>

#include "libqx.h"

namespace engine_cases {

struct PrintfCase {
    const char *format;  // shown when the case fails
    std::string bytes;
    int result;
    int (*call)();
};

inline void PrintTo(const PrintfCase &c, std::ostream *os)
{
    *os << '"' << c.format << '"';
}

}  // namespace engine_cases

// Each case calls qx_printf with its own arguments.
#define CASE(bytes, result, ...) \
    engine_cases::PrintfCase { #__VA_ARGS__, bytes, result, [] { return qx_printf(__VA_ARGS__); } }

#endif
