// Readers of /proc/<pid>/stat and /proc/<pid>/status.
#include "proc_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace proc {

std::vector<std::string> proc_stat_fields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields start after its ")".
    const auto close_paren = line.rfind(')');
    std::vector<std::string> fields;
    if (close_paren == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(close_paren + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::uint64_t pending_signals(pid_t pid)
{
    // Line by line: other lines hold any number of words (Groups: one per
    // group), so reading the file as key-value pairs can fall out of step.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::uint64_t pending = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending |= std::strtoull(line.c_str() + 7, nullptr, 16);
    }
    return pending;
}

long vm_hwm_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace proc
