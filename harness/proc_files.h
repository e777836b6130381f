// What /proc says about a process of this machine, whether this process
// started it or not.
#ifndef HARNESS_PROC_FILES_H
#define HARNESS_PROC_FILES_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace proc {

// The fields of /proc/<pid>/stat after the command name: [0] is the state
// ("S" sleeping, "R" running, ...), [11] and [12] user and system ticks.
// Empty when the process is gone.
std::vector<std::string> proc_stat_fields(pid_t pid);

// The bit of sig in a signal mask as /proc shows it.
constexpr std::uint64_t mask_bit(int sig)
{
    return std::uint64_t{1} << (sig - 1);
}

// The signals pending for the process (its own and its threads' sets), as a
// mask with mask_bit(sig) for sig; 0 also when it is gone.
std::uint64_t pending_signals(pid_t pid);

// The peak resident set of the process so far (VmHWM of /proc/<pid>/status),
// in KiB; -1 when it is gone or has no memory left (a zombie).
long vm_hwm_kib(pid_t pid);

}  // namespace proc

#endif
