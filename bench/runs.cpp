/*
 * Runs a server and client pair on a text, checks that both ended as expected and the text was
 * delivered, and turns such runs into comparable byte streams or timing samples. Both same_bytes
 * and run_pairs go through run(), which hands back a Run whose empty error means success. Samples
 * collected in pairs are then reduced by summarize to medians and quartiles. CPU placement is
 * process-wide state: use_pinning sets it, and every later run() follows it.
 */
#include "runs.h"

#include <algorithm>
#include <sched.h>
#include <sys/wait.h>

#include "process.h"

namespace bench {

namespace {

using namespace std::chrono_literals;
using proc::Output;
using proc::Process;
using proc::Usage;

// Bounds on every wait: generous for a loaded machine, short enough that a
// hang ends the run instead of the CI job.
constexpr proc::Duration kStartBound = 5s;
constexpr proc::Duration kTransferBound = 120s;
constexpr proc::Duration kEndBound = 5s;

// Shared by use_pinning, which writes it, and run(), which reads only server_cpu: the client needs
// no lookup because it inherits the affinity of this process.
Pinning in_force;

void pin(pid_t pid, int cpu)
{
    // A negative CPU means no pinning, so the process keeps the affinity it inherited.
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

std::string describe(const std::string &who, const Usage &u)
{
    // Checked before the status is decoded, so that a child that overran its bound is reported as
    // such and not by how it was finally ended.
    if (!u.ended)
        return who + " did not end within its bound";
    if (WIFSIGNALED(u.status))
        return who + " was ended by signal " + std::to_string(WTERMSIG(u.status));
    return who + " exited with status " + std::to_string(WEXITSTATUS(u.status));
}

struct Run {
    std::string error;  // empty: it went right
    Usage client, server;
    std::string trace;     // when kept
    std::string received;  // what the server wrote after its pid line
};

// One run of a side on the text, as run_pairs says in runs.h. With keep_trace
// the trace goes into a pipe that this process reads as it comes, to its end,
// and keeps; otherwise to /dev/null.
Run run(const Binaries &bin, const std::string &text, bool keep_trace)
{
    Run r;
    const auto failed = [&r](std::string error) {
        r.error = std::move(error);
        return r;
    };
    Process server = proc::spawn({bin.server}, {Output::Pipe, Output::DevNull});
    if (!server.started())
        return failed("cannot start " + bin.server);
    // The server has inherited this process's affinity, which under pinning is the client's CPU,
    // so it has to be moved to its own.
    pin(server.pid(), in_force.server_cpu);  // before any bit can reach it
    const std::string line = server.read_stdout_line(kStartBound);
    if (line != std::to_string(server.pid()) + "\n")
        return failed(bin.server + ": the first line is not its pid: \"" + line + "\"");
    Process client = proc::spawn({bin.client, std::to_string(server.pid()), text},
                                 {keep_trace ? Output::Pipe : Output::DevNull, Output::DevNull});
    if (!client.started())
        return failed("cannot start " + bin.client);
    // The pipe is drained before the wait: a client with more trace than the pipe holds would
    // block on its writes and never end.
    if (keep_trace)
        r.trace = client.read_stdout_to_eof(kTransferBound);
    r.client = client.finish(keep_trace ? kEndBound : kTransferBound);  // past its trace's end
    r.server = server.finish(kEndBound);
    r.received = server.read_stdout_to_eof(kEndBound);
    std::string expected;
    bool changed = false;  // a byte above 127 arrives as another: status 1
    for (const char c : text) {
        // Only seven bits of each byte arrive: 0xe9 is expected back as 0x69, the letter i.
        expected += static_cast<char>(c & 0x7f);
        changed = changed || (c & 0x80) != 0;
    }
    expected += '\0';
    const bool client_as_expected =
        changed ? r.client.ended && WIFEXITED(r.client.status) && WEXITSTATUS(r.client.status) == 1
                : r.client.exited_zero();
    // The client is judged first, then the server, then the bytes; only the first mismatch is
    // reported.
    if (!client_as_expected)
        r.error = describe(bin.client, r.client);
    else if (!r.server.exited_zero())
        r.error = describe(bin.server, r.server);
    else if (r.received != expected)
        r.error = bin.server + " wrote " + std::to_string(r.received.size()) +
                  " bytes that are not the text and a zero byte";
    return r;
}

}  // namespace

std::string printable_text(std::size_t n)
{
    std::string text(n, ' ');
    // 37 and 95 share no factor, so any 95 consecutive bytes hold every printable character once.
    // The text begins with a blank, then E (32 + 37 = 69), then j (32 + 74 = 106).
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(' ' + (i * 37) % 95);
    return text;
}

bool same_bytes(const Binaries &a, const Binaries &b, const std::string &text,
                std::size_t &trace_bytes, std::string &error)
{
    const Run ra = run(a, text, true);
    // After a failure of a, b is not run; its empty Run has no error, so the message kept is a's.
    const Run rb = ra.error.empty() ? run(b, text, true) : Run{};
    error = ra.error.empty() ? rb.error : ra.error;
    if (error.empty() && ra.trace != rb.trace)
        error = b.client + " writes another trace than " + a.client;
    if (error.empty() && ra.received != rb.received)
        error = b.server + " writes other bytes than " + a.server;
    trace_bytes = ra.trace.size();
    return error.empty();
}

bool run_pairs(const Binaries &product, const Binaries &baseline, const std::string &text,
               Trace trace, int pairs, std::vector<Pair> &out, std::string &error)
{
    for (int i = 0; i < pairs; ++i) {
        Pair p;
        p.product_first = i % 2 == 0;
        Run a, b;
        for (const bool product_now : {p.product_first, !p.product_first}) {
            Run &r = product_now ? a : b;
            r = run(product_now ? product : baseline, text, trace == Trace::Pipe);
            // The unfinished pair is dropped, while pairs completed earlier stay in out.
            if (!r.error.empty()) {
                error = (product_now ? "product: " : "baseline: ") + r.error;
                return false;
            }
        }
        p.product_wall_s = a.client.wall_s;
        p.baseline_wall_s = b.client.wall_s;
        p.product_cpu_s = a.client.cpu_s() + a.server.cpu_s();
        p.baseline_cpu_s = b.client.cpu_s() + b.server.cpu_s();
        out.push_back(p);
    }
    return true;
}

Spread spread_of(std::vector<double> s)
{
    const std::size_t n = s.size();
    // Without this return, n = 0 would count as a multiple of four and index before the first
    // sample.
    if (n == 0)
        return {};
    std::sort(s.begin(), s.end());
    // s[i], or the mean of s[i - 1] and s[i].
    const auto at = [&s](std::size_t i, bool mean) { return mean ? (s[i - 1] + s[i]) / 2 : s[i]; };
    const std::size_t k = n / 4;
    const bool by_four = n % 4 == 0;
    // For n = 8, k is 2: q1 is the mean of s[1] and s[2], q3 that of s[5] and s[6]. For n = 5, k
    // is 1: s[1] and s[3]. Below four samples k is 0, and the quartiles are the smallest and the
    // largest.
    return {at(n / 2, n % 2 == 0), at(k, by_four), by_four ? at(n - k, true) : s[n - 1 - k]};
}

Summary summarize(const std::vector<Pair> &pairs)
{
    // The ratios are formed here, while both sides of a pair are still together: spread_of sorts
    // each list on its own, which loses the pairing.
    std::vector<double> pw, bw, wr, cr;
    for (const Pair &p : pairs) {
        pw.push_back(p.product_wall_s);
        bw.push_back(p.baseline_wall_s);
        wr.push_back(p.product_wall_s / p.baseline_wall_s);
        cr.push_back(p.product_cpu_s / p.baseline_cpu_s);
    }
    return {spread_of(pw), spread_of(bw), spread_of(wr), spread_of(cr)};
}

Pinning last_two_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    Pinning p;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return p;
    // Scans downwards, filling the server's place first: with CPUs 0 to 7 allowed, the server gets
    // 7 and the client 6. It reads the current affinity, so once this process is pinned to one CPU
    // it finds no pair.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && p.client_cpu < 0; --cpu) {
        if (CPU_ISSET(cpu, &set))
            (p.server_cpu < 0 ? p.server_cpu : p.client_cpu) = cpu;
    }
    return p.client_cpu < 0 ? Pinning{} : p;
}

void use_pinning(const Pinning &p)
{
    // Initialised once, on the first call and before that call pins anything, so it holds the
    // affinity from before any pinning done here.
    static const cpu_set_t first = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    in_force = p;
    if (p.client_cpu >= 0)
        pin(0, p.client_cpu);
    else
        sched_setaffinity(0, sizeof first, &first);
}

}  // namespace bench
