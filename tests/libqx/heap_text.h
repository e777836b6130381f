// Test helpers for heap strings returned by libqx: an owner that frees with
// free(3), and a way to compare texts that hold bytes above 127.
#ifndef TESTS_LIBQX_HEAP_TEXT_H
#define TESTS_LIBQX_HEAP_TEXT_H

#include <cstdlib>
#include <memory>
#include <string>

namespace libqx_test {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

using HeapText = std::unique_ptr<char, FreeDeleter>;

// Fills and frees a block of `size` bytes so that the next allocation of that
// size is likely to reuse dirty memory: a routine that forgets to zero its
// block then shows garbage instead of the zeros a fresh heap page would give.
inline void dirty_heap(std::size_t size)
{
    auto *block = static_cast<unsigned char *>(std::malloc(size));
    for (std::size_t i = 0; i < size; ++i)
        block[i] = 0xAA;
    // Keeps the compiler from dropping the unused block and its stores.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

}  // namespace libqx_test

#endif
