/*
 * Chooses two CPUs and moves processes onto them through the Linux affinity calls. The choice in
 * force lives in one static object reached through pinning(); use_pinning replaces it and applies
 * the client half to the calling process.
 */
#include "pinning.h"

#include <sched.h>

namespace bench {

Pinning &pinning()
{
    static Pinning p;
    return p;
}

// Scans downwards, so with CPUs 0 to 3 allowed the server gets 3 and the client 2. It reads the
// current affinity: once this process is pinned to one CPU, the answer is none.
Pinning last_two_cpus()
{
    Pinning p;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return p;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        if (p.server_cpu < 0) {
            p.server_cpu = cpu;
        } else {
            p.client_cpu = cpu;
            return p;
        }
    }
    // With a single CPU, p already has its server half set, so a fresh value is returned instead.
    return Pinning{};
}

void pin(pid_t pid, int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

// The static is filled on the first call, before the pinning below, and later calls reuse it to
// undo a pinning.
void use_pinning(const Pinning &p)
{
    // The affinity this process had before it pinned itself anywhere.
    static const cpu_set_t first = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    pinning() = p;
    if (p.client_cpu >= 0)
        pin(0, p.client_cpu);
    else
        sched_setaffinity(0, sizeof first, &first);
}

}  // namespace bench
