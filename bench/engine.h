// qx_printf per call against the C library writing the same bytes
// unbuffered: dprintf to the descriptor, and a loop of one write(2) per byte,
// which is how qx_printf writes. All three go to /dev/null.
#ifndef BENCH_ENGINE_H
#define BENCH_ENGINE_H

#include <functional>
#include <string>
#include <vector>

#include "model.h"

namespace bench {

// One format with its arguments, bound three ways.
struct EngineCase {
    std::string what;                  // for the report
    std::string text;                  // the bytes, as snprintf makes them
    std::function<int()> qx;           // qx_printf, to fd 1
    std::function<int(int)> dprintf;   // dprintf to the descriptor
};

// The cases the report shows: the client's trace line and other formats.
[[nodiscard]] std::vector<EngineCase> engine_cases();

// True when qx_printf writes exactly the case's text and returns its length;
// otherwise false, with what it wrote in `got`.
bool writes_the_text(const EngineCase &c, std::string &got);

struct EngineResult {
    std::string what;
    std::size_t bytes = 0;
    Spread qx_s, dprintf_s, loop_s;     // seconds per call
    Spread vs_dprintf, vs_loop;         // qx_printf / the other, per repetition
};

// Times each case `repetitions` times: per repetition a batch of calls of
// each of the three, their order turning from one repetition to the next.
[[nodiscard]] EngineResult measure(const EngineCase &c, int repetitions);

}  // namespace bench

#endif
