/*
 * Binds each printf format to qx_printf, dprintf and an expected text, then checks or times them
 * through a redirected fd 1. The check reads qx_printf's output back from a pipe; the timing sends
 * all three writers to /dev/null in batches and compares them within each repetition. Both rely on
 * StdoutTo to put the real stdout back before results are used.
 */
#include "engine.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "libqx.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// The lambdas copy the arguments, but a `%s` argument is copied as a pointer, so its string must
// outlive the case.
template <typename... Args>
EngineCase make_case(std::string what, const char *format, Args... args)
{
    EngineCase c{std::move(what), {}, [=] { return qx_printf(format, args...); },
                 [=](int fd) { return dprintf(fd, format, args...); }};
    // With no buffer snprintf only returns the length, without the terminator.
    c.text.resize(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, args...)));
    // The extra byte is for the terminator, which lands on the string's own closing zero.
    std::snprintf(c.text.data(), c.text.size() + 1, format, args...);
    return c;
}

// Points fd 1 at another descriptor while it lives.
class StdoutTo {
public:
    explicit StdoutTo(int fd) : saved_(dup(1))
    {
        // Text still buffered must leave through the old fd 1, or it would end up in the new
        // target.
        std::fflush(stdout);
        dup2(fd, 1);
    }
    ~StdoutTo()
    {
        dup2(saved_, 1);
        close(saved_);
    }
    StdoutTo(const StdoutTo &) = delete;
    StdoutTo &operator=(const StdoutTo &) = delete;

private:
    int saved_;
};

int write_loop(const std::string &text)
{
    int written = 0;
    for (const char c : text)
        written += static_cast<int>(write(1, &c, 1));
    return written;
}

// Seconds per call of a batch of `calls` calls.
template <typename Call>
double per_call(Call call, int calls)
{
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

}  // namespace

std::vector<EngineCase> engine_cases()
{
    // Static because the cases keep the c_str() pointers after this function returns.
    static const std::string rest_16 = printable_text(16);
    static const std::string rest_256 = printable_text(256);
    static const std::string long_4096 = printable_text(4096);
    return {
        make_case("trace line, 16-byte rest `\" - %i - [%i] %s\\n\"`", " - %i - [%i] %s\n", 1, 42,
                  rest_16.c_str()),
        make_case("trace line, 256-byte rest", " - %i - [%i] %s\n", 0, 300, rest_256.c_str()),
        make_case("padded numbers `%08d\\|%-10i\\|%+6d\\|%12u\\|%#x\\n`",
                  "%08d|%-10i|%+6d|%12u|%#x\n", 42, -7, 5, 4000000000U, 255),
        make_case("string with width and precision `%-300.200s\\|`", "%-300.200s|",
                  long_4096.c_str()),
        make_case("long string `%s`, 4096 bytes", "%s", long_4096.c_str()),
    };
}

bool writes_the_text(const EngineCase &c, std::string &got)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return false;
    int returned = 0;
    {
        // Nothing reads until the call returns, so a text larger than the pipe's buffer would
        // block here forever.
        const StdoutTo redirect(pipe_fds[1]);
        returned = c.qx();
    }
    // The last write end once fd 1 is restored; left open, the read loop would never see end of
    // file.
    close(pipe_fds[1]);
    got.clear();
    char chunk[4096];
    for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    return got == c.text && returned == static_cast<int>(c.text.size());
}

EngineResult measure(const EngineCase &c, int repetitions)
{
    // A batch writes about 64 KiB, a few milliseconds of one-byte writes.
    const int calls = static_cast<int>(65536 / (c.text.size() + 1)) + 1;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<double> qx, lib, loop, vs_lib, vs_loop;
    {
        const StdoutTo redirect(null_fd);
        for (int rep = 0; rep < repetitions; ++rep) {
            double t[3] = {};
            for (int k = 0; k < 3; ++k) {
                // Repetition 0 runs 0, 1, 2, repetition 1 runs 1, 2, 0, so no writer keeps the
                // first place.
                const int which = (rep + k) % 3;
                if (which == 0)
                    t[0] = per_call(c.qx, calls);
                else if (which == 1)
                    t[1] = per_call([&c] { return c.dprintf(1); }, calls);
                else
                    t[2] = per_call([&c] { return write_loop(c.text); }, calls);
            }
            qx.push_back(t[0]);
            lib.push_back(t[1]);
            loop.push_back(t[2]);
            vs_lib.push_back(t[0] / t[1]);
            vs_loop.push_back(t[0] / t[2]);
        }
    }
    close(null_fd);
    return {c.what,          c.text.size(),      spread_of(qx),     spread_of(lib),
            spread_of(loop), spread_of(vs_lib), spread_of(vs_loop)};
}

}  // namespace bench
