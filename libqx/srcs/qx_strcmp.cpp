#include "libqx.h"

// Bytes compare as unsigned, so the result lies between -255 and 255.
int qx_strcmp(const char *s1, const char *s2)
{
    int i = 0;
    while (s1[i] != '\0' && s1[i] == s2[i])
        ++i;
    return static_cast<unsigned char>(s1[i]) - static_cast<unsigned char>(s2[i]);
}
