// qx_printf against the C library's snprintf on random formats drawn from the
// directives where the engine's rules and C's agree:
//   d i      flags "-0+ ", width, precision, length "", "l" or "ll"
//   u        flags "-0", width, precision, length "", "l" or "ll"
//   x X      flags "-0" and "#" (the latter with a nonzero value only: the
//            engine writes "0x0" and "0x" for zero), width, precision, lengths
//   c        flag "-", width, any byte including zero
//   s        flag "-", width, precision, a non-null string
//   p        flag "-", width, a non-null pointer
//   %%       in the literal text
// A width or precision may be a "*" whose argument is negative: a negative
// width is left adjustment and a negative precision counts as none in both.
// Left out, since the two differ there: " " and "+" on anything but d and i,
// "#" on other conversions, "0" and precision on c, s and p, "h" (no
// narrowing here), "'", null strings and pointers, and "%" with flags.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqx.h"
#include "output_capture.h"

namespace {

using testsupport::OutputCapture;

constexpr std::uint64_t default_seed = 20261230;
constexpr int case_count = 20000;

enum class Kind { integer, long_integer, unsigned_integer, unsigned_long, string, pointer };

struct Directive {
    std::string text;
    // The same directive for snprintf: the engine reads "ll" as one "l", a C
    // long, which is narrower than long long on a 32-bit target.
    std::string c_text;
    std::vector<int> stars;
    Kind kind = Kind::integer;
    long signed_value = 0;
    unsigned long unsigned_value = 0;
    const char *string = nullptr;
    void *pointer = nullptr;
    std::string args;  // the arguments as text, for failure messages
};

const char *const strings[] = {"", "a", "hello", "-12", "+0", "0", "a b c", "%d", "xyzzy-plugh"};

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    unsigned long bits()
    {
        // Small values and extremes are where the corners are.
        switch (below(4)) {
        case 0: return static_cast<unsigned long>(between(-3, 3));
        case 1: return static_cast<unsigned long>(between(-100000, 100000));
        case 2: return rng_() >> below(64);
        default: {
            constexpr unsigned long edges[] = {0, 1, INT_MAX, 1UL << 31, UINT_MAX,
                                               LONG_MAX, LONG_MAX + 1UL, ULONG_MAX};
            return edges[below(8)];
        }
        }
    }

    std::string literal()
    {
        std::string text;
        for (int n = below(4); n > 0; --n) {
            const char c = static_cast<char>(between(' ', '~'));
            text += c == '%' ? "%%" : std::string(1, c);
        }
        return text;
    }

    Directive directive()
    {
        Directive d;
        const char conversion = "diuxXcsp"[below(8)];
        std::string flags;
        switch (conversion) {
        case 'd': case 'i': flags = "-0+ "; break;
        case 'u': flags = "-0"; break;
        case 'x': case 'X': flags = "-0#"; break;
        default: flags = "-"; break;
        }
        d.text = "%";
        for (int n = below(4); n > 0; --n)
            d.text += flags[static_cast<std::size_t>(below(static_cast<int>(flags.size())))];
        field(d, between(-20, 20));
        if (conversion != 'c' && conversion != 'p' && below(2) == 0) {
            d.text += '.';
            field(d, between(-5, 20));
        }
        const bool integer = conversion != 'c' && conversion != 's' && conversion != 'p';
        const bool is_long = integer && below(2) == 0;
        d.c_text = d.text;
        if (is_long) {
            d.text += below(2) == 0 ? "l" : "ll";
            d.c_text += 'l';
        }
        d.text += conversion;
        d.c_text += conversion;

        const unsigned long value = bits();
        switch (conversion) {
        case 'd': case 'i':
            d.kind = is_long ? Kind::long_integer : Kind::integer;
            d.signed_value = is_long ? static_cast<long>(value) : static_cast<int>(value);
            d.args += std::to_string(d.signed_value);
            break;
        case 'c':
            d.kind = Kind::integer;
            d.signed_value = below(256);
            d.args += std::to_string(d.signed_value);
            break;
        case 's':
            d.kind = Kind::string;
            d.string = strings[below(static_cast<int>(std::size(strings)))];
            d.args += '"' + std::string(d.string) + '"';
            break;
        case 'p':
            d.kind = Kind::pointer;
            d.pointer = reinterpret_cast<void *>(value == 0 ? 1 : value);
            d.args += std::to_string(reinterpret_cast<std::uintptr_t>(d.pointer));
            break;
        default:
            d.kind = is_long ? Kind::unsigned_long : Kind::unsigned_integer;
            d.unsigned_value = is_long ? value : static_cast<unsigned int>(value);
            if (d.unsigned_value == 0 && d.text.find('#') != std::string::npos)
                d.unsigned_value = 1;
            d.args += std::to_string(d.unsigned_value);
            break;
        }
        return d;
    }

private:
    // A width or precision: none, digits, or a "*" taking star_value.
    void field(Directive &d, int star_value)
    {
        switch (below(3)) {
        case 0: break;
        case 1: d.text += std::to_string(between(1, 20)); break;
        default:
            d.text += '*';
            d.stars.push_back(star_value);
            d.args += std::to_string(star_value) + ", ";
            break;
        }
    }

