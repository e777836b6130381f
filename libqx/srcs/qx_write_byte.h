// The one byte write that every output routine of the library makes; no
// interface, so it lives outside the installed headers.
#ifndef QX_WRITE_BYTE_H
#define QX_WRITE_BYTE_H

namespace qx {

// Writes c to fd with one write(2). A write that a signal interrupts before
// it takes the byte (EINTR) is made again, and errno is then left as it was,
// so a program that takes signals loses no byte. True once the byte is out;
// false when the write fails (its errno stays) or takes nothing (ENOSPC).
[[nodiscard]] bool write_byte(int fd, char c);

}  // namespace qx

#endif
