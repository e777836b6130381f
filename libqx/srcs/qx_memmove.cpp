#include <cstdint>

#include "libqx.h"

void *qx_memmove(void *dst, const void *src, std::size_t len)
{
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    const auto d_addr = reinterpret_cast<std::uintptr_t>(dst);
    const auto s_addr = reinterpret_cast<std::uintptr_t>(src);

    if (d_addr == s_addr)
        return dst;
    // Copying backwards keeps a destination that overlaps the end of the source intact.
    if (s_addr < d_addr) {
        for (std::size_t i = len; i > 0; --i)
            d[i - 1] = s[i - 1];
    } else {
        for (std::size_t i = 0; i < len; ++i)
            d[i] = s[i];
    }
    return dst;
}
