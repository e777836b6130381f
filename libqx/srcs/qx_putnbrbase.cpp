#include "libqx.h"

namespace {

// The loose base rule: two or more distinct characters, neither '+' nor '-';
// blanks, control characters and bytes above 127 are allowed.
int check(const char *base)
{
    int i = 0;
    for (; base[i] != '\0'; ++i) {
        for (int j = i + 1; base[j] != '\0'; ++j) {
            if (base[i] == base[j])
                return 0;
        }
        if (base[i] == '-' || base[i] == '+')
            return 0;
    }
    return i >= 2 ? 1 : 0;
}

}  // namespace

void qx_putnbrbase(int nbr, const char *base)
{
    if (check(base) == 0)
        return;
    std::int64_t value = nbr;  // Wide enough to negate INT_MIN.
    if (value < 0) {
        qx_putchar('-');
        value = -value;
    }
    const auto radix = static_cast<std::int64_t>(qx_strlen(base));
    if (value >= radix)
        qx_putnbrbase(static_cast<int>(value / radix), base);
    qx_putchar(base[value % radix]);
}
