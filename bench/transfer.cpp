#include "transfer.h"

#include "pinning.h"

#include <algorithm>
#include <csignal>
#include <string_view>
#include <sys/wait.h>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Bounds on every wait: generous for a loaded two-core machine, short enough
// that a hang ends the run instead of the CI job.
constexpr Duration kStartBound = 5s;
constexpr Duration kTransferBound = 120s;
constexpr Duration kEndBound = 5s;

std::string describe(std::string_view who, const Usage &u)
{
    if (!u.ended)
        return std::string(who) + " did not end within its bound";
    if (WIFSIGNALED(u.status))
        return std::string(who) + " was ended by signal " + std::to_string(WTERMSIG(u.status));
    return std::string(who) + " exited with status " + std::to_string(WEXITSTATUS(u.status));
}

// A started server, past its pid line; the error says why not otherwise.
Process start_server(const Binaries &bin, std::string &error)
{
    Process server = spawn({bin.server}, {Output::Pipe, Output::DevNull});
    if (!server.started()) {
        error = "cannot start " + bin.server;
        return server;
    }
    // Pinned before any bit can reach it.
    pin(server.pid(), pinning().server_cpu);
    const std::string line = server.read_stdout_line(kStartBound);
    if (line != std::to_string(server.pid()) + "\n")
        error = "server's first line is not its pid: \"" + line + "\"";
    return server;
}

}  // namespace

TransferRun run_transfer(const Binaries &bin, const std::string &text, Watch watch)
{
    const bool keep_trace = watch == Watch::Trace;
    TransferRun run;
    Process server = start_server(bin, run.error);
    if (!run.error.empty())
        return run;

    Process client = spawn({bin.client, std::to_string(server.pid()), text},
                           {keep_trace ? Output::Pipe : Output::DevNull, Output::DevNull});
    if (!client.started()) {
        run.error = "cannot start " + bin.client;
        return run;
    }
    if (keep_trace)
        run.trace = client.read_stdout_to_eof(kTransferBound);
    if (watch == Watch::Memory) {
        // posix_spawn returns after the exec, so every reading is of the
        // program's own address space. VmHWM only grows.
        const auto deadline = Clock::now() + kTransferBound;
        do {
            run.client_peak_kib = std::max(run.client_peak_kib, client.peak_rss_kib());
            run.server_peak_kib = std::max(run.server_peak_kib, server.peak_rss_kib());
        } while (!client.has_ended(2ms) && Clock::now() < deadline);
    }
    run.client = client.finish(kTransferBound);
    run.server = server.finish(kEndBound);
    run.received = server.read_stdout_to_eof(kEndBound);
    std::string expected;
    for (const char c : text)
        expected += static_cast<char>(c & 0x7f);
    expected += '\0';

    if (!run.client.exited_zero())
        run.error = describe("client", run.client);
    else if (!run.server.exited_zero())
        run.error = describe("server", run.server);
    else if (run.received != expected)
        run.error = "server wrote " + std::to_string(run.received.size()) +
                    " bytes that are not the text and a zero byte";
    run.ok = run.error.empty();
    return run;
}

WindowRun idle_server(const Binaries &bin, Duration window)
{
    WindowRun run;
    Process server = start_server(bin, run.error);
    if (!run.error.empty())
        return run;
    run.usage = server.finish(window);
    run.ended_early = run.usage.ended;
    if (run.ended_early)
        run.error = describe("idle server", run.usage);
    run.ok = run.error.empty();
    return run;
}

WindowRun waiting_client(const Binaries &bin, Duration window)
{
    WindowRun run;
    Process server = start_server(bin, run.error);
    if (!run.error.empty())
        return run;
    server.signal(SIGSTOP);
    Process client = spawn({bin.client, std::to_string(server.pid()), "waiting"}, {Output::DevNull, Output::DevNull});
    if (!client.started()) {
        run.error = "cannot start " + bin.client;
        return run;
    }
    run.usage = client.finish(window);
    run.ended_early = run.usage.ended;
    // Giving up is fine; claiming success without a single answer is not.
    if (run.ended_early && run.usage.exited_zero())
        run.error = "client ended with status 0 though its server is stopped";
    // The server is killed by its pid when `server` goes out of scope.
    run.ok = run.error.empty();
    return run;
}

}  // namespace bench
