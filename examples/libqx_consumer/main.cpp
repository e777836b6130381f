// A program of another project that uses the installed libqx.
#include <cstdlib>

#include "libqx.h"

int main()
{
    char *hex = qx_convertbase_free(qx_itoa(48879), "0123456789", "0123456789abcdef");
    const int written = qx_printf("[%-6s|%+.3d|%#x] %s\n", "libqx", 7, 255, hex);
    std::free(hex);
    return written == 24 ? 0 : 1;
}
