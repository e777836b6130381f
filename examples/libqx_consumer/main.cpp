// A program of another project that uses the installed libqx.
#include <cstdlib>

#include "libqx.h"

int main()
{
    char *decimal = qx_itoa(48879);
    if (decimal == nullptr)
        return 1;
    // Decimal digits are always taken, and freed: null means memory ran out.
    char *hex = qx_convertbase_free(decimal, "0123456789", "0123456789abcdef");
    if (hex == nullptr)
        return 1;
    const int written = qx_printf("[%-6s|%+.3d|%#x] %s\n", "libqx", 7, 255, hex);
    std::free(hex);
    return written == 24 ? 0 : 1;
}
