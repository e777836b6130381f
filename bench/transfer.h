// Whole runs of the real programs: a transfer, an idle server, a client
// whose server is stopped.
#ifndef BENCH_TRANSFER_H
#define BENCH_TRANSFER_H

#include <string>

#include "process.h"

namespace bench {

using proc::Clock;
using proc::Duration;
using proc::Output;
using proc::Process;
using proc::Usage;
using proc::spawn;

struct Binaries {
    std::string server;
    std::string client;
};

struct TransferRun {
    bool ok = false;
    std::string error;      // what went wrong when !ok
    Usage client;           // wall time: from the client's spawn to its end
    Usage server;
    std::string trace;           // Watch::Trace only: everything the client wrote
    std::string received;        // what the server wrote after its pid line
    long client_peak_kib = -1;   // Watch::Memory only: largest VmHWM seen
    long server_peak_kib = -1;
};

// What a run looks at while it goes; anything but None disturbs its timing.
enum class Watch {
    None,    // nothing: the timed runs
    Trace,   // the client writes to a pipe whose bytes are kept
    Memory,  // both programs' VmHWM is read every 2 ms until the client ends
};

// Starts a server, waits for its pid line, then runs the client with the
// text; the client's output goes to /dev/null unless its trace is kept.
// Checks that the server wrote the text (each byte without bit 7) and a zero
// byte, and that both programs ended with status 0.
TransferRun run_transfer(const Binaries &bin, const std::string &text, Watch watch = Watch::None);

struct WindowRun {
    bool ok = false;
    std::string error;
    Usage usage;            // of the measured program over the window
    bool ended_early = false;  // it ended on its own before the window closed
};

// A server that gets no signal, killed by its pid after `window`.
WindowRun idle_server(const Binaries &bin, Duration window);

// A client whose server is stopped (SIGSTOP) before the client starts, so it
// waits for an acknowledgement that does not come; measured over `window`,
// or up to its own end when it gives up sooner.
WindowRun waiting_client(const Binaries &bin, Duration window);

}  // namespace bench

#endif
