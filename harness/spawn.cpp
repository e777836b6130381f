// Starting a program: the one place where an argument list becomes a running
// child, on pipes or files, with an empty signal mask.
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace proc {

namespace {

// The emulator runs posix_spawn as a fork whose child execs later: until then
// the child is a copy of this program, which catches every signal, and a
// signal it takes is lost at the exec. So there a spawn returns once the
// child has exec'd, whatever program it becomes: the child holds the writing
// end of a pipe until its exec closes it. Natively posix_spawn returns after
// the exec already.
#ifdef SIGWIRE_EMULATED
constexpr bool kWaitForExec = true;
#else
constexpr bool kWaitForExec = false;
#endif

}  // namespace

// The emulator runs the program in its own process, so the pid that is
// signalled and waited for is the program's.
std::vector<std::string> command_line(const std::vector<std::string> &argv)
{
#ifdef SIGWIRE_EMULATOR_ARGV
    std::vector<std::string> full{SIGWIRE_EMULATOR_ARGV};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
#else
    return argv;
#endif
}

Process spawn(const std::vector<std::string> &argv, const SpawnOptions &options, std::string *error)
{
    const auto fail = [error](const std::string &why) {
        if (error != nullptr)
            *error = why;
        return Process();
    };
    if (argv.empty())
        return fail("no program to start");
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int exec_seen[2] = {-1, -1};
    if ((options.out == Output::Pipe && pipe2(out, O_CLOEXEC) != 0) ||
        (options.err == Output::Pipe && pipe2(err, O_CLOEXEC) != 0) ||
        (kWaitForExec && pipe2(exec_seen, O_CLOEXEC) != 0)) {
        for (int fd : {out[0], out[1], err[0], err[1], exec_seen[0], exec_seen[1]})
            close_fd(fd);
        return fail(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int ends[2][2] = {{out[1], 1}, {err[1], 2}};
    const Output where[2] = {options.out, options.err};
    for (int i = 0; i < 2; ++i) {
        switch (where[i]) {
        case Output::Pipe:
            posix_spawn_file_actions_adddup2(&actions, ends[i][0], ends[i][1]);
            break;
        case Output::DevNull:
        case Output::DevFull:
            posix_spawn_file_actions_addopen(
                &actions, ends[i][1], where[i] == Output::DevNull ? "/dev/null" : "/dev/full",
                O_WRONLY, 0);
            break;
        case Output::Closed: posix_spawn_file_actions_addclose(&actions, ends[i][1]); break;
        }
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGUSR1, SIGUSR2, SIGPIPE})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.pgroup >= 0) {
        posix_spawnattr_setpgroup(&attr, options.pgroup);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    const std::vector<std::string> exec = options.native ? argv : command_line(argv);
    std::vector<char *> args;
    for (const auto &a : exec)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    const auto started = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(exec_seen[1]);
    if (rc != 0) {
        close_fd(exec_seen[0]);
        close_fd(out[0]);
        close_fd(err[0]);
        return fail("posix_spawn " + argv[0] + ": " + std::strerror(rc));
    }
    Process p(pid, out[0], err[0]);
    p.started_ = started;
    if (exec_seen[0] >= 0) {
        // Nothing is written to the pipe: it turns readable at end of file.
        // A child that has exec'd nothing within the bound is killed and
        // reaped with p, and the spawn fails.
        const bool execd = readable_by(exec_seen[0], Clock::now() + kDefaultBound);
        close_fd(exec_seen[0]);
        if (!execd)
            return fail(argv[0] + ": no exec within " + std::to_string(kDefaultBound.count()) +
                        " ms of the spawn");
    }
    return p;
}

}  // namespace proc