    std::mt19937_64 rng_;
};

// Calls k with the directive's arguments: its star values, then its value.
template <typename K>
void with_args(const Directive &d, K &&k)
{
    auto with_value = [&](auto... stars) {
        switch (d.kind) {
        case Kind::integer: k(stars..., static_cast<int>(d.signed_value)); break;
        case Kind::long_integer: k(stars..., d.signed_value); break;
        case Kind::unsigned_integer: k(stars..., static_cast<unsigned int>(d.unsigned_value)); break;
        case Kind::unsigned_long: k(stars..., d.unsigned_value); break;
        case Kind::string: k(stars..., d.string); break;
        case Kind::pointer: k(stars..., d.pointer); break;
        }
    };
    switch (d.stars.size()) {
    case 0: with_value(); break;
    case 1: with_value(d.stars[0]); break;
    default: with_value(d.stars[0], d.stars[1]); break;
    }
}

template <typename... A>
void compare(const std::string &format, const std::string &c_format, const std::string &args,
             A... values)
{
    char expected[512];
    const int expected_size =
        std::snprintf(expected, sizeof expected, c_format.c_str(), values...);
    ASSERT_GE(expected_size, 0);
    ASSERT_LT(expected_size, static_cast<int>(sizeof expected));
    int result = 0;
    std::string bytes;
    {
        OutputCapture out;
        result = qx_printf(format.c_str(), values...);
        bytes = out.bytes();
    }
    EXPECT_EQ(result, expected_size) << '"' << format << "\" with " << args;
    EXPECT_EQ(bytes, std::string(expected, static_cast<std::size_t>(expected_size)))
        << '"' << format << "\" with " << args;
}

std::uint64_t seed()
{
    const char *text = std::getenv("SIGWIRE_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : default_seed;
}

TEST(SnprintfAgreementTest, RandomFormatsOfTwoDirectivesWriteWhatSnprintfWrites)
{
    const std::uint64_t run_seed = seed();
    SCOPED_TRACE("seed " + std::to_string(run_seed) + " (set SIGWIRE_SEED to repeat)");
    Generator gen(run_seed);
    for (int n = 0; n < case_count && !testing::Test::HasFailure(); ++n) {
        const Directive first = gen.directive();
        const Directive second = gen.directive();
        const std::string literals[] = {gen.literal(), gen.literal(), gen.literal()};
        const std::string format =
            literals[0] + first.text + literals[1] + second.text + literals[2];
        const std::string c_format =
            literals[0] + first.c_text + literals[1] + second.c_text + literals[2];
        const std::string args = first.args + " | " + second.args;
        with_args(first, [&](auto... a) {
            with_args(second, [&](auto... b) { compare(format, c_format, args, a..., b...); });
        });
    }
}

}  // namespace
