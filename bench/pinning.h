// Where the measured processes run: the client (and the benchmark, which
// starts it) on one CPU, the server on another. Off (-1) unless set.
#ifndef BENCH_PINNING_H
#define BENCH_PINNING_H

#include <sys/types.h>

namespace bench {

struct Pinning {
    int client_cpu = -1;
    int server_cpu = -1;
};

// The pinning in force for this process and the children it starts.
Pinning &pinning();

// The last two CPUs this process may run on (the first ones take more of the
// machine's interrupts), or none (-1) when it has fewer.
Pinning last_two_cpus();

// Pins a process (0: this one) to one CPU; nothing for cpu -1.
void pin(pid_t pid, int cpu);

// Puts p in force: this process (and so every client it starts) on the
// client CPU, or, with no pinning, back on every CPU it was first allowed.
void use_pinning(const Pinning &p);

}  // namespace bench

#endif
