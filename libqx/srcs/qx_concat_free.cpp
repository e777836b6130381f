#include <cstdlib>

#include "libqx.h"

// The block comes zero-filled, so its last byte already terminates the result.
char *qx_concat_free(char *str1, char *str2)
{
    const std::size_t len1 = qx_strlen(str1);
    const std::size_t len2 = qx_strlen(str2);
    auto *joined = static_cast<char *>(qx_memalloc(len1 + len2 + 1));
    if (joined != nullptr) {
        qx_memmove(joined, str1, len1);
        qx_memmove(joined + len1, str2, len2);
    }
    // Both arguments are consumed on every path, so a caller never frees them.
    std::free(str1);
    std::free(str2);
    return joined;
}
